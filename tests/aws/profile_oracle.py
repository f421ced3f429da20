# botocore's reading of the AWS shared files, one JSON value a line.
#   files:   stdin is a list of {config, credentials, profile}; prints the
#            profile's settings (a sub-setting block as ""), null when there
#            is no such profile, or "parse error".
#   load:    stdin is a list of {env, profile}; with each env set (a null
#            value unsets), prints the profile's settings as "files" does,
#            from the files the environment names.
#   resolve: argv[2:] are profile names of the files the environment names;
#            prints {key, arn}: the access key botocore resolves and the
#            caller it is at STS.
import json
import os
import sys
import tempfile

import botocore.exceptions
import botocore.session


def profile_settings(name):
    """The profile's settings from the files the environment names, a
    sub-setting block as "", None when there is no such profile."""
    try:
        profiles = botocore.session.Session().full_config["profiles"]
    except botocore.exceptions.ConfigParseError:
        return "parse error"
    p = profiles.get(name)
    return None if p is None else {k: ("" if isinstance(v, dict) else v) for k, v in p.items()}


def files(cases):
    out = []
    with tempfile.TemporaryDirectory() as d:
        for case in cases:
            for name in ("config", "credentials"):
                with open(os.path.join(d, name), "w") as f:
                    f.write(case[name])
            os.environ["AWS_CONFIG_FILE"] = os.path.join(d, "config")
            os.environ["AWS_SHARED_CREDENTIALS_FILE"] = os.path.join(d, "credentials")
            out.append(profile_settings(case["profile"]))
    return out


def load(cases):
    out = []
    for case in cases:
        for name, value in case["env"].items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        out.append(profile_settings(case["profile"]))
    return out


def resolve(names):
    out = []
    for name in names:
        session = botocore.session.Session(profile=name)
        creds = session.get_credentials().get_frozen_credentials()
        sts = session.create_client("sts", region_name="us-east-1")
        out.append({"key": creds.access_key, "arn": sts.get_caller_identity()["Arn"]})
    return out


if sys.argv[1] == "files":
    result = files(json.load(sys.stdin))
elif sys.argv[1] == "load":
    result = load(json.load(sys.stdin))
else:
    result = resolve(sys.argv[2:])
print("\n".join(json.dumps(r) for r in result))
