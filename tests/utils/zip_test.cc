/*
 * Builds archives with utils::CreateZip from files in a temporary directory and reads them back
 * with Python's zipfile, so a separate reader judges the result. An archive is compared as one
 * text of names, permission bits and contents in archive order. A call that fails must return an
 * error and leave nothing at the target path.
 */
#include "utils/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_runner.h"

namespace {

// What unzip (Python's zipfile, as on this machine) reads from the archive.
std::string listing(const std::string& zip) {
  testsupport::RunOptions o;
  o.program = "/usr/bin/env";
  // testzip() reads the entries through and checks their CRCs. The Unix mode sits in the upper 16
  // bits of external_attr, and >> binds tighter than & in Python, so the mask leaves the
  // permission bits.
  o.args = {"python3", "-c",
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in z.infolist():\n"
            "    print(i.filename, oct(i.external_attr >> 16 & 0o777), z.read(i).decode())\n",
            zip};
  auto r = testsupport::Run(o);
  return r.status == 0 ? r.out : "error: " + r.err;
}

TEST(Zip, DirectoryContentsUnderRelativeNames) {
  testsupport::TempDir dir;
  dir.Write("asset/index.js", "exports.handler = 1;\n");
  dir.Write("asset/bin/run", "#!/bin/sh\n", 0755);
  dir.Write("asset/lib/a.txt", std::string(10000, 'a'));
  std::string target = dir.path() + "/asset.zip";
  ASSERT_TRUE(utils::CreateZip(dir.path() + "/asset", target).ok());
  // print adds a newline after the content, so bin/run ends in two. Directories have no content,
  // which leaves the space after the mode.
  EXPECT_EQ(listing(target),
            "bin/ 0o755 \n"
            "bin/run 0o755 #!/bin/sh\n\n"
            "index.js 0o644 exports.handler = 1;\n\n"
            "lib/ 0o755 \n"
            "lib/a.txt 0o644 " + std::string(10000, 'a') + "\n");
}

TEST(Zip, SingleFileAndMissingSource) {
  testsupport::TempDir dir;
  std::string f = dir.Write("handler.py", "x = 1\n");
  ASSERT_TRUE(utils::CreateZip(f, dir.path() + "/h.zip").ok());
  EXPECT_EQ(listing(dir.path() + "/h.zip"), "handler.py 0o644 x = 1\n\n");
  auto st = utils::CreateZip(dir.path() + "/none", dir.path() + "/n.zip");
  EXPECT_FALSE(st.ok());
  struct stat sb;
  EXPECT_NE(::stat((dir.path() + "/n.zip").c_str(), &sb), 0);
}

// A FIFO among the files is refused at once, and no archive is left.
TEST(Zip, FifoInTheSourceIsRefused) {
  testsupport::TempDir dir;
  dir.Write("asset/index.js", "x\n");
  std::string fifo = dir.path() + "/asset/pipe";
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto st = utils::CreateZip(dir.path() + "/asset", dir.path() + "/a.zip");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "open " + fifo + ": not a regular file");
  struct stat sb;
  EXPECT_NE(::stat((dir.path() + "/a.zip").c_str(), &sb), 0);
}

}  // namespace
