// Edge functions across the stage processes against moto: the conversion
// keeps the tokens in the saved file, the restoration (after a fixture that
// stands in for the package stage) puts them back, copies the code to the
// us-east-1 bucket and uploads each changed template under its new MD5,
// the parents re-pointed at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "cli_runner.h"
#include "config/params.h"
#include "buildV2/actions.h"
#include "buildV2/edge_functions.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "moto_server.h"
#include "platform/digest.h"
#include "scoped_env.h"
#include "stage_support.h"

namespace {

namespace fs = std::filesystem;

// Relative to the project directory, which is the child's working directory. The conversion writes
// this file and the restoration reads it. It is the only way the tokens pass from one process to
// the next.
const char* const savedFile = ".corbelix/savedEdgeFunctions.yaml";
// A plain pointer, so a join needs a std::string on one side: functions + hash works because hash
// is a string, while functions followed by a literal or another pointer has to be wrapped in
// std::string first.
const char* const functions = "deployments/prod/app/functions/";
// The restoration uploads the top template under this prefix, whereas nested templates go under
// the functions prefix above.
const char* const deployment = "deployments/prod/app/2026-12-16T05:00:00Z/";

// Each test gets its own fixture object, and so its own server object, project directory and stage
// record. Tests adjust info_ first, then call run, which hands the action whatever info_ holds at
// that moment.
class EdgeFunctions : public ::testing::Test {
 protected:
  // The environment has to be in place before the buckets are made, and the forked children
  // inherit it. A failed assertion in makeBucket leaves only that helper, but gtest then skips the
  // test body because the failure happened during SetUp.
  void SetUp() override {
    env_.Set("AWS_ENDPOINT_URL", moto_.url());
    env_.Set("AWS_ACCESS_KEY_ID", "AKIDTEST");
    env_.Set("AWS_SECRET_ACCESS_KEY", "secret");
    // Settings from the developer's shell could otherwise win over the ones above. An S3-specific
    // endpoint, for instance, takes precedence over the general AWS_ENDPOINT_URL and would send
    // the requests away from moto.
    for (const char* v : {"AWS_ENDPOINT_URL_S3", "AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_REGION", "AWS_CONFIG_FILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "CORBELIX_AWS_PROFILE", "CORBELIX_ACCESS_KEY_ID"})
      env_.Set(v, std::nullopt);
    makeBucket("assets-west", "us-west-2");
    makeBucket("assets-east", "us-east-1");
    // With the stage in us-west-2 and a separate us-east-1 bucket, the restoration has to copy
    // code between buckets. Tests that want no copying set Region to us-east-1.
    info_ = buildV2test::stageInfo("SAM", "template.yaml");
    info_.Region = "us-west-2";
    info_.S3BucketName = "assets-west";
    info_.S3BucketNameUsEast1 = "assets-east";
  }

  aws::Session session(const std::string& region = "us-west-2") {
    return aws::NewStaticSession("AKIDTEST", "secret", "", region);
  }
  // Creates the bucket with a bare PUT on its name, using a session for the bucket's own region.
  void makeBucket(const std::string& name, const std::string& region) {
    aws::RestRequest mk;
    mk.method = "PUT";
    // S3 does not accept us-east-1 as a location constraint. That region is the default and is
    // requested by sending no body at all.
    if (region != "us-east-1")
      mk.body = "<CreateBucketConfiguration><LocationConstraint>" + region +
                "</LocationConstraint></CreateBucketConfiguration>";
    auto made = aws::RestXmlCall(aws::ServiceClient(session(region), aws::S3Service()), name, mk);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  // Uses the us-west-2 session for both buckets. The result is returned unchecked, so a test can
  // also assert that an object is absent.
  platform::Result<aws::GetObjectOutput> get(const std::string& bucket, const std::string& key) {
    return aws::S3(session()).GetObject({bucket, key});
  }
  // The body contains the key, so a copy found in the other bucket can be traced to its source
  // object and not merely shown to exist.
  void putCode(const std::string& key) {
    aws::PutObjectInput put;
    put.Bucket = "assets-west";
    put.Key = key;
    put.Body = std::string("PK zip of " + key);
    ASSERT_TRUE(aws::S3(session()).PutObject(put).ok());
  }
  // Hashes the file as it is at the time of the call. Called before the restoration it gives the
  // old template hash, and called afterwards the new one.
  std::string md5(const std::string& relative) { return platform::Hex(platform::Md5(project_.Read(relative))); }

  // Runs the action in a child in the project, as a stage process would
  // (the restoration's command is non-interactive).
  testsupport::RunResult run(void (*action)(buildV2::StageInfo&)) {
    // The action runs in a forked child, so an error that ends the process shows up as a non-zero
    // status instead of ending the test program. Files written in the project remain, but changes
    // to memory do not reach the parent.
    testsupport::ForkOptions o;
    o.cwd = project_.path();
    return testsupport::RunForked(
        [&] {
          // Without colour codes the captured output can be compared as plain text.
          fatal::SetColourEnabled(false);
          config::ParamConfig().Set("non-interactive", true);
          // The action takes a mutable reference, so it is given a copy of the fixture's record.
          buildV2::StageInfo record = info_;
          action(record);
          return 0;
        },
        o);
  }

  // Members are destroyed in reverse order, so the server declared first outlives the environment
  // that points at it.
  testsupport::MotoServer moto_;
  testsupport::ScopedEnv env_;
  testsupport::TempDir project_;
  buildV2::StageInfo info_;
};

// The work copies after the setup stage: an edge function in a nested
// application and one in a nested CloudFormation stack, an application
// from a repository, and a plain function that a stale saved file names.
void writeWorkCopies(const testsupport::TempDir& project) {
  // Nested locations are relative to the template that names them: api/template.yaml here is the
  // file .corbelix/api/template.yaml. Published has a map as its Location, so there is no local
  // template to follow.
  project.Write(".corbelix/template.yaml", R"(Resources:
  Api:
    Type: AWS::Serverless::Application
    Properties:
      Location: api/template.yaml
  Db:
    Type: AWS::CloudFormation::Stack
    Properties:
      TemplateURL: db/template.yaml
  Published:
    Type: AWS::Serverless::Application
    Properties:
      Location:
        ApplicationId: arn:aws:serverlessrepo:us-east-1:123456789012:applications/x
        SemanticVersion: 1.0.0
  Plain:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/plain
)");
  // The token here is a map with Fn::Sub, while the one in the db template is a plain string. Both
  // forms have to survive being saved and restored.
  project.Write(".corbelix/api/template.yaml", R"(Resources:
  Edge:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      ServiceToken:
        Fn::Sub: arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge
      CodeUri: src/edge
)");
  // The resource is called Edge here as well, so the saved entries can be told apart only by their
  // location.
  project.Write(".corbelix/db/template.yaml", R"(Resources:
  Edge:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      ServiceToken: arn:aws:lambda:us-east-1:123456789012:function:edge-db
      CodeUri: src/edge
)");
}

// What the package stage leaves: nested templates packaged under their own
// paths in the build directory, the parent pointing at the copies sam
// uploaded under the functions prefix, named by their MD5.
void writePackaged(const testsupport::TempDir& project, const std::string& region) {
  // The edge functions appear here as the conversion left them, with the plain type and no
  // ServiceToken. The work copy .corbelix/api/template.yaml corresponds to api/template.yaml under
  // packaged-templates.
  project.Write(".corbelix/build/packaged-templates/api/template.yaml", R"(Resources:
  Edge:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: s3://assets-west/deployments/prod/app/functions/1111aaaa
)");
  project.Write(".corbelix/build/packaged-templates/db/template.yaml", R"(Resources:
  Edge:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: s3://assets-west/deployments/prod/app/functions/2222bbbb
)");
  // Hashes the nested file as it is on disk, so both nested templates must be written before this
  // is called for the parent. Otherwise the parent would not point at their real MD5.
  auto url = [&](const std::string& file) {
    return "https://s3." + region + ".amazonaws.com/assets-west/" + functions +
           platform::Hex(platform::Md5(project.Read(file))) + ".template";
  };
  // Api uses Location and Db uses TemplateURL, so re-pointing is exercised for both properties.
  // Published keeps its map, which the restoration reports and skips.
  project.Write(".corbelix/packaged-template.yaml", "Resources:\n"
                                                    "  Api:\n"
                                                    "    Type: AWS::Serverless::Application\n"
                                                    "    Properties:\n"
                                                    "      Location: " + url(".corbelix/build/packaged-templates/api/template.yaml") + "\n"
                                                    "  Db:\n"
                                                    "    Type: AWS::CloudFormation::Stack\n"
                                                    "    Properties:\n"
                                                    "      TemplateURL: " + url(".corbelix/build/packaged-templates/db/template.yaml") + "\n"
                                                    "  Published:\n"
                                                    "    Type: AWS::Serverless::Application\n"
                                                    "    Properties:\n"
                                                    "      Location: {ApplicationId: x, SemanticVersion: 1.0.0}\n"
                                                    "  Plain:\n"
                                                    "    Type: AWS::Serverless::Function\n"
                                                    "    Properties:\n"
                                                    "      CodeUri: s3://assets-west/deployments/prod/app/functions/3333\n");
}

// Follows the whole path for a stage in us-west-2: convert, imitate the packaging, restore. The
// two actions run in separate children, so everything the second knows about the first comes from
// the files.
TEST_F(EdgeFunctions, NestedEdgeFunctionsOutsideUsEast1) {
  writeWorkCopies(project_);
  // An earlier run's file names the plain function: it must not come back
  // as an edge function.
  project_.Write(savedFile, "- location: .corbelix/template.yaml\n  resourceId: Plain\n  serviceToken: stale\n");
  auto converted = run(buildV2::convertEdgeFunctions);
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The type changes and the token is gone, with the rest kept. Keys come out sorted, which is why
  // Properties now precedes Type.
  EXPECT_EQ(project_.Read(".corbelix/api/template.yaml"), R"(Resources:
  Edge:
    Properties:
      CodeUri: src/edge
    Type: AWS::Serverless::Function
)");
  // Comparing the whole file shows that the stale Plain entry was replaced and not merged with the
  // new ones.
  EXPECT_EQ(project_.Read(savedFile), R"(- location: .corbelix/api/template.yaml
  resourceId: Edge
  serviceToken:
    Fn::Sub: arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge
- location: .corbelix/db/template.yaml
  resourceId: Edge
  serviceToken: arn:aws:lambda:us-east-1:123456789012:function:edge-db
)");

  writePackaged(project_, "us-west-2");
  // The code must be in the source bucket before the restoration runs. A missing object makes the
  // copy fail with NoSuchKey, as the Failures test shows.
  putCode("deployments/prod/app/functions/1111aaaa");
  putCode("deployments/prod/app/functions/2222bbbb");
  // The restoration rewrites these files in place, so the old text and the old hash have to be
  // taken now.
  const std::string topBefore = project_.Read(".corbelix/packaged-template.yaml");
  const std::string apiOld = md5(".corbelix/build/packaged-templates/api/template.yaml");
  // The hash and copy messages checked at the end are debug output.
  info_.Debug = true;
  auto restored = run(buildV2::restoreEdgeFunctions);
  ASSERT_EQ(restored.status, 0) << restored.err;

  // Only the bucket in CodeUri changes, from assets-west to assets-east. The key stays the same,
  // and the token returns as the map it was.
  EXPECT_EQ(project_.Read(".corbelix/build/packaged-templates/api/template.yaml"), R"(Resources:
  Edge:
    Properties:
      CodeUri: s3://assets-east/deployments/prod/app/functions/1111aaaa
      ServiceToken:
        Fn::Sub: arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge
    Type: Custom::CorbelixEdgeFunction
)");
  EXPECT_NE(project_.Read(".corbelix/build/packaged-templates/db/template.yaml")
                .find("ServiceToken: arn:aws:lambda:us-east-1:123456789012:function:edge-db\n"),
            std::string::npos);
  // The copies must have the original contents and also be encrypted with the KMS key alias, which
  // is checked on the new object.
  for (const char* code : {"1111aaaa", "2222bbbb"}) {
    auto copied = get("assets-east", std::string(functions) + code);
    ASSERT_TRUE(copied.ok()) << code << ": " << copied.error().message;
    EXPECT_EQ(copied->Body, std::string("PK zip of ") + functions + code);
    EXPECT_EQ(copied->ServerSideEncryption, "aws:kms");
    EXPECT_EQ(copied->SSEKMSKeyId, "alias/aws/s3");
  }

  // Each nested template under its new MD5, the parent pointing at it.
  const std::string apiNew = md5(".corbelix/build/packaged-templates/api/template.yaml");
  const std::string dbNew = md5(".corbelix/build/packaged-templates/db/template.yaml");
  // Templates are uploaded to the stage's own bucket, assets-west. Only the code goes to
  // assets-east.
  for (const auto& [file, hash] : {std::pair{".corbelix/build/packaged-templates/api/template.yaml", apiNew},
                                   std::pair{".corbelix/build/packaged-templates/db/template.yaml", dbNew}}) {
    auto uploaded = get("assets-west", functions + hash + ".template");
    ASSERT_TRUE(uploaded.ok()) << file << ": " << uploaded.error().message;
    // The object's name is the MD5 of the local file, so its contents must be exactly that file.
    EXPECT_EQ(uploaded->Body, project_.Read(file));
    EXPECT_EQ(uploaded->SSEKMSKeyId, "alias/aws/s3");
  }
  const std::string top = project_.Read(".corbelix/packaged-template.yaml");
  EXPECT_NE(top.find("Location: https://s3.us-west-2.amazonaws.com/assets-west/" + std::string(functions) + apiNew +
                     ".template\n"),
            std::string::npos)
      << top;
  EXPECT_NE(top.find("TemplateURL: https://s3.us-west-2.amazonaws.com/assets-west/" + std::string(functions) +
                     dbNew + ".template\n"),
            std::string::npos)
      << top;
  // Rewriting the parent sorts the keys of Plain too, but its code location still names
  // assets-west because it is not an edge function.
  EXPECT_NE(top.find("Plain:\n    Properties:\n      CodeUri: s3://assets-west/deployments/prod/app/functions/3333\n"
                     "    Type: AWS::Serverless::Function\n"),
            std::string::npos)
      << top;
  EXPECT_NE(top, topBefore);
  // New child URLs change the parent's text and therefore its own hash. Children have to be
  // finished first, since the parent's MD5 is known only once their new names are in it.
  const std::string topNew = md5(".corbelix/packaged-template.yaml");
  auto uploadedTop = get("assets-west", deployment + topNew + ".template");
  ASSERT_TRUE(uploadedTop.ok()) << uploadedTop.error().message;
  EXPECT_EQ(uploadedTop->Body, top);

  EXPECT_NE(restored.out.find("[DEBUG] Previous template hash = " + apiOld + "\n[DEBUG] New template hash = " +
                              apiNew + "\n"),
            std::string::npos)
      << restored.out;
  // The two spaces after "to" are part of the message.
  EXPECT_NE(restored.out.find("Uploaded template to  " + std::string(functions) + apiNew + ".template\n"),
            std::string::npos);
  EXPECT_NE(restored.out.find("Uploaded template to  " + std::string(deployment) + topNew + ".template\n"),
            std::string::npos);
  EXPECT_NE(restored.out.find("[DEBUG] copying deployment package to assets-east/" + std::string(functions) +
                              "1111aaaa\n"),
            std::string::npos);
  // This is the whole of stderr, with no newline at the end, so any additional warning fails the
  // test.
  EXPECT_EQ(restored.err, "RestoreEdgeFunctions skipping Published: no Location property");
}

// In us-east-1 the code stays where sam put it; a template without edge
// functions or changed children is neither rewritten nor uploaded.
TEST_F(EdgeFunctions, InUsEast1NothingIsCopied) {
  info_.Region = "us-east-1";
  writeWorkCopies(project_);
  project_.Write(".corbelix/other/template.yaml", "Resources:\n  Fn: {Type: AWS::Serverless::Function}\n");
  // The appended text is indented by two spaces, which places Other inside the Resources map that
  // ends the existing file.
  project_.Write(".corbelix/template.yaml",
                 project_.Read(".corbelix/template.yaml") +
                     "  Other:\n    Type: AWS::Serverless::Application\n    Properties:\n"
                     "      Location: other/template.yaml\n");
  ASSERT_EQ(run(buildV2::convertEdgeFunctions).status, 0);
  writePackaged(project_, "us-east-1");
  const std::string other = "Resources:\n  Fn: {Type: AWS::Serverless::Function}\n";
  project_.Write(".corbelix/build/packaged-templates/other/template.yaml", other);
  // No code was uploaded in this test, so an attempted copy would fail with NoSuchKey. Exit status
  // 0 therefore already suggests that none was tried.
  auto restored = run(buildV2::restoreEdgeFunctions);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(project_.Read(".corbelix/build/packaged-templates/api/template.yaml")
                .find("CodeUri: s3://assets-west/deployments/prod/app/functions/1111aaaa\n"),
            std::string::npos);
  EXPECT_FALSE(get("assets-east", std::string(functions) + "1111aaaa").ok());
  // The text is in flow style, which a rewrite would turn into block style with sorted keys.
  // Equality shows that the file was left alone.
  EXPECT_EQ(project_.Read(".corbelix/build/packaged-templates/other/template.yaml"), other);
  EXPECT_FALSE(
      get("assets-west", functions + md5(".corbelix/build/packaged-templates/other/template.yaml") + ".template").ok());
}

// An edge function without a token is saved with null and comes back so;
// one without properties stays a plain function.
TEST_F(EdgeFunctions, TokenlessAndBareEdgeFunctions) {
  // In us-east-1 no code is copied, so the CodeUri below can name an object that does not exist.
  info_.Region = "us-east-1";
  project_.Write(".corbelix/template.yaml", "Resources:\n"
                                            "  Edge: {Type: Custom::CorbelixEdgeFunction, Properties: {CodeUri: src}}\n"
                                            "  Bare: {Type: Custom::CorbelixEdgeFunction}\n");
  ASSERT_EQ(run(buildV2::convertEdgeFunctions).status, 0);
  // Bare has no entry, and the restoration therefore has no reason to touch it.
  EXPECT_EQ(project_.Read(savedFile), "- location: .corbelix/template.yaml\n  resourceId: Edge\n  serviceToken: null\n");
  project_.Write(".corbelix/packaged-template.yaml",
                 "Resources:\n"
                 "  Edge: {Type: AWS::Serverless::Function, Properties: {CodeUri: 's3://assets-west/x/1'}}\n"
                 "  Bare: {Type: AWS::Serverless::Function}\n");
  auto restored = run(buildV2::restoreEdgeFunctions);
  ASSERT_EQ(restored.status, 0) << restored.err;
  // The null token is written out as an explicit key and not dropped. The block style and the
  // order of Bare before Edge come from rewriting the file.
  EXPECT_EQ(project_.Read(".corbelix/packaged-template.yaml"), R"(Resources:
  Bare:
    Type: AWS::Serverless::Function
  Edge:
    Properties:
      CodeUri: s3://assets-west/x/1
      ServiceToken: null
    Type: Custom::CorbelixEdgeFunction
)");
}

// A saved file left by an earlier run changes nothing: the conversion of a
// project without edge functions clears it, and the restoration then does
// nothing at all.
TEST_F(EdgeFunctions, StaleSavedFileChangesNothing) {
  // Type stands before Properties in both templates. A rewrite would swap them, so the equality
  // checks below also detect a rewrite that changes no values.
  const std::string tmpl = "Resources:\n  Plain:\n    Type: AWS::Serverless::Function\n"
                           "    Properties:\n      CodeUri: src\n";
  const std::string packaged = "Resources:\n  Plain:\n    Type: AWS::Serverless::Function\n"
                               "    Properties:\n      CodeUri: s3://assets-west/deployments/prod/app/functions/1\n";
  project_.Write(".corbelix/template.yaml", tmpl);
  project_.Write(savedFile, "- location: .corbelix/template.yaml\n  resourceId: Plain\n  serviceToken: stale\n");
  info_.Debug = true;
  auto converted = run(buildV2::convertEdgeFunctions);
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The file is removed, not left behind empty.
  EXPECT_FALSE(fs::exists(project_.path() + "/" + savedFile));
  EXPECT_EQ(project_.Read(".corbelix/template.yaml"), tmpl);

  project_.Write(".corbelix/packaged-template.yaml", packaged);
  auto restored = run(buildV2::restoreEdgeFunctions);
  ASSERT_EQ(restored.status, 0) << restored.err;
  // Comparing all of the output shows that the restoration stops right after finding no saved
  // file.
  EXPECT_EQ(restored.out, "[DEBUG] buildV2.edgeFunctions.restoreEdgeFunctions\n"
                          "[DEBUG] restoreEdgeFunctions: no saved edge functions\n");
  EXPECT_EQ(project_.Read(".corbelix/packaged-template.yaml"), packaged);

  project_.Write(savedFile, "[]\n");  // an empty list: nothing either
  restored = run(buildV2::restoreEdgeFunctions);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("no saved edge functions"), std::string::npos);
}

// Each case runs one action on a fresh directory and expects exit status 1 with a given message on
// stderr.
TEST_F(EdgeFunctions, Failures) {
  const std::string edgeItem = "- location: .corbelix/template.yaml\n  resourceId: Edge\n  serviceToken: t\n";
  // Ends after the Type line, so a case can append a Properties line indented by four spaces to
  // the same resource.
  const std::string edgeWith = "Resources:\n  Edge:\n    Type: AWS::Serverless::Function\n";
  struct Case {
    const char* name;
    bool convert;
    std::string tmpl;  // work copy (conversion) or packaged top template (restoration)
    std::string saved;
    // Matched as a substring, so text that follows, such as a parser's own message, may vary.
    // Entries ending in a newline also fix the end of the line. A leading colon belongs to the
    // message, giving "failed: : Failed to get resource".
    std::string expected;
  } cases[] = {
      // The walk reads each template before the conversion does.
      {"no template", true, "", "", ": Error loading template: "},
      {"resource not a map", true, "Resources: {Bad: text}\n", "", ": Failed to get resource 'Bad': "},
      {"properties not a map", true, "Resources: {E: {Type: Custom::CorbelixEdgeFunction, Properties: [1]}}\n", "",
       "Failed to get resource 'E' Properties: "},
      {"saved mapping", false, edgeWith, "a: b\n",
       "Unexpected contents of '.corbelix/savedEdgeFunctions.yaml'\n"},
      {"saved item not a map", false, edgeWith, "- text\n", "Failed to get saved edge function resourceId: "},
      {"no packaged template", false, "", edgeItem,
       "Failed to load template '.corbelix/packaged-template.yaml': "},
      {"restored resource not a map", false, "Resources: {Bad: text}\n", edgeItem,
       "Cannot get Type for resource 'Bad':: "},
      {"no properties", false, edgeWith, edgeItem, "Failed to get Properties for 'Edge': "},
      {"no CodeUri", false, edgeWith + "    Properties: {InlineCode: x}\n", edgeItem,
       "Failed to get Properties.CodeUri for 'Edge': "},
      {"CodeUri not in S3", false, edgeWith + "    Properties: {CodeUri: src}\n", edgeItem,
       "Failed to copy deployment package: CodeUri \"src\" is not an S3 location\n"},
      {"code package missing", false,
       edgeWith + "    Properties: {CodeUri: 's3://assets-west/deployments/prod/app/functions/none'}\n", edgeItem,
       "Failed to copy deployment package: NoSuchKey: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a template or saved file from the previous case could decide the result of this
    // one.
    fs::remove_all(project_.path() + "/.corbelix");
    project_.Write(".corbelix/template.yaml", c.convert ? c.tmpl : "Resources: {}\n");
    // An empty tmpl stands for a missing file, not an empty one. For a conversion the file just
    // written is removed again, and for a restoration the packaged template is never written.
    if (c.convert && c.tmpl.empty()) fs::remove(project_.path() + "/.corbelix/template.yaml");
    if (!c.convert && !c.tmpl.empty()) project_.Write(".corbelix/packaged-template.yaml", c.tmpl);
    if (!c.saved.empty()) project_.Write(savedFile, c.saved);
    auto r = run(c.convert ? buildV2::convertEdgeFunctions : buildV2::restoreEdgeFunctions);
    EXPECT_EQ(r.status, 1);
    // The record still has the us-west-2 region from SetUp, so the restoration cases reach the
    // copy step and its errors.
    EXPECT_NE(r.err.find("ERROR: stage 'Package' failed: " + c.expected), std::string::npos) << r.err;
  }
}

// The stage commands of a deploy specification, run by the built binary.
TEST_F(EdgeFunctions, ThroughTheStageCommands) {
  // Here the stage record travels in CORBELIX_DEPLOY_INFO in encoded form, so this also covers its
  // encoding and decoding, which the forked tests bypass.
  writeWorkCopies(project_);
  testsupport::RunOptions o;
  o.cwd = project_.path();
  o.env = {{"AWS_ENDPOINT_URL", moto_.url()},
           {"AWS_ACCESS_KEY_ID", "AKIDTEST"},
           {"AWS_SECRET_ACCESS_KEY", "secret"},
           {"CORBELIX_DEPLOY_INFO", buildV2::EncodeStageInfo(info_).value()}};
  o.args = {"deploy-stage", "convert-edge-functions"};
  auto converted = testsupport::Run(o);
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Debug is off in this record, so the alias line is the entire output of the conversion.
  EXPECT_EQ(converted.out, "Corbelix Alias: CORBELIX_CONVERT_EDGE_FUNCTIONS\n");
  EXPECT_TRUE(fs::exists(project_.path() + "/" + savedFile));

  writePackaged(project_, "us-west-2");
  putCode("deployments/prod/app/functions/1111aaaa");
  putCode("deployments/prod/app/functions/2222bbbb");
  // The directory and environment stay as they were, and only the command changes between the two
  // runs.
  o.args = {"deploy-stage", "restore-edge-functions"};
  auto restored = testsupport::Run(o);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("Corbelix Alias: CORBELIX_RESTORE_EDGE_FUNCTIONS\n"), std::string::npos);
  EXPECT_TRUE(get("assets-east", std::string(functions) + "1111aaaa").ok());
  // The hash is taken after the command has finished, so it names the rewritten top template and
  // not the one written by the fixture.
  EXPECT_TRUE(get("assets-west", deployment + md5(".corbelix/packaged-template.yaml") + ".template").ok());
}

}  // namespace
