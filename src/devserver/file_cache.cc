// The development server's kept files: each thread holds the files it
// served last open, so that a file asked for again is neither opened nor
// closed, a small settled one is sent from memory, and a larger one from
// the thread's own copy, with its header once the same one came twice.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "devserver/server.h"

namespace devserver {

namespace {

struct Kept {
  std::string path;
  ServedFile file;
};

// Most recently kept last.
std::vector<Kept>& kept() {
  thread_local std::vector<Kept> files;
  return files;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the path's status now is the one the file was kept with: the same
// file, neither written, moved nor changed in its mode or owner since.
bool unchanged(const struct stat& was, const struct stat& now) {
  return was.st_dev == now.st_dev && was.st_ino == now.st_ino && was.st_size == now.st_size &&
         was.st_mode == now.st_mode && was.st_uid == now.st_uid && was.st_gid == now.st_gid &&
         was.st_nlink == now.st_nlink && sameTime(was.st_mtim, now.st_mtim) && sameTime(was.st_ctim, now.st_ctim);
}

// The whole file; nullptr when it could not be read whole, or changed while
// it was read.
std::shared_ptr<const std::string> readWhole(int fd, const struct stat& st) {
  auto data = ReadSpan(fd, 0, static_cast<std::uint64_t>(st.st_size));
  if (!data || data->size() != static_cast<size_t>(st.st_size)) return nullptr;
  struct stat after;
  if (::fstat(fd, &after) != 0 || !unchanged(st, after)) return nullptr;
  return std::make_shared<const std::string>(std::move(*data));
}

// A sealed file in memory of this thread's own holding head and then the
// first length bytes of fd, which sendfile sends as it does a file; not
// open when it could not be made, with unsupported set when no such memory
// can be had or fd cannot be copied so.
platform::UniqueFd sealedCopy(std::string_view head, int fd, std::uint64_t length, bool& unsupported) {
  unsupported = false;
  platform::UniqueFd copy(::memfd_create("kept", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (copy.get() < 0) {
    unsupported = true;
    return copy;
  }
  for (size_t at = 0; at < head.size();) {
    ssize_t n = ::write(copy.get(), head.data() + at, head.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return platform::UniqueFd();
    at += static_cast<size_t>(n);
  }
  off_t from = 0;
  while (static_cast<std::uint64_t>(from) < length) {
    ssize_t n = ::sendfile(copy.get(), fd, &from, static_cast<size_t>(length - static_cast<std::uint64_t>(from)));
    if (n < 0 && errno == EINTR) continue;
    unsupported = n < 0 && (errno == EINVAL || errno == ENOSYS) && from == 0;
    if (n <= 0) return platform::UniqueFd();
  }
  ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return copy;
}

// The whole file copied into memory of this thread's own; the file itself
// when it cannot be copied so; nullptr when it could not be read whole, or
// changed while it was.
std::shared_ptr<const platform::UniqueFd> privateCopy(const std::shared_ptr<const platform::UniqueFd>& fd,
                                                      const struct stat& st) {
  bool unsupported = false;
  platform::UniqueFd copy = sealedCopy("", fd->get(), static_cast<std::uint64_t>(st.st_size), unsupported);
  if (unsupported) return fd;
  struct stat after;
  if (!copy || ::fstat(fd->get(), &after) != 0 || !unchanged(st, after)) return nullptr;
  return std::make_shared<const platform::UniqueFd>(std::move(copy));
}

}  // namespace

std::shared_ptr<const WholeAnswer> WholeAnswerFor(WholeAnswers& answers, std::string_view head, int fd,
                                                  std::uint64_t length) {
  if (answers.made && answers.made->head == head) return answers.made;
  if (answers.last != head) {
    answers.last.assign(head);
    return nullptr;
  }
  answers.last.clear();
  bool unsupported = false;
  platform::UniqueFd whole = sealedCopy(head, fd, length, unsupported);
  if (!whole) return nullptr;
  auto made = std::make_shared<WholeAnswer>();
  made->head.assign(head);
  made->fd = std::make_shared<const platform::UniqueFd>(std::move(whole));
  answers.made = made;
  return made;
}

const ServedFile* RecallFile(const std::string& path) {
  std::vector<Kept>& files = kept();
  for (size_t i = files.size(); i-- > 0;) {
    if (files[i].path != path) continue;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !unchanged(files[i].file.st, st)) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      return nullptr;
    }
    return &files[i].file;
  }
  return nullptr;
}

void KeepFile(const std::string& path, ServedFile file, std::chrono::system_clock::time_point now) {
  std::chrono::system_clock::time_point changed{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(file.st.st_ctim.tv_sec) + std::chrono::nanoseconds(file.st.st_ctim.tv_nsec))};
  if (changed + kSettled > now) return;
  if (!file.bytes && static_cast<std::uint64_t>(file.st.st_size) <= kKeptBytes) {
    file.bytes = readWhole(file.fd->get(), file.st);
    // Written while it was read: what it holds now is not yet known.
    if (!file.bytes) return;
  } else if (!file.bytes && static_cast<std::uint64_t>(file.st.st_size) <= kCopiedBytes) {
    auto copy = privateCopy(file.fd, file.st);
    if (!copy) return;
    if (copy != file.fd) file.whole = std::make_shared<WholeAnswers>();
    file.fd = std::move(copy);
  }
  std::vector<Kept>& files = kept();
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].path == path) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (files.size() >= kKeptFiles) files.erase(files.begin());
  files.push_back(Kept{path, std::move(file)});
}

}  // namespace devserver
