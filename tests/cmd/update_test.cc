// corbelix version and corbelix update, run on a copy of the binary against
// an update server on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "../platform/fake_update_server.h"
#include "background_process.h"
#include "cli_runner.h"
#include "platform/selfupdate.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeUpdateServer;
using testsupport::Gzip;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::UpdateBinaryPath;
using testsupport::UpdateDocumentPath;
using testsupport::VersionDocument;

// The tests run a copy of the program from a temporary directory, because a successful update
// overwrites the very file that is running. Each update first fetches a version document, which
// gives a version and a digest, then the gzipped executable of that version; a fake server
// supplies both and records the paths asked for. The fixture's run starts the copy with the update
// addresses pointing at that server, and the tests compare the output, the recorded requests and
// the bytes left on disk. Tests that update more than once put the real binary back in between,
// since the copy has become something else.
const std::string platformName = platform::UpdatePlatform();

class Update : public ::testing::Test {
 protected:
  // The copy sits in its own bin directory, so whatever an update leaves beside the executable can
  // be listed. original keeps its bytes for the checks that a failed update changed nothing.
  void SetUp() override {
    fs::create_directories(tmp.path() + "/bin");
    exe = tmp.path() + "/bin/corbelix";
    fs::copy_file(testsupport::CorbelixBinary(), exe);
    fs::permissions(exe, fs::perms(0755));
    original = ReadFile(exe);
  }

  // Runs the copy against the fixture's server, or against at.
  testsupport::RunResult run(const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env = {},
                             const FakeUpdateServer* at = nullptr) {
    const FakeUpdateServer& s = at ? *at : server;
    testsupport::RunOptions o;
    o.args = args;
    o.program = exe;
    // emplace does not replace an existing key, so an address given by the caller wins over these
    // defaults. That holds for a nullopt entry too, which a test can pass to keep the variable
    // unset.
    env.emplace("_CORBELIX_UPDATE_URL", s.Base() + "stable/");
    env.emplace("_CORBELIX_UPDATE_BETA_URL", s.Base() + "beta/");
    o.env = env;
    return testsupport::Run(o);
  }

  // An empty named asks for the document of the channel's latest build, otherwise for that of the
  // named version.
  std::string doc(const std::string& channel, const std::string& named = "") const {
    return UpdateDocumentPath(channel, named);
  }
  std::string bin(const std::string& channel, const std::string& v) const { return UpdateBinaryPath(channel, v); }

  testsupport::TempDir tmp;
  FakeUpdateServer server;
  std::string exe;
  std::string original;
  const std::string script = "#!/bin/sh\necho 9.9.9\n";
};

TEST_F(Update, VersionPrintsTheVersionString) {
  // Words after version are ignored, not refused.
  for (auto args : std::vector<std::vector<std::string>>{{"version"}, {"version", "extra", "words"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "5.1.11\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Update, ReplacesTheExecutableWithTheLatest) {
  // VersionDocument gets the plain content, as the digest covers the unpacked executable, while
  // the server delivers it gzipped.
  server.Serve(doc("stable"), VersionDocument("9.9.9", script));
  server.Serve(bin("stable", "9.9.9"), Gzip(script));
  auto r = run({"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updating...Done\nUpdated to version 9.9.9\n");
  EXPECT_EQ(r.err, "");
  // The exact list also shows that nothing is asked for twice and that the document comes before
  // the binary.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{doc("stable"), bin("stable", "9.9.9")}));
  EXPECT_EQ(ReadFile(exe), script);

  auto after = run({"version"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "9.9.9\n");
}

TEST_F(Update, AFullSizeExecutableRoundTrips) {
  // The program itself as the new build: it must come out whole and run.
  server.Serve(doc("stable"), VersionDocument("5.2.0", original));
  server.Serve(bin("stable", "5.2.0"), Gzip(original));
  auto r = run({"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updating...Done\nUpdated to version 5.2.0\n");
  EXPECT_EQ(ReadFile(exe), original);
  // The document said 5.2.0, but the installed bytes are those of the original program, so it
  // still reports its built-in 5.1.11.
  EXPECT_EQ(run({"version"}).out, "5.1.11\n");
}

// SIGTERM while the new executable is written beside the old one: nothing
// named is left beside it, and the program is the old one or the new one
// whole. The content is written into a file without a name, so the run is
// stopped while it holds such a file open, then terminated; a run that had
// already named its file when it stopped proves nothing and is repeated.
TEST_F(Update, TerminatedWhileWritingLeavesNoPartialExecutable) {
  // 64 MiB of filler makes the writing last long enough to be caught halfway. The script comes
  // first, so the result would still run.
  const std::string big(64 << 20, 'x');
  const std::string newBuild = script + big;
  server.Serve(doc("stable"), VersionDocument("9.9.9", newBuild));
  server.Serve(bin("stable", "9.9.9"), Gzip(newBuild));
  const std::string dir = tmp.path() + "/bin";
  // Lists files carrying the updater's temporary name; an empty list means no partial file can be
  // seen in the directory.
  auto partials = [&] {
    std::vector<std::string> out;
    for (const std::string& name : ListDir(dir))
      if (name.rfind(".corbelix.tmp-", 0) == 0) out.push_back(name);
    return out;
  };
  // True while the process holds open a file of dir that has no name.
  auto writingUnnamed = [&](pid_t pid) {
    // The process may end during the look. With ec, a vanished /proc directory gives no entries,
    // and a descriptor closed in the meantime is skipped.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      // Linux shows an open file without a name as its directory followed by #, the inode number
      // and "(deleted)", which is what the two tests on target look for.
      std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind(dir + "/#", 0) == 0 && target.find("(deleted)") != std::string::npos) return true;
    }
    return false;
  };
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    testsupport::BackgroundProcess p({"update"},
                                     {{"_CORBELIX_UPDATE_URL", server.Base() + "stable/"},
                                      {"_CORBELIX_UPDATE_BETA_URL", server.Base() + "beta/"}},
                                     tmp.path(), tmp.path(), exe);
    while (p.Running() && !writingUnnamed(p.Pid())) std::this_thread::yield();
    ::kill(p.Pid(), SIGSTOP);
    // The look is repeated after the stop signal, because the loop above also ends when the
    // process exits, and the file may have got its name between the last look and the signal.
    caught = writingUnnamed(p.Pid());
    if (caught) {
      EXPECT_EQ(partials(), std::vector<std::string>{}) << "a name while writing";
      ::kill(p.Pid(), SIGTERM);
    }
    ::kill(p.Pid(), SIGCONT);
    // A SIGTERM sent to a stopped process stays pending until SIGCONT, so the wait comes after
    // both. An attempt that missed the moment simply continues and finishes its update.
    auto status = p.WaitExit(std::chrono::seconds(120));
    if (caught) {
      // Death by signal is reported the way a shell does it: 128 + 15 = 143.
      EXPECT_EQ(status, 128 + SIGTERM) << p.Err();
    }
    EXPECT_TRUE(partials().empty()) << attempt;
    std::string now = ReadFile(exe);
    // Compared inside EXPECT_TRUE, so that a failure prints the size and not many megabytes of
    // content.
    EXPECT_TRUE(now == original || now == newBuild) << now.size();
    // A missed attempt has installed the new build, which is no updater. The real program goes
    // back so that the next attempt has something to run.
    if (now != original) {
      fs::copy_file(testsupport::CorbelixBinary(), exe, fs::copy_options::overwrite_existing);
      fs::permissions(exe, fs::perms(0755));
    }
  }
  // If all five attempts missed the moment, the checks above proved nothing about an interrupted
  // write, so the test fails.
  EXPECT_TRUE(caught);
}

TEST_F(Update, AlreadyAtTheOfferedVersion) {
  server.Serve(doc("stable"), VersionDocument("5.1.11", script));
  auto r = run({"update", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updating...Done\nAlready at latest version 5.1.11\n");
  // The offered version equals the running one, so the binary is never fetched, although the
  // document's digest belongs to other content.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{doc("stable")}));
  EXPECT_EQ(ReadFile(exe), original);
}

TEST_F(Update, BetaAndVersionConflict) {
  auto r = run({"update", "--beta", "--version", "5.2.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "The flag '--beta' cannot be used with '--version'\n");
  // The conflict is found before anything is sent.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Update, HelpHidesTheBetaFlag) {
  auto r = run({"update", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--version string   Update to a specific version, instead of the latest\n"), std::string::npos)
      << r.out;
  // The flag still works, as the Channels test shows, but help must not mention it anywhere.
  EXPECT_EQ(r.out.find("beta"), std::string::npos) << r.out;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Update, Channels) {
  // Each case gives the arguments or environment that pick a channel, and the document expected to
  // be read. A prerelease version such as 9.9.9-beta.1 selects beta without the flag.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string channel;
    std::string named;
    std::string offered = "";  // the document's version, when not the named one
  } cases[] = {
      {{"update", "--beta"}, {}, "beta", ""},
      {{"update"}, {{"CORBELIX_BETA", "true"}}, "beta", ""},
      {{"update", "--version", "9.9.9-beta.1"}, {}, "beta", "9.9.9-beta.1"},
      {{"update", "--version", "9.9.9"}, {}, "stable", "9.9.9"},
      {{"update"}, {{"CORBELIX_VERSION", "9.9.9"}}, "stable", "9.9.9"},
      // The executable is fetched by the version the document gives.
      {{"update", "--version", "9.9"}, {}, "stable", "9.9", "9.9.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The case before left the script in place of the program, so the real binary is restored
    // first.
    fs::copy_file(testsupport::CorbelixBinary(), exe, fs::copy_options::overwrite_existing);
    FakeUpdateServer srv;
    // With --version 9.9 and an offered 9.9.0, the document is looked up under 9.9 and the binary
    // under 9.9.0. A case that names nothing gets 9.9.9.
    std::string v = !c.offered.empty() ? c.offered : c.named.empty() ? "9.9.9" : c.named;
    std::string docPath = doc(c.channel, c.named);
    srv.Serve(docPath, VersionDocument(v, script));
    srv.Serve(bin(c.channel, v), Gzip(script));
    auto r = run(c.args, c.env, &srv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string banner = c.channel == "beta" ? "\nUsing beta channel\n" : "";
    EXPECT_EQ(r.out, banner + "Updating...Done\nUpdated to version " + v + "\n");
    EXPECT_EQ(srv.Requests(), (std::vector<std::string>{docPath, bin(c.channel, v)}));
    EXPECT_EQ(ReadFile(exe), script);
  }
}

TEST_F(Update, ChannelsFollowTheUpdateHost) {
  // The general channel's document is the one the API client's version check
  // reads: <update host>/updates/<platform>.json.
  std::string host = server.Base().substr(0, server.Base().size() - 1);
  for (std::string channel : {"", "beta/"}) {
    SCOPED_TRACE(channel);
    fs::copy_file(testsupport::CorbelixBinary(), exe, fs::copy_options::overwrite_existing);
    // The empty channel gives /updates/..., the other /beta/updates/... on the same host.
    std::string docPath = "/" + channel + "updates/" + platformName + ".json";
    std::string binPath = "/" + channel + "updates/9.9.9/" + platformName + ".gz";
    server.Serve(docPath, VersionDocument("9.9.9", script));
    server.Serve(binPath, Gzip(script));
    std::vector<std::string> args{"update"};
    if (!channel.empty()) args.push_back("--beta");
    // The two nullopt entries stop run from filling in its own addresses, so the paths have to be
    // derived from the host.
    auto r = run(args, {{"_CORBELIX_UPDATE_HOST", host},
                        {"_CORBELIX_UPDATE_URL", std::nullopt},
                        {"_CORBELIX_UPDATE_BETA_URL", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    auto asked = server.Requests();
    ASSERT_GE(asked.size(), 2u);
    // Both rounds use the fixture's server, whose request list keeps growing, so only the last two
    // entries belong to this round.
    EXPECT_EQ(std::vector<std::string>(asked.end() - 2, asked.end()), (std::vector<std::string>{docPath, binPath}));
    EXPECT_EQ(ReadFile(exe), script);
  }
}

TEST_F(Update, FailuresLeaveTheExecutableUnchanged) {
  // A gzip stream ends in an 8-byte trailer with checksum and length. Cutting 6 bytes leaves the
  // data whole but the trailer incomplete, which must count as a truncated download.
  std::string gz = Gzip(script);
  // Each case breaks one step. The mismatch case serves the script under the digest of "other".
  // The short digest has 40 characters, too few for the 32 bytes of SHA-256 in hex (64) or in
  // base64 (43 without padding).
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string doc;  // empty: not served
    std::string bin;  // empty: not served
    // Standard error, with <time> for the date and time of a diagnostic line
    // and <base> for the server's address.
    std::string err;
  } cases[] = {
      {"digest mismatch", {"update"}, VersionDocument("9.9.9", "other"), gz,
       "<time> update: hash mismatch from full binary\nFailed to update: new file hash mismatch after patch\n"},
      {"truncated download", {"update"}, VersionDocument("9.9.9", script), gz.substr(0, gz.size() - 6),
       "<time> update: fetching full binary, unexpected EOF\nFailed to update: unexpected EOF\n"},
      {"missing version", {"update", "--version", "9.9.8"}, "", "", "Failed to update: version not found\n"},
      {"missing executable of a version", {"update", "--version", "9.9.9"}, VersionDocument("9.9.9", script), "",
       "<time> update: fetching full binary, bad http status from <base>stable/updates/9.9.9/" + platformName +
           ".gz: 404 Not Found\nFailed to update: version not found\n"},
      {"short digest", {"update"}, "{\"Version\":\"9.9.9\",\"Sha256\":\"" + std::string(40, 'A') + "\"}", gz,
       "Failed to update: bad cmd hash in info\n"},
      {"no document", {"update"}, "", "",
       "Failed to update: bad http status from <base>stable/updates/" + platformName + ".json: 404 Not Found\n"},
  };
  // Matches a date and time at the start of a line. The group keeps the newline before it, which
  // the replacement puts back as $1.
  const std::regex stamp(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpdateServer srv;
    // Cases with --version have the version as third argument; the others ask for the latest
    // document.
    std::string named = c.args.size() > 2 ? c.args[2] : "";
    std::string docPath = doc("stable", named);
    if (!c.doc.empty()) srv.Serve(docPath, c.doc);
    if (!c.bin.empty()) srv.Serve(bin("stable", "9.9.9"), c.bin);
    testsupport::RunOptions o;
    o.args = c.args;
    o.program = exe;
    o.env["_CORBELIX_UPDATE_URL"] = srv.Base() + "stable/";
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1);
    // "Done" is missing because the update failed before finishing.
    EXPECT_EQ(r.out, "Updating...");
    std::string want = c.err;
    size_t at = want.find("<base>");
    // 6 is the length of "<base>". At most one occurrence is replaced, and no case has more.
    if (at != std::string::npos) want.replace(at, 6, srv.Base());
    EXPECT_EQ(std::regex_replace(r.err, stamp, "$1<time> "), want);
    EXPECT_TRUE(ReadFile(exe) == original);
    // The .corbelix.update entry is the updater's own state and may stay; a leftover temporary
    // file would show up as a third name.
    EXPECT_EQ(ListDir(tmp.path() + "/bin"), (std::vector<std::string>{".corbelix.update", "corbelix"}));
  }
  // The missing document of the latest build names the address.
  FakeUpdateServer srv;
  testsupport::RunOptions o;
  o.args = {"update"};
  o.program = exe;
  o.env["_CORBELIX_UPDATE_URL"] = srv.Base() + "stable/";
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.err, "Failed to update: bad http status from " + srv.Base() + "stable/updates/" + platformName +
                       ".json: 404 Not Found\n");
}

// The update's requests have the limits of every other: a reply that
// trickles ends at the attempt limit, one without end at the size limit,
// and the executable stays as it was.
TEST_F(Update, RequestsHaveTheLimitsOfEveryRequest) {
  // A piece arrives every 100 ms, so the connection is never idle for long. Only a limit on the
  // whole attempt, shortened to 1s here, can end it.
  server.Serve(doc("stable"), testsupport::FakeReply::Trickle(std::chrono::milliseconds(100)));
  auto trickled = run({"update"}, {{"_CORBELIX_ATTEMPT_TIMEOUT", "1s"}});
  EXPECT_EQ(trickled.status, 1);
  EXPECT_EQ(trickled.err, "Failed to update: Get \"" + server.Base() + "stable/updates/" + platformName +
                              ".json\": reply not complete within 1s\n");

  // Replaces the trickling reply on the same path. The attempt limit is left at its default in
  // this run, so that the size limit is reached first.
  server.Serve(doc("stable"), testsupport::FakeReply::Endless());
  auto endless = run({"update"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "Failed to update: Get \"" + server.Base() + "stable/updates/" + platformName +
                             ".json\": reply larger than 64 MiB\n");
  EXPECT_TRUE(ReadFile(exe) == original);
}

TEST_F(Update, UnwritableStateFile) {
  // A directory now stands where the state file would be written. This blocks the write even for
  // root, whom permission bits would not stop.
  fs::create_directories(tmp.path() + "/bin/.corbelix.update/cktime");
  server.Serve(doc("stable"), VersionDocument("9.9.9", script));
  auto r = run({"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Updating...You may need to run update as Administrator\n");
  EXPECT_EQ(r.err, "Failed to update\n");
  // The state is written before the first request, so the failure costs no download.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(ReadFile(exe) == original);
}

// The other tests update from a loopback server; an http address on another host is refused, and
// the message names the full document address.
TEST_F(Update, PlainHttpElsewhereIsRefused) {
  auto r = run({"update"}, {{"_CORBELIX_UPDATE_URL", "http://updates.example.com/stable/"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Failed to update: refusing to update from http://updates.example.com/stable/updates/" + platformName +
                ".json: only https addresses are allowed\n");
  EXPECT_TRUE(ReadFile(exe) == original);
}

}  // namespace
