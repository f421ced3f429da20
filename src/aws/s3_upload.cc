#include "aws/s3_upload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "aws/encoding.h"
#include "aws/errors.h"

namespace aws {

namespace {

platform::Error readError(const std::string& path, int err) {
  return ServiceError({"ReadRequestBody", "read upload data " + path + ": " + std::strerror(err)});
}

// The storage one worker reads its file parts into, made once and used
// for every part it sends: a fresh buffer per part costs more in first
// touches of its pages than the read itself. Its pages are huge ones where
// the kernel gives them on request, so a part's first touch is a few
// faults, not thousands. A part body shares it only while its request
// runs, so the next part may overwrite it.
class partBuffer {
 public:
  // Room for `length` bytes, or null when none can be had.
  char* Room(std::size_t length) {
    if (length > size_ || !data_) {
      constexpr std::size_t huge = std::size_t{2} << 20;
      const bool large = length >= huge;
      std::size_t size = large ? (length + huge - 1) / huge * huge : std::max<std::size_t>(length, 1);
      void* p = large ? std::aligned_alloc(huge, size) : std::malloc(size);
      if (!p) return nullptr;
      if (large) ::madvise(p, size, MADV_HUGEPAGE);
      data_ = std::shared_ptr<char>(static_cast<char*>(p), [](char* d) { std::free(d); });
      size_ = size;
    }
    return data_.get();
  }
  std::shared_ptr<const void> Owner() const { return data_; }

 private:
  std::shared_ptr<char> data_;
  std::size_t size_ = 0;
};

// The body of an upload: a file read at offsets, or memory.
class bodySource {
 public:
  ~bodySource() {
    if (fd_ >= 0) ::close(fd_);
  }

  platform::Status Open(const UploadInput& input) {
    if (input.FilePath.empty()) {
      memory_ = &input.Body;
      size_ = input.Body.size();
      return platform::Status::Ok();
    }
    path_ = input.FilePath;
    // O_NONBLOCK: a FIFO is refused below instead of waited on.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return readError(path_, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return readError(path_, errno);
    if (!S_ISREG(st.st_mode)) return readError(path_, EINVAL);
    size_ = static_cast<std::size_t>(st.st_size);
    return platform::Status::Ok();
  }

  std::size_t size() const { return size_; }

  // Safe from several threads at once. A memory body is shared, not
  // copied; a file part is read into `into`, which the body then shares.
  platform::Result<Body> Read(std::size_t offset, std::size_t length, partBuffer& into) const {
    if (memory_) return memory_->Slice(offset, length);
    char* out = into.Room(length);
    if (!out) return readError(path_, ENOMEM);
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return readError(path_, errno);
      }
      if (n == 0) return readError(path_, EIO);  // the file shrank under us
      got += static_cast<std::size_t>(n);
    }
    return Body(into.Owner(), std::string_view(out, length));
  }

 private:
  const Body* memory_ = nullptr;
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace

platform::Result<UploadOutput> Uploader::Upload(const UploadInput& input) {
  if (PartSize < MinUploadPartSize)
    return ServiceError({"ConfigError", "part size must be at least " + std::to_string(MinUploadPartSize) + " bytes"});
  bodySource body;
  if (auto s = body.Open(input); !s) return s.error();

  const std::size_t size = body.size();
  if (size < PartSize) {
    partBuffer buffer;
    auto data = body.Read(0, size, buffer);
    if (!data) return data.error();
    PutObjectInput put{input.Bucket, input.Key, std::move(*data), input.ContentType, input.ServerSideEncryption,
                       input.SSEKMSKeyId};
    auto out = client_.PutObject(put);
    if (!out) return out.error();
    return UploadOutput{out->ETag, out->VersionId, "", 0};
  }

  std::size_t partSize = PartSize;
  if ((size + partSize - 1) / partSize > static_cast<std::size_t>(MaxUploadParts))
    partSize = (size + MaxUploadParts - 1) / MaxUploadParts;
  const int parts = static_cast<int>((size + partSize - 1) / partSize);

  // Each part goes with its CRC-32, which S3 checks, as the SDKs send it.
  auto created = client_.CreateMultipartUpload(
      {input.Bucket, input.Key, input.ContentType, input.ServerSideEncryption, input.SSEKMSKeyId, "CRC32"});
  if (!created) return created.error();
  const std::string uploadId = created->UploadId;

  std::vector<CompletedPart> done(parts);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::optional<platform::Error> firstError;
  auto fail = [&](platform::Error e) {
    std::lock_guard<std::mutex> lock(mu);
    if (!firstError) firstError = std::move(e);
    failed = true;
  };
  auto work = [&] {
    partBuffer buffer;
    for (int i = next++; i < parts && !failed; i = next++) {
      std::size_t offset = static_cast<std::size_t>(i) * partSize;
      auto data = body.Read(offset, std::min(partSize, size - offset), buffer);
      if (!data) return fail(data.error());
      std::string crc = Crc32Base64(data->view());
      auto part = client_.UploadPart({input.Bucket, input.Key, uploadId, i + 1, std::move(*data), crc});
      if (!part) return fail(part.error());
      done[i] = {i + 1, part->ETag, std::move(crc)};
    }
  };
  const int workers = std::min(std::max(Concurrency, 1), parts);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (int w = 0; w < workers; ++w) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  if (!firstError) {
    auto completed = client_.CompleteMultipartUpload({input.Bucket, input.Key, uploadId, std::move(done)});
    if (completed) return UploadOutput{completed->ETag, completed->VersionId, uploadId, parts};
    firstError = completed.error();
  }
  // The parts already stored would otherwise be kept (and billed) by S3.
  // The first error is the one returned, whatever the abort's outcome.
  (void)client_.AbortMultipartUpload({input.Bucket, input.Key, uploadId});
  return *firstError;
}

}  // namespace aws
