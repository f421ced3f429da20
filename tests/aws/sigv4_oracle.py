# Signs each request of a JSON list (stdin) with botocore's SigV4Auth at a
# pinned time and prints one Authorization header per line.
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

out = []
for case in json.load(sys.stdin):
    when = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    botocore.auth.get_current_datetime = lambda when=when: when
    creds = Credentials(case["key"], case["secret"], case.get("token") or None)
    cls = botocore.auth.S3SigV4Auth if case["s3"] else botocore.auth.SigV4Auth
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode(),
                         headers=dict(case["headers"]))
    cls(creds, case["service"], case["region"]).add_auth(request)
    out.append(request.headers["Authorization"])
print("\n".join(out))
