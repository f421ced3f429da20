"""The fake sam's reading of --parameter-overrides, as the real tool's
parameter type reads it: ParameterKey=K,ParameterValue=V pairs, else K=V
pairs, blank-separated; a value in double quotes keeps its blanks and
commas, one pair of wrapping quotes (double or single) is removed, and the
only escapes are backslash-blank, backslash-double-quote and
backslash-single-quote (any other backslash stays as it is).

python3 overrides.py VALUE...
         Prints the parameters as one JSON object (later values win); a
         value in neither form fails as the tool does, status 2.
"""

import json
import re
import sys

KEY = r'([A-Za-z0-9\"]+)'
VALUE_COMMA = r'(\"(?:\\.|[^\"\\]+)*\"|(?:\\.|[^ ,\"\\]+)+)'
VALUE_SPACE = r'(\"(?:\\.|[^\"\\]+)*\"|(?:\\.|[^ \"\\]+)+)'
PATTERNS = [
    rf"(?:ParameterKey={KEY},ParameterValue={VALUE_COMMA})",
    rf"(?:(?: ){KEY}={VALUE_SPACE})",
]
EXAMPLE_1 = "ParameterKey=KeyPairName,ParameterValue=MyKey ParameterKey=InstanceType,ParameterValue=t1.micro"
EXAMPLE_2 = "KeyPairName=MyKey InstanceType=t1.micro"


def unquote(value):
    if value and value[0] == value[-1] and value[0] in ('"', "'"):
        value = value[1:-1]
    return value.replace("\\ ", " ").replace('\\"', '"').replace("\\'", "'")


def parse(values):
    result = {}
    for value in values:
        if value == "":
            continue
        text = " " + value
        for pattern in PATTERNS:
            groups = re.findall(pattern, text)
            if groups:
                result.update({unquote(k): unquote(v) for k, v in groups})
                break
        else:
            print(f"Error: Invalid value for '--parameter-overrides': {value} is not in valid format. "
                  f"It must look something like '{EXAMPLE_1}' or '{EXAMPLE_2}'", file=sys.stderr)
            sys.exit(2)
    return result


if __name__ == "__main__":
    print(json.dumps(parse(sys.argv[1:]), sort_keys=True))
