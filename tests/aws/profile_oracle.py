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

import inspect

import botocore.credentials
import botocore.exceptions
import botocore.session
import botocore.tokens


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


# botocore before 1.31 reads no AWS_ENDPOINT_URL variables, for its own
# clients (STS for roles, the SSO portal) either: each client it makes gets the
# endpoint those variables name, as newer releases give it.
_create_client = botocore.session.Session.create_client


def _create_client_at_endpoint(self, service_name, *args, **kwargs):
    if kwargs.get("endpoint_url") is None:
        env = "AWS_ENDPOINT_URL_" + service_name.upper().replace("-", "_")
        kwargs["endpoint_url"] = os.environ.get(env) or os.environ.get("AWS_ENDPOINT_URL")
    return _create_client(self, service_name, *args, **kwargs)


botocore.session.Session.create_client = _create_client_at_endpoint


# botocore before 1.31 (Debian 12 has 1.29) gives an SSO profile's token
# provider the session's own profile, so an SSO profile that is a role's
# source_profile finds no sso_session; later releases name the profile.
class _ProfileView:
    def __init__(self, session, profile):
        self._session, self._profile = session, profile

    def get_config_variable(self, name, *args, **kwargs):
        if name == "profile":
            return self._profile
        return self._session.get_config_variable(name, *args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._session, name)


if "profile_name" not in inspect.signature(botocore.tokens.SSOTokenProvider.__init__).parameters:
    _create_sso_provider = botocore.credentials.ProfileProviderBuilder._create_sso_provider

    def _create_sso_provider_for_profile(self, profile_name):
        provider = _create_sso_provider(self, profile_name)
        provider._token_provider = botocore.tokens.SSOTokenProvider(_ProfileView(self._session, profile_name))
        return provider

    botocore.credentials.ProfileProviderBuilder._create_sso_provider = _create_sso_provider_for_profile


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
