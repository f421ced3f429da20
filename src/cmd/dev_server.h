// The development server: the workspace's files over HTTP for the web
// dashboard, with a websocket of change notifications.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <map>
#include <string>

#include "platform/result.h"

namespace cmd {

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

// Runs the server on devServerArgs; returns never (a failure ends the process).
[[noreturn]] void devServer();

// The web dashboard's origin for the service deployment in _CORBELIX_ENV.
std::string envOrigin();

namespace devserver {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One line on standard error, after the date and time.
void Logf(const std::string& line);

// A request's path (percent-decoded) and its query values.
struct Target {
  std::string path;
  std::multimap<std::string, std::string> query;
};
platform::Result<Target> ParseTarget(const std::string& target);

// The router's cleaning of a request path: rooted, repeated slashes, "."
// and ".." resolved, a trailing slash kept.
std::string RouterClean(const std::string& path);

// An answer with a fixed body and its log line.
Response ErrorResponse(const Request& req, int status, const std::string& log);

// The request path mapped into the workspace; fails for a backslash or a
// NUL.
platform::Result<std::string> FullPathName(const std::string& path, const std::string& workspace);
// Whether path, with its symbolic links followed as far as its elements
// exist (the last one only with followLast), stays inside the workspace.
bool InsideWorkspace(const std::string& path, const std::string& workspace, bool followLast);

// The file route's handlers, given the path below "/workspace/file/".
Response ServeStatic(const Request& req, const std::string& path, const std::string& root);
Response WriteFile(const Request& req, const std::string& path, const std::string& root);
Response DeleteFile(const Request& req, const std::string& path, const std::string& root);
Response RenameFile(const Request& req, const std::string& root);

// The change notifications: starts the watcher, and takes over upgraded
// connections.
void WatchFiles(const std::string& workspace);
void AcceptNotifications(boost::asio::ip::tcp::socket socket, Request req);

}  // namespace devserver
}  // namespace cmd
