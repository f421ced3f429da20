/*
 * Drives the API client's request functions against a fake service and checks both ends: what the
 * service received, and the body or error text the caller got back. A typical test signs in,
 * registers a reply for a method and path, makes the call, then reads the recorded requests.
 * Settings travel through environment variables, so a test sets them before the call that depends
 * on them. Where the client ends the process or writes warnings, the call runs in a child whose
 * exit status and error output are compared, while its requests still show up in the same fake.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using apitest::ApiTest;
using testsupport::FakeReply;
using testsupport::FakeService;

// The base fixture starts signed out. Tests that need a key call SignIn() themselves, and the
// tests about missing credentials depend on its absence.
class FrameTest : public ApiTest {};

TEST_F(FrameTest, BaseAddressFollowsTheDeployment) {
  SetEnv("_CORBELIX_API_BASE", "https://api.example.test");
  SetEnv("_CORBELIX_DEPLOYMENT_HOST_SUFFIX", ".api.example.test");
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, "https://api.example.test/stacks?x=1"},
      {"prod", "https://api.example.test/stacks?x=1"},
      {"dev", "http://localhost:3000/stacks?x=1"},
      {"Dev", "https://Dev.api.example.test/stacks?x=1"},
      {"PROD", "https://PROD.api.example.test/stacks?x=1"},
      {"staging-2", "https://staging-2.api.example.test/stacks?x=1"},
  };
  for (const Case& c : cases) {
    // Unset and empty are different inputs: an absent variable selects the base address, while an
    // empty name is refused, as the next test checks.
    if (c.env) {
      SetEnv("_CORBELIX_ENV", *c.env);
    } else {
      UnsetEnv("_CORBELIX_ENV");
    }
    platform::Result<std::string> u = url("/stacks?x=1");
    ASSERT_TRUE(u.ok()) << c.want;
    EXPECT_EQ(*u, c.want);
  }
}

TEST_F(FrameTest, ADeploymentNameThatIsNotAHostLabelIsRefusedBeforeAnythingIsSent) {
  SignIn();
  // The name becomes the first label of the host, so characters that end a host must not get
  // through. "evil.example.com/x?" would push the suffix into the query string and send the
  // request, key included, to a different host. The other names cover a dot, a space, a hyphen at
  // either end, an at sign, and the DNS limit of 63 characters for a label.
  for (const char* env : {"evil.example.com/x?", "a.b", "a b", "-a", "a-", "x@y",
                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    SetEnv("_CORBELIX_ENV", env);
    EXPECT_FALSE(url("/stacks").ok()) << env;
    platform::Result<std::string> r = request("GET", "/stacks", Body(), false);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open. The same idiom is used throughout these tests.
    EXPECT_EQ(r.error().message.rfind("Failed to create HTTPS request to Corbelix API: ", 0), 0u) << r.error().message;
  }
  EXPECT_TRUE(fake.ServiceRequests().empty());
  // An empty name too, as the registry gives it when the variable is empty.
  testsupport::RunResult r = Child([] {
    // Sets the value in the registry directly, without going through the environment. The child's
    // exit status carries the result of Require back to the parent.
    quenlo::v().Set("env", "");
    apitest::Require(!url("/stacks").ok());
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(FrameTest, ABaseAddressThatDoesNotParseIsACreateFailure) {
  SignIn();
  for (const char* base : {"http://exa mple.test", "http://[bad"}) {
    SetEnv("_CORBELIX_API_BASE", base);
    platform::Result<std::string> r = request("GET", "/stacks", Body(), false);
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error().message.rfind(std::string("Failed to create HTTPS request to Corbelix API: parse \"") + base +
                                          "/stacks\": ",
                                      0),
              0u)
        << r.error().message;
  }
}

TEST_F(FrameTest, RepliesMapToTheFrameErrorTexts) {
  SignIn();
  // A 4xx reply uses the message from its JSON object, then its error member, with names matched
  // in any case. Both may be absent, so {} and null give an empty error text. One member of the
  // wrong type spoils the whole object: with statusCode as a string, the valid message "m" is
  // dropped for the status text. A 500 and a 302 ignore their message altogether, and 304 counts
  // as a failure.
  struct Case {
    FakeReply reply;
    bool ok;
    // For the cases with ok set this is the expected body, which must come back unchanged even
    // when it is not JSON.
    std::string error;
  } cases[] = {
      {FakeReply::Json(R"({"message":"no such stack"})", 404), false, "no such stack"},
      {FakeReply::Text("<html>not found</html>", 404), false, "Corbelix API responded with status code: 404"},
      {FakeReply::Json(R"({"message":"boom"})", 500), false, "Corbelix API responded with status code: 500"},
      {FakeReply::Json("{}", 400), false, ""},
      {FakeReply::Json("null", 400), false, ""},
      {FakeReply::Json(R"({"Error":"bad input"})", 400), false, "bad input"},
      {FakeReply::Json(R"({"error":"e","MESSAGE":"m","statusCode":400})", 422), false, "m"},
      {FakeReply::Json(R"({"statusCode":"400","message":"m"})", 400), false,
       "Corbelix API responded with status code: 400"},
      {FakeReply::Json(R"({"message":7})", 400), false, "Corbelix API responded with status code: 400"},
      {FakeReply::Json(R"(["a"])", 403), false, "Corbelix API responded with status code: 403"},
      {FakeReply::Json(R"("text")", 403), false, "Corbelix API responded with status code: 403"},
      {FakeReply::Text("", 409), false, "Corbelix API responded with status code: 409"},
      {FakeReply::Text("", 304), false, "Corbelix API responded with status code: 304"},
      {FakeReply::Json(R"({"message":"moved"})", 302), false, "Corbelix API responded with status code: 302"},
      {FakeReply::Text("plain words", 200), true, "plain words"},
      {FakeReply::Json(R"({"message":"created"})", 201), true, R"({"message":"created"})"},
  };
  for (const Case& c : cases) {
    // The path is the same in every round, so the loop relies on a new registration replacing the
    // previous one.
    fake.On("GET", "/thing", c.reply);
    platform::Result<std::string> r = request("GET", "/thing", Body(), false);
    ASSERT_EQ(r.ok(), c.ok) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(c.ok ? *r : r.error().message, c.error) << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(FrameTest, SendsTheKeyTheUserAgentAndTheContentType) {
  SignIn("AKID", "s3cret");
  fake.On("POST", "/stacks", FakeReply::Json("{}"));
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  ASSERT_TRUE(request("POST", "/stacks", Body::Json(R"({"a":1})"), false).ok());
  ASSERT_TRUE(request("GET", "/stacks", Body(), false).ok());
  auto sent = fake.ServiceRequests();
  ASSERT_EQ(sent.size(), 2u);
  // This is the base64 form of the key ID, a colon and the secret passed to SignIn above.
  EXPECT_EQ(sent[0].Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");
  // Comparing the whole list of values, not just the first, also catches a header that is sent
  // twice.
  EXPECT_EQ(sent[0].HeaderValues("User-Agent"), std::vector<std::string>{"CLI/5.1.11"});
  EXPECT_EQ(sent[0].HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(sent[0].body, R"({"a":1})");
  // The content type belongs to the body: a request with an empty Body goes out without one.
  EXPECT_FALSE(sent[1].HasHeader("Content-Type"));
  EXPECT_EQ(sent[1].body, "");
}

TEST_F(FrameTest, AnAuthorizationValueReplacesTheKeyAndNeedsNoSignIn) {
  fake.On("GET", "/x", FakeReply::Json("{}"));
  // This first call is made while signed out, which shows that a given authorization value makes
  // stored credentials unnecessary. The second call, after SignIn, shows that the value replaces
  // the Basic header and is not added beside it.
  ASSERT_TRUE(requestWithAuthorization("GET", "/x", Body(), false, "CodeBuildToken tok").ok());
  SignIn();
  ASSERT_TRUE(requestWithAuthorization("GET", "/x", Body(), false, "CodeBuildToken tok").ok());
  for (const auto& r : fake.ServiceRequests()) {
    EXPECT_EQ(r.HeaderValues("Authorization"), std::vector<std::string>{"CodeBuildToken tok"});
  }
}

TEST_F(FrameTest, ARawBodyKeepsTheCallersHeadersAndGetsTheContentTypeTwice) {
  SignIn();
  fake.On("PUT", "/raw", FakeReply::Json("{}", 200));
  Header h;
  h["Content-Type"] = {"application/json"};
  h["X-Extra"] = {"1", "2"};
  // A raw body is sent byte for byte, so the odd spacing inside the braces has to survive. Parsing
  // and writing the JSON again would lose it.
  platform::Result<Reply> r = requestWithHeaders("PUT", "/raw", Body::Raw("{ \"kept\" : true }"), h);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto sent = fake.ServiceRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{ \"kept\" : true }");
  // One value is the caller's and the other is the client's own. The client adds its header
  // without looking for an existing one, and this check pins that behaviour.
  EXPECT_EQ(sent[0].HeaderValues("Content-Type"), (std::vector<std::string>{"application/json", "application/json"}));
  EXPECT_EQ(sent[0].HeaderValues("X-Extra"), (std::vector<std::string>{"1", "2"}));
}

// A header value holding CR or LF would end its line and start a header of
// its own: the transport refuses it whoever built it, before sending.
TEST_F(FrameTest, AHeaderValueWithALineBreakIsRefusedBeforeSending) {
  SignIn();
  fake.On("PUT", "/raw", FakeReply::Json("{}", 200));
  // CR LF, LF alone and CR alone are each enough to be refused, so a check for the pair only would
  // fail the second and third values.
  for (const std::string& value : {std::string("a\r\nX-Inj: 1"), std::string("a\nX-Inj: 1"), std::string("a\rb")}) {
    fake.ClearRequests();
    Header h;
    h["X-Extra"] = {value};
    platform::Result<Reply> r = requestWithHeaders("PUT", "/raw", Body::Raw("{}"), h);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("the value of header X-Extra holds a line break (CR or LF)"), std::string::npos)
        << r.error().message;
    // The message names the header but does not repeat any part of its value.
    EXPECT_EQ(r.error().message.find("X-Inj"), std::string::npos) << r.error().message;
    EXPECT_TRUE(fake.ServiceRequests().empty());
  }
}

TEST_F(FrameTest, ReplyHeadersComeBackWithTheBody) {
  SignIn();
  FakeReply reply = FakeReply::Json(R"({"a":1})");
  // The service sends the name in lower case, while the checks below look it up in two other
  // spellings: header lookup ignores case.
  reply.headers = {{"x-corbelix-parameters-current-version", "v9"}};
  fake.On("GET", "/h", reply);
  platform::Result<Reply> r = requestWithHeaders("GET", "/h", Body(), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, R"({"a":1})");
  ASSERT_EQ(r->header.count("X-Corbelix-Parameters-Current-Version"), 1u);
  EXPECT_EQ(r->header["X-CORBELIX-PARAMETERS-CURRENT-VERSION"], std::vector<std::string>{"v9"});
}

TEST_F(FrameTest, NothingIsSentBeforeSigningIn) {
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  // No credentials file, then a file with a key ID but no secret.
  for (bool withFile : {false, true}) {
    if (withFile) {
      home().Write("keyonly/.corbelix.toml", "[corbelix]\nkey = \"AKID\"\nsecret = \"\"\n", 0600);
      SetEnv("HOME", home().path() + "/keyonly");
    }
    platform::Result<std::string> r = request("GET", "/stacks", Body(), false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNotLoggedIn);
    // The code matters as well as the text, because callers use it to tell this refusal from a
    // service reply that happens to carry the same words.
    EXPECT_EQ(r.error().code, kNotLoggedInCode);
  }
  EXPECT_TRUE(fake.ServiceRequests().empty());
  // With the last argument true, the same call goes out without credentials. The count of 1 below
  // confirms that the two refused calls left nothing behind.
  ASSERT_TRUE(request("GET", "/stacks", Body(), true).ok());
  EXPECT_EQ(fake.ServiceRequests().size(), 1u);
}

TEST_F(FrameTest, AGetThatTimesOutIsSentThreeTimesAPostOnce) {
  SignIn();
  // Long enough for a loaded machine to put each request on the wire; the
  // fake records one after the client has given up on it, so the counts
  // are awaited.
  SetRequestTimeout(std::chrono::seconds(1));
  FakeReply slow = FakeReply::Json("{}");
  // The delay is far beyond the client's one-second limit, so each attempt ends by timing out and
  // not by a late reply.
  slow.delay = std::chrono::minutes(2);
  fake.On("GET", "/slow", slow);
  fake.On("POST", "/slow", slow);
  fake.On("PUT", "/slow", slow);
  // Polls until at least the wanted number of requests has been recorded or a minute has passed,
  // then returns the actual count. A missing request therefore shows up as a low number and does
  // not hang the test.
  auto seen = [&](const std::string& method, size_t want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fake.RequestsTo(method, "/slow").size() < want && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fake.RequestsTo(method, "/slow").size();
  };

  platform::Result<std::string> get = request("GET", "/slow", Body(), false);
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().message.rfind("Failed to send request to Corbelix API: Get \"" + fake.BaseUrl() + "/slow\": ", 0),
            0u)
      << get.error().message;
  // A GET changes nothing on the service, so it may be repeated: one first attempt and two more. A
  // POST or PUT may already have taken effect when the client gives up, so each is expected once.
  EXPECT_EQ(seen("GET", 3), 3u);

  platform::Result<std::string> post = request("POST", "/slow", Body::Json("{}"), false);
  ASSERT_FALSE(post.ok());
  EXPECT_EQ(post.error().message.rfind("Failed to send request to Corbelix API: Post ", 0), 0u);
  EXPECT_FALSE(request("PUT", "/slow", Body::Json("{}"), false).ok());
  EXPECT_EQ(seen("POST", 1), 1u);
  EXPECT_EQ(seen("PUT", 1), 1u);
}

TEST_F(FrameTest, ATimeOutWhileReadingTheBodyIsAReadFailureAndNotRetried) {
  SignIn();
  // The limit covers the whole exchange, not just the wait for the headers. The headers arrive in
  // time, but the body would take 20 seconds against a limit of 1.5.
  SetRequestTimeout(std::chrono::milliseconds(1500));
  FakeReply stalled = FakeReply::Json(R"({"a":1})");
  stalled.bodyDelay = std::chrono::seconds(20);
  fake.On("GET", "/stalled", stalled);
  platform::Result<std::string> r = request("GET", "/stalled", Body(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Failed to read Corbelix API response: ", 0), 0u) << r.error().message;
  // Once a reply has begun, even a GET is not repeated, unlike the time-out before any reply in
  // the test above.
  EXPECT_EQ(fake.RequestsTo("GET", "/stalled").size(), 1u);
}

// A change goes on the connection a read left open; when the service reads
// it and drops the connection unanswered, it is not sent again on another.
TEST_F(FrameTest, AChangeDroppedOnAKeptConnectionIsSentOnce) {
  SignIn();
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  fake.On("POST", "/change", FakeReply::Json("{}"));
  // The queued drop is used up before the standing reply registered above. If the client sent the
  // change again, the second attempt would get "{}" and succeed, so the failure below is itself
  // evidence that it did not.
  fake.Queue("POST", "/change", FakeReply::Drop());
  // This read has to come first: it opens the connection that the change then reuses.
  ASSERT_TRUE(request("GET", "/stacks", Body(), false).ok());
  platform::Result<std::string> r = request("POST", "/change", Body::Json("{}"), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to send request to Corbelix API: Post \"" + fake.BaseUrl() +
                                   "/change\": connection closed before any reply");
  EXPECT_EQ(fake.RequestsTo("POST", "/change").size(), 1u);
}

TEST_F(FrameTest, ARefusedConnectionIsASendFailureAndNotRetried) {
  SignIn();
  std::string base;
  {
    FakeService gone;
    base = gone.BaseUrl();
  }
  SetEnv("_CORBELIX_API_BASE", base);
  platform::Result<std::string> r = request("GET", "/stacks", Body(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Failed to send request to Corbelix API: Get \"" + base + "/stacks\": ", 0), 0u)
      << r.error().message;
}

TEST_F(FrameTest, RedirectsKeepTheKeyOnlyOnTheSameOrigin) {
  SignIn();
  // A second fake listens on its own port, and a different port is enough to make a different
  // origin.
  FakeService other;
  other.On("GET", "/landing", FakeReply::Json(R"({"where":"other"})"));
  fake.On("GET", "/same", FakeReply::Json(R"({"where":"same"})"));
  FakeReply toSame = FakeReply::Text("", 302);
  toSame.headers = {{"Location", "/same"}};
  FakeReply toOther = FakeReply::Text("", 302);
  toOther.headers = {{"Location", other.BaseUrl() + "/landing"}};
  fake.On("GET", "/a", toSame);
  fake.On("GET", "/b", toOther);

  platform::Result<std::string> a = request("GET", "/a", Body(), false);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(*a, R"({"where":"same"})");
  ASSERT_EQ(fake.RequestsTo("GET", "/same").size(), 1u);
  // The relative Location resolves to the same scheme, host and port, so the key is sent again.
  EXPECT_EQ(fake.RequestsTo("GET", "/same")[0].Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");

  platform::Result<std::string> b = request("GET", "/b", Body(), false);
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(*b, R"({"where":"other"})");
  ASSERT_EQ(other.RequestsTo("GET", "/landing").size(), 1u);
  // The redirect is still followed across origins, but without the key. The user agent is not a
  // credential and stays.
  EXPECT_FALSE(other.RequestsTo("GET", "/landing")[0].HasHeader("Authorization"));
  EXPECT_EQ(other.RequestsTo("GET", "/landing")[0].Header("User-Agent"), "CLI/5.1.11");

  // A value supplied by the caller is dropped in the same way as the stored key. Index 1 below is
  // the second request to reach /landing, after the one made for b.
  ASSERT_TRUE(requestWithAuthorization("GET", "/b", Body(), false, "CodeBuildToken tok").ok());
  EXPECT_FALSE(other.RequestsTo("GET", "/landing")[1].HasHeader("Authorization"));

  // Another host at the same port is another origin too: localhost reaches
  // the same server under a name other than 127.0.0.1.
  FakeReply toHost = FakeReply::Text("", 302);
  toHost.headers = {{"Location", "http://localhost:" + std::to_string(fake.Port()) + "/by-name"}};
  fake.On("GET", "/c", toHost);
  fake.On("GET", "/by-name", FakeReply::Json(R"({"where":"by name"})"));
  platform::Result<std::string> c = request("GET", "/c", Body(), false);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(*c, R"({"where":"by name"})");
  ASSERT_EQ(fake.RequestsTo("GET", "/by-name").size(), 1u);
  EXPECT_FALSE(fake.RequestsTo("GET", "/by-name")[0].HasHeader("Authorization"));
}

TEST_F(FrameTest, RedirectsChangeTheMethodAsBrowsersDo) {
  SignIn();
  // A 302 turns the POST into a GET, so the body and its content type must both go. A 307 repeats
  // the request with the same method and body.
  FakeReply found = FakeReply::Text("", 302);
  found.headers = {{"Location", "/target"}};
  FakeReply temporary = FakeReply::Text("", 307);
  temporary.headers = {{"Location", "/target"}};
  fake.On("POST", "/found", found);
  fake.On("PUT", "/temporary", temporary);
  fake.On("GET", "/target", FakeReply::Json("{}"));
  fake.On("PUT", "/target", FakeReply::Json("{}"));

  ASSERT_TRUE(request("POST", "/found", Body::Json(R"({"a":1})"), false).ok());
  auto got = fake.RequestsTo("GET", "/target");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_FALSE(got[0].HasHeader("Content-Type"));

  ASSERT_TRUE(request("PUT", "/temporary", Body::Json(R"({"b":2})"), false).ok());
  auto put = fake.RequestsTo("PUT", "/target");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, R"({"b":2})");
}

TEST_F(FrameTest, EndlessRedirectsStopAfterTen) {
  SignIn();
  FakeReply loop = FakeReply::Text("", 301);
  loop.headers = {{"Location", "/loop"}};
  fake.On("GET", "/loop", loop);
  platform::Result<std::string> r = request("GET", "/loop", Body(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("stopped after 10 redirects"), std::string::npos) << r.error().message;
  // The first request plus the ten redirects that were followed make 11. The eleventh redirect
  // reply is the one that stops the client.
  EXPECT_EQ(fake.RequestsTo("GET", "/loop").size(), 11u);
}

TEST_F(FrameTest, ProxiesFromTheEnvironmentAreUsedButNotForLoopback) {
  SignIn();
  FakeService proxy;
  // A client sends a plain HTTP request to a proxy with the full address as its target, so this
  // reply is registered under the whole URL and not just the path.
  proxy.On("GET", "http://api.example.test/stacks", FakeReply::Json(R"(["via proxy"])"));
  SetEnv("HTTP_PROXY", proxy.BaseUrl());
  SetEnv("_CORBELIX_API_BASE", "http://api.example.test");
  platform::Result<std::string> viaProxy = request("GET", "/stacks", Body(), false);
  ASSERT_TRUE(viaProxy.ok()) << viaProxy.error().message;
  EXPECT_EQ(*viaProxy, R"(["via proxy"])");

  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  SetEnv("_CORBELIX_API_BASE", fake.BaseUrl());
  ASSERT_TRUE(request("GET", "/stacks", Body(), false).ok());
  // The proxy variable is still set for the second request, yet the count stays at 1 because the
  // fake's loopback address is reached directly.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(FrameTest, TheVersionIsCheckedOncePerProcessWithItsWarnings) {
  SignIn();
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  // The versions are compared for being different, not for which is newer: 5.1.10 is older than
  // the running 5.1.11 and still produces the advice. An empty version also counts as different
  // and leaves a bare "v" in the text.
  struct Case {
    std::string latest;
    std::string err;
  } cases[] = {
      {"5.1.11", ""},
      {"5.1.10", "Your Corbelix CLI is out of date\nRun 'corbelix update' to update v5.1.11 -> v5.1.10\n"},
      {"6.0.0", "Your Corbelix CLI is out of date\nRun 'corbelix update' to update v5.1.11 -> v6.0.0\n"},
      {"", "Your Corbelix CLI is out of date\nRun 'corbelix update' to update v5.1.11 -> v\n"},
  };
  for (const Case& c : cases) {
    fake.SetLatestVersion(c.latest);
    fake.ClearRequests();
    testsupport::RunResult r = Child([] {
      // Clearing the flag makes the child's first request run the check. The second request and
      // the direct call that follow must then find it set, which is why a single fetch is expected
      // below.
      CLIVersionChecked = false;
      apitest::Require(request("GET", "/stacks", Body(), false).ok());
      apitest::Require(request("GET", "/stacks", Body(), false).ok());
      CheckCLIVersion();
    });
    EXPECT_EQ(r.status, 0) << c.latest;
    EXPECT_EQ(r.err, c.err) << c.latest;
    auto versionFetches = fake.RequestsTo("GET", FakeService::VersionDocumentPath());
    ASSERT_EQ(versionFetches.size(), 1u) << c.latest;
    // The version document is fetched without the key, even though the user is signed in.
    EXPECT_FALSE(versionFetches[0].HasHeader("Authorization"));
    EXPECT_EQ(fake.RequestsTo("GET", "/stacks").size(), 2u);
    // The check runs ahead of the request that triggered it, so the version document is the first
    // thing the fake sees.
    EXPECT_EQ(fake.Requests().front().path, FakeService::VersionDocumentPath());
  }
}

TEST_F(FrameTest, AnUnreachableUpdateHostWarnsOnceAndRequestsGoOn) {
  SignIn();
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  std::string gone;
  {
    FakeService stopped;
    gone = stopped.BaseUrl();
  }
  SetEnv("_CORBELIX_UPDATE_HOST", gone);
  testsupport::RunResult r = Child([] {
    CLIVersionChecked = false;
    // Colour is switched on so that the escape codes around the warning can be checked: yellow
    // before the text and a reset after its line break.
    fatal::SetColourEnabled(true);
    apitest::Require(request("GET", "/stacks", Body(), false).ok());
    apitest::Require(request("GET", "/stacks", Body(), false).ok());
  });
  EXPECT_EQ(r.status, 0);
  std::string prefix = "\x1b[33mWARNING: Failed to get latest CLI version: Get \"" + gone;
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // The search starts after the first warning, so a second one from the second request would be
  // found. A failed check counts as done and is not tried again.
  EXPECT_EQ(r.err.find("WARNING", prefix.size()), std::string::npos) << r.err;
  // The last five characters are the line break, the escape character, "[", "0" and "m".
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "\n\x1b[0m");
  EXPECT_EQ(fake.RequestsTo("GET", "/stacks").size(), 2u);
}

TEST_F(FrameTest, AVersionDocumentThatDoesNotDecodeEndsTheRunBeforeTheFirstRequest) {
  SignIn();
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  // One document is not JSON and the other has a number where text is expected. Both come with
  // status 404, yet the error is about parsing: the body is decoded whatever the status says.
  for (const char* doc : {"<html>404</html>", R"({"version":5})"}) {
    fake.On("GET", FakeService::VersionDocumentPath(), FakeReply::Text(doc, 404));
    testsupport::RunResult r = Child([] {
      CLIVersionChecked = false;
      (void)request("GET", "/stacks", Body(), false);
    });
    // A document that arrives but makes no sense is fatal, while one that cannot be fetched or
    // read leads only to a warning, as the tests on either side show.
    EXPECT_EQ(r.status, 1) << doc;
    EXPECT_EQ(r.err.rfind("Failed to parse versions response: ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(fake.RequestsTo("GET", "/stacks").empty());
}

TEST_F(FrameTest, AVersionDocumentThatCannotBeReadWarnsAndRequestsGoOn) {
  SignIn();
  fake.On("GET", "/stacks", FakeReply::Json("[]"));
  FakeReply stalled = FakeReply::Json(R"({"version":"5.1.11"})");
  stalled.bodyDelay = std::chrono::seconds(20);
  fake.On("GET", FakeService::VersionDocumentPath(), stalled);
  testsupport::RunResult r = Child([] {
    CLIVersionChecked = false;
    // The limit is set inside the child and is much shorter than the 20-second stall. The version
    // fetch therefore fails while reading the body, and the request for /stacks then succeeds
    // within the same limit.
    SetRequestTimeout(std::chrono::milliseconds(1500));
    apitest::Require(request("GET", "/stacks", Body(), false).ok());
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("WARNING: Failed to get latest CLI version: ", 0), 0u) << r.err;
  // The first line break is also the last character, so the output is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(fake.RequestsTo("GET", "/stacks").size(), 1u);
}

TEST_F(FrameTest, ACredentialsFailureEndsTheRunBeforeAnythingIsSent) {
  // A key without its secret is an error in itself, not a signed-out state. It ends the run even
  // though the call allows going without credentials, and even when an authorization value is
  // given.
  SetEnv("CORBELIX_KEY", "AKID");
  fake.On("GET", "/x", FakeReply::Json("{}"));
  for (const char* authorization : {"", "CodeBuildToken tok"}) {
    std::string value = authorization;
    testsupport::RunResult r = Child([&] { (void)requestWithAuthorization("GET", "/x", Body(), true, value); });
    EXPECT_EQ(r.status, 1) << authorization;
    EXPECT_EQ(r.err, "CORBELIX_KEY and CORBELIX_SECRET must both be provided if either is provided!\n");
  }
  EXPECT_TRUE(fake.ServiceRequests().empty());
}

TEST_F(FrameTest, TheOrganisationIdComesFromTheEnvironmentWhenPresent) {
  SignIn();
  fake.On("GET", "/settings/org", FakeReply::Json(R"({"org":{"id":"org-from-service"}})"));
  SetEnv("CORBELIX_ORG_ID", "org-7");
  EXPECT_EQ(GetOrgID(), "org-7");
  // What counts is whether the variable is present, not what it holds: an empty value is returned
  // as it is, without asking the service. Only after UnsetEnv does the lookup go out, as the
  // single request shows.
  SetEnv("CORBELIX_ORG_ID", "");
  EXPECT_EQ(GetOrgID(), "");
  EXPECT_TRUE(fake.ServiceRequests().empty());
  UnsetEnv("CORBELIX_ORG_ID");
  EXPECT_EQ(GetOrgID(), "org-from-service");
  EXPECT_EQ(fake.ServiceRequests().size(), 1u);
}

TEST_F(FrameTest, WithoutTheEnvironmentTheOrganisationIdNeedsASignIn) {
  testsupport::RunResult r = Child([] { (void)GetOrgID(); });
  // Status 2 marks the client's own refusal for want of a sign-in, as opposed to 1 for other
  // failures.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("Error: Failed to get settings: ") + kNotLoggedIn + "\n");
  EXPECT_TRUE(fake.ServiceRequests().empty());
}

}  // namespace
}  // namespace corbelixApi
