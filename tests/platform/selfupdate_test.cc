/*
 * Runs the updater against loopback servers and a throwaway executable, then checks the returned
 * status, the paths requested and the files left on disk. Together the cases fix an order: the
 * check that a new file can be made beside the executable and the writing of the next check time
 * come before any request. The version document is fetched next, then the compressed binary, whose
 * digest must match before the executable is replaced. A failure on the way leaves the old
 * executable in place.
 */
#include "platform/selfupdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "cli_runner.h"
#include "fake_update_server.h"
#include "platform/clock.h"

namespace {

using testsupport::FakeUpdateServer;
using testsupport::Gzip;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::VersionDocument;

// Gives -1 when stat fails, which equals no mode. The mask keeps the setuid, setgid and sticky
// bits, so comparing with 0755 also shows that none of them is set.
int modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override { exe = tmp.Write("bin/corbelix", oldBinary, 0755); }

  // Current version 1.0.0 makes a document offering 2.0.0 an update. A docBase replaces only the
  // document's address; the binary's stays on the fixture's server.
  platform::Updater updater(const std::string& docBase = "") {
    platform::Updater u;
    u.CurrentVersion = "1.0.0";
    u.ApiURL = docBase.empty() ? server.Base() + "stable/" : docBase;
    u.BinURL = server.Base() + "stable/";
    u.Dir = ".corbelix.update/";
    u.CmdName = "updates";
    u.Executable = exe;
    return u;
  }

  std::string docPath() const { return testsupport::UpdateDocumentPath("stable"); }
  std::string binPath(const std::string& v) const { return testsupport::UpdateBinaryPath("stable", v); }

  testsupport::TempDir tmp;
  FakeUpdateServer server;
  std::string exe;
  const std::string oldBinary = "#!/bin/sh\necho old\n";
  const std::string newBinary = "#!/bin/sh\necho new\n";
};

TEST_F(SelfUpdate, PlatformIsTheRunningBuilds) {
#if defined(__x86_64__)
  EXPECT_EQ(platform::UpdatePlatform(), "linux-amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform::UpdatePlatform(), "linux-arm64");
#endif
}

TEST_F(SelfUpdate, ReplacesTheExecutable) {
  server.Serve(docPath(), VersionDocument("2.0.0", newBinary));
  server.Serve(binPath("2.0.0"), Gzip(newBinary));
  platform::Updater u = updater();
  platform::Status s = u.Run();
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(u.Version, "2.0.0");
  EXPECT_EQ(ReadFile(exe), newBinary);
  EXPECT_EQ(modeOf(exe), 0755);
  // One request each, the document first, since it gives the version that the binary's path
  // contains.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{docPath(), binPath("2.0.0")}));

  std::string bin = tmp.path() + "/bin";
  // The check file made beside the executable must be gone by now.
  EXPECT_EQ(ListDir(bin), (std::vector<std::string>{".corbelix.update", "corbelix"}));
  EXPECT_EQ(modeOf(bin + "/.corbelix.update"), 0755);
  EXPECT_EQ(modeOf(bin + "/.corbelix.update/cktime"), 0644);
  std::string cktime = ReadFile(bin + "/.corbelix.update/cktime");
  // An RFC 3339 time and a newline; the zone may be Z or an offset, as the machine's local time
  // decides.
  EXPECT_TRUE(std::regex_search(cktime, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n$)")))
      << cktime;
}

TEST_F(SelfUpdate, MembersMatchInAnyLetterCase) {
  std::string doc = VersionDocument("2.0.0", newBinary);
  // The first match is the member's name, because the document opens with it.
  doc.replace(doc.find("Version"), 7, "version");
  doc.replace(doc.find("Sha256"), 6, "SHA256");
  server.Serve(docPath(), doc);
  server.Serve(binPath("2.0.0"), Gzip(newBinary));
  platform::Updater u = updater();
  ASSERT_TRUE(u.Run().ok());
  EXPECT_EQ(ReadFile(exe), newBinary);
}

TEST_F(SelfUpdate, ConcatenatedGzipMembersAreOneFile) {
  server.Serve(docPath(), VersionDocument("2.0.0", newBinary));
  // The first member holds just "#!/bi"; a reader that stopped at its end would lose the rest and
  // fail the digest check.
  server.Serve(binPath("2.0.0"), Gzip(newBinary.substr(0, 5)) + Gzip(newBinary.substr(5)));
  platform::Updater u = updater();
  platform::Status s = u.Run();
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(ReadFile(exe), newBinary);
}

TEST_F(SelfUpdate, AtTheOfferedVersionNothingIsDownloaded) {
  server.Serve(docPath(), VersionDocument("1.0.0", newBinary));
  platform::Updater u = updater();
  ASSERT_TRUE(u.Run().ok());
  // Version records what the document offered even when there is nothing to replace.
  EXPECT_EQ(u.Version, "1.0.0");
  EXPECT_EQ(ReadFile(exe), oldBinary);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{docPath()}));
}

TEST_F(SelfUpdate, FailuresLeaveTheExecutableAlone) {
  std::string gz = Gzip(newBinary);
  // 40 base64 characters of six bits make 240 bits, or 30 bytes, where a SHA-256 digest has 32.
  // The text decodes, so only its length is wrong.
  std::string shortDigest = "{\"Version\":\"2.0.0\",\"Sha256\":\"" + std::string(40, 'A') + "\"}";  // 30 bytes
  struct Case {
    const char* name;
    std::string doc;  // empty: none served
    std::string bin;
    std::string want;  // the error, or its start
    // What Version holds after the failure: the offered version once the document was accepted,
    // empty when the document itself was missing or refused.
    std::string learnt;
  } cases[] = {
      {"digest mismatch", VersionDocument("2.0.0", "something else"), gz, "new file hash mismatch after patch", "2.0.0"},
      {"truncated download", VersionDocument("2.0.0", newBinary), gz.substr(0, gz.size() / 2), "unexpected EOF",
       "2.0.0"},
      {"not gzip", VersionDocument("2.0.0", newBinary), newBinary, "gzip: invalid header", "2.0.0"},
      {"no executable", VersionDocument("2.0.0", newBinary), "",
       "bad http status from " + server.Base() + "stable" + binPath("2.0.0").substr(7) + ": 404 Not Found", "2.0.0"},
      {"no document", "", "", "bad http status from " + server.Base() + "stable" + docPath().substr(7) + ": 404 Not Found",
       ""},
      {"short digest", shortDigest, gz, "bad cmd hash in info", ""},
      {"not json", "<html>", gz, "invalid version document", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that no reply of an earlier row can answer; what is not served
    // gets a 404.
    testsupport::FakeUpdateServer srv;
    if (!c.doc.empty()) srv.Serve(docPath(), c.doc);
    if (!c.bin.empty()) srv.Serve(binPath("2.0.0"), c.bin);
    platform::Updater u = updater();
    u.ApiURL = srv.Base() + "stable/";
    u.BinURL = srv.Base() + "stable/";
    // The 404 rows were written with the fixture server's address, before srv existed, so it is
    // swapped here. Their substr(7) drops "/stable", which the text in front already has.
    std::string want = c.want;
    size_t at = want.find(server.Base());
    if (at != std::string::npos) want.replace(at, server.Base().size(), srv.Base());
    platform::Status s = u.Run();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message.substr(0, want.size()), want);
    EXPECT_EQ(u.Version, c.learnt);
    EXPECT_EQ(ReadFile(exe), oldBinary);
    EXPECT_EQ(ListDir(tmp.path() + "/bin"), (std::vector<std::string>{".corbelix.update", "corbelix"}));
  }
}

TEST_F(SelfUpdate, UnwritableStateFileStopsWithoutFetching) {
  // A directory where the state file belongs cannot be replaced by a file.
  tmp.Write("bin/.corbelix.update/cktime/keep", "");
  // This offers a real update, so an updater that went on would show in the requests.
  server.Serve(docPath(), VersionDocument("2.0.0", newBinary));
  platform::Updater u = updater();
  // Not being able to note the next check counts as success with nothing done, unlike an unusable
  // state directory, which is an error.
  EXPECT_TRUE(u.Run().ok());
  EXPECT_EQ(u.Version, "");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(ReadFile(exe), oldBinary);
}

TEST_F(SelfUpdate, NextCheckIsDueOneToTwoDaysAhead) {
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards oldTz only tells
  // whether TZ was set.
  std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  platform::FakeClock clock(std::chrono::system_clock::from_time_t(1772323200));  // 2026-03-01T00:00:00Z
  platform::SetClock(&clock);
  server.Serve(docPath(), VersionDocument("1.0.0", newBinary));
  platform::Updater u = updater();
  platform::Status s = u.Run();
  // The clock and TZ are put back before the first ASSERT, which would return from the test and
  // leave later ones with a pointer to a dead local clock.
  platform::SetClock(nullptr);
  if (oldTz) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(s.ok()) << s.error().message;
  std::string cktime = ReadFile(tmp.path() + "/bin/.corbelix.update/cktime");
  // Fixed-width UTC times sort as text, so string comparison is enough: from 24 hours after the
  // fake time up to, but not including, 48.
  EXPECT_GE(cktime, "2026-03-02T00:00:00Z\n");
  EXPECT_LT(cktime, "2026-03-03T00:00:00Z\n");
}

TEST_F(SelfUpdate, ADirectoryThatCannotTakeTheNewFileFails) {
  // The check file beside the executable cannot be made where a directory
  // of that name stands.
  tmp.Write("bin/.corbelix.new/keep", "");
  server.Serve(docPath(), VersionDocument("2.0.0", newBinary));
  platform::Updater u = updater();
  platform::Status s = u.Run();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "open " + tmp.path() + "/bin/.corbelix.new: is a directory");
  EXPECT_EQ(u.Version, "");
  // No request was made, so an unwritable directory is found before the network is used.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(ReadFile(exe), oldBinary);
}

TEST_F(SelfUpdate, StateDirectoryThatIsAFileFails) {
  tmp.Write("bin/.corbelix.update", "");
  platform::Updater u = updater();
  platform::Status s = u.Run();
  ASSERT_FALSE(s.ok());
  // The slash before the colon comes from Dir, which ends with one.
  EXPECT_EQ(s.error().message, "mkdir " + tmp.path() + "/bin/.corbelix.update/: not a directory");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SelfUpdate, PlainHttpOnlyToLoopback) {
  // Plain http to a public name, plain http to a private address, and another scheme to loopback:
  // the exception needs both http and loopback.
  for (const char* base : {"http://example.com/stable/", "http://10.0.0.1/stable/", "ftp://127.0.0.1/stable/"}) {
    SCOPED_TRACE(base);
    platform::Updater u = updater(base);
    platform::Status s = u.Run();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("only https addresses are allowed"), std::string::npos) << s.error().message;
    EXPECT_EQ(ReadFile(exe), oldBinary);
  }
}

TEST(QueryEscape, EscapesAsAQueryComponent) {
  // Letters, digits and - . _ ~ pass unchanged; in the next case a space becomes + and / becomes
  // %2F.
  EXPECT_EQ(platform::QueryEscape("5.1.11-beta_2~x"), "5.1.11-beta_2~x");
  EXPECT_EQ(platform::QueryEscape("a b/c?d"), "a+b%2Fc%3Fd");
}

}  // namespace
