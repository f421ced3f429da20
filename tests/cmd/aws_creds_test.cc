// The choice of AWS credentials, run the way a command runs it: in a child
// process, without a terminal or on a pseudo-terminal that answers prompts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "cli_runner.h"
#include "pty_runner.h"

namespace {

using Vars = std::map<std::string, std::optional<std::string>>;

// The child is this same program, so its path comes from /proc/self/exe. readlink adds no
// terminating zero, which is why the string is built from the returned length. On failure the
// result is an empty string.
std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, n) : std::string();
}

// Turns the probe's "= name value" lines into a map and skips the rest. For "= token [flagtoken]"
// the space after the name is at index 7, so substr(2, 5) gives "token" and the value starts at
// index 8. Reading a name that was not printed with [] gives "", the same as an empty value, so an
// expected "" should be backed by a check of the status or of another field.
std::map<std::string, std::string> shown(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A terminal ends lines with "\r\n", and getline removes just the "\n". Without this step the
    // values from a pseudo-terminal run would carry a trailing "\r" and fail to compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("= ", 0) != 0) continue;
    auto sp = line.find(' ', 2);
    // When no space follows the name, sp is npos and sp - 2 is a huge count, which substr cuts
    // down to the rest of the line.
    m[line.substr(2, sp - 2)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return m;
}

// What the steps under test printed on standard output: after the child's
// test banner, before the probe's own lines.
std::string printed(const std::string& out) {
  // The mark ends in a bare "\n", so it fits output from run() but not output from runPty(), where
  // a "\r" comes before the newline.
  const std::string mark = "[ RUN      ] AwsProbe.Run\n";
  auto at = out.find(mark);
  std::string s = at == std::string::npos ? out : out.substr(at + mark.size());
  // A child that stops before the probe prints its values has no "= region " line. find then
  // returns npos and the whole rest is kept, which is what the failing cases compare.
  return s.substr(0, s.find("= region "));
}

// Every test here starts children through run() or runPty() with vars_ as the base environment and
// home_ as the home directory. A test adds the variables it is about and writes the AWS files it
// needs under home_.
class AwsCredsTest : public ::testing::Test {
 protected:
  // Both AWS files point into the temporary home, so the profiles of the user running the tests
  // stay out of the result. The container address gets a free port with no server behind it, which
  // means a test that wants an answer has to override it. The fixed documentation address lets a
  // test compare that message word for word.
  void SetUp() override {
    vars_ = {{"CORBELIX_AWS_PROBE", "creds"},
             {"AWS_CONFIG_FILE", home_.path() + "/.aws/config"},
             {"AWS_SHARED_CREDENTIALS_FILE", home_.path() + "/.aws/credentials"},
             {"_CORBELIX_CONTAINER_CREDENTIALS_URL", "http://127.0.0.1:" + std::to_string(testsupport::FreePort())},
             {"_CORBELIX_DOCS_URL", "https://docs.example.test"}};
  }
  testsupport::RunResult run(Vars extra) {
    testsupport::RunOptions o;
    o.program = selfPath();
    // The filter selects the probe defined in aws_session_test.cc, so both files have to be linked
    // into the same test program.
    o.args = {"--gtest_filter=AwsProbe.Run"};
    o.env = vars_;
    // The test's own variables are written last and win over vars_. This is how a test replaces
    // the dead container address with that of a live server.
    for (auto& [k, v] : extra) o.env[k] = v;
    o.home = home_.path();
    return testsupport::Run(o);
  }
  // Each step pairs a prompt to wait for with the keys to send once it shows up. The order of the
  // steps has to follow the order of the questions.
  testsupport::PtyResult runPty(Vars extra, const std::vector<testsupport::PtyStep>& steps) {
    testsupport::PtyOptions o;
    o.program = selfPath();
    o.args = {"--gtest_filter=AwsProbe.Run"};
    o.env = vars_;
    for (auto& [k, v] : extra) o.env[k] = v;
    o.home = home_.path();
    o.steps = steps;
    auto r = testsupport::RunOnPty(o);
    // The helper returns a value, so a fatal ASSERT cannot be used here. A missed prompt marks the
    // test as failed, and the caller still gets the result to look at.
    EXPECT_TRUE(r.stepsDone) << r.output;
    return r;
  }
  testsupport::TempDir home_;
  Vars vars_;
};

TEST_F(AwsCredsTest, FlagsAndProfileVariableNeedNoPrompt) {
  // One key without the other: the plain line, before any prompt.
  auto half = run({{"CORBELIX_ACCESS_KEY_ID", "AKIAFLAG"}});
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.err.find("Error: --access-key-id and --secret-access-key must both be provided if either is "
                          "provided\n"),
            std::string::npos)
      << half.err;
  // PROBE_COLOUR is not set for this child, so no escape sequence may appear.
  EXPECT_EQ(half.err.find("\x1b["), std::string::npos);

  // Both keys beat AWS_PROFILE; the region falls back to AWS_REGION.
  auto keys = run({{"CORBELIX_ACCESS_KEY_ID", "AKIAFLAG"},
                   {"CORBELIX_SECRET_ACCESS_KEY", "flagsecret"},
                   {"CORBELIX_SESSION_TOKEN", "flagtoken"},
                   {"AWS_PROFILE", "ignored"},
                   {"AWS_REGION", "eu-west-3"}});
  ASSERT_EQ(keys.status, 0) << keys.err;
  auto k = shown(keys.out);
  EXPECT_EQ(k["key"], "AKIAFLAG");
  EXPECT_EQ(k["secret"], "flagsecret");
  EXPECT_EQ(k["token"], "[flagtoken]");
  // An empty profile shows that AWS_PROFILE was passed over, not merely stored next to the keys.
  EXPECT_EQ(k["profile"], "");
  EXPECT_EQ(k["region"], "eu-west-3");

  auto noToken = run({{"CORBELIX_ACCESS_KEY_ID", "AKIAFLAG"}, {"CORBELIX_SECRET_ACCESS_KEY", "flagsecret"}});
  // The probe prints "none" for an absent token and puts a present one in brackets, so absent and
  // empty can be told apart.
  EXPECT_EQ(shown(noToken.out)["token"], "none");

  auto profile = run({{"AWS_PROFILE", "dev"}, {"CORBELIX_AWS_REGION", "ca-central-1"}, {"AWS_REGION", "eu-west-1"}});
  ASSERT_EQ(profile.status, 0) << profile.err;
  auto p = shown(profile.out);
  EXPECT_EQ(p["profile"], "dev");
  // Two regions are set, and the CORBELIX_ variable has to win over AWS_REGION.
  EXPECT_EQ(p["region"], "ca-central-1");
  // Choosing a profile yields its name alone. The keys behind it are not read into the result at
  // this stage.
  EXPECT_EQ(p["key"], "");
  EXPECT_EQ(shown(run({{"CORBELIX_AWS_PROFILE", "flagged"}, {"AWS_PROFILE", "dev"}}).out)["profile"], "flagged");
}

TEST_F(AwsCredsTest, EnvironmentKeysAndTheContainerEndpoint) {
  // Without CORBELIX_NON_INTERACTIVE these keys lead to a question. The same set serves twice
  // below, once where nobody can answer and once with a terminal.
  Vars envKeys{{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "envsecret"},
               {"AWS_REGION", "us-west-1"}};
  // Non-interactive: used without a question.
  auto quiet = run({{"CORBELIX_NON_INTERACTIVE", "true"}, {"AWS_ACCESS_KEY_ID", "AKIAENV"},
                    {"AWS_SECRET_ACCESS_KEY", "envsecret"}, {"AWS_SESSION_TOKEN", "envtoken"},
                    {"AWS_REGION", "us-west-1"}});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Not just the question but also the line announcing the keys is left out in non-interactive
  // mode.
  EXPECT_EQ(quiet.out.find("Detected AWS credentials"), std::string::npos);
  auto q = shown(quiet.out);
  EXPECT_EQ(q["key"], "AKIAENV");
  EXPECT_EQ(q["token"], "[envtoken]");
  EXPECT_EQ(q["region"], "us-west-1");

  // Interactive without a terminal: the question fails, status 1, with the
  // line that names what supplies the answer.
  auto noTerminal = run(envKeys);
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_NE(noTerminal.out.find("    Detected AWS credentials in environment variables\n"), std::string::npos);
  EXPECT_NE(noTerminal.err.find("Error: cannot ask whether to use the AWS credentials in the environment: standard "
                                "input is not a terminal; use --non-interactive to use them\n"),
            std::string::npos)
      << noTerminal.err;

  // On a terminal the answer decides.
  auto yes = runPty(envKeys, {{"Do you want to use the AWS credentials from your environment?", "y\r"}});
  // The "\r" in the step is the Enter key as a terminal sends it.
  ASSERT_EQ(yes.status, 0) << yes.output;
  EXPECT_EQ(shown(yes.output)["key"], "AKIAENV");

  // Nothing at all, non-interactive.
  auto none = run({{"CORBELIX_NON_INTERACTIVE", "true"}});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("    No AWS credentials found in environment variables\n"), std::string::npos);
  EXPECT_NE(none.err.find("Unable to run in non-interactive mode without AWS credentials\n"), std::string::npos)
      << none.err;

  // The container endpoint is tried even in non-interactive mode; nothing
  // listens at the address, and a refusal ends the run.
  auto container = run({{"CORBELIX_NON_INTERACTIVE", "true"}, {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/c"}});
  EXPECT_EQ(container.status, 1);
  // The address in the message is the base address followed directly by the relative one. The
  // comparison stops after ": " because the text of the connection error comes next.
  EXPECT_NE(container.err.find("Failed to get creds from " + *vars_["_CORBELIX_CONTAINER_CREDENTIALS_URL"] + "/v2/c: "),
            std::string::npos)
      << container.err;
}

TEST_F(AwsCredsTest, ProfilePickerOverBothFiles) {
  // Two sections here give choices, "default" and "dev". "DEFAULT" and the sso-session must not
  // show up in the list, and the profile header with an empty name must not stop the picker.
  home_.Write(".aws/config", "[DEFAULT]\nregion = x\n[default]\nregion = us-east-1\n[profile dev]\nregion = eu-west-1\n"
                             "[sso-session corp]\nsso_region = us-east-1\n[profile ]\n");
  // "dev" is named in both files, which makes it a duplicate when the second file is read.
  home_.Write(".aws/credentials", "[dev]\naws_access_key_id = A\naws_secret_access_key = B\n");
  std::string config = home_.path() + "/.aws/config", credentials = home_.path() + "/.aws/credentials";
  // Typing filters the list; Enter takes the one left.
  auto picked = runPty({}, {{"Which AWS profile should be used:", "dev\r"}});
  ASSERT_EQ(picked.status, 0) << picked.output;
  EXPECT_EQ(shown(picked.output)["profile"], "dev");
  EXPECT_NE(picked.output.find("Detected AWS profiles in " + config), std::string::npos) << picked.output;
  // The credentials file added no new name.
  EXPECT_NE(picked.output.find("    No AWS profiles found in " + credentials), std::string::npos) << picked.output;
  // The choices: sorted, each once, then the way out.
  auto menu = picked.output.substr(picked.output.find("Which AWS profile should be used:"));
  // Positions are counted from the prompt on, so the file paths printed earlier cannot match.
  // Missing text gives npos, the largest value, so a missing "default" or "dev" fails the
  // comparison that has it on the left.
  auto at = [&](const std::string& s) { return menu.find(s); };
  EXPECT_LT(at("default"), at("dev"));
  EXPECT_LT(at("dev"), at("None of these profiles"));
  EXPECT_EQ(menu.find("corp"), std::string::npos);
  EXPECT_EQ(menu.find("DEFAULT"), std::string::npos);

  // The config file stays as it was and "prod" replaces "dev" in the credentials file. That file
  // now adds a new name, so it is reported as detected instead of empty.
  home_.Write(".aws/credentials", "[prod]\naws_access_key_id = A\naws_secret_access_key = B\n");
  auto second = runPty({}, {{"Which AWS profile should be used:", "prod\r"}});
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(shown(second.output)["profile"], "prod");
  EXPECT_NE(second.output.find("Detected AWS profiles in " + credentials), std::string::npos) << second.output;

  // An unreadable credentials file is a warning and the picker goes on.
  home_.Write(".aws/credentials", "[broken\n");
  // The section header has no closing bracket, so the file cannot be parsed. "dev" can still be
  // picked because the config file names it too.
  auto warned = runPty({}, {{"Which AWS profile should be used:", "dev\r"}});
  ASSERT_EQ(warned.status, 0) << warned.output;
  EXPECT_NE(warned.output.find("Warning: Failed to read AWS config file " + credentials + ": "), std::string::npos)
      << warned.output;
}

TEST_F(AwsCredsTest, TypedKeysWhenNoProfileIsChosen) {
  // One profile is enough to bring up the picker, so that "None" can be typed to leave it for the
  // key questions.
  home_.Write(".aws/credentials", "[dev]\naws_access_key_id = A\naws_secret_access_key = B\n");
  auto typed = runPty({}, {{"Which AWS profile should be used:", "None\r"},
                           {"Enter your AWS Access Key ID:", "AKIATYPED\r"},
                           {"Enter your AWS Secret Access Key:", "typed-secret\r"},
                           {"Do you have an AWS Session Token?", "y\r"},
                           {"Enter AWS Session Token:", "typed-token\r"}});
  ASSERT_EQ(typed.status, 0) << typed.output;
  auto t = shown(typed.output);
  EXPECT_EQ(t["key"], "AKIATYPED");
  EXPECT_EQ(t["secret"], "typed-secret");
  EXPECT_EQ(t["token"], "[typed-token]");
  // Typed keys bring no region with them, and this test sets no region variable.
  EXPECT_EQ(t["region"], "");
  // The secret is not echoed as typed (the probe's own lines come last).
  EXPECT_EQ(typed.output.substr(0, typed.output.find("\n= ")).find("typed-secret"), std::string::npos);

  // No profiles anywhere: the hint, then the questions.
  home_.Write(".aws/credentials", "");
  // The emptied credentials file and the absent config file leave nothing to pick, so the first
  // prompt is already the one for the key ID.
  auto bare = runPty({}, {{"Enter your AWS Access Key ID:", "AKIABARE\r"},
                          {"Enter your AWS Secret Access Key:", "bare\r"},
                          {"Do you have an AWS Session Token?", "\r"}});
  ASSERT_EQ(bare.status, 0) << bare.output;
  EXPECT_NE(bare.output.find("No AWS credentials or profiles were detected."), std::string::npos);
  // The address in the hint is the one SetUp put into _CORBELIX_DOCS_URL.
  EXPECT_NE(bare.output.find("configure them for AWS access at https://docs.example.test."), std::string::npos);
  EXPECT_NE(bare.output.find("Prompting for AWS credentials:"), std::string::npos);
  // A bare Enter at the token question takes its default answer, which has to mean no.
  EXPECT_EQ(shown(bare.output)["token"], "none");

  // Interrupted in the key form or at the token question: no message.
  auto stopped = runPty({}, {{"Enter your AWS Access Key ID:", "\x03"}});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.output.find("Failed"), std::string::npos) << stopped.output;
  auto noToken = runPty({}, {{"Enter your AWS Access Key ID:", "AKIABARE\r"},
                             {"Enter your AWS Secret Access Key:", "bare\r"},
                             {"Do you have an AWS Session Token?", "\x03"}});
  EXPECT_EQ(noToken.status, 1);
  EXPECT_EQ(noToken.output.find("Failed"), std::string::npos) << noToken.output;
  // An empty map means that the run stopped inside the choice, before the probe printed a single
  // value. The key and secret typed before the interruption are therefore not used.
  EXPECT_TRUE(shown(noToken.output).empty()) << noToken.output;
}

// Each message of the choice, whole: its text, its colour and its stream.
TEST_F(AwsCredsTest, MessagesTheirColoursAndStreams) {
  // These are the terminal codes for bold red, green, yellow and back to normal. Expected texts
  // include them, so a colour that starts or ends at another place fails the comparison.
  const std::string red = "\x1b[31;1m", green = "\x1b[32m", yellow = "\x1b[33m", reset = "\x1b[0m";
  const std::string config = home_.path() + "/.aws/config", credentials = home_.path() + "/.aws/credentials";
  const std::string noEnv = "    No AWS credentials found in environment variables\n";

  // A container credentials endpoint: one path with keys, others 404.
  httplib::Server endpoint;
  endpoint.Get("/v2/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"cont-secret","Token":"cont-token"})",
                    "application/json");
  });
  // The port has to be known before the children start, because it is part of the address they are
  // given. Binding here and serving in the thread makes it available at once.
  int port = endpoint.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { endpoint.listen_after_bind(); });
  std::string container = "http://127.0.0.1:" + std::to_string(port);

  // Each case holds the variables, the exit status and the full text of both streams. Colour is
  // switched on for all of them, so an expected text without codes, such as the error for one key
  // only, states that the message stays plain even then.
  struct Case {
    const char* name;
    Vars vars;
    int status;
    std::string out, err;  // out: up to the probe's own lines
  } cases[] = {
      {"one key only", {{"CORBELIX_SECRET_ACCESS_KEY", "s"}}, 1, "",
       "Error: --access-key-id and --secret-access-key must both be provided if either is provided\n"},
      {"nothing, non-interactive", {{"CORBELIX_NON_INTERACTIVE", "true"}}, 1, noEnv,
       red + "Unable to run in non-interactive mode without AWS credentials\n" + reset},
      {"environment keys, no terminal to ask",
       {{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "envsecret"}}, 1,
       green + "    Detected AWS credentials in environment variables\n" + reset,
       red +
           "Error: cannot ask whether to use the AWS credentials in the environment: standard input is not a "
           "terminal; use --non-interactive to use them\n" +
           reset},
      {"container endpoint, 404",
       {{"CORBELIX_NON_INTERACTIVE", "true"}, {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/gone"},
        {"_CORBELIX_CONTAINER_CREDENTIALS_URL", container}},
       1, noEnv, red + "Failed to get creds from " + container + "/v2/gone: 404 Not Found\n" + reset},
      {"container endpoint, keys",
       {{"CORBELIX_NON_INTERACTIVE", "true"}, {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/ok"},
        {"_CORBELIX_CONTAINER_CREDENTIALS_URL", container}},
       0, noEnv + green + "    Using ECS container credentials\n" + reset, ""},
      {"no profiles, no terminal to type keys", {}, 1,
       noEnv + "    No AWS profiles found in " + config + "\n    No AWS profiles found in " + credentials + "\n" +
           yellow +
           "\nNo AWS credentials or profiles were detected.\n\nYou can find more information about how to access "
           "your AWS IAM credentials and\nconfigure them for AWS access at https://docs.example.test.\n" +
           reset + "Prompting for AWS credentials:\n",
       red +
           "Error: cannot ask for the AWS access keys: standard input is not a terminal; use --access-key-id and "
           "--secret-access-key, or --aws-profile\n" +
           reset},
  };
  // The loop takes each case by reference because it adds PROBE_COLOUR to the case's own
  // variables.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.vars["PROBE_COLOUR"] = "1";
    auto r = run(c.vars);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The whole text is compared, so an extra line or a message on the wrong stream fails the
    // case.
    EXPECT_EQ(printed(r.out), c.out);
    // An err ending in ": " is the start of a message with a cause.
    if (!c.err.ends_with(": ")) EXPECT_EQ(r.err, c.err);
    else EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with("\n" + reset)) << r.err;
  }
  // The table checks the messages, and this run checks the values behind them. AWS_REGION is set
  // on purpose, to show that it is not joined to the endpoint's keys.
  auto keys = run({{"CORBELIX_NON_INTERACTIVE", "true"},
                   {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/ok"},
                   {"_CORBELIX_CONTAINER_CREDENTIALS_URL", container},
                   {"AWS_REGION", "eu-west-2"}});
  auto k = shown(keys.out);
  EXPECT_EQ(k["key"], "ASIACONT");
  EXPECT_EQ(k["token"], "[cont-token]");
  EXPECT_EQ(k["region"], "");  // the endpoint's credentials carry no region
  // stop() makes listen_after_bind return, and only then can join finish. A std::thread that is
  // still joinable when destroyed ends the process, so both calls have to come before the test
  // returns.
  endpoint.stop();
  serving.join();

  // Profiles found, but no terminal to pick one: the line that names what
  // picks one.
  home_.Write(".aws/config", "[profile dev]\n");
  // A section header without keys is enough for a name to count as a profile. Since the config
  // file has already supplied "dev", this file is reported as adding none.
  home_.Write(".aws/credentials", "[dev]\n");
  auto picker = run({{"PROBE_COLOUR", "1"}});
  EXPECT_EQ(picker.status, 1);
  // The green code comes before the empty line that precedes the "Detected" text, and the line for
  // the credentials file has no colour at all.
  EXPECT_EQ(printed(picker.out), noEnv + green + "\n    Detected AWS profiles in " + config + "\n" + reset +
                            "    No AWS profiles found in " + credentials + "\n");
  const std::string unasked = red +
                              "Error: cannot ask for the AWS profile: standard input is not a terminal; use "
                              "--aws-profile or AWS_PROFILE\n" +
                              reset;
  EXPECT_EQ(picker.err, unasked);

  // An unreadable credentials file: a plain warning on standard error.
  home_.Write(".aws/credentials", "[dev\n");
  // The config file still supplies "dev", so the run gets past the warning and ends at the same
  // unanswered question as before.
  auto warned = run({{"PROBE_COLOUR", "1"}});
  EXPECT_EQ(warned.status, 1);
  EXPECT_TRUE(warned.err.starts_with("Warning: Failed to read AWS config file " + credentials + ": ")) << warned.err;
  EXPECT_TRUE(warned.err.ends_with("\n" + unasked)) << warned.err;
  // Cutting the known red error off the end leaves the warning alone, which must hold no escape
  // code although colour is on.
  EXPECT_EQ(warned.err.substr(0, warned.err.size() - unasked.size()).find("\x1b["), std::string::npos);
  // A file that could not be read is still followed by the line for a file without profiles.
  EXPECT_NE(warned.out.find("    No AWS profiles found in " + credentials + "\n"), std::string::npos);
}

// Which source wins when several are there.
TEST_F(AwsCredsTest, SourcesInTheirOrder) {
  httplib::Server endpoint;
  endpoint.Get("/v2/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"cont-secret","Token":"t"})", "application/json");
  });
  int port = endpoint.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { endpoint.listen_after_bind(); });
  Vars container{{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/ok"},
                 {"_CORBELIX_CONTAINER_CREDENTIALS_URL", "http://127.0.0.1:" + std::to_string(port)}};
  Vars envKeys{{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "envsecret"}};
  // The first map is taken by value, so envKeys and container stay unchanged and can be reused. On
  // a shared name the second map wins.
  auto with = [](Vars a, const Vars& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
  };
  // With a profile on disk the picker has something to offer, so the checks below show that it is
  // really passed over and not just skipped for an empty list.
  home_.Write(".aws/credentials", "[dev]\naws_access_key_id = A\naws_secret_access_key = B\n");

  // AWS_PROFILE comes before the environment's keys.
  auto profile = shown(run(with(envKeys, {{"AWS_PROFILE", "dev"}})).out);
  EXPECT_EQ(profile["profile"], "dev");
  // The environment's keys were present in this run, so an empty key proves that they were not
  // mixed into the profile's result.
  EXPECT_EQ(profile["key"], "");
  // Non-interactive: the environment's keys before the container endpoint.
  auto quiet = shown(run(with(with(envKeys, container), {{"CORBELIX_NON_INTERACTIVE", "true"}})).out);
  EXPECT_EQ(quiet["key"], "AKIAENV");
  // The container endpoint before the profile picker, which needs a terminal.
  auto beforePicker = run(container);
  // Without a terminal the picker would end the run with status 1, so status 0 shows that the
  // endpoint was asked first.
  ASSERT_EQ(beforePicker.status, 0) << beforePicker.err;
  EXPECT_EQ(shown(beforePicker.out)["key"], "ASIACONT");
  // Declining the environment's keys goes on to the container endpoint.
  auto declined =
      runPty(with(envKeys, container), {{"Do you want to use the AWS credentials from your environment?", "n\r"}});
  ASSERT_EQ(declined.status, 0) << declined.output;
  // The answer "n" drops the environment's keys for good: the key that comes out is the
  // endpoint's, although both sources were set.
  EXPECT_EQ(shown(declined.output)["key"], "ASIACONT");
  endpoint.stop();
  serving.join();
}

}  // namespace
