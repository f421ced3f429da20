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

namespace platform {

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
