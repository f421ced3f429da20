// corbelix login and whoami against an identity provider that runs the
// server side of SRP and the fake service.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>

#include <re2/re2.h>

#include "aws/encoding.h"
#include "background_process.h"
#include "cli_runner.h"
#include "fake_service.h"
#include "planted_secrets.h"
#include "platform/base64.h"
#include "pty_runner.h"
#include "readme.h"
#include "srp/srp.h"

namespace {

using nlohmann::json;
using srp::BigInt;
using srp::Bytes;
using srp::BytesFromHex;

const std::string kPoolName = "TestPool";
const std::string kPassword = "S3cret-Pa55";

// The server side of the user pool's USER_SRP_AUTH flow for one user.
class FakeUserPool {
 public:
  explicit FakeUserPool(std::string email, std::string saltHex = "9c0102030405060708090a0b0c0d0e0f")
      : email_(std::move(email)), internal_("7c1e-user"), saltHex_(std::move(saltHex)) {
    salt_ = BytesFromHex(saltHex_.size() % 2 ? "0" + saltHex_ : saltHex_);
    srp::Client probe;
    (void)probe.init(3072);
    N_ = BigInt(BN_dup(probe.N()));
    g_ = BigInt(BN_dup(probe.g()));
    k_ = BigInt(BN_dup(probe.k()));
    Bytes s = salt_;
    if (s[0] >= 0x80) s.insert(s.begin(), 0x00);
    std::string info = kPoolName + internal_ + ":" + kPassword;
    BigInt x = srp::hashint({s, srp::hashbyte({Bytes(info.begin(), info.end())})});
    v_ = srp::NewBigInt();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(v_.get(), g_.get(), x.get(), N_.get(), ctx);
    BN_CTX_free(ctx);

    service_.On("POST", "/", [this](const testsupport::FakeRequest& req) { return handle(req); });
  }
  std::string Url() const { return service_.BaseUrl(); }
  // Each request's body with its "_target" and "_authorization" headers.
  std::vector<json> Requests() const {
    std::vector<json> out;
    for (const testsupport::FakeRequest& req : service_.RequestsTo("POST", "/")) {
      json logged = json::parse(req.body);
      logged["_target"] = req.Header("X-Amz-Target");
      logged["_authorization"] = req.Header("Authorization");
      out.push_back(logged);
    }
    return out;
  }
  std::string accessToken = "access-token-xyz";

 private:
  static testsupport::FakeReply reply(const json& body, int status = 200) {
    testsupport::FakeReply r = testsupport::FakeReply::Json(body.dump(), status);
    r.contentType = "application/x-amz-json-1.1";
    return r;
  }
  static testsupport::FakeReply refuse(const std::string& type, const std::string& message) {
    return reply(json{{"__type", type}, {"message", message}}, 400);
  }

  testsupport::FakeReply handle(const testsupport::FakeRequest& req) {
    json body = json::parse(req.body);
    std::string target = req.Header("X-Amz-Target");
    BN_CTX* ctx = BN_CTX_new();
    if (target == "AWSCognitoIdentityProviderService.InitiateAuth") {
      if (body["AuthParameters"]["USERNAME"] != email_) {
        BN_CTX_free(ctx);
        return refuse("UserNotFoundException", "User does not exist.");
      }
      A_ = srp::BigIntFromHex(body["AuthParameters"]["SRP_A"].get<std::string>());
      b_ = srp::randlong(3072);
      BigInt gb = srp::NewBigInt(), kv = srp::NewBigInt();
      B_ = srp::NewBigInt();
      BN_mod_exp(gb.get(), g_.get(), b_.get(), N_.get(), ctx);
      BN_mod_mul(kv.get(), k_.get(), v_.get(), N_.get(), ctx);
      BN_mod_add(B_.get(), kv.get(), gb.get(), N_.get(), ctx);
      secretBlock_ = platform::Base64Encode("opaque-secret-block-bytes");
      BN_CTX_free(ctx);
      return reply(json{{"ChallengeName", "PASSWORD_VERIFIER"},
                        {"Session", "session-1"},
                        {"ChallengeParameters",
                         {{"USERNAME", internal_},
                          {"USER_ID_FOR_SRP", internal_},
                          {"SRP_B", srp::Hex(B_.get())},
                          {"SALT", saltHex_},
                          {"SECRET_BLOCK", secretBlock_}}}});
    } else {
      const json& r = body["ChallengeResponses"];
      Bytes uin = BytesFromHex(srp::padHex(A_.get()) + srp::padHex(B_.get()));
      BigInt u = srp::hashint({uin});
      BigInt vu = srp::NewBigInt(), avu = srp::NewBigInt(), S = srp::NewBigInt();
      BN_mod_exp(vu.get(), v_.get(), u.get(), N_.get(), ctx);
      BN_mod_mul(avu.get(), A_.get(), vu.get(), N_.get(), ctx);
      BN_mod_exp(S.get(), avu.get(), b_.get(), N_.get(), ctx);
      Bytes prk = srp::_hmac(BytesFromHex(srp::padHex(u.get())), {BytesFromHex(srp::padHex(S.get()))});
      Bytes okm = srp::_hmac(prk, {BytesFromHex("43616c646572612044657269766564204b657901")});
      std::string key(okm.begin(), okm.begin() + 16);
      std::string message = kPoolName + internal_ + *platform::Base64Decode(secretBlock_) +
                            r["TIMESTAMP"].get<std::string>();
      std::string expected = platform::Base64Encode(aws::HmacSha256(key, message));
      if (r["USERNAME"] != internal_ || r["PASSWORD_CLAIM_SECRET_BLOCK"] != secretBlock_ ||
          r["PASSWORD_CLAIM_SIGNATURE"] != expected || body["Session"] != "session-1") {
        BN_CTX_free(ctx);
        return refuse("NotAuthorizedException", "Incorrect username or password.");
      }
      BN_CTX_free(ctx);
      return reply(json{
          {"ChallengeParameters", json::object()},
          {"AuthenticationResult", {{"AccessToken", accessToken}, {"ExpiresIn", 3600}, {"TokenType", "Bearer"}}}});
    }
  }

  std::string email_, internal_, saltHex_;
  Bytes salt_;
  BigInt N_, g_, k_, v_, A_, b_, B_;
  std::string secretBlock_;
  testsupport::FakeService service_;
};

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("POST", "/v1/apikeys", testsupport::FakeReply::Json(R"({"id":"KEY123","SECRET":"sec456"})"));
  }
  std::map<std::string, std::optional<std::string>> env() {
    return {{"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", pool.Url()},
            {"_CORBELIX_API_BASE", service.BaseUrl()},
            {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
            {"CORBELIX_USER_POOL_ID", "us-west-2_" + kPoolName},
            {"CORBELIX_USER_POOL_CLIENT_ID", "client-1"}};
  }
  testsupport::RunResult run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {}) {
    testsupport::RunOptions o;
    o.args = std::move(args);
    o.env = env();
    for (auto& [k, v] : extra) o.env[k] = v;
    o.home = home.path();
    return testsupport::Run(o);
  }
  testsupport::TempDir home;
  FakeUserPool pool{"alice@example.com"};
  testsupport::FakeService service;
};

TEST_F(Login, SignsInAndStoresTheKey) {
  auto r = run({"login", "--email", "Alice@Example.com", "--password", kPassword});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "\nSuccessfully logged in and created a new API key for this machine.\n");
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"KEY123\"\n  secret = \"sec456\"\n");
  struct stat st;
  ASSERT_EQ(stat((home.path() + "/.corbelix.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto calls = pool.Requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["AuthFlow"], "USER_SRP_AUTH");
  EXPECT_EQ(calls[0]["ClientId"], "client-1");
  EXPECT_EQ(calls[0]["AuthParameters"]["USERNAME"], "alice@example.com");
  EXPECT_EQ(calls[0]["_authorization"], "");  // unsigned
  EXPECT_EQ(calls[1]["ChallengeName"], "PASSWORD_VERIFIER");
  EXPECT_TRUE(RE2::FullMatch(calls[1]["ChallengeResponses"]["TIMESTAMP"].get<std::string>(),
                             R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [1-9]\d? \d\d:\d\d:\d\d UTC \d{4})"));

  auto keys = service.RequestsTo("POST", "/v1/apikeys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Header("Authorization"), "access-token-xyz");
  EXPECT_EQ(keys[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(keys[0].Header("User-Agent"), "CLI/5.1.11");
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(json::parse(keys[0].body), (json{{"description", std::string("Alice@Example.com on ") + host}}));

  // Nothing secret in any output.
  testsupport::ExpectNoSecrets(r, {kPassword, "access-token-xyz", "sec456"});
}

// A settings file kept elsewhere behind a link is written through the link,
// private, and the link stays.
TEST_F(Login, StoresTheKeyThroughALinkedSettingsFile) {
  std::string kept = home.Write("dotfiles/corbelix.toml", "[corbelix]\nkey = \"OLD\"\nsecret = \"old\"\n", 0644);
  const std::string link = home.path() + "/.corbelix.toml";
  ASSERT_EQ(::symlink("dotfiles/corbelix.toml", link.c_str()), 0);
  auto r = run({"login", "--email", "alice@example.com", "--password", kPassword},
               {{"CORBELIX_NON_INTERACTIVE", "true"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(home.Read("dotfiles/corbelix.toml"), "[corbelix]\n  key = \"KEY123\"\n  secret = \"sec456\"\n");
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// Every letter of the e-mail is lowered, not only the ASCII ones; the key's
// description keeps the address as typed. An address that is no UTF-8 is
// refused before anything is sent.
TEST_F(Login, TheEmailIsLowerCasedAsText) {
  FakeUserPool unicode("\xc3\xbc" "n\xc3\xaf@example.com");  // ünï@example.com
  auto r = run({"login", "--email", "\xc3\x9cN\xc3\x8f@Example.COM", "--password", kPassword},
               {{"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", unicode.Url()}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(unicode.Requests().size(), 2u);
  EXPECT_EQ(unicode.Requests()[0]["AuthParameters"]["USERNAME"], "\xc3\xbc" "n\xc3\xaf@example.com");
  auto keys = service.RequestsTo("POST", "/v1/apikeys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(json::parse(keys[0].body)["description"].get<std::string>().rfind("\xc3\x9cN\xc3\x8f@Example.COM on ", 0), 0u);

  auto bad = run({"login", "--email", "al\xffice@example.com", "--password", kPassword},
                 {{"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", unicode.Url()}, {"CORBELIX_NON_INTERACTIVE", "true"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Argument --email is not valid UTF-8\n");
  EXPECT_EQ(unicode.Requests().size(), 2u);
}

// The credentials file holds the API secret: a login killed while it saves
// the file leaves no copy of it beside the file, once another save has run.
TEST_F(Login, KilledWhileSavingLeavesNoTemporaryFile) {
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, home.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::vector<std::string> args = {"login", "--email", "alice@example.com", "--password", kPassword};
  auto e = env();
  e["CORBELIX_NON_INTERACTIVE"] = "true";
  // Each sync of the save takes a while, so that a kill lands in the middle
  // of it where a name exists.
  std::vector<std::string> slowed = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                                     "-e", "inject=fsync,fdatasync:delay_exit=300000", testsupport::CorbelixBinary()};
  slowed.insert(slowed.end(), args.begin(), args.end());
  int kills = 0;
  for (int i = 0; i < 10; ++i) {
    testsupport::BackgroundProcess p(slowed, e, home.path(), home.path(), "/usr/bin/strace");
    // Killed the moment a temporary name appears, or left to finish.
    bool killed = false;
    while (!killed && p.Running()) {
      struct pollfd pfd = {watch, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      alignas(struct inotify_event) char buf[4096];
      ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t off = 0; off < n && !killed;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(buf + off);
        if (ev->len && std::string(ev->name).rfind("..corbelix.toml.tmp-", 0) == 0) {
          ::kill(-p.Pid(), SIGKILL);
          killed = true;
        }
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
    kills += killed;
    ASSERT_TRUE(p.WaitExit(std::chrono::seconds(60))) << p.Err();
  }
  ::close(watch);
  auto last = run(args, {{"CORBELIX_NON_INTERACTIVE", "true"}});
  ASSERT_EQ(last.status, 0) << last.err;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{}) << kills << " kills";
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"KEY123\"\n  secret = \"sec456\"\n");
}

TEST_F(Login, RefusedSignIns) {
  auto wrong = run({"login", "--email", "alice@example.com", "--password", "nope"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Failed to respond to auth challenge: NotAuthorizedException: Incorrect username or password.\n");
  EXPECT_TRUE(service.RequestsTo("POST", "/v1/apikeys").empty());

  auto unknown = run({"login", "--email", "bob@example.com", "--password", kPassword});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("Username / password were not valid\n"), std::string::npos);

  for (const char* id : {"nounderscore", "us-west-2_a_b"}) {
    auto bad = run({"login", "--email", "alice@example.com", "--password", kPassword}, {{"CORBELIX_USER_POOL_ID", id}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(std::string("Invalid pool ID '") + id + "'\n"), std::string::npos) << bad.err;
    testsupport::ExpectNoSecrets(bad, {kPassword});
  }
  testsupport::ExpectNoSecrets(unknown, {kPassword});
  EXPECT_EQ(pool.Requests().size(), 3u);  // two InitiateAuth, one answer; the bad pool IDs sent nothing

  service.On("POST", "/v1/apikeys", testsupport::FakeReply::Json("{}", 201));
  auto created = run({"login", "--email", "alice@example.com", "--password", kPassword});
  EXPECT_EQ(created.status, 1);
  EXPECT_NE(created.err.find("Failed to create API key: API responded with status code 201\n"), std::string::npos);
  testsupport::ExpectNoSecrets(created, {kPassword, "access-token-xyz"});
  EXPECT_EQ(home.Read(".corbelix.toml"), "");
}

TEST_F(Login, StoredCredentialsQuestion) {
  home.Write(".corbelix.toml", "[corbelix]\nkey = \"OLD\"\nsecret = \"old\"\n", 0600);
  // Without a terminal the question fails: status 1, nothing replaced.
  auto noTerminal = run({"login", "--email", "alice@example.com", "--password", kPassword});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(noTerminal.err,
            "Error: cannot ask whether to overwrite the stored credentials: standard input is not a terminal; use "
            "--non-interactive\n");
  EXPECT_NE(home.Read(".corbelix.toml").find("OLD"), std::string::npos);

  testsupport::PtyOptions o;
  o.args = {"login", "--email", "alice@example.com", "--password", kPassword};
  o.env = env();
  o.home = home.path();
  o.steps = {{"Do you want to overwrite them?", "n\r"}};
  auto declined = testsupport::RunOnPty(o);
  EXPECT_EQ(declined.status, 0) << declined.output;
  EXPECT_NE(declined.output.find("You already have Corbelix account credentials stored in " + home.path() +
                                 "/.corbelix.toml. Do you want to overwrite them?"),
            std::string::npos);
  EXPECT_NE(home.Read(".corbelix.toml").find("OLD"), std::string::npos);
  EXPECT_TRUE(pool.Requests().empty());

  auto replaced = run({"login", "--email", "alice@example.com", "--password", kPassword},
                      {{"CORBELIX_NON_INTERACTIVE", "true"}});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"KEY123\"\n  secret = \"sec456\"\n");
}

// As the README shows it.
TEST_F(Login, PromptsForMissingValues) {
  testsupport::PtyOptions o;
  o.args = testsupport::ReadmeCommand("corbelix login");
  o.env = env();
  o.home = home.path();
  o.steps = {{"Corbelix login email address:", "alice@example.com\r"}, {"Corbelix password:", kPassword + "\r"}};
  auto r = testsupport::RunOnPty(o);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find(kPassword), std::string::npos);
  EXPECT_NE(home.Read(".corbelix.toml").find("KEY123"), std::string::npos);
}

TEST_F(Login, OddLengthSalt) {
  FakeUserPool oddSalt("alice@example.com", "c0102030405060708090a0b0c0d0e0f");
  auto r = run({"login", "--email", "alice@example.com", "--password", kPassword},
               {{"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", oddSalt.Url()}});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Replies the SRP exchange cannot use, scripted by operation.
TEST_F(Login, MalformedChallenges) {
  const json good{{"ChallengeName", "PASSWORD_VERIFIER"},
                  {"Session", "s"},
                  {"ChallengeParameters",
                   {{"USERNAME", "u"}, {"SRP_B", "1f"}, {"SALT", "0a0b"}, {"SECRET_BLOCK", "c2VjcmV0"}}}};
  auto with = [&](const char* name, const char* value) {
    json j = good;
    j["ChallengeParameters"][name] = value;
    return j;
  };
  json otherChallenge = good;
  otherChallenge["ChallengeName"] = "SMS_MFA";
  json noSession = good;
  noSession.erase("Session");
  struct Case {
    json initiate;
    json respond;
    int status;
    std::string message;
  };
  const json noResult{{"ChallengeName", "NEW_PASSWORD_REQUIRED"}, {"Session", "s2"}};
  const Case cases[] = {
      {otherChallenge, {}, 1, "Invalid authentication challenge 'SMS_MFA'\n"},
      {with("SRP_B", "zz"), {}, 1, "Failed to decode SRP_B value during authentication"},
      {with("SALT", "0x12"), {}, 1, "Failed to decode salt value during authentication"},
      {with("SECRET_BLOCK", "not base64!"), {}, 1, "Failed to decode authentication challenge secret block 'not base64!'\n"},
      {with("SRP_B", "0"), {}, 1, "Failed to generate authentication mutual authenticator: Invalid server public key B=0\n"},
      {good, noResult, 2, "Username / password were not valid\n"},
      {noSession, {}, 1, "Invalid authentication challenge: missing Session\n"},
  };
  for (const Case& c : cases) {
    testsupport::FakeService cognito;
    cognito.On("POST", "/", [&](const testsupport::FakeRequest& req) {
      bool initiate = req.Header("X-Amz-Target") == "AWSCognitoIdentityProviderService.InitiateAuth";
      return testsupport::FakeReply::Json((initiate ? c.initiate : c.respond).dump());
    });
    auto r = run({"login", "--email", "alice@example.com", "--password", kPassword},
                 {{"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", cognito.BaseUrl()}});
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(home.Read(".corbelix.toml"), "");
  }
}

TEST_F(Login, Whoami) {
  auto none = run({"whoami"});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(service.ServiceRequests().empty());

  home.Write(".corbelix.toml", "[corbelix]\nkey = \"K\"\nsecret = \"S\"\n", 0600);
  service.On("GET", "/settings/org",
             testsupport::FakeReply::Json(R"({"Org":{"ID":"org-1"},"User":{"ID":"u1","Email":"alice@example.com"}})"));
  auto r = run(testsupport::ReadmeCommand("corbelix whoami"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "alice@example.com\n");
}

}  // namespace
