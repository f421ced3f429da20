// The development server's static file handler: files with their content
// type and modification time, ranges, conditional requests and directory
// listings.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "devserver/server.h"
#include "platform/http_date.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"

namespace devserver {

namespace {

// Worked out from the calendar, not with gmtime_r, whose lock every
// thread's requests would meet. A thread keeps the last one it made: a
// file asked for again has the same date. The text holds until the
// thread's next call.
const std::string& httpDate(std::time_t t) {
  // The epoch, 0, is a valid time, so lastTime alone could not tell an empty cache from a stored
  // date; made does.
  thread_local bool made = false;
  thread_local std::time_t lastTime = 0;
  thread_local std::string lastText;
  if (made && t == lastTime) return lastText;
  namespace chr = std::chrono;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  chr::sys_seconds at{chr::seconds{t}};
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970: -1
  // becomes 31 Dec 1969 with 23:59:59 left over.
  chr::sys_days day = chr::floor<chr::days>(at);
  chr::year_month_day date{day};
  chr::hh_mm_ss<chr::seconds> time{at - day};
  char buf[64];
  // c_encoding counts from Sunday as 0, which fits kDays as it is, while months count from 1 and
  // need the subtraction.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %d %02d:%02d:%02d GMT", kDays[chr::weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  made = true;
  lastTime = t;
  lastText = buf;
  return lastText;
}

std::string contentTypeByExtension(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".zip", "application/zip"},
  };
  size_t dot = name.rfind('.');
  // A dot with a slash after it belongs to a directory: "v1.2/readme" has no extension. The empty
  // result makes contentType look at the bytes instead.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "" : it->second;
}

// A content type from the first bytes.
std::string sniff(std::string_view data) {
  data = data.substr(0, 512);
  size_t i = 0;
  while (i < data.size() && std::strchr("\t\n\x0c\r ", data[i])) ++i;
  // Sixteen bytes are enough for the longest tag below, "<!doctype html" with 14. Only the markup
  // tests skip leading blanks and ignore case; the binary signatures are compared with data from
  // its very first byte.
  std::string head(data.substr(i, 16));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<p", "<h1", "<div", "<table"})
    if (head.rfind(tag, 0) == 0) return "text/html; charset=utf-8";
  if (head.rfind("<?xml", 0) == 0) return "text/xml; charset=utf-8";
  if (data.substr(0, 5) == "%PDF-") return "application/pdf";
  if (data.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
  if (data.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a") return "image/gif";
  if (data.substr(0, 4) == "PK\x03\x04") return "application/zip";
  // Control bytes that text does not use mark the data as binary. Tab, line feed, form feed,
  // carriage return and escape pass, and so does every byte from 0x80 up, so UTF-8 stays text. An
  // empty file ends as plain text too.
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

Response text(const Request& req, http::status status, const std::string& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = body;
  return res;
}

// Answers 301 with a location relative to the requested URL, so the caller needs to know only the
// last path segment. The query is carried over: "/docs?x=1" sent to "docs/" becomes "docs/?x=1".
Response localRedirect(const Request& req, const std::string& location) {
  std::string target(req.target());
  std::string loc = EscapePath(location);
  if (size_t q = target.find('?'); q != std::string::npos) loc += "?" + EscapeQuery(target.substr(q + 1));
  // Measured after escaping and with the query attached, since that is the length the header would
  // have.
  if (loc.size() > kMaxLocation)
    return ErrorResponse(req, 400, "Invalid request: redirect of " + std::to_string(loc.size()) + " bytes");
  Response res{http::status::moved_permanently, req.version()};
  res.set(http::field::location, loc);
  return res;
}

Response dirList(const Request& req, int dir) {
  // closedir closes the stream's descriptor, so the stream gets a duplicate and the caller's dir
  // stays open. The two share one read position, which is at the start because StaticReply has
  // just opened dir.
  platform::UniqueFd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  // fdopendir takes the descriptor over only when it succeeds. Until the release below, copy still
  // closes it on the failure path.
  DIR* d = copy.get() >= 0 ? ::fdopendir(copy.get()) : nullptr;
  if (!d) return text(req, http::status::internal_server_error, "Error reading directory\n");
  copy.release();  // the stream owns it now
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // Links are followed here, so a link to a directory gets the slash as well. An entry that
    // cannot be examined, such as a dangling link, is still listed, without one.
    if (::fstatat(::dirfd(d), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) n += "/";
    names.push_back(n);
  }
  closedir(d);
  // The slash is already part of the name and counts in the order: "a.txt" comes before "a/",
  // because '.' sorts below '/'.
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // The link is escaped for the URL first and for HTML after that; the visible name needs only the
  // second.
  for (const std::string& n : names) body += "<a href=\"" + HtmlEscape(EscapePath(n)) + "\">" + HtmlEscape(n) + "</a>\n";
  body += "</pre>\n";
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.body() = std::move(body);
  return res;
}

// Whether a conditional header stops the answer: 304 or 412.
std::optional<Response> conditional(const Request& req, std::time_t modified) {
  std::string ius(FieldValue(req, http::field::if_unmodified_since));
  // The mere presence of If-Match turns the date test off, as If-None-Match does for
  // If-Modified-Since below. A date that does not parse is ignored.
  if (!ius.empty() && FieldValue(req, http::field::if_match).empty()) {
    if (auto t = platform::ParseHttpDate(ius); t && modified > *t) return Response{http::status::precondition_failed, req.version()};
  }
  std::string ims(FieldValue(req, http::field::if_modified_since));
  if (!ims.empty() && FieldValue(req, http::field::if_none_match).empty()) {
    // Equal times count as unchanged here, and above they let the request through, so a client may
    // send back the Last-Modified value it was given.
    if (auto t = platform::ParseHttpDate(ims); t && modified <= *t) {
      Response res{http::status::not_modified, req.version()};
      res.set(http::field::last_modified, httpDate(modified));
      return res;
    }
  }
  return std::nullopt;
}

// parseRange hands one out only with a length of at least 1 and an end within the file, which is
// what lets serveFile compute the last byte as start + length - 1.
struct Range {
  uint64_t start = 0, length = 0;
};

// One range of "bytes=..."; nullopt to send the whole file, error for 416.
std::variant<std::monostate, Range, bool> parseRange(const std::string& header, uint64_t size) {
  // The bool alternative means 416 by being held at all; its value is never read.
  if (header.rfind("bytes=", 0) != 0) return true;
  std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return std::monostate{};  // several ranges: the whole file
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return true;
  auto trim = [](std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  auto number = [](const std::string& s) -> std::optional<uint64_t> {
    // Eighteen digits fit in 64 bits, so stoull cannot throw. Signs and inner blanks are refused
    // by the digit test.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return std::nullopt;
    return std::stoull(s);
  };
  Range r;
  if (a.empty()) {
    auto n = number(b);
    // No byte of an empty file can be the last ones.
    if (!n || *n == 0 || size == 0) return true;
    // A suffix longer than the file means all of it: "-500" starts at 500 in a file of 1000 bytes,
    // but at 0 with length 200 in one of 200.
    if (*n > size) *n = size;
    r.start = size - *n;
    r.length = *n;
  } else {
    auto s = number(a);
    // This also refuses every start in an empty file, so size - 1 below cannot wrap around.
    if (!s || *s >= size) return true;
    r.start = *s;
    if (b.empty()) {
      r.length = size - r.start;
    } else {
      auto e = number(b);
      if (!e || *e < *s) return true;
      // Both ends are inclusive and the last is cut to the file: "100-999" of 500 bytes gives end
      // 499 and length 400.
      uint64_t end = std::min<uint64_t>(*e, size - 1);
      r.length = end - r.start + 1;
    }
  }
  return r;
}

Response forbidden(const Request& req) { return text(req, http::status::forbidden, "403 Forbidden\n"); }

// Whether the file can be served at all: a regular file within the read
// limit; the refusal when not.
std::optional<Response> refuseFile(const Request& req, const std::string& file, const struct stat& st) {
  // Only a regular file is served: a FIFO or device would block or never end.
  if (!S_ISREG(st.st_mode)) return forbidden(req);
  if (static_cast<uint64_t>(st.st_size) > platform::kReadFileLimit) {
    std::string why = "file is larger than " + std::to_string(platform::kReadFileLimit >> 20) + " MiB";
    Logf("Failed to read file '" + file + "': " + why);
    return text(req, http::status::forbidden, "403 Forbidden: " + why + "\n");
  }
  return std::nullopt;
}

// The content type from the name, else from the first bytes; empty when
// they cannot be read.
std::string contentType(const std::string& file, int fd, uint64_t size) {
  std::string type = contentTypeByExtension(file);
  if (!type.empty()) return type;
  // The read is capped at the file's size, and an empty file gives an empty string, not a failure.
  // Only a failed read leaves the type empty, which StaticReply turns into a 403.
  auto first = ReadSpan(fd, 0, std::min<uint64_t>(size, 512));
  return first ? sniff(*first) : "";
}

// The fields every answer of the file begins with.
FieldsText fileFields(const ServedFile& f) {
  FieldsText text;
  AppendField(text, http::field::accept_ranges, "bytes");
  AppendField(text, http::field::last_modified, httpDate(f.st.st_mtime));
  AppendField(text, http::field::content_type, f.type);
  return text;
}

// Builds the answer for a kept file and for one just opened alike, without reading the content:
// the reply names a span for its consumer to send. Kept files come straight here, so the
// conditional headers have to be tested here too.
Reply serveFile(const Request& req, const ServedFile& f) {
  const struct stat& st = f.st;
  std::time_t modified = st.st_mtime;
  if (auto stop = conditional(req, modified)) return {std::move(*stop)};
  uint64_t size = static_cast<uint64_t>(st.st_size);

  // With room for the fields a range and the route add.
  FieldsText fields;
  fields.reserve(std::max<size_t>(f.fields.size() + 256, 480));
  if (f.fields.empty())
    fields += fileFields(f);
  else
    fields += f.fields;
  // Content held in memory wins over the descriptor, which is then left null. The span starts as
  // the whole file and is narrowed only by a valid range.
  Reply reply{Response{http::status::ok, req.version()}, FileSpan{f.bytes ? nullptr : f.fd, f.bytes, 0, size},
              std::move(fields)};
  FileSpan& span = *reply.file;
  span.whole = f.whole;
  std::string range(FieldValue(req, http::field::range));
  if (!range.empty()) {
    std::string ifRange(FieldValue(req, http::field::if_range));
    if (!ifRange.empty()) {
      auto t = platform::ParseHttpDate(ifRange);
      // If the file is newer than the client's copy, or the value is not a date, the range is
      // dropped and the full file goes out with 200. Doing this before parsing keeps an outdated
      // range from ending in a 416.
      if (!t || modified > *t) range.clear();
    }
  }
  if (!range.empty()) {
    auto r = parseRange(range, size);
    if (std::holds_alternative<bool>(r)) {
      Response bad = text(req, http::status::range_not_satisfiable, "invalid range: failed to overlap\n");
      bad.set(http::field::content_range, "bytes */" + std::to_string(size));
      return {std::move(bad)};
    }
    if (auto* one = std::get_if<Range>(&r)) {
      reply.res.result(http::status::partial_content);
      // Start 100 and length 400 in a file of 500 bytes give "bytes 100-499/500".
      reply.Add(http::field::content_range, "bytes " + std::to_string(one->start) + "-" +
                                                std::to_string(one->start + one->length - 1) + "/" +
                                                std::to_string(size));
      span.offset = one->start;
      span.length = one->length;
      span.whole = nullptr;
    }
  }
  return reply;
}

}  // namespace

// Reads at explicit offsets and leaves the descriptor's own position alone, so requests sharing a
// kept descriptor do not disturb each other. The result is shorter than length when the file ends
// early.
std::optional<std::string> ReadSpan(int fd, uint64_t offset, uint64_t length) {
  std::string data(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

Reply StaticReply(const Request& req, const std::string& path, const std::string& root) {
  std::string urlPath = "/" + path;
  std::string clean = platform::CleanPath(urlPath);
  // The directory's own URL is the one address for its index: "/docs/index.html" goes to "./",
  // which resolves to "/docs/". Whether the file exists is not looked at.
  if (urlPath.size() >= 11 && urlPath.compare(urlPath.size() - 11, 11, "/index.html") == 0)
    return {localRedirect(req, "./")};
  // A NUL would end the C string handed to the kernel early and so name a different file.
  if (clean.find('\0') != std::string::npos) return {text(req, http::status::not_found, "404 page not found\n")};
  std::string file = (root.empty() ? "." : root) + (clean == "/" ? "" : clean);
  auto refused = [&](int err) -> Reply {
    if (LeavesWorkspace(err) || err == EACCES || err == EPERM) return {forbidden(req)};
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG)
      return {text(req, http::status::not_found, "404 page not found\n")};
    // Short of descriptors or memory, or an I/O error: the file may well be there.
    return {text(req, http::status::internal_server_error, "500 Internal Server Error\n")};
  };
  // A file served before, whose path names it still, needs no opening.
  if (urlPath.back() != '/')
    if (const ServedFile* kept = RecallFile(file)) return serveFile(req, *kept);
  const BeneathFd& ws = HeldWorkspace(root);
  if (ws.err) return refused(ws.err);
  std::string rel = RelativePath(clean);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. The type is checked afterwards on the open descriptor, so
  // the file examined is the file served.
  BeneathFd f = OpenBeneath(ws.fd.get(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (f.err) return refused(f.err);
  struct stat st;
  if (::fstat(f.fd.get(), &st) != 0) return refused(errno);
  // The file as served, kept for the next request of the same path.
  auto answerFile = [&](const std::string& name, platform::UniqueFd fd, const struct stat& fst, bool keep) -> Reply {
    // Tested before the type is worked out, so a 304 costs no read.
    if (auto stop = conditional(req, fst.st_mtime)) return {std::move(*stop)};
    if (auto refusal = refuseFile(req, name, fst)) return {std::move(*refusal)};
    ServedFile served{std::make_shared<const platform::UniqueFd>(std::move(fd)), fst, "", nullptr};
    served.type = contentType(name, served.fd->get(), static_cast<uint64_t>(fst.st_size));
    if (served.type.empty()) return {forbidden(req)};
    served.fields = fileFields(served);
    Reply reply = serveFile(req, served);
    // Comes after the reply is built, since served is moved from here. Reply and cache share the
    // descriptor, which closes with its last holder.
    if (keep) KeepFile(name, std::move(served), std::chrono::system_clock::now());
    return reply;
  };
  if (S_ISDIR(st.st_mode)) {
    if (urlPath.back() != '/') {
      // The base is empty when the path cleans to the root, as "/." does; "./" then stands in for
      // it.
      std::string base = clean.substr(clean.rfind('/') + 1);
      return {localRedirect(req, (base.empty() ? "." : base) + "/")};
    }
    BeneathFd index = OpenBeneath(ws.fd.get(), rel.empty() ? "index.html" : rel + "/index.html",
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat ist;
    // The index is not kept: its directory's path names the directory.
    if (!index.err && ::fstat(index.fd.get(), &ist) == 0 && S_ISREG(ist.st_mode))
      return answerFile(file + "/index.html", std::move(index.fd), ist, false);
    if (auto stop = conditional(req, st.st_mtime)) return {std::move(*stop)};
    Response res = dirList(req, f.fd.get());
    res.set(http::field::last_modified, httpDate(st.st_mtime));
    return {std::move(res)};
  } else if (urlPath.back() == '/') {
    // A file asked for with a trailing slash is sent one level up: "/a.txt/" goes to "../a.txt",
    // which resolves to "/a.txt".
    return {localRedirect(req, "../" + clean.substr(clean.rfind('/') + 1))};
  }
  return answerFile(file, std::move(f.fd), st, S_ISREG(st.st_mode));
}

// Turns the reply into one complete response, with the prepared header text parsed back into
// fields and the span's bytes copied into the body.
Response ServeStatic(const Request& req, const std::string& path, const std::string& root) {
  Reply reply = StaticReply(req, path, root);
  if (!reply.file) return std::move(reply.res);
  // The fields in text, as the parser would read them.
  std::string_view text(reply.fields.data(), reply.fields.size());
  for (size_t end; (end = text.find("\r\n")) != std::string_view::npos; text.remove_prefix(end + 2)) {
    std::string_view line = text.substr(0, end);
    size_t colon = line.find(": ");
    reply.res.insert(boost::beast::string_view(line.data(), colon),
                     boost::beast::string_view(line.data() + colon + 2, end - colon - 2));
  }
  const FileSpan& span = *reply.file;
  if (span.bytes) {
    reply.res.body() = span.bytes->substr(static_cast<size_t>(span.offset), static_cast<size_t>(span.length));
    return std::move(reply.res);
  }
  auto data = ReadSpan(span.fd->get(), span.offset, span.length);
  if (!data) return forbidden(req);
  reply.res.body() = std::move(*data);
  return std::move(reply.res);
}

}  // namespace devserver
