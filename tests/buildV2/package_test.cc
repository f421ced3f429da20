// The Package stage against moto and the fake sam: sam package per template
// in both nesting modes, the function packages of sls and cdk, the packaged
// top template under its MD5, deployment.json, the encryption of every
// object, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildV2/actions.h"
#include "fake_sam.h"
#include "package_support.h"
#include "platform/compact_json.h"
#include "platform/digest.h"

namespace {

using buildV2test::kPrefix;

// Expected object keys are computed here from the text a test holds. A stage that hashed another
// text, such as the project's template instead of the built one, would upload under a different
// key and the lookup would fail.
std::string md5(const std::string& text) { return platform::Hex(platform::Md5(text)); }

// Both resources name the same file through different nesting types and properties. One file with
// two logical IDs shows that packaging goes by file while deployment.json goes by resource.
const std::string kTop =
    "Resources:\n  Child1:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: nested/child.yaml\n"
    "  Child2:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: nested/child.yaml\n";
const std::string kChild = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
// The built texts differ from the project's texts on purpose, so an assertion can tell which of
// the two the stage read: the uploaded template comes from the built text, deployment.json from
// kTop and kChild.
const std::string kBuiltTop = "Resources:\n  Built:\n    Type: AWS::SNS::Topic\n";
const std::string kBuiltChild = "Resources:\n  BuiltChild:\n    Type: AWS::SNS::Topic\n";

class Package : public buildV2test::MotoAssets {
 protected:
  // The built top template lies in .corbelix/build, but the built child lies beside that
  // directory, in .corbelix/nested. The first test expects exactly this child path as sam's input.
  void SetUp() override {
    MotoAssets::SetUp();
    dir.Write("template.yaml", kTop);
    dir.Write("nested/child.yaml", kChild);
    dir.Write(".corbelix/build/template.yaml", kBuiltTop);
    dir.Write(".corbelix/nested/child.yaml", kBuiltChild);
  }
  // Runs the stage on the given record and hands back its exit status and output. Entries in extra
  // are added to the environment for this run only, which is how tests switch on CodeBuild or make
  // the fake sam fail.
  testsupport::RunResult package(const buildV2::StageInfo& info,
                                 std::map<std::string, std::optional<std::string>> extra = {}) {
    return run(
        info,
        [&](buildV2::StageInfo& record) {
          // The fake is exported inside the same callback and ahead of the stage, so the sam the
          // stage starts is the one whose runs samArgs reads.
          sam.Export();
          buildV2::packageStage(record);
        },
        std::move(extra));
  }
  // Keeps only the argument lists, in the order of the runs. Comparing the result with a full list
  // therefore checks the number of runs, their order and every argument at once; no run gives an
  // empty list.
  std::vector<std::vector<std::string>> samArgs() {
    std::vector<std::vector<std::string>> out;
    for (auto& r : sam.Runs()) out.push_back(r.args);
    return out;
  }
  testsupport::FakeSam sam;
};

// The exact argument order expected of one sam package run. Only the input and output templates
// vary; region, bucket, prefix and key must agree with the record from packageInfo. The CodeBuild
// flag is not included, so a test that expects it appends it.
std::vector<std::string> samPackage(const std::string& in, const std::string& out) {
  return {"package", "--region", "us-east-1", "--s3-bucket", "assets-bucket", "--s3-prefix",
          "deployments/prod/app/functions", "--kms-key-id", "alias/aws/s3", "--template-file", in,
          "--output-template-file", out};
}

// Three templates would be packaged if the stage went by resource: the child for Child1, the child
// for Child2 and the top. Two runs are expected, the child before the top.
TEST_F(Package, SamOwnNestingPackagesEachTemplateOnceThenUploadsTheTopAndTheDeploymentInformation) {
  buildV2::StageInfo info = buildV2test::packageInfo("SAM", "template.yaml");
  // The upload lines checked below are written only in debug mode; the CodeBuild test, which
  // leaves this alone, expects none of them.
  info.Debug = true;
  auto r = package(info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  EXPECT_EQ(samArgs(), (std::vector<std::vector<std::string>>{
                           samPackage(".corbelix/nested/child.yaml",
                                      ".corbelix/build/packaged-templates/nested/child.yaml"),
                           samPackage(".corbelix/build/template.yaml", ".corbelix/packaged-template.yaml")}));
  auto runs = sam.Runs();
  // The child process must get the AWS credentials and have telemetry turned off. Only the first
  // run's environment is examined.
  EXPECT_EQ(runs.at(0).env["SAM_CLI_TELEMETRY"], "0");
  EXPECT_EQ(runs.at(0).env["AWS_ACCESS_KEY_ID"], "AKIDTEST");

  // The stage hashes the packaged file, not the built one. Using kBuiltTop for both key and
  // content works because the packaged text is expected to equal its input here.
  const std::string key = kPrefix + md5(kBuiltTop) + ".template";
  EXPECT_EQ(encryptedObject(key), kBuiltTop);
  // The leading bracket and newline tie the upload line to the end of the debug line before it,
  // and the Done line must follow at once.
  EXPECT_NE(r.out.find("]\n[DEBUG] Uploading template '.corbelix/packaged-template.yaml' to Bucket 'assets-bucket' "
                       "with key '" + key + "'\n[DEBUG]  --> Done\n"),
            std::string::npos)
      << r.out;

  // The project's own texts by resource path, the child under both IDs.
  const std::string document = R"({"stack":)" + platform::CompactJsonString(kTop).value() + R"(,"nested":{"Child1":{"stack":)" +
                               platform::CompactJsonString(kChild).value() + R"(},"Child2":{"stack":)" +
                               platform::CompactJsonString(kChild).value() + "}}}\n";
  // The local file and the uploaded object must hold the same bytes, including the final newline.
  EXPECT_EQ(dir.Read(".corbelix/deployment.json"), document);
  EXPECT_EQ(encryptedObject(kPrefix + "deployment.json"), document);
  // The nested packaged template stays local: sam uploads what it nests.
  EXPECT_FALSE(object(kPrefix + md5(kBuiltChild) + ".template"));
}

TEST_F(Package, SamNestingInCodeBuild) {
  // Replaces the fixture's top template with one whose only nested resource is Api, since with
  // sam's own nesting the logical ID decides where the built child is found.
  dir.Write("template.yaml",
            "Resources:\n  Api:\n    Type: AWS::Serverless::Application\n    Properties:\n"
            "      Location: nested/child.yaml\n");
  // Api gives .corbelix/build/Api/template.yaml. The fixture's .corbelix/nested/child.yaml still
  // exists, so a stage that went by the source path would find a file and fail only on the
  // argument comparison below.
  dir.Write(".corbelix/build/Api/template.yaml", kBuiltChild);
  buildV2::StageInfo info = buildV2test::packageInfo("SAM", "template.yaml");
  info.UseSamNested = true;
  // The token's presence marks a CodeBuild run and is what adds the flag below; the first test
  // runs without it and expects no such flag.
  auto r = package(info, {{"CORBELIX_CODEBUILD_TOKEN", "token"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto child = samPackage(".corbelix/build/Api/template.yaml", ".corbelix/build/Api/packaged-template.yaml");
  auto top = samPackage(".corbelix/build/template.yaml", ".corbelix/packaged-template.yaml");
  // The flag comes after all other arguments, in the child's run as well as the top's.
  child.push_back("--no-progressbar");
  top.push_back("--no-progressbar");
  EXPECT_EQ(samArgs(), (std::vector<std::vector<std::string>>{child, top}));
  EXPECT_EQ(r.out.find("[DEBUG]"), std::string::npos) << r.out;
  // The upload of the top template does not depend on the nesting mode: same key rule, same
  // content.
  EXPECT_EQ(encryptedObject(kPrefix + md5(kBuiltTop) + ".template"), kBuiltTop);
}

// Framework names are matched with their letter case, so "sam" is not "SAM". An unknown name is no
// failure: the status is 0, one line is printed, and neither sam nor deployment.json is touched.
TEST_F(Package, UnknownFrameworkDoesNothing) {
  auto r = package(buildV2test::packageInfo("sam", "template.yaml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Unknown framework 'sam' - no default actions available\n");
  EXPECT_TRUE(sam.Runs().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.corbelix/deployment.json"));
}

// A and B share one archive and differ in whether S3Bucket is given; the layer keeps its key under
// Content instead of Code; Other has a key outside the deployment prefix; Topic has no package.
// The final newline is part of the text and so counts for the MD5.
const std::string kSlsTemplate =
    R"({"Resources":{)"
    R"("A":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Bucket":"assets-bucket","S3Key":")" +
    kPrefix + R"(svc.zip"}}},)"
    R"("B":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Key":")" + kPrefix + R"(svc.zip"}}},)"
    R"("Layer":{"Type":"AWS::Lambda::LayerVersion","Properties":{"Content":{"S3Key":")" + kPrefix +
    R"(layer.zip"}}},)"
    R"("Other":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Key":"elsewhere/x.zip"}}},)"
    R"("Topic":{"Type":"AWS::SNS::Topic"}}})"
    "\n";

// No serverless-state.json is written here, so archives are found by key alone: the prefix is cut
// off and the rest is a path in the build directory, as kPrefix + "svc.zip" gives
// .corbelix/build/svc.zip.
TEST_F(Package, ServerlessUploadsEachPackageOnceUnderItsKey) {
  dir.Write(".corbelix/build/cloudformation-template-update-stack.json", kSlsTemplate);
  dir.Write(".corbelix/build/svc.zip", "svc-bytes");
  dir.Write(".corbelix/build/layer.zip", "layer-bytes");
  // A key without the prefix is used whole as the path, folder included, and the object later
  // keeps that same key with no prefix put before it.
  dir.Write(".corbelix/build/elsewhere/x.zip", "x-bytes");
  buildV2::StageInfo info = buildV2test::packageInfo("SERVERLESS", "serverless.yml");
  info.Debug = true;
  auto r = package(info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(encryptedObject(kPrefix + "svc.zip"), "svc-bytes");
  EXPECT_EQ(encryptedObject(kPrefix + "layer.zip"), "layer-bytes");
  EXPECT_EQ(encryptedObject("elsewhere/x.zip"), "x-bytes");
  // Counts the log lines because the bucket can't show a repeated upload: a second one would leave
  // the same object. A and B would give 2 without the check for duplicates.
  size_t uploads = 0;
  for (size_t at = r.out.find("[DEBUG] Uploading svc.zip "); at != std::string::npos;
       at = r.out.find("[DEBUG] Uploading svc.zip ", at + 1))
    ++uploads;
  EXPECT_EQ(uploads, 1u) << r.out;
  EXPECT_NE(r.out.find("[DEBUG] packageSLSStage: template path = "
                       ".corbelix/build/cloudformation-template-update-stack.json\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(encryptedObject(kPrefix + md5(kSlsTemplate) + ".template"), kSlsTemplate);
  // Without nested stacks the document has no "nested" key at all, not an empty one.
  EXPECT_EQ(encryptedObject(kPrefix + "deployment.json"),
            R"({"stack":)" + platform::CompactJsonString(kSlsTemplate).value() + "}\n");
  EXPECT_TRUE(sam.Runs().empty());
}

// sls names each archive in the state it writes beside the template: as the
// service wrote it (relative to its folder), resolved in the mirror sls ran
// in, in its own .serverless folder (what it packed, now in the build
// directory), or in S3; shared parts by reference.
TEST_F(Package, ServerlessArchivesComeFromWhereTheStateNamesThem) {
  // The mirror path below repeats this absolute path, so it is resolved first; a temporary
  // directory reached through a symbolic link would otherwise have two spellings.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  // With a root of /tmp/t this is /tmp/t/.corbelix/.mirror/tree/tmp/t. The root's own leading
  // slash separates the parts.
  const std::string mirror = root + "/.corbelix/.mirror/tree" + root;
  // The layer "remote" has no resource in the template below. It is there to show that an artifact
  // in S3 does not disturb the others.
  nlohmann::json config = {
      {"package", {{"artifact", "dist/service.zip"}}},
      {"layers", {{"remote", {{"package", {{"artifact", "s3://elsewhere/remote.zip"}}}}},
                  {"pre", {{"package", {{"artifact", "dist/pre.zip"}}}}}}}};
  // The packed service is called service.zip, while the configuration names its source as
  // dist/service.zip; the stage has to join the two. The layers are only a reference into
  // initialServerlessConfig, so "pre" is found only if the reference is followed.
  nlohmann::json state = {
      {"service",
       {{"functions",
         {{"resolved", {{"package", {{"artifact", mirror + "/dist/resolved.zip"}}}}},
          {"packed", {{"package", {{"artifact", mirror + "/.serverless/packed.zip"}}}}}}},
        {"layers", {{"$ref", R"($["service"]["initialServerlessConfig"]["layers"])"}}},
        {"initialServerlessConfig", config}}},
      {"package", {{"artifact", "service.zip"}}}};
  dir.Write(".corbelix/build/serverless-state.json", state.dump());
  std::string resources;
  for (const char* name : {"service", "pre", "resolved", "packed"})
    resources += std::string(resources.empty() ? "" : ",") + "\"" + name +
                 R"(":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Key":")" + kPrefix + name +
                 R"(.zip"}}})";
  dir.Write(".corbelix/build/cloudformation-template-update-stack.json", "{\"Resources\":{" + resources + "}}");
  // Nothing is written in the mirror itself: its dist/resolved.zip must be mapped back to
  // dist/resolved.zip in the project.
  for (const char* name : {"service", "pre", "resolved"})
    dir.Write(std::string("dist/") + name + ".zip", std::string(name) + "-bytes");
  // The mirror's .serverless/packed.zip maps to the build directory instead, the only place where
  // this archive exists.
  dir.Write(".corbelix/build/packed.zip", "packed-bytes");
  // A decoy: a lookup by key alone would upload this file, but the state names dist/pre.zip, so
  // "pre-bytes" must arrive.
  dir.Write(".corbelix/build/pre.zip", "stale-bytes");
  auto r = package(buildV2test::packageInfo("SERVERLESS", "serverless.yml"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"service", "pre", "resolved", "packed"})
    EXPECT_EQ(encryptedObject(kPrefix + name + ".zip"), std::string(name) + "-bytes") << name;
}

// Two functions share one asset folder, and the inline function has neither key nor asset
// metadata, so exactly one archive is due.
const std::string kCdkTemplate =
    R"({"Resources":{)"
    R"("Fn1":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Bucket":"assets-bucket","S3Key":")" +
    kPrefix + R"(asset.abc"}},"Metadata":{"aws:asset:path":"asset.abc"}},)"
    R"("Fn2":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"S3Key":")" + kPrefix +
    R"(asset.abc"}},"Metadata":{"aws:asset:path":"asset.abc"}},)"
    R"("Inline":{"Type":"AWS::Lambda::Function","Properties":{"Code":{"ZipFile":"exports.h=1"}}}}})"
    "\n";

TEST_F(Package, CdkArchivesEachAssetOnceAndNamesTheTemplateByItsPackagedCopy) {
  dir.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("AppStack"));
  dir.Write(".corbelix/build/AppStack.template.json", kCdkTemplate);
  dir.Write(".corbelix/build/asset.abc/index.js", "exports.handler = async () => 1;\n");
  auto r = package(buildV2test::packageInfo("CDK", "AppStack"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The archive is written beside the folder with .zip added, but the object key has no extension,
  // because the template's S3Key has none.
  const std::string archive = dir.Read(".corbelix/build/asset.abc.zip");
  EXPECT_EQ(archive.substr(0, 2), "PK");
  EXPECT_EQ(encryptedObject(kPrefix + "asset.abc"), archive);
  const std::string copy = dir.Read(".corbelix/build/packaged-AppStack.template.json");
  // Compared as parsed JSON, since the copy may be laid out differently from the built template.
  // The object key is therefore the MD5 of the copy's own bytes.
  EXPECT_EQ(nlohmann::json::parse(copy), nlohmann::json::parse(kCdkTemplate));
  EXPECT_EQ(encryptedObject(kPrefix + md5(copy) + ".template"), copy);
  // The deployment document carries the built template's text, not that of the packaged copy.
  EXPECT_EQ(encryptedObject(kPrefix + "deployment.json"),
            R"({"stack":)" + platform::CompactJsonString(kCdkTemplate).value() + "}\n");
}

// With the asset manifest: a folder goes up zipped and a file as it is,
// under each of its keys; a nested template goes up under the MD5 of its
// packaged copy, which its parent's TemplateURL names; the templates of the
// tree are not uploaded as assets.
TEST_F(Package, CdkPublishesTheManifestsAssetsAndNestedTemplates) {
  // Builds one manifest entry with a destination for each key. The destination's bucket is not the
  // record's; the objects are looked for under kPrefix + objectKey.
  auto asset = [](const std::string& path, const char* packaging, std::vector<std::string> keys) {
    nlohmann::json destinations = nlohmann::json::object();
    for (const auto& key : keys) destinations[key] = {{"bucketName", "cdk-q-assets"}, {"objectKey", key}};
    return nlohmann::json{{"source", {{"path", path}, {"packaging", packaging}}}, {"destinations", destinations}};
  };
  nlohmann::json manifest = {{"files",
                              {{"code", asset("asset.code", "zip", {"code.zip"})},
                               {"jar", asset("asset.jar.jar", "file", {"jar.jar", "jar.zip"})},
                               {"inner", asset("Inner.nested.template.json", "file", {"inner.json"})},
                               {"top", asset("AppStack.template.json", "file", {"top.json"})}}}};
  dir.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("AppStack", true));
  dir.Write(".corbelix/build/AppStack.assets.json", manifest.dump());
  dir.Write(".corbelix/build/asset.code/index.js", "exports.handler = async () => 1;\n");
  dir.Write(".corbelix/build/asset.jar.jar", "jar-bytes");
  const std::string stack = R"({"Resources":{"Inner":{"Type":"AWS::CloudFormation::Stack",)"
                            R"("Metadata":{"aws:asset:path":"Inner.nested.template.json",)"
                            R"("aws:asset:property":"TemplateURL"},)"
                            R"("Properties":{"TemplateURL":"Inner.nested.template.json"}}}})";
  dir.Write(".corbelix/build/AppStack.template.json", stack);
  dir.Write(".corbelix/build/Inner.nested.template.json", R"({"Resources":{"T":{"Type":"AWS::SNS::Topic"}}})");
  auto r = package(buildV2test::packageInfo("CDK", "AppStack"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // ZIP stores file names uncompressed, so the name can be searched for in the raw bytes.
  const std::string archive = encryptedObject(kPrefix + "code.zip");
  EXPECT_EQ(archive.rfind("PK", 0), 0u);
  EXPECT_NE(archive.find("index.js"), std::string::npos);
  // A "file" asset stays byte for byte the same under both keys; the .zip in the second key does
  // not cause it to be archived.
  EXPECT_EQ(encryptedObject(kPrefix + "jar.jar"), "jar-bytes");
  EXPECT_EQ(encryptedObject(kPrefix + "jar.zip"), "jar-bytes");
  for (const char* key : {"inner.json", "top.json"}) EXPECT_FALSE(object(kPrefix + key)) << key;

  const std::string inner = dir.Read(".corbelix/build/packaged-Inner.nested.template.json");
  // The nested copy has to be finished before the parent's, whose TemplateURL contains the nested
  // copy's digest.
  EXPECT_EQ(encryptedObject(kPrefix + md5(inner) + ".template"), inner);
  auto copy = nlohmann::json::parse(dir.Read(".corbelix/build/packaged-AppStack.template.json"));
  EXPECT_EQ(copy["Resources"]["Inner"]["Properties"]["TemplateURL"],
            "https://s3.us-east-1.amazonaws.com/assets-bucket/" + kPrefix + md5(inner) + ".template");
  // The built template keeps the nested template's own path for the walks
  // of the later stages.
  EXPECT_EQ(dir.Read(".corbelix/build/AppStack.template.json"), stack);
}

// The cases share one directory and run in order, so files pile up: CdkNotSynthesized must come
// before the cases that write manifest.json, and CdkTemplateMissing before the one that writes the
// template.
TEST_F(Package, Failures) {
  struct {
    const char* name;
    std::string framework;
    std::function<void(buildV2::StageInfo&)> setup;
    std::map<std::string, std::optional<std::string>> env;
    // Only the start is compared, as the end may be text from the system or the service. In
    // SamFails "denied" stands twice: passed through while sam runs, then again in the report.
    std::string wantErrPrefix;
  } cases[] = {
      {"SamFails", "SAM", [](buildV2::StageInfo&) {}, {{"FAKE_SAM_FAIL", "3"}, {"FAKE_SAM_STDERR", "denied\n"}},
       "denied\nERROR: stage 'Package' failed: sam package failed: exit status 3\ndenied\n\n"},
      {"NoBucket", "SAM", [](buildV2::StageInfo& i) { i.S3BucketName = "no-such-bucket"; }, {},
       "ERROR: stage 'Package' failed: Failed to upload template: NoSuchBucket: "},
      {"SamWalk", "SAM", [](buildV2::StageInfo& i) { i.TemplatePath = "missing.yaml"; }, {},
       "ERROR: stage 'Package' failed: : "},
      {"SlsPackageMissing", "SERVERLESS",
       [this](buildV2::StageInfo&) {
         // The template names archives, but this test writes none, so the first one to be opened
         // fails.
         dir.Write(".corbelix/build/cloudformation-template-update-stack.json", kSlsTemplate);
       },
       {}, "ERROR: stage 'Package' failed: Failed to open archive for upload '.corbelix/build/"},
      {"SlsResourcesNotAMap", "SERVERLESS",
       [this](buildV2::StageInfo&) {
         // Valid JSON whose Resources is an array gets the same message as a missing Resources. It
         // overwrites the template of the case before.
         dir.Write(".corbelix/build/cloudformation-template-update-stack.json", R"({"Resources":[1]})");
       },
       {}, "ERROR: stage 'Package' failed: Failed to find 'Resources' in template: "},
      {"CdkNotSynthesized", "CDK", [](buildV2::StageInfo&) {}, {},
       "ERROR: stage 'Package' failed: Failed to find the CDK stack 'AppStack' in the cloud assembly: "},
      {"CdkTemplateMissing", "CDK",
       [this](buildV2::StageInfo&) { dir.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("AppStack")); },
       {}, "ERROR: stage 'Package' failed: Failed to load template '.corbelix/build/AppStack.template.json': "},
      {"CdkAssetMissing", "CDK",
       [this](buildV2::StageInfo&) {
         // Manifest and template are both present now and only the folder asset.abc is lacking, so
         // the stage gets as far as making the archive.
         dir.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("AppStack"));
         dir.Write(".corbelix/build/AppStack.template.json", kCdkTemplate);
       },
       {},
       "ERROR: stage 'Package' failed: Failed to create archive '.corbelix/build/asset.abc.zip': "},
  };
  for (auto& c : cases) {
    buildV2::StageInfo info = buildV2test::packageInfo(c.framework, c.framework == "CDK" ? "AppStack" : "template.yaml");
    // Runs after the record is built, so that a case can override the bucket or the template path.
    c.setup(info);
    auto r = package(info, c.env);
    EXPECT_EQ(r.status, 1) << c.name;
    // A search from the end that is limited to position 0 tests for a prefix.
    EXPECT_EQ(r.err.rfind(c.wantErrPrefix, 0), 0u) << c.name << ": " << r.err;
  }
}

}  // namespace
