# Signs each request of a JSON list (stdin) with botocore's SigV4Auth at a
# pinned time and prints one Authorization header per line.
import datetime
import json
import sys
import types

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials



class PinnedDatetime(datetime.datetime):
    """The clock of botocore releases that read datetime.utcnow() directly."""
    pinned = None

    @classmethod
    def utcnow(cls):
        return cls.pinned


PinnedModule = types.SimpleNamespace(datetime=PinnedDatetime, timedelta=datetime.timedelta,
                                     timezone=datetime.timezone)


out = []
for case in json.load(sys.stdin):
    when = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    # Newer botocore asks get_current_datetime(), older datetime.utcnow().
    botocore.auth.get_current_datetime = lambda when=when: when
    PinnedDatetime.pinned = when
    botocore.auth.datetime = PinnedModule
    creds = Credentials(case["key"], case["secret"], case.get("token") or None)
    cls = botocore.auth.S3SigV4Auth if case["s3"] else botocore.auth.SigV4Auth
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode(),
                         headers=dict(case["headers"]))
    cls(creds, case["service"], case["region"]).add_auth(request)
    out.append(request.headers["Authorization"])
print("\n".join(out))
