// Pieces every libcurl client here shares.
//
// The program does not link libcurl: the libcurl entry points it calls
// (curl_easy_*, curl_slist_*, curl_url*, curl_share_init, curl_share_setopt,
// curl_global_init, curl_free) are defined in curl.cc and forward to
// "libcurl.so.4", loaded on the first call. Commands that make no request never load the HTTP stack and the
// dozens of libraries behind it. Callers include <curl/curl.h> as usual.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

struct curl_slist;

namespace platform {

// The header lines of one request, as libcurl takes them. Every header a
// request of the program sends is added here, so a name or value holding CR,
// LF or NUL (which would end its line and start a header of its own) is
// refused whatever built it.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // "Name: value", or "Name;" for an empty value. The error names the
  // header, never its value (it may be a secret).
  Status Add(std::string_view name, std::string_view value);
  // Keeps libcurl from adding its own header of that name ("Expect").
  void Suppress(std::string_view name);
  curl_slist* get() const { return list_; }

 private:
  void append(const std::string& line);
  curl_slist* list_ = nullptr;
};

// curl_global_init, once per process.
void CurlGlobalInit();
// A CURLOPT_WRITEFUNCTION that appends to the std::string given as its data.
size_t CurlAppendToString(char* data, size_t size, size_t n, void* user);

// Loads libcurl unless it is loaded; empty when it is, else why it cannot
// be ("cannot load libcurl.so.4: ..."). Safe from any thread. Without
// libcurl the entry points fail as libcurl does when it has no memory
// (null handles, CURLE_FAILED_INIT), after this message went to stderr once.
const std::string& CurlLoadError();

}  // namespace platform
