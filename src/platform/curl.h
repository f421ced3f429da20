// Pieces every libcurl client here shares.
#pragma once

#include <cstddef>

namespace platform {

// curl_global_init, once per process.
void CurlGlobalInit();
// A CURLOPT_WRITEFUNCTION that appends to the std::string given as its data.
size_t CurlAppendToString(char* data, size_t size, size_t n, void* user);

}  // namespace platform
