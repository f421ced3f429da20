// A regular file's bytes for a caller that reads them once and keeps
// nothing of them: a large file is mapped from the page cache instead of
// copied into fresh memory, which saves the copy and the making of a page
// for every 4 KiB of it.
//
// A mapped file cut short while it is read would end the process: the
// system signals SIGBUS for a page past the file's new end. Here such a page
// reads as zeros instead and the view is marked torn, as it is when the file
// is written to while mapped (its bytes would change under the reader, after
// it checked them). UseRegularFile then reads the file again as it is and
// hands that to its caller, so that a result made from a torn view is never
// given out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/read_file.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

// Smaller files are read: a copy from the page cache costs less than a
// mapping's set-up and removal, and the buffer is most often heap memory
// already resident.
inline constexpr std::size_t kMapFrom = std::size_t{64} << 10;

class FileView {
 public:
  // The file opened, checked and read or mapped as ReadRegularFile reads it,
  // with its errors; mapped at the size it has now.
  static Result<FileView> Open(const std::string& path, std::size_t limit = kReadFileLimit);

  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  std::string_view bytes() const { return map_ ? std::string_view(map_, length_) : std::string_view(copy_); }
  // Whether the bytes may not be one state of the file: it was cut short
  // while mapped (its bytes from the first page past its new end were read
  // as zeros), or written to since it was opened.
  bool Torn() const;
  bool Mapped() const { return map_ != nullptr; }

 private:
  FileView() = default;
  void release();

  std::string copy_;
  const char* map_ = nullptr;
  std::size_t length_ = 0;
  int guard_ = -1;  // the mapping's place among the guarded ones
  // A mapped file's, and its times when it was mapped.
  UniqueFd fd_;
  timespec modified_{}, changed_{};
};

// What `use` gives for the file's bytes. `use` keeps nothing of the view it
// is given: should the view be torn, it runs again, on the file as it is
// then, read.
template <typename F>
auto UseRegularFile(const std::string& path, F&& use, std::size_t limit = kReadFileLimit)
    -> Result<std::invoke_result_t<F&, std::string_view>> {
  auto view = FileView::Open(path, limit);
  if (!view) return view.error();
  auto out = use(view->bytes());
  if (!view->Torn()) return out;
  auto again = ReadRegularFile(path, limit);
  if (!again) return again.error();
  return use(std::string_view(*again));
}

}  // namespace platform
