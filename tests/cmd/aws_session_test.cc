/*
 * Runs the credential and session steps in a child copy of the test program and compares what the
 * child reports. The probe test does nothing in a normal run; in a child it picks a branch by
 * CORBELIX_AWS_PROBE, prints its results as lines and ends the process. Tests start it through a
 * plain helper or a pseudo-terminal one and parse the lines back into a map. Settings travel in
 * environment variables, so the PROBE_ names set by a test must match those the probe reads. One
 * fixture answers the child from a small socket server, the other from the emulated AWS server of
 * its base class.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "../aws/moto_fixture.h"
#include "aws/container_provider.h"
#include "aws/sts.h"
#include "cli_runner.h"
#include "cmd/aws_account.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "pty_runner.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace {

// An unset variable and an empty one both give "", so the probe treats them alike. getenv returns
// null for an unset name, which must not reach the string constructor.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, n) : std::string();
}

// The process under test: with CORBELIX_AWS_PROBE set, this test runs the
// credential and session steps the way a command does and prints what it
// got, one "= name value" line each.
TEST(AwsProbe, Run) {
  std::string mode = env("CORBELIX_AWS_PROBE");
  // In an ordinary run of all tests the variable is unset and the probe is skipped. It must not go
  // on there, because its last line ends the whole process.
  if (mode.empty()) GTEST_SKIP() << "run as a child only";
  // Colour as on a terminal, while the streams stay apart.
  if (!env("PROBE_COLOUR").empty()) fatal::SetColourEnabled(true);
  // An empty value leaves "= name " with a trailing space, which the parser reads back as "".
  // Values are expected to fit on one line.
  auto show = [](const std::string& name, const std::string& value) {
    std::printf("= %s %s\n", name.c_str(), value.c_str());
  };
  if (mode == "creds") {
    config::InitParamConfig();
    auto c = utils::GetAWSCreds();
    show("region", c.Region);
    show("key", c.AccessKeyID);
    show("secret", c.SecretAccessKey);
    // The brackets keep an empty token, shown as "[]", apart from an absent one, shown as "none".
    show("token", c.SessionToken ? "[" + *c.SessionToken + "]" : "none");
    show("profile", c.Profile);
  } else if (mode == "ecs") {
    // The container step of the credentials chain.
    auto keys = aws::NewContainerEndpointProvider(env("PROBE_URI"))->Retrieve();
    if (!keys) {
      fatal::Error("%s\n", keys.error().message);
      // Exit must not return here, because the code after the block dereferences keys, which holds
      // no value on this path.
      fatal::Exit(1);
    }
    auto c = utils::containerCreds(*keys);
    show("key", c.AccessKeyID);
    show("secret", c.SecretAccessKey);
    show("token", c.SessionToken ? "[" + *c.SessionToken + "]" : "none");
  } else if (mode == "session") {
    // Unset PROBE_ variables leave fields empty, so this one branch covers both kinds of session:
    // one from a profile name and one from a key pair.
    utils::AwsCreds creds;
    creds.Profile = env("PROBE_PROFILE");
    creds.AccessKeyID = env("PROBE_KEY");
    creds.SecretAccessKey = env("PROBE_SECRET");
    auto first = utils::CreateAWSSession(creds, env("PROBE_REGION"));
    // The environment is read after the session was created. This order lets a test see whether
    // variables changed during creation were put back.
    show("env-profile", env("AWS_PROFILE"));
    show("env-key", env("AWS_ACCESS_KEY_ID"));
    // The second call asks for other keys and another region on purpose. It has to return the
    // first session, so "same" is "yes" and the region printed below is still the first one's, not
    // ap-south-1.
    utils::AwsCreds other;
    other.AccessKeyID = "AKIAOTHER";
    other.SecretAccessKey = "other";
    auto second = utils::CreateAWSSession(other, "ap-south-1");
    show("same", first == second ? "yes" : "no");
    show("region", second->region);
    show("profile", utils::SessionInfo.Profile);
    // Four characters are enough to tell the kinds of key apart: "ASIA" starts a temporary key and
    // "AKIA" a long-term one.
    show("key", utils::SessionInfo.AccessKeyId.substr(0, 4));
    // The keys recorded for the tools stand on their own.
    auto byKeys = aws::NewStaticSession(utils::SessionInfo.AccessKeyId, utils::SessionInfo.SecretAccessKey,
                                        utils::SessionInfo.SessionToken, "us-east-1");
    auto id = aws::STS(byKeys).GetCallerIdentity();
    // A failed call prints its message as the value and does not end the run, so the comparison in
    // the test shows the cause.
    show("keys-arn", id ? id->Arn : id.error().message);
    // This uses the first session, not the one built from the recorded keys. A failed identity
    // lookup ends the process in here, so the account and alias lines are then missing.
    auto [account, alias] = cmd::getAWSAccountInfo(*first);
    show("account", account);
    show("alias", alias);
  }
  // Output to a pipe is held in a buffer. Flushing it first means the lines reach the parent
  // however Exit ends the process.
  std::fflush(stdout);
  // The child ends inside the test, so the status the parent sees is this 0 or the one chosen by a
  // failing step, not the result of the test framework.
  fatal::Exit(0);
}

// The variables are taken by value. The mode is added to the copy, so a test can change one entry
// and pass the same map again.
testsupport::RunResult probe(const std::string& mode, std::map<std::string, std::optional<std::string>> vars,
                             const std::string& stdinText = "") {
  testsupport::RunOptions o;
  o.program = selfPath();
  o.args = {"--gtest_filter=AwsProbe.Run"};
  vars["CORBELIX_AWS_PROBE"] = mode;
  o.env = std::move(vars);
  o.stdinText = stdinText;
  return testsupport::Run(o);
}

// The probe on a terminal, with standard input from /dev/null.
testsupport::PtyResult probeOnPty(const std::string& mode, std::map<std::string, std::optional<std::string>> vars,
                                  std::vector<testsupport::PtyStep> steps) {
  testsupport::PtyOptions o;
  o.program = selfPath();
  o.args = {"--gtest_filter=AwsProbe.Run"};
  vars["CORBELIX_AWS_PROBE"] = mode;
  o.env = std::move(vars);
  o.steps = std::move(steps);
  o.stdinNull = true;
  // The result goes back unchecked, so the caller has to look at stepsDone itself.
  return testsupport::RunOnPty(o);
}

// "= name value" lines of a probe's output.
std::map<std::string, std::string> shown(const std::string& out) {
  // No "\r" is removed here. Output from a pseudo-terminal has to be cleaned by the caller first,
  // or each value would end in one.
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("= ", 0) != 0) continue;
    auto sp = line.find(' ', 2);
    m[line.substr(2, sp - 2)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return m;
}

// A loopback stand-in for the container credentials endpoint: each GET
// path has a canned status and body, others get 404; a path in cut_ claims
// a longer body than it sends. It records whether any request carried an
// Authorization header.
class ContainerEndpoint : public ::testing::Test {
 protected:
  // The address starts zeroed, so the port is 0 and the system picks a free one. getsockname then
  // reads back which one it was, for use in base().
  void SetUp() override {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Listening starts before the thread does, so a child that connects early waits in the queue
    // instead of being refused.
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is normally blocked in accept. shutdown makes that call fail, serve() returns and
  // join can finish; closing the descriptor alone would not be sure to wake it.
  void TearDown() override {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // Connections are answered one after the other on a single thread. It reads replies_ and cut_
  // without a lock, so a test has to fill both before it starts a child.
  void serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A request may arrive in pieces, so reading goes on until the empty line that ends the
      // headers. A GET has no body to wait for.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      // The newline in front ties the match to the start of a header line.
      if (req.find("\nAuthorization:") != std::string::npos) sawAuthorization_ = true;
      // For "GET /v2/creds/ok HTTP/1.1" the path starts at index 4 and the next space is at 16, so
      // 12 characters are taken: "/v2/creds/ok".
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      auto it = replies_.find(path);
      std::string status = it == replies_.end() ? "404 Not Found" : it->second.first;
      std::string body = it == replies_.end() ? "" : it->second.second;
      // A path in cut_ promises 100 bytes more than it gets. The 15-byte body of the "cut" reply
      // is announced as 115, and the close that follows leaves the client with an unfinished read.
      size_t length = body.size() + (cut_.count(path) ? 100 : 0);
      std::string resp = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) +
                         "\r\nConnection: close\r\n\r\n" + body;
      if (write(c, resp.data(), resp.size()) < 0) {
      }
      close(c);
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Maps a path to its status text, such as "200 OK", and its body.
  std::map<std::string, std::pair<std::string, std::string>> replies_;
  std::set<std::string> cut_;
  // Written by the server thread and read by the test while that thread is still running, hence
  // atomic.
  std::atomic<bool> sawAuthorization_{false};
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ContainerEndpoint, ReadsCredentialsAndReportsEachFailure) {
  // Members match in any letter case; the exact name wins.
  replies_["/v2/creds/ok"] = {"200 OK",
                              R"({"accesskeyid":"ASIAECS","SECRETACCESSKEY":"upper","Token":"","Expiration":"x",)"
                              R"("secretAccessKey":"camel","SecretAccessKey":"ecs-secret"})"};
  replies_["/v2/creds/bad"] = {"200 OK", "not json"};
  // This is valid JSON with a number where a string belongs. It has to fail with the same message
  // as text that is not JSON at all.
  replies_["/v2/creds/number"] = {"200 OK", R"({"AccessKeyId":7})"};
  replies_["/v2/creds/cut"] = {"200 OK", R"({"AccessKeyId":)"};
  cut_.insert("/v2/creds/cut");
  std::map<std::string, std::optional<std::string>> vars{{"_CORBELIX_CONTAINER_CREDENTIALS_URL", base()}};

  vars["PROBE_URI"] = "/v2/creds/ok";
  auto ok = probe("ecs", vars);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("    Using ECS container credentials\n"), std::string::npos);
  auto got = shown(ok.out);
  // The reply spells this name in lower case throughout and has no exact match, so the value shows
  // that letter case is ignored.
  EXPECT_EQ(got["key"], "ASIAECS");
  EXPECT_EQ(got["secret"], "ecs-secret");
  EXPECT_EQ(got["token"], "[]");  // present though empty
  EXPECT_FALSE(sawAuthorization_);

  vars["PROBE_URI"] = "/v2/creds/missing";
  auto missing = probe("ecs", vars);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to get creds from " + base() + "/v2/creds/missing: 404 Not Found\n"),
            std::string::npos)
      << missing.err;

  vars["PROBE_URI"] = "/v2/creds/bad";
  auto bad = probe("ecs", vars);
  EXPECT_EQ(bad.status, 1);
  // The comparison ends at ": " because what follows is the parser's own description.
  EXPECT_NE(bad.err.find("Failed to unmarshal creds from " + base() + "/v2/creds/bad: "), std::string::npos) << bad.err;
  vars["PROBE_URI"] = "/v2/creds/number";
  auto number = probe("ecs", vars);
  EXPECT_EQ(number.status, 1);
  EXPECT_NE(number.err.find("Failed to unmarshal creds from " + base() + "/v2/creds/number: "), std::string::npos)
      << number.err;

  // The status arrived, the body did not.
  vars["PROBE_URI"] = "/v2/creds/cut";
  auto cut = probe("ecs", vars);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("Failed to read creds from " + base() + "/v2/creds/cut: "), std::string::npos) << cut.err;

  // The relative address cannot name another host.
  vars["PROBE_URI"] = "@127.0.0.2/v2/creds/ok";
  auto elsewhere = probe("ecs", vars);
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_NE(elsewhere.err.find("Failed to create http request: "), std::string::npos) << elsewhere.err;

  vars["_CORBELIX_CONTAINER_CREDENTIALS_URL"] = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  vars["PROBE_URI"] = "/v2/creds/ok";
  // The base now points to a port without a server. A refused connection shares its opening words
  // with the 404 case, and the cause after the address is what differs.
  auto refused = probe("ecs", vars);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Failed to get creds from http://127.0.0.1:"), std::string::npos) << refused.err;
}

// Adds a role, an account alias and a private pair of AWS files to the emulated server of the base
// class. Tests write the files through dir_ and pass vars_ to the child.
class AwsSessionTest : public MotoTest {
 protected:
  void SetUp() override {
    // The base class has to be set up first, since the role, the client and the server address
    // below depend on it.
    MotoTest::SetUp();
    CreateOpenRole("deployer");
    aws::ServiceClient iam(Good(), aws::IamService());
    // A fatal failure in SetUp keeps the test body from running, so no test works with a missing
    // alias.
    ASSERT_TRUE(aws::QueryCall(iam, "CreateAccountAlias", "2010-05-08", {{"AccountAlias", "acme-prod"}}).ok());
    // The endpoint variable sends the child's AWS calls to the local server, and the two file
    // variables keep the user's own configuration out.
    vars_ = {{"AWS_ENDPOINT_URL", server_->url()},
             {"AWS_CONFIG_FILE", dir_.path() + "/config"},
             {"AWS_SHARED_CREDENTIALS_FILE", dir_.path() + "/credentials"}};
  }
  testsupport::TempDir dir_;
  std::map<std::string, std::optional<std::string>> vars_;
};

// The profile's role is assumed once, with the MFA code typed on the
// terminal (standard input is not read); the keys recorded are that role's,
// and later sessions are the first one.
TEST_F(AwsSessionTest, ProfileWithRoleSourceProfileAndMfa) {
  dir_.Write("config", "[profile base]\nregion = eu-west-1\n");
  dir_.Write("credentials", "[base]\naws_access_key_id = " + keyId_ + "\naws_secret_access_key = " + secret_ +
                                "\n[deploy]\nrole_arn = arn:aws:iam::123456789012:role/deployer\nsource_profile = base\n"
                                "mfa_serial = arn:aws:iam::123456789012:mfa/tester\nrole_session_name = from-profile\n"
                                "region = us-east-1\n");
  // The environment also names a profile and keys that do not exist on the server. They must not
  // affect the session, and they must still be there afterwards.
  vars_["PROBE_PROFILE"] = "deploy";
  vars_["PROBE_REGION"] = "us-east-1";
  vars_["AWS_PROFILE"] = "somewhere-else";
  vars_["AWS_ACCESS_KEY_ID"] = "AKIAENVIRONMENT";
  vars_["AWS_SECRET_ACCESS_KEY"] = "env-secret";
  auto r = probeOnPty("session", vars_, {{"Assume Role MFA token code: ", "654321\r"}});
  std::string out = r.output;
  // The output comes from a terminal, so the carriage returns go before the lines are parsed.
  std::erase(out, '\r');
  ASSERT_EQ(r.status, 0) << out;
  EXPECT_TRUE(r.stepsDone) << out;
  auto got = shown(out);
  EXPECT_EQ(got["same"], "yes");
  // The source profile has eu-west-1, so this value shows that its region did not replace the
  // requested one.
  EXPECT_EQ(got["region"], "us-east-1");
  // For a role the profile name is left empty and the temporary keys are recorded in its place, as
  // the "ASIA" prefix confirms.
  EXPECT_EQ(got["profile"], "");
  EXPECT_EQ(got["key"], "ASIA");
  EXPECT_EQ(out.find(secret_), std::string::npos);
  // The last part is role_session_name from the profile. The answer comes from a call signed with
  // the recorded keys alone, so it proves that they belong to the assumed role.
  EXPECT_EQ(got["keys-arn"], "arn:aws:sts::123456789012:assumed-role/deployer/from-profile");
  EXPECT_EQ(got["account"], "123456789012");
  EXPECT_EQ(got["alias"], "acme-prod");
  // The variables are back once the session exists.
  EXPECT_EQ(got["env-profile"], "somewhere-else");
  EXPECT_EQ(got["env-key"], "AKIAENVIRONMENT");
}

// A role next to the profile's own keys (no source profile): the session
// stands on the keys and the role is assumed for the tools.
TEST_F(AwsSessionTest, RoleWithoutSourceProfileIsAssumedForTheTools) {
  dir_.Write("credentials", "[ops]\naws_access_key_id = " + keyId_ + "\naws_secret_access_key = " + secret_ +
                                "\nrole_arn = arn:aws:iam::123456789012:role/deployer\n");
  vars_["PROBE_PROFILE"] = "ops";
  vars_["PROBE_REGION"] = "us-east-1";
  auto r = probe("session", vars_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto got = shown(r.out);
  EXPECT_EQ(got["profile"], "");
  // The profile sets no role_session_name, so the name at the end is the program's own default.
  EXPECT_EQ(got["keys-arn"], "arn:aws:sts::123456789012:assumed-role/deployer/corbelix-cli-using-mfa-role");
  EXPECT_EQ(got["account"], "123456789012");
}

TEST_F(AwsSessionTest, ProfileKeysAndStaticKeys) {
  dir_.Write("credentials", "[plain]\naws_access_key_id = " + keyId_ + "\naws_secret_access_key = " + secret_ + "\n");
  vars_["PROBE_PROFILE"] = "plain";
  vars_["PROBE_REGION"] = "us-east-1";
  auto r = probe("session", vars_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto got = shown(r.out);
  // Without a role the profile's name is recorded. The next check shows that its keys are recorded
  // as well and belong to the plain user.
  EXPECT_EQ(got["profile"], "plain");
  EXPECT_EQ(got["keys-arn"], "arn:aws:iam::123456789012:user/tester");

  // Working on a copy without PROBE_PROFILE leaves the profile empty in the child, which makes it
  // use the key pair.
  auto keys = vars_;
  keys.erase("PROBE_PROFILE");
  keys["PROBE_KEY"] = keyId_;
  keys["PROBE_SECRET"] = secret_;
  keys["PROBE_REGION"] = "us-east-1";
  auto s = probe("session", keys);
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_EQ(shown(s.out)["same"], "yes");
  EXPECT_EQ(shown(s.out)["alias"], "acme-prod");

  // The key ID stays valid, so the server finds the user and rejects the signature. The real
  // secret is the beginning of the wrong one, so a single search for it below covers both.
  keys["PROBE_SECRET"] = secret_ + "-wrong";
  auto wrong = probe("session", keys);
  // Creating the session does not check static keys. The error comes from the account lookup, the
  // first step whose failure ends the run.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("Error: Failed to get AWS account info: SignatureDoesNotMatch: "), std::string::npos)
      << wrong.err;
  // Neither secret shows up in any output.
  EXPECT_EQ((wrong.out + wrong.err).find(secret_), std::string::npos);

  auto missing = vars_;
  // None of the files has a section of this name, so the run has to stop while the session is
  // created.
  missing["PROBE_PROFILE"] = "nobody";
  auto m = probe("session", missing);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("Error: Failed to create session using AWS profile: SharedConfigProfileNotExistsError"),
            std::string::npos)
      << m.err;
}

// The alias is optional and its lookup may fail quietly; a failed identity
// lookup ends the run after an empty line.
TEST_F(AwsSessionTest, AccountInfoWithoutAliasAndWithoutIdentity) {
  // SetUp gave the account an alias, which is removed here to get an account without one.
  aws::ServiceClient iam(Good(), aws::IamService());
  ASSERT_TRUE(aws::QueryCall(iam, "DeleteAccountAlias", "2010-05-08", {{"AccountAlias", "acme-prod"}}).ok());
  auto keys = vars_;
  keys["PROBE_KEY"] = keyId_;
  keys["PROBE_SECRET"] = secret_;
  keys["PROBE_REGION"] = "us-east-1";
  auto bare = probe("session", keys);
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(shown(bare.out)["account"], "123456789012");
  EXPECT_EQ(shown(bare.out)["alias"], "");
  EXPECT_EQ(bare.err, "");

  auto noIam = keys;
  // The variable for one service overrides the general endpoint. IAM calls go to a port without a
  // server while STS still reaches the emulated one, so the alias lookup fails and the account is
  // found.
  noIam["AWS_ENDPOINT_URL_IAM"] = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  auto quiet = probe("session", noIam);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(shown(quiet.out)["account"], "123456789012");
  EXPECT_EQ(shown(quiet.out)["alias"], "");
  // A failed alias lookup looks the same as a missing alias: an empty value, status 0 and nothing
  // on standard error.
  EXPECT_EQ(quiet.err, "");

  auto wrong = keys;
  wrong["PROBE_SECRET"] = secret_ + "-wrong";
  wrong["PROBE_COLOUR"] = "1";
  auto failed = probe("session", wrong);
  EXPECT_EQ(failed.status, 1);
  // The first "\n" ends the last line the probe printed and the second is the empty line written
  // before the error.
  EXPECT_TRUE(failed.out.ends_with("\n\n")) << failed.out;
  EXPECT_TRUE(failed.err.starts_with("\x1b[31;1mError: Failed to get AWS account info: SignatureDoesNotMatch: "))
      << failed.err;
  // The reset code follows the newline, so the colour spans the whole error line.
  EXPECT_TRUE(failed.err.ends_with("\n\x1b[0m")) << failed.err;
}

}  // namespace
