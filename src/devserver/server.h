// The development server: the workspace's files over HTTP for the web
// dashboard, with a websocket of change notifications.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/recycling.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace devserver {

struct DevServerArgs {
  std::string workspace;  // absolute
  bool disableAuth = false;
  std::string secret;
  std::string bindHost;
  // Set by edit: receives the chosen port; the server waits until it returns.
  std::function<void(int)> channel;
  bool quiet = false;
  bool fromPlugin = false;
};
extern DevServerArgs devServerArgs;

// The web dashboard's origin for the service deployment in _CORBELIX_ENV.
std::string envOrigin();

namespace http = boost::beast::http;
using Fields = http::basic_fields<Recycling<char>>;
using Request = http::request<http::string_body, Fields>;
using Response = http::response<http::string_body, Fields>;

// The value of the first field of a name, as fields[name] gives it, found
// by the name's code along the fields: for the few a request has, cheaper
// than the ordered search, which compares whole names without regard to case.
inline boost::beast::string_view FieldValue(const Fields& fields, http::field name) {
  for (const auto& f : fields)
    if (f.name() == name) return f.value();
  return {};
}

// One line on standard error, after the date and time.
void Logf(const std::string& line);

// A request's path (percent-decoded) and its query values.
struct Target {
  std::string path;
  std::multimap<std::string, std::string> query;
};
platform::Result<Target> ParseTarget(std::string_view target);

// The router's cleaning of a request path: rooted, repeated slashes, "."
// and ".." resolved, a trailing slash kept.
std::string RouterClean(const std::string& path);
// Whether RouterClean leaves the path as it is, told without making it.
bool IsRouterClean(std::string_view path);

// A kept copy's answers sent whole: a header and the copy's bytes after it
// in one file, which goes out with a single call to an answer whose header
// is the same. Made once the same header came twice in a row; only the
// thread that keeps the copy uses it.
struct WholeAnswer {
  std::string head;
  std::shared_ptr<const platform::UniqueFd> fd;
};
struct WholeAnswers {
  std::shared_ptr<const WholeAnswer> made;
  std::string last;  // the header of the answer before, not yet made whole
};
// The whole answer for head, the header of an answer of the first length
// bytes of fd, the copy: the one made, or one made now; nullptr while head
// has not come twice in a row, or when it could not be made.
std::shared_ptr<const WholeAnswer> WholeAnswerFor(WholeAnswers& answers, std::string_view head, int fd,
                                                  std::uint64_t length);

// An answer; a file's is sent from the span of the open file, without a
// copy, or of the bytes kept from it, its Content-Length set as it is sent.
struct FileSpan {
  std::shared_ptr<const platform::UniqueFd> fd;
  std::shared_ptr<const std::string> bytes;  // the whole file, sent in place of fd's
  std::uint64_t offset = 0, length = 0;
  // For a span of a kept copy's every byte.
  std::shared_ptr<WholeAnswers> whole;
};
// Fields as they are sent: "Name: value\r\n" each.
using FieldsText = std::basic_string<char, std::char_traits<char>, Recycling<char>>;
void AppendField(FieldsText& text, http::field name, std::string_view value);
struct Reply {
  Reply() = default;
  Reply(Response r) : res(std::move(r)) {}
  Reply(Response r, FileSpan f, FieldsText text) : res(std::move(r)), file(std::move(f)), fields(std::move(text)) {}
  Response res;
  std::optional<FileSpan> file;
  // A file's answer has its fields here, sent after res's own: the fields
  // of a file asked for again are the same each time, and are copied over
  // whole rather than set one by one.
  FieldsText fields;
  // Adds a field that the answer does not have yet: to res, or for a
  // file's answer to its fields.
  void Add(http::field name, std::string_view value);
};

// An answer with a fixed body and its log line.
Response ErrorResponse(const Request& req, int status, const std::string& log);

// A path as it may stand in a URL: every byte but the unreserved ones, the
// slash and a few sub-delimiters percent-encoded.
std::string EscapePath(const std::string& path);
// A raw query kept as it came, but for bytes no URL may hold raw.
std::string EscapeQuery(const std::string& query);
std::string HtmlEscape(const std::string& text);
// The longest Location a redirect sends; a longer one is refused (a header
// value holds at most 64 KiB).
constexpr size_t kMaxLocation = 16 * 1024;

// What a connection may take before it is closed.
struct Limits {
  std::chrono::milliseconds header{10000};  // the whole request header
  std::chrono::milliseconds body{30000};    // each pause while the body comes
  std::chrono::milliseconds idle{30000};    // a kept-alive connection between requests
  std::chrono::milliseconds write{60000};   // the whole answer
  std::uint32_t headerBytes = 64 * 1024;
  std::uint64_t bodyBytes = 64ull * 1024 * 1024;
};
// The limits, with the read limits from _CORBELIX_DEV_SERVER_READ_TIMEOUT
// when it holds a duration.
const Limits& ServerLimits();

// The answers to one request, in the order a connection needs them. Before
// the body is read: the refusals that need only the header (host, path,
// router redirects, unknown routes, the secret); then the whole request.
std::optional<Response> RefuseHeader(const Request& req, const Target& target);
Reply Route(const Request& req, const Target& target);
// An upgrade to the notifications route: the refusal, or nothing when the
// websocket may take the connection over.
std::optional<Response> UpgradeRefusal(const Request& req, const Target& target);
bool IsNotificationUpgrade(const Request& req, const Target& target);

// Serves one accepted connection until it ends; onEnd runs once then. Its
// handlers run on the socket's executor, which must be a strand or a
// single thread. idle tells whether it waits for a request's first byte;
// Evict closes it when it still does.
class Connection;
std::shared_ptr<Connection> ServeConnection(boost::asio::ip::tcp::socket socket, std::function<void()> onEnd);
bool ConnectionIdle(const Connection& c);
void EvictConnection(const std::shared_ptr<Connection>& c);

// Accepts and serves connections on the listening acceptors (one port on
// each address of the host) with a few threads, at most maxConnections at
// once; returns only when accepting fails for good, with the error's text.
std::string ServeListener(boost::asio::io_context& ioc, const std::vector<boost::asio::ip::tcp::acceptor*>& acceptors,
                          size_t maxConnections);
// The threads that serve connections, each with its own loop: two, or one
// on a single core. A loop with few connections sleeps and wakes again for
// nearly every request, which costs more than the request; more loops than
// the requests keep busy make each request dearer and the whole no faster.
size_t ServingThreads();
// The bound for this process: what its descriptor limit leaves room for.
size_t MaxConnections();

// The request path mapped into the workspace; fails for a backslash or a
// NUL.
platform::Result<std::string> FullPathName(const std::string& path, const std::string& workspace);
// The request path as the cleaned path below the workspace ("" for the
// workspace itself).
std::string RelativePath(const std::string& path);

// Files beneath the workspace: each is reached from a descriptor of the
// workspace directory, and a resolution that would leave it (a symbolic
// link that is absolute, climbs above it or loops) fails with EXDEV or
// ELOOP. err is the errno of a failure, 0 on success.
struct BeneathFd {
  platform::UniqueFd fd;
  int err = 0;
};
BeneathFd OpenWorkspace(const std::string& workspace);
// The workspace's descriptor, opened once by each thread and kept while the
// folder at the workspace's path is the one it holds; one that could not be
// opened is tried again on the next call.
const BeneathFd& HeldWorkspace(const std::string& workspace);
// rel below the directory root, opened with flags (and mode for a file it
// creates). Where openat2 is missing, or with componentsOnly, it goes one
// component at a time and follows no symbolic link at all.
BeneathFd OpenBeneath(int root, const std::string& rel, int flags, mode_t mode = 0, bool componentsOnly = false);
// The directory that holds rel's last element, and that element's name.
struct BeneathParent {
  platform::UniqueFd dir;
  std::string name;
  int err = 0;  // EINVAL for the workspace itself
};
BeneathParent OpenParentBeneath(int root, const std::string& rel);
// Creates rel and its missing parents beneath root; 0 or the errno.
int MkdirAllBeneath(int root, const std::string& rel, mode_t mode);
bool LeavesWorkspace(int err);

// A regular file as the static handler serves it: open, with its status,
// its content type once known and, for a small file, its bytes.
struct ServedFile {
  std::shared_ptr<const platform::UniqueFd> fd;
  struct stat st {};
  std::string type;
  std::shared_ptr<const std::string> bytes;
  // The fields its answers begin with, as sent; made from the status and
  // type when empty.
  FieldsText fields;
  // For a kept copy: its answers sent whole.
  std::shared_ptr<WholeAnswers> whole;
};
// The files each thread served last, kept open so that a request for one
// again costs a single status call of its path. How many a thread keeps,
// and how large a file's bytes may be to be kept with it.
constexpr size_t kKeptFiles = 8;
// A larger file goes out with sendfile, which copies less.
constexpr std::uint64_t kKeptBytes = 16 * 1024;
// One up to kCopiedBytes is sent from the thread's own copy of it: a send
// out of the page cache counts each of the file's pages in and out, and
// where every thread sends the same file, those counts move from core to
// core at each request.
constexpr std::uint64_t kCopiedBytes = 256 * 1024;
// The file kept for path by this thread, while the path names it still
// with the same status (its size, times, mode and owner); nullptr when
// there is none, valid until the thread's next call.
const ServedFile* RecallFile(const std::string& path);
// Keeps the file for path, with its bytes when it is small, once its status
// changed at least kSettled before now: a rewrite within the same tick of
// the file system's clock leaves the status as it was, so only a file that
// has not changed for longer is safe to remember by its status.
constexpr std::chrono::seconds kSettled{2};
void KeepFile(const std::string& path, ServedFile file, std::chrono::system_clock::time_point now);

// length bytes of the open file from offset, fewer where it ends sooner;
// nullopt when it cannot be read.
std::optional<std::string> ReadSpan(int fd, std::uint64_t offset, std::uint64_t length);

// The file route's handlers, given the path below "/workspace/file/".
Reply StaticReply(const Request& req, const std::string& path, const std::string& root);
// The same answer with the file's bytes read into its body.
Response ServeStatic(const Request& req, const std::string& path, const std::string& root);
Response WriteFile(const Request& req, const std::string& path, const std::string& root);
Response DeleteFile(const Request& req, const std::string& path, const std::string& root);
Response RenameFile(const Request& req, const std::string& root);

// The change notifications of a server: the workspace's watcher, and the
// notification websockets it writes each change to, each dropped as it
// closes. The newest hub takes the upgraded connections; its threads stop,
// and its websockets close, when it goes.
class NotificationHub {
 public:
  explicit NotificationHub(const std::string& workspace);
  ~NotificationHub();
  NotificationHub(const NotificationHub&) = delete;
  NotificationHub& operator=(const NotificationHub&) = delete;

  // The open notification websockets.
  size_t Connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::jthread io_, watcher_;
};
void AcceptNotifications(boost::asio::ip::tcp::socket socket, Request req);

}  // namespace devserver
