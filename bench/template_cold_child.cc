// The child of template_cold_bench: loads one template in a fresh process
// and leaves at once, so that the parent's figures are those of a first
// load. "read" only reads the file, "load" loads it as every deploy does,
// "none" starts and ends; "mmap" maps the file and reads a byte of each page,
// the other way to get a file's bytes, for comparison with "read".
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "utils/fs.h"
#include "yaml/yaml.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s read|load|mmap|none FILE\n", argv[0]);
    return 2;
  }
  bool ok = true;
  if (std::strcmp(argv[1], "read") == 0) {
    auto text = utils::FsWrapper->ReadFile(argv[2]);
    ok = text.ok() && !text->empty();
  } else if (std::strcmp(argv[1], "load") == 0) {
    auto doc = yaml::LoadTemplate(argv[2]);
    ok = doc.ok();
    if (!ok) std::fprintf(stderr, "%s\n", doc.error().message.c_str());
  } else if (std::strcmp(argv[1], "mmap") == 0) {
    int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st;
    ok = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0;
    if (ok) {
      void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      ok = m != MAP_FAILED;
      const volatile char* p = static_cast<const volatile char*>(m);
      unsigned sum = 0;
      for (off_t i = 0; ok && i < st.st_size; i += 4096) sum += static_cast<unsigned char>(p[i]);
      ok = ok && sum != 0;
    }
  } else if (std::strcmp(argv[1], "none") != 0) {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  std::fflush(stderr);
  // The document is not freed: a command goes on to use it.
  _exit(ok ? 0 : 1);
}
