// corbelix env parameters show, get, set and edit, and their hidden copies.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "env_fixture.h"

namespace {

using envtest::FakeReply;
using nlohmann::json;
using Calls = std::vector<std::string>;

const std::string kConfigPath = "/environments/org1/dev/config";
const std::string kVersionHeader = "X-Corbelix-Parameters-Current-Version";
const std::string kExpectedHeader = "X-Corbelix-Parameters-Expected-Version";

class EnvParams : public envtest::EnvCommand {
 protected:
  void serve(const std::string& document, const std::string& version = "v7") {
    FakeReply reply = FakeReply::Json(document);
    reply.headers.push_back({kVersionHeader, version});
    service.On("GET", kConfigPath, reply);
    service.On("PUT", kConfigPath, FakeReply::Json(""));
  }
  std::vector<testsupport::FakeRequest> puts() const { return service.RequestsTo("PUT", kConfigPath); }

  // An editor script: a shell program run with the file's path.
  std::string editor(const std::string& name, const std::string& body) {
    return home.Write("bin/" + name, "#!/bin/sh\n" + body, 0755);
  }
};

const char* const kDocument =
    R"({"z":1.0,"big":9223372036854775807,"neg":-9223372036854775808,"u":18446744073709551615,)"
    R"("m":-9007199254740993,"html":"<b>&amp;</b>","db":{"tableName":"users","n":5},"list":["a","b"],"nothing":null})";

TEST_F(EnvParams, SetAndDeleteRewriteTheDocumentCompactlyAndExactly) {
  serve(kDocument);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string body;
  };
  const std::string rest =
      R"("html":"\u003cb\u003e\u0026amp;\u003c/b\u003e","list":["a","b"],"m":-9007199254740993,"neg":-9223372036854775808,"nothing":null,)"
      R"("u":18446744073709551615,"z":1})";
  const Case cases[] = {
      {{"env", "parameters", "set", "-e", "dev", "db.tableName", "orders"},
       "Environment saved.\n",
       R"({"big":9223372036854775807,"db":{"n":5,"tableName":"orders"},)" + rest},
      {{"env", "parameters", "set", "-e", "dev", "db.n", "6", "--type", "number"},
       "Warning: Ignoring parameter type. Corbelix no longer interprets Parameter Store values as non-string "
       "types.\nEnvironment saved.\n",
       R"({"big":9223372036854775807,"db":{"n":"6","tableName":"users"},)" + rest},
      {{"env", "parameters", "set", "-e", "dev", "db", "--type", "null"},
       "Warning: Ignoring parameter type. Corbelix no longer interprets Parameter Store values as non-string "
       "types.\nEnvironment saved.\n",
       R"({"big":9223372036854775807,"db":"",)" + rest},
      {{"env", "parameters", "set", "-e", "dev", "-d", "db.tableName"},
       "Environment saved.\n",
       R"({"big":9223372036854775807,"db":{"n":5},)" + rest},
      {{"env", "parameters", "set", "-e", "dev", "--delete", "db.absent"},
       "Environment saved.\n",
       R"({"big":9223372036854775807,"db":{"n":5,"tableName":"users"},)" + rest},
      {{"env", "set", "-e", "dev", "-d", "list[0]"},
       "deleting element at 0\nEnvironment saved.\n",
       R"({"big":9223372036854775807,"db":{"n":5,"tableName":"users"},"html":"\u003cb\u003e\u0026amp;\u003c/b\u003e",)"
       R"("list":["b"],"m":-9007199254740993,"neg":-9223372036854775808,"nothing":null,"u":18446744073709551615,"z":1})"},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[4] << r.err;
    EXPECT_EQ(r.out, c.out);
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u) << c.args[4];
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_FALSE(sent[0].HasHeader(kExpectedHeader));
  }
}

TEST_F(EnvParams, GetAndShow) {
  serve(kDocument);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"env", "parameters", "get", "-e", "dev", "db.n"}, "5\n"},
      {{"env", "parameters", "get", "-e", "dev", "db.tableName"}, "\"users\"\n"},
      {{"env", "get", "-e", "dev", "db"}, "{\"n\":5,\"tableName\":\"users\"}\n"},
      {{"env", "get", "-e", "dev", "big"}, "9223372036854775807\n"},
      {{"env", "get", "-e", "dev", "m"}, "-9007199254740993\n"},
      {{"env", "get", "-e", "dev", "html"}, "\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\"\n"},
  };
  for (const auto& [args, out] : cases) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
  service.On("GET", kConfigPath, FakeReply::Json(R"({"a":{"b":[1,2]},"c":1.0})"));
  for (const char* path : {"parameters", ""}) {
    std::vector<std::string> args{"env"};
    if (*path) args.push_back(path);
    for (const char* w : {"show", "-e", "dev"}) args.push_back(w);
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"c\": 1.0\n}\n");
  }
  EXPECT_TRUE(puts().empty());
}

TEST_F(EnvParams, WalkerAndKeyErrorsWriteNothing) {
  serve(kDocument);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"env", "parameters", "get", "-e", "dev", "db.tableName.x"}, "No such key: x\n"},
      {{"env", "parameters", "get", "-e", "dev", "nothing"}, "No such key: nothing\n"},
      {{"env", "parameters", "get", "-e", "dev", "list[2]"}, "Element list[2] exceeds array length\n"},
      {{"env", "parameters", "get", "-e", "dev", "list[-1]"}, "Malformed array index: '-1'\n"},
      {{"env", "parameters", "set", "-e", "dev", "db.x.y", "v"}, "No such key: x\n"},
      {{"env", "parameters", "set", "-e", "dev", "a[0][1]", "v"}, "Malformed key component: a[0][1]\n"},
  };
  for (const auto& [args, err] : cases) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << args[4];
    EXPECT_EQ(r.err, err);
  }
  service.On("GET", kConfigPath, FakeReply::Json("[1,2]"));
  auto list = run({"env", "parameters", "set", "-e", "dev", "a", "v"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "The environment parameters are not a JSON object\n");
  EXPECT_TRUE(puts().empty());
}

// A key or value reaches the command as it was typed: brackets, commas, a
// leading "-" after "--" and the empty text are not the parser's to read.
TEST_F(EnvParams, KeysAndValuesArriveAsTyped) {
  serve(R"({"a":{"x":1},"list":["p","q"]})");
  const std::string rest = R"("x":1},"list":["p","q"]})";
  const std::pair<std::vector<std::string>, std::string> sets[] = {
      {{"a.tag", "[prod]"}, R"({"a":{"tag":"[prod]",)" + rest},
      {{"a.tag", "[1,2]"}, R"({"a":{"tag":"[1,2]",)" + rest},
      {{"a.v", "--", "-5"}, R"({"a":{"v":"-5",)" + rest},
      {{"--", "a.v", "-5"}, R"({"a":{"v":"-5",)" + rest},
      {{"a.v", ""}, R"({"a":{"v":"",)" + rest},
      {{"a.v", "++"}, R"({"a":{"v":"++",)" + rest},
      {{"list[1]", "[z]"}, R"({"a":{"x":1},"list":["p","[z]"]})"},
  };
  for (const auto& [words, body] : sets) {
    service.ClearRequests();
    std::vector<std::string> args{"env", "parameters", "set", "-e", "dev"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = run(args);
    std::string what = ::testing::PrintToString(words);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.out, "Environment saved.\n") << what;
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u) << what;
    EXPECT_EQ(sent[0].body, body) << what;
  }
  service.ClearRequests();
  const std::pair<std::vector<std::string>, std::string> gets[] = {
      {{"[0]"}, "Malformed array index component: [0]\n"},
      {{"[]"}, "Malformed array index component: []\n"},
      {{"--", "-x"}, "No such key: -x\n"},
      {{"a.[1,2]"}, "Malformed array index component: [1,2]\n"},
  };
  for (const auto& [words, err] : gets) {
    std::vector<std::string> args{"env", "parameters", "get", "-e", "dev"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << words.back() << r.err;
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(puts().empty());
}

TEST_F(EnvParams, ArgumentErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"env", "parameters", "show"}, "The required flag 'env-name' was not provided"},
      {{"env", "parameters", "show", "-e", "dev", "x"}, "No positional arguments are accepted"},
      {{"env", "parameters", "get", "-e", "dev"}, "Expected exactly one positional argument"},
      {{"env", "parameters", "get", "a"}, "The required flag 'env-name' was not provided"},
      {{"env", "parameters", "set", "a", "b"}, "The required flag 'env-name' was not provided"},
      {{"env", "parameters", "set", "-e", "dev", "--type", "list", "a", "b"}, "Invalid type: list"},
      {{"env", "parameters", "set", "-e", "dev"}, "Not enough arguments"},
      {{"env", "parameters", "set", "-e", "dev", "-d", "a", "b"}, "Too many arguments for delete.\n"},
      {{"env", "parameters", "set", "-e", "dev", "--type", "null", "a", "b"},
       "Any value argument is ignored for the null type"},
      {{"env", "parameters", "set", "-e", "dev", "a"}, "Incorrect number of arguments for set.\n"},
      {{"env", "set", "-e", "dev", "a", "b", "c"}, "Incorrect number of arguments for set.\n"},
      {{"env", "parameters", "edit", "-e", "dev", "--non-interactive", "--stdin"},
       "Editor cannot be run unless interactive"},
      {{"env", "edit", "-e", "dev", "x"}, "No positional arguments are accepted"},
  };
  for (const auto& [args, message] : cases) {
    auto r = run(args);
    EXPECT_EQ(r.status, 255) << args.back();
    EXPECT_EQ(r.err.rfind("Error: " + message + "\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(EnvParams, HiddenCopiesAreLeftOutOfTheGroupHelp) {
  auto r = run({"env", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("parameters"), std::string::npos);
  for (const char* word : {"  show ", "  edit ", "  get ", "  set "}) EXPECT_EQ(r.out.find(word), std::string::npos) << word;
  auto params = run({"env", "parameters", "--help"});
  for (const char* word : {"  show ", "  edit ", "  get ", "  set "}) EXPECT_NE(params.out.find(word), std::string::npos);
  EXPECT_EQ(params.out.find("--type"), std::string::npos);
}

TEST_F(EnvParams, EditSendsTheChangedDocumentWithItsVersion) {
  serve(R"({"a":1})", "v42");
  // Changes the file after a pause so that its modification time moves.
  std::string ed = editor("ed", "sleep 0.05\nprintf '{\"a\": 2}' > \"$1\"\necho \"$1\" > \"$HOME/edited-path\"\n");
  auto r = run({"env", "parameters", "edit", "-e", "dev"}, {{"VISUAL", ed}, {"EDITOR", "/nonexistent"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Environment saved.\n");
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{\"a\": 2}");
  EXPECT_EQ(sent[0].Header(kExpectedHeader), "v42");
  // The temporary file was named for the program and is gone.
  std::string tmp = home.Read("edited-path");
  tmp.pop_back();
  EXPECT_EQ(std::filesystem::path(tmp).filename().string().rfind("corbelix", 0), 0u) << tmp;
  EXPECT_FALSE(std::filesystem::exists(tmp));

  // EDITOR when VISUAL is empty; the editor flag over both.
  service.ClearRequests();
  auto fromEditor = run({"env", "edit", "-e", "dev"}, {{"VISUAL", ""}, {"EDITOR", ed}});
  EXPECT_EQ(fromEditor.status, 0) << fromEditor.err;
  EXPECT_EQ(puts().size(), 1u);
  service.ClearRequests();
  auto fromFlag = run({"env", "edit", "-e", "dev", "--editor", ed}, {{"VISUAL", "/nonexistent"}});
  EXPECT_EQ(fromFlag.status, 0) << fromFlag.err;
  EXPECT_EQ(puts().size(), 1u);
}

TEST_F(EnvParams, EditWithoutChangeSendsNothing) {
  serve(R"({"a":1})");
  std::string ed = editor("noop", "exit 0\n");
  testsupport::TempDir tmp;
  auto r = run({"env", "parameters", "edit", "-e", "dev", "--editor", ed}, {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Environment unmodified.\n");
  EXPECT_TRUE(puts().empty());
  EXPECT_TRUE(testsupport::FilesUnder(tmp.path()).empty());
}

TEST_F(EnvParams, FailingEditorGivesItsMessage) {
  serve(R"({"a":1})");
  std::string ed = editor("bad", "echo oops >&2\nexit 3\n");
  for (const std::string& name : {ed, std::string("no-such-editor-here")}) {
    auto r = run({"env", "parameters", "edit", "-e", "dev", "--editor", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to exec editor " + name + "\n");
  }
  EXPECT_TRUE(puts().empty());
}

// A failure after the user wrote keeps the edit (private, its path given);
// a failure with nothing written leaves no file behind.
TEST_F(EnvParams, AFailedEditKeepsWhatTheUserWrote) {
  const std::string edit = "{\"a\": 2}";
  // Writes, then widens the mode as an editor that replaces the file may.
  std::string writes = "sleep 0.05\nprintf '" + edit + "' > \"$1\"\nchmod 644 \"$1\"\n";
  struct Case {
    std::string name;
    std::string editorBody;  // empty: --stdin
    int putStatus;           // 0: the service is not asked
    std::string firstLine;   // of stderr
    bool kept;
  };
  const std::string putError = "ERROR: Failed to put environment config: ";
  const std::vector<Case> cases = {
      {"failing", "exit 3\n", 0, "Failed to exec editor ", false},
      {"writes-then-fails", writes + "exit 3\n", 0, "Failed to exec editor ", true},
      {"conflict", writes, 409, putError, true},
      {"server-error", writes, 500, putError, true},
      {"stdin-conflict", "", 409, putError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(R"({"a":1})");
    if (c.putStatus != 0) service.On("PUT", kConfigPath, FakeReply::Json(R"({"message":"refused"})", c.putStatus));
    testsupport::TempDir tmp;
    service.ClearRequests();
    std::vector<std::string> args = {"env", "parameters", "edit", "-e", "dev"};
    if (c.editorBody.empty()) {
      args.push_back("--stdin");
    } else {
      args.push_back("--editor");
      args.push_back(editor(c.name, c.editorBody));
    }
    auto r = run(args, {{"TMPDIR", tmp.path()}}, edit);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(c.firstLine, 0), 0u) << r.err;
    EXPECT_EQ(puts().size(), c.putStatus != 0 ? 1u : 0u);
    std::vector<std::string> left = testsupport::FilesUnder(tmp.path());
    if (!c.kept) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(r.err.find("kept"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = left[0];
    // In the user's private folder, out of the run's own, so that no later
    // run takes it for a killed run's.
    EXPECT_EQ(kept.rfind(tmp.path() + "/corbelix-" + std::to_string(::geteuid()) + "/corbelix", 0), 0u) << kept;
    auto after = run({"version"}, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(testsupport::FilesUnder(tmp.path()), left);
    EXPECT_TRUE(r.err.ends_with("\nThe edited document is kept in " + kept + "\n")) << r.err;
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), edit);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// An edit that leaves bytes that are no UTF-8 sends nothing and keeps the
// file for the user.
TEST_F(EnvParams, AnEditThatIsNotUtf8IsKeptNotSent) {
  serve(R"({"a":1})");
  std::string ed = editor("ed", "sleep 0.05\nprintf '{\"a\": \"\\377\"}' > \"$1\"\n");
  auto r = run({"env", "parameters", "edit", "-e", "dev", "--editor", ed});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The edited document is not valid UTF-8\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The edited document is kept in "), std::string::npos) << r.err;
  EXPECT_TRUE(puts().empty());
}

TEST_F(EnvParams, EditFromStdinSendsTheBytesUnchanged) {
  serve(R"({"a":1})");
  const std::string bytes = std::string("not json \x01\xc3\xa9 <&>\r\n", 19) + std::string(1, '\0') + "end";
  auto r = run({"env", "parameters", "edit", "-e", "dev", "--stdin"}, {}, bytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Environment saved.\n");
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, bytes);
  EXPECT_FALSE(sent[0].HasHeader(kExpectedHeader));
  EXPECT_EQ(calls(), Calls{"PUT " + kConfigPath});
}

}  // namespace
