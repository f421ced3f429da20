#include "platform/file_view.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// The mappings being read, for the SIGBUS handler: a fixed table, as the
// handler may take no lock and make no allocation. A mapping that finds no
// free place is read instead.
struct Guard {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> from{0}, to{0};
  std::atomic<bool> cut{false};
};
constexpr int kGuards = 64;
Guard guards[kGuards];

struct sigaction before;

// A page past a guarded file's end: the rest of its mapping becomes zeros
// and the view is marked cut. Any other SIGBUS goes where it went before.
void onBus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Guard& g : guards) {
    const std::uintptr_t from = g.from.load(std::memory_order_acquire);
    if (from == 0 || at < from || at >= g.to.load(std::memory_order_acquire)) continue;
    const int saved = errno;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = at & ~(page - 1), end = g.to.load(std::memory_order_acquire);
    void* p = ::mmap(reinterpret_cast<void*>(start), end - start, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                     -1, 0);
    errno = saved;
    if (p == MAP_FAILED) break;
    g.cut.store(true, std::memory_order_release);
    return;
  }
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  // The default: the process ends by the signal, as it would have.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &dfl, nullptr);
  ::raise(SIGBUS);
}

bool installHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = onBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    installed = ::sigaction(SIGBUS, &sa, &before) == 0;
  });
  return installed;
}

int takeGuard(const char* p, std::size_t length) {
  for (int i = 0; i < kGuards; ++i) {
    bool free = false;
    if (!guards[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) continue;
    guards[i].cut.store(false, std::memory_order_relaxed);
    guards[i].to.store(reinterpret_cast<std::uintptr_t>(p) + length, std::memory_order_release);
    guards[i].from.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
    return i;
  }
  return -1;
}

void dropGuard(int i) {
  guards[i].from.store(0, std::memory_order_release);
  guards[i].to.store(0, std::memory_order_release);
  guards[i].taken.store(false, std::memory_order_release);
}

}  // namespace

Result<FileView> FileView::Open(const std::string& path, std::size_t limit) {
  std::size_t size = 0;
  auto fd = OpenRegularFile(path, limit, &size);
  if (!fd) return fd.error();
  FileView view;
  struct stat st;
  if (size >= kMapFrom && installHandler() && ::fstat(fd->get(), &st) == 0) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (p != MAP_FAILED) {
      const int guard = takeGuard(static_cast<const char*>(p), size);
      if (guard >= 0) {
        view.map_ = static_cast<const char*>(p);
        view.length_ = size;
        view.guard_ = guard;
        view.fd_ = std::move(*fd);
        view.modified_ = st.st_mtim;
        view.changed_ = st.st_ctim;
        return view;
      }
      ::munmap(p, size);
    }
  }
  auto copy = ReadOpenedFile(path, fd->get(), size, limit);
  if (!copy) return copy.error();
  view.copy_ = std::move(*copy);
  return view;
}

FileView::FileView(FileView&& other) noexcept
    : copy_(std::move(other.copy_)),
      map_(std::exchange(other.map_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      guard_(std::exchange(other.guard_, -1)),
      fd_(std::move(other.fd_)),
      modified_(other.modified_),
      changed_(other.changed_) {}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    release();
    copy_ = std::move(other.copy_);
    map_ = std::exchange(other.map_, nullptr);
    length_ = std::exchange(other.length_, 0);
    guard_ = std::exchange(other.guard_, -1);
    fd_ = std::move(other.fd_);
    modified_ = other.modified_;
    changed_ = other.changed_;
  }
  return *this;
}

FileView::~FileView() { release(); }

void FileView::release() {
  if (!map_) return;
  // Unguarded first: once unmapped, the addresses may go to another mapping.
  dropGuard(guard_);
  ::munmap(const_cast<char*>(map_), length_);
  map_ = nullptr;
  guard_ = -1;
  fd_.reset();
}

bool FileView::Torn() const {
  if (!map_) return false;
  if (guards[guard_].cut.load(std::memory_order_acquire)) return true;
  // A write moves the file's change time, to the file system's clock tick.
  struct stat st;
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return ::fstat(fd_.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) != length_ ||
         !same(st.st_mtim, modified_) || !same(st.st_ctim, changed_);
}

}  // namespace platform
