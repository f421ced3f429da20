/*
 * Packs a directory tree or a single file into a zip archive held in memory, then writes it to
 * disk in one go. CreateZip first gathers Entry records, then handles each in turn: the file is
 * read by readAll, compressed by deflateAll, and described by a local header in one buffer and a
 * matching central record in another. The central buffer is appended after the last entry,
 * followed by the end record that locates it. Offsets and sizes are 32-bit and the entry count
 * 16-bit, which is why limits are checked along the way.
 */
#include "utils/zip.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/read_file.h"

namespace utils {

namespace {

namespace fs = std::filesystem;

// Zip fields are little-endian, so the low byte goes first whatever the host's byte order: 0x0800
// is written as 00 08.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

struct Entry {
  std::string name;  // with "/" separators; directories end in "/"
  fs::path path;
  bool dir = false;
};

// Packs local time into the two 16-bit DOS fields. Seconds are kept in steps of two: 13:45:30
// gives (13 << 11) | (45 << 5) | 15 = 28079.
void dosTime(time_t t, uint16_t& time, uint16_t& date) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The year is stored as an offset from 1980 and can't be negative, so earlier times are raised
  // to the first date the field can hold.
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

platform::Result<std::string> deflateAll(const std::string& in) {
  z_stream z{};
  // Negative window bits make zlib emit a bare deflate stream, without its own header and
  // checksum, which is the form a zip entry holds.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return platform::Error{"zlib: deflateInit failed", ""};
  std::string out;
  // Worst-case room, so that the single Z_FINISH call can end the stream. Where it does not, rc
  // differs from Z_STREAM_END and an error is returned instead of a cut stream.
  out.resize(deflateBound(&z, in.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return platform::Error{"zlib: deflate failed", ""};
  out.resize(n);
  return out;
}

// A zip entry without the 64-bit extensions holds less than 4 GiB.
constexpr size_t kMaxEntry = 0xfffffffeu;

platform::Result<std::string> readAll(const fs::path& p) {
  auto data = platform::ReadRegularFile(p.string(), kMaxEntry);
  // Only the size failure is reworded, to name the file; other read errors pass through unchanged.
  if (!data.ok() && data.error().code == "TooLarge")
    return platform::Error{platform::Sprintf("%s: too large for a zip archive", p.string()), ""};
  return data;
}

}  // namespace

platform::Status CreateZip(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::file_status st = fs::status(source, ec);
  if (ec) return platform::Status::Fail(platform::Sprintf("stat %s: %s", source, ec.message()));
  std::vector<Entry> entries;
  if (fs::is_directory(st)) {
    fs::recursive_directory_iterator it(source, fs::directory_options::follow_directory_symlink, ec), end;
    if (ec) return platform::Status::Fail(platform::Sprintf("open %s: %s", source, ec.message()));
    for (; it != end; it.increment(ec)) {
      if (ec) return platform::Status::Fail(platform::Sprintf("walk %s: %s", source, ec.message()));
      fs::path rel = fs::relative(it->path(), source, ec);
      if (ec) return platform::Status::Fail(platform::Sprintf("walk %s: %s", source, ec.message()));
      if (fs::absolute(it->path()) == fs::absolute(target)) continue;  // an archive inside its own source
      bool dir = it->is_directory(ec);
      entries.push_back({rel.generic_string() + (dir ? "/" : ""), it->path(), dir});
    }
    // Sorting makes the order independent of how the file system lists entries. The trailing "/"
    // puts a directory ahead of its contents, as "a/" is a prefix of "a/b".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  } else {
    entries.push_back({fs::path(source).filename().string(), source, false});
  }

  std::string out, central;
  uint32_t count = 0;
  for (const Entry& e : entries) {
    struct stat sb;
    if (::stat(e.path.c_str(), &sb) != 0)
      return platform::Status::Fail(platform::Sprintf("stat %s: %s", e.path.string(), std::strerror(errno)));
    std::string data, packed;
    // A directory keeps these defaults: stored, with zero checksum and no data.
    uint16_t method = 0;
    uint32_t crc = 0;
    if (!e.dir) {
      auto r = readAll(e.path);
      if (!r.ok()) return r.error();
      data = std::move(r.value());
      auto d = deflateAll(data);
      if (!d.ok()) return d.error();
      packed = std::move(d.value());
      method = 8;
      // The checksum covers the uncompressed bytes, since readers check it after inflating.
      crc = static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }
    if (data.size() > kMaxEntry || out.size() > kMaxEntry)
      return platform::Status::Fail(platform::Sprintf("%s: too large for a zip archive", e.path.string()));
    uint16_t time, date;
    dosTime(sb.st_mtime, time, date);
    // Must be taken before the header is appended, as the central record points at the header's
    // first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // Local file header.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // names are UTF-8
    put16(out, method);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += packed;
    // Central directory record.
    put32(central, 0x02014b50);
    // The high byte 3 tells readers that the upper half of the external attributes below is a Unix
    // mode.
    put16(central, (3 << 8) | 20);  // made on Unix
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, method);
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed.size()));
    put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // Directories get a fixed 0755. Files keep only their permission bits, so 0644 becomes 0100644
    // and set-user-ID bits are dropped.
    uint32_t mode = (e.dir ? (S_IFDIR | 0755) : (S_IFREG | (sb.st_mode & 0777)));
    put32(central, (mode << 16) | (e.dir ? 0x10 : 0));
    put32(central, offset);
    central += e.name;
    ++count;
  }
  if (count > 0xffff) return platform::Status::Fail(platform::Sprintf("%s: too many files for a zip archive", source));
  // Taken before central is appended, so that it marks where the directory starts.
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  // The target is first touched here, so a failure while gathering or packing leaves an existing
  // archive as it was.
  return platform::WriteFileAtomic(target, out, 0644);
}

}  // namespace utils
