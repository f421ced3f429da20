#include "platform/curl.h"

// The entry points below are the libcurl ones; the type-checking macros of
// the header would rewrite their definitions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/shared_library.h"

namespace platform {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
};

struct Loaded {
  CurlApi api{};
  std::string error;  // empty once loaded
};

template <typename F>
bool bind(const SharedLibrary& lib, const char* name, F& into, std::string& error) {
  std::string missing;
  void* p = FindSymbol(lib, name, missing);
  if (!p) {
    if (error.empty()) error = missing;
    return false;
  }
  into = reinterpret_cast<F>(p);
  return true;
}

Loaded load() {
  Loaded l;
  SharedLibrary lib = OpenSharedLibrary(kSoname);
  l.error = lib.error;
  if (lib.error.empty()) {
    CurlApi& a = l.api;
    bool ok = bind(lib, "curl_global_init", a.global_init, l.error) & bind(lib, "curl_easy_init", a.easy_init, l.error) &
              bind(lib, "curl_easy_cleanup", a.easy_cleanup, l.error) &
              bind(lib, "curl_easy_reset", a.easy_reset, l.error) &
              bind(lib, "curl_easy_perform", a.easy_perform, l.error) &
              bind(lib, "curl_easy_setopt", a.easy_setopt, l.error) &
              bind(lib, "curl_easy_getinfo", a.easy_getinfo, l.error) &
              bind(lib, "curl_easy_strerror", a.easy_strerror, l.error) & bind(lib, "curl_free", a.free, l.error) &
              bind(lib, "curl_slist_append", a.slist_append, l.error) &
              bind(lib, "curl_slist_free_all", a.slist_free_all, l.error) & bind(lib, "curl_url", a.url, l.error) &
              bind(lib, "curl_url_cleanup", a.url_cleanup, l.error) &
              bind(lib, "curl_url_get", a.url_get, l.error) & bind(lib, "curl_url_set", a.url_set, l.error) &
              bind(lib, "curl_url_strerror", a.url_strerror, l.error) &
              bind(lib, "curl_share_init", a.share_init, l.error) &
              bind(lib, "curl_share_setopt", a.share_setopt, l.error);
    if (!ok) {
      l.api = CurlApi{};
      dlclose(lib.handle);
    }
    // Loaded for good: never closed.
  }
  if (!l.error.empty()) std::fprintf(stderr, "%s\n", l.error.c_str());
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

// The table, or null when libcurl cannot be loaded.
const CurlApi* api() {
  const Loaded& l = loaded();
  return l.error.empty() ? &l.api : nullptr;
}

}  // namespace

const std::string& CurlLoadError() { return loaded().error; }

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CurlAppendToString(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace platform

using platform::api;

extern "C" {

CURLcode curl_global_init(long flags) {
  auto* a = api();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  auto* a = api();
  return a ? a->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (auto* a = api(); a && h) a->easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  if (auto* a = api(); a && h) a->easy_reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
  auto* a = api();
  return a ? a->easy_perform(h) : CURLE_FAILED_INIT;
}

// The option's number says the type of its argument, as in libcurl.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  auto* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easy_setopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a->easy_setopt(h, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Fn = void (*)();
    rc = a->easy_setopt(h, option, va_arg(ap, Fn));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = a->easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = a->easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  auto* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = a->easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  auto* a = api();
  return a ? a->easy_strerror(code) : platform::CurlLoadError().c_str();
}

void curl_free(void* p) {
  if (auto* a = api(); a && p) a->free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  auto* a = api();
  return a ? a->slist_append(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* a = api(); a && list) a->slist_free_all(list);
}

CURLU* curl_url() {
  auto* a = api();
  return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (auto* a = api(); a && u) a->url_cleanup(u);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  auto* a = api();
  return a ? a->url_get(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  auto* a = api();
  return a ? a->url_set(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  auto* a = api();
  return a ? a->url_strerror(code) : platform::CurlLoadError().c_str();
}

CURLSH* curl_share_init() {
  auto* a = api();
  return a ? a->share_init() : nullptr;
}

// As in libcurl: the lock functions are function pointers, the user data a
// pointer, the rest ints.
CURLSHcode curl_share_setopt(CURLSH* sh, CURLSHoption option, ...) {
  auto* a = api();
  if (!a) return CURLSHE_NOMEM;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC) {
    using Fn = void (*)();
    rc = a->share_setopt(sh, option, va_arg(ap, Fn));
  } else if (option == CURLSHOPT_USERDATA) {
    rc = a->share_setopt(sh, option, va_arg(ap, void*));
  } else {
    rc = a->share_setopt(sh, option, va_arg(ap, int));
  }
  va_end(ap);
  return rc;
}

}  // extern "C"

namespace platform {

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

Status CurlHeaderList::Add(std::string_view name, std::string_view value) {
  auto breaksLine = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; };
  if (name.empty() || breaksLine(name) || name.find(':') != std::string_view::npos)
    return Status::Fail("invalid header name", "InvalidHeader");
  if (breaksLine(value))
    return Status::Fail("the value of header " + std::string(name) + " holds a line break (CR or LF)", "InvalidHeader");
  append(value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value));
  return {};
}

void CurlHeaderList::Suppress(std::string_view name) { append(std::string(name) + ":"); }

void CurlHeaderList::append(const std::string& line) {
  if (curl_slist* next = curl_slist_append(list_, line.c_str())) list_ = next;
}

}  // namespace platform
