"""The artefact work of the fake sam (FAKE_SAM_ARTIFACTS=1): what the real
tool's build and package do with the local locations of a template.

build:   python3 artifacts.py build TEMPLATE BUILD_DIR BASE_DIR
         Copies each function's code (CodeUri; without one Globals.Function
         CodeUri, else "." as the tool takes it) and layer's content
         (ContentUri) to BUILD_DIR/<LogicalId>/ (a directory without its
         .aws-sam and .git; a BUILD_DIR inside it fails with "[Errno 36] File
         name too long", as the tool's recursive copy does). Code the tool
         does not build (a layer without Metadata BuildMethod, a prebuilt
         archive: a location ending in ".zip") is copied through: its
         location, taken from the template's directory whatever BASE_DIR
         says, is rewritten to lead from BUILD_DIR to its files, as are the
         other local locations the tool resolves from the
         template's directory (TEMPLATE_LOCATIONS, AWS::Include Location
         anywhere in the template). Builds each nested stack
         (AWS::Serverless::Application Location, AWS::CloudFormation::Stack
         TemplateURL) into BUILD_DIR/<LogicalId>/ the same way, and writes
         the built templates with the new locations (CodeUri: <LogicalId>,
         Location: <LogicalId>/template.yaml). Custom resources are left as
         they stand, whatever their properties. Code locations resolve against
         BASE_DIR when it is given, else against the directory of the
         template that names them (a nested template's own);
         nested locations always against the template's directory. With
         FAKE_SAM_NESTED_BUILD=0 nested stacks are not built, as sam before
         1.20 did: their locations are rewritten to lead from BUILD_DIR to
         the template they name.
package: python3 artifacts.py package TEMPLATE OUTPUT BUCKET PREFIX REGION KMS_KEY
         Zips each local code location (fixed entry times, so equal code
         gives an equal archive; a zip file is taken as it is) and puts it
         as PREFIX/<md5 of the zip>; a location that does not exist fails as
         the tool does ("Unable to upload artifact <location> referenced by
         <property> parameter of <id> resource." and the absolute path),
         packages each local nested template the same way and puts it as
         PREFIX/<md5 of its packaged text>.template, and puts the file of each
         TEMPLATE_LOCATIONS and AWS::Include location as PREFIX/<md5 of the
         file>; the template then names them as s3://BUCKET/KEY (or a map of
         Bucket and Key where the property takes one) and
         https://s3.REGION.amazonaws.com/BUCKET/KEY. Objects are put only
         when AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL names a loopback
         address, with the AWS_* keys of the environment and, with KMS_KEY,
         server-side encryption aws:kms under that key (AWS_PROFILE, set from
         --profile, names the keys of the shared files instead). OUTPUT "-" writes the
         packaged template to standard output.
config:  python3 artifacts.py config COMMAND SAMCONFIG ENV
         The parameters of the samconfig file that apply to the command
         ([ENV.global.parameters], then [ENV.<command>.parameters], ENV
         "default" when empty), each as NAME=VALUE ended by a NUL byte;
         booleans as True or False.
Templates are read as JSON when they parse as JSON, else as YAML 1.1
(short-form tags become their long form), and written as YAML.
"""

import hashlib
import io
import json
import os
import shutil
import sys
import zipfile
from urllib.parse import urlparse

import yaml

CODE_PROPERTIES = {
    "AWS::Serverless::Function": "CodeUri",
    "AWS::Serverless::LayerVersion": "ContentUri",
}
# Local locations the tool resolves from the template's own directory (code
# aside, which --base-dir moves).
APPSYNC_LOCATIONS = ("RequestMappingTemplateS3Location", "ResponseMappingTemplateS3Location", "CodeS3Location")
TEMPLATE_LOCATIONS = {
    "AWS::Serverless::Api": ("DefinitionUri",),
    "AWS::Serverless::HttpApi": ("DefinitionUri",),
    "AWS::Serverless::StateMachine": ("DefinitionUri",),
    "AWS::AppSync::GraphQLSchema": ("DefinitionS3Location",),
    "AWS::AppSync::Resolver": APPSYNC_LOCATIONS,
    "AWS::AppSync::FunctionConfiguration": APPSYNC_LOCATIONS,
    "AWS::ApiGateway::RestApi": ("BodyS3Location",),
    "AWS::ApiGatewayV2::Api": ("BodyS3Location",),
    "AWS::StepFunctions::StateMachine": ("DefinitionS3Location",),
}
# The properties that name an uploaded file by a map of Bucket and Key.
OBJECT_LOCATIONS = {"AWS::ApiGateway::RestApi", "AWS::ApiGatewayV2::Api", "AWS::StepFunctions::StateMachine"}
NESTED_PROPERTIES = {
    "AWS::Serverless::Application": "Location",
    "AWS::CloudFormation::Stack": "TemplateURL",
}


class Loader(yaml.SafeLoader):
    pass


def _tag(loader, suffix, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    if suffix == "Ref":
        return {"Ref": value}
    if suffix == "GetAtt" and isinstance(value, str):
        return {"Fn::GetAtt": value.split(".", 1)}
    return {"Fn::" + suffix: value}


Loader.add_multi_constructor("!", _tag)


def load(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        return json.loads(text) or {}
    except ValueError:
        return yaml.load(text, Loader=Loader) or {}


def dump(doc):
    return yaml.safe_dump(doc, sort_keys=False, default_flow_style=False)


def is_local(value):
    if not isinstance(value, str) or not value:
        return False
    return not (value.startswith("s3://") or value.startswith("https://") or value.startswith("http://"))


def resources(doc):
    res = doc.get("Resources") if isinstance(doc, dict) else None
    return res if isinstance(res, dict) else {}


# The names the tool's builders leave out of a function's source directory.
EXCLUDED_SOURCES = (".aws-sam", ".git")


def build_method(resource):
    metadata = resource.get("Metadata")
    return isinstance(metadata, dict) and metadata.get("BuildMethod")


def copy_source(source, target):
    """Copies a function's source directory as the tool's builders do: all
    of it but EXCLUDED_SOURCES at its top, following links. A target inside
    the source is copied into itself, deeper and deeper, until the path is
    too long for the system; the tool fails then, as here."""
    source_abs, target_abs = os.path.realpath(source), os.path.realpath(target)
    inside = os.path.relpath(target_abs, source_abs)
    if not inside.startswith("..") and inside.split(os.sep)[0] not in EXCLUDED_SOURCES:
        nested = os.path.join(target_abs, inside)
        while len(nested) < 4096:
            nested = os.path.join(nested, inside)
        raise OSError(36, "File name too long", nested)
    shutil.copytree(source, target, dirs_exist_ok=True,
                    ignore=lambda d, names: [n for n in names if os.path.realpath(d) == source_abs
                                             and n in EXCLUDED_SOURCES])


def includes(value):
    """The Parameters maps of the AWS::Include transforms in value."""
    if isinstance(value, dict):
        transform = value.get("Fn::Transform")
        if isinstance(transform, dict) and transform.get("Name") == "AWS::Include":
            params = transform.get("Parameters")
            if isinstance(params, dict):
                yield params
        for v in value.values():
            yield from includes(v)
    elif isinstance(value, list):
        for v in value:
            yield from includes(v)


def template_locations(doc):
    """(map, key, resource type) of each local location the tool resolves
    from the template's directory; None as the type for an include."""
    for resource in resources(doc).values():
        if not isinstance(resource, dict) or not isinstance(resource.get("Properties"), dict):
            continue
        props, kind = resource["Properties"], resource.get("Type")
        for key in TEMPLATE_LOCATIONS.get(kind, ()):
            if is_local(props.get(key)):
                yield props, key, kind
    for params in includes(doc):
        if is_local(params.get("Location")):
            yield params, "Location", None


def zip_function(resource):
    props = resource.get("Properties")
    if not isinstance(props, dict):
        return False
    return props.get("PackageType") != "Image" and "ImageUri" not in props and "InlineCode" not in props


def buildable(resource, location):
    """Whether the tool builds the code: a prebuilt .zip archive it copies
    through, and a layer without a build method it does not build."""
    if location.endswith(".zip"):
        return False
    return resource.get("Type") != "AWS::Serverless::LayerVersion" or bool(build_method(resource))


def default_code_uri(doc):
    """The code location of a function that names none."""
    globals_ = doc.get("Globals") if isinstance(doc, dict) else None
    function = globals_.get("Function") if isinstance(globals_, dict) else None
    if isinstance(function, dict) and "CodeUri" in function:
        return function["CodeUri"]
    return "."


def build(template, build_dir, base_dir):
    doc = load(template)
    template_dir = os.path.dirname(template) or "."
    code_dir = base_dir or template_dir
    os.makedirs(build_dir, exist_ok=True)
    for props, key, _ in list(template_locations(doc)):
        props[key] = os.path.relpath(os.path.abspath(os.path.join(template_dir, props[key])),
                                     os.path.abspath(build_dir))
    for logical_id, resource in resources(doc).items():
        if not isinstance(resource, dict):
            continue
        kind = resource.get("Type")
        if kind == "AWS::Serverless::Function" and zip_function(resource) and "CodeUri" not in resource["Properties"]:
            resource["Properties"]["CodeUri"] = default_code_uri(doc)
        props = resource.get("Properties")
        if not isinstance(props, dict):
            continue
        key = CODE_PROPERTIES.get(kind)
        if key and is_local(props.get(key)):
            source = os.path.join(code_dir, props[key])
            if not buildable(resource, props[key]):
                # Not built: the location, from the template's directory,
                # leads from the build directory to the code's own files,
                # which package uploads as they are.
                source = os.path.join(template_dir, props[key])
                props[key] = os.path.relpath(os.path.abspath(source), os.path.abspath(build_dir))
                continue
            target = os.path.join(build_dir, logical_id)
            if os.path.isdir(source):
                copy_source(source, target)
            else:
                os.makedirs(target, exist_ok=True)
                shutil.copy(source, target)
            props[key] = logical_id
        key = NESTED_PROPERTIES.get(kind)
        if key and is_local(props.get(key)):
            child = os.path.join(template_dir, props[key])
            if os.environ.get("FAKE_SAM_NESTED_BUILD") == "0":
                props[key] = os.path.relpath(child, build_dir)
            else:
                build(child, os.path.join(build_dir, logical_id), base_dir)
                props[key] = logical_id + "/template.yaml"
    with open(os.path.join(build_dir, "template.yaml"), "w", encoding="utf-8") as f:
        f.write(dump(doc))


class Uploader:
    def __init__(self, bucket, prefix, region, kms_key):
        self.bucket, self.prefix, self.region, self.kms_key = bucket, prefix, region, kms_key
        endpoint = os.environ.get("AWS_ENDPOINT_URL_S3") or os.environ.get("AWS_ENDPOINT_URL") or ""
        host = urlparse(endpoint).hostname or ""
        self.client = None
        if host in ("127.0.0.1", "localhost", "::1"):
            import boto3
            from botocore.config import Config

            self.client = boto3.client(
                "s3", endpoint_url=endpoint, region_name=region or "us-east-1",
                config=Config(s3={"addressing_style": "path"}))

    def put(self, key, body):
        if self.client is None:
            return
        extra = {}
        if self.kms_key:
            extra = {"ServerSideEncryption": "aws:kms", "SSEKMSKeyId": self.kms_key}
        self.client.put_object(Bucket=self.bucket, Key=key, Body=body, **extra)

    def key(self, name):
        return f"{self.prefix}/{name}" if self.prefix else name


class ExportError(Exception):
    pass


def zip_location(path):
    """The archive of a code location: a zip file as it is, else the folder's
    files (or the one file) zipped."""
    if os.path.isfile(path) and zipfile.is_zipfile(path):
        with open(path, "rb") as f:
            return f.read()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(files):
                    full = os.path.join(root, name)
                    info = zipfile.ZipInfo(os.path.relpath(full, path), date_time=(1980, 1, 1, 0, 0, 0))
                    with open(full, "rb") as f:
                        z.writestr(info, f.read())
        else:
            info = zipfile.ZipInfo(os.path.basename(path), date_time=(1980, 1, 1, 0, 0, 0))
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    return buf.getvalue()


def package_text(template, up):
    doc = load(template)
    template_dir = os.path.dirname(template) or "."
    for props, key, kind in list(template_locations(doc)):
        with open(os.path.join(template_dir, props[key]), "rb") as f:
            body = f.read()
        object_key = up.key(hashlib.md5(body).hexdigest())
        up.put(object_key, body)
        props[key] = ({"Bucket": up.bucket, "Key": object_key} if kind in OBJECT_LOCATIONS
                      else f"s3://{up.bucket}/{object_key}")
    for logical_id, resource in resources(doc).items():
        if not isinstance(resource, dict) or not isinstance(resource.get("Properties"), dict):
            continue
        props, kind = resource["Properties"], resource.get("Type")
        key = CODE_PROPERTIES.get(kind)
        if key and is_local(props.get(key)):
            path = os.path.join(template_dir, props[key])
            if not os.path.exists(path):
                raise ExportError(f"Unable to upload artifact {props[key]} referenced by {key} parameter of "
                                  f"{logical_id} resource.\nParameter {key} of resource {logical_id} refers to a "
                                  f"file or folder that does not exist {os.path.abspath(path)}")
            body = zip_location(path)
            object_key = up.key(hashlib.md5(body).hexdigest())
            up.put(object_key, body)
            props[key] = f"s3://{up.bucket}/{object_key}"
        key = NESTED_PROPERTIES.get(kind)
        if key and is_local(props.get(key)):
            text = package_text(os.path.join(template_dir, props[key]), up).encode("utf-8")
            object_key = up.key(hashlib.md5(text).hexdigest() + ".template")
            up.put(object_key, text)
            props[key] = f"https://s3.{up.region}.amazonaws.com/{up.bucket}/{object_key}"
    return dump(doc)


def config(command, path, env):
    import tomllib

    with open(path, "rb") as f:
        doc = tomllib.load(f)
    section = {"invoke": "local_invoke", "start-api": "local_start_api"}.get(command, command)
    chosen = doc.get(env or "default")
    values = {}
    for name in ("global", section):
        table = chosen.get(name) if isinstance(chosen, dict) else None
        params = table.get("parameters") if isinstance(table, dict) else None
        if isinstance(params, dict):
            values.update(params)
    for name, value in values.items():
        if isinstance(value, bool):
            value = "True" if value else "False"
        sys.stdout.write(f"{name}={value}\0")


def main(argv):
    if argv[1] == "config":
        config(argv[2], argv[3], argv[4])
        return 0
    if argv[1] == "build":
        build(argv[2], argv[3], argv[4])
        return 0
    template, output, bucket, prefix, region, kms_key = argv[2:8]
    text = package_text(template, Uploader(bucket, prefix, region, kms_key))
    if output == "-":
        sys.stdout.write(text)
    else:
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        with open(output, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as e:  # the real tool's failures are one line too
        print(f"Error: {e}", file=sys.stderr)
        sys.exit(1)
