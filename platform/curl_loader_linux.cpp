// libcurl, loaded on the first upload rather than at start. The program is not linked with
// libcurl: the functions of it that http_upload_linux.cpp calls are defined here and forward to the
// library, which is opened (with dlopen) the first time one is needed. A run that uploads nothing
// never maps libcurl and the thirty-odd libraries it is built against (TLS, Kerberos, LDAP, SSH),
// which cost a command-line run some 0.03 CPU-s at start.
//
// curl_global_init only records its flags: the library's global set-up runs once, when the
// library is opened, before any other call reaches it. Without the library every call fails as
// libcurl fails when it cannot start (no handle, CURLE_FAILED_INIT), and the reason is logged.

#define CURL_DISABLE_TYPECHECK  // the functions are defined here, not called through checking macros
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>

#include "platform/log.h"

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

std::atomic<long> globalFlags{CURL_GLOBAL_DEFAULT};

struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  bool ready = false;  // every function found and the global set-up done
};

template <typename Function>
void find(void* handle, const char* name, Function& function, bool& complete) {
  // Converting an object pointer to a function pointer is how dlsym is meant to be used.
  function = reinterpret_cast<Function>(dlsym(handle, name));
  complete = complete && function != nullptr;
}

Curl open() {
  Curl curl;
  // Kept open until the program ends: handles made by it may live as long.
  void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    pulsewright::platform::logError("the HTTP client cannot start: ",
                                    error != nullptr ? error : kCurlLibrary);
    return curl;
  }
  bool complete = true;
  find(handle, "curl_global_init", curl.globalInit, complete);
  find(handle, "curl_easy_init", curl.easyInit, complete);
  find(handle, "curl_easy_cleanup", curl.easyCleanup, complete);
  find(handle, "curl_easy_setopt", curl.easySetopt, complete);
  find(handle, "curl_easy_perform", curl.easyPerform, complete);
  find(handle, "curl_easy_getinfo", curl.easyGetinfo, complete);
  find(handle, "curl_easy_strerror", curl.easyStrerror, complete);
  find(handle, "curl_slist_append", curl.slistAppend, complete);
  find(handle, "curl_slist_free_all", curl.slistFreeAll, complete);
  if (!complete) {
    pulsewright::platform::logError("the HTTP client cannot start: ", kCurlLibrary,
                                    " lacks a function");
    return curl;
  }
  const CURLcode result = curl.globalInit(globalFlags.load());
  if (result != CURLE_OK) {
    pulsewright::platform::logError("the HTTP client cannot start: ", curl.easyStrerror(result));
    return curl;
  }
  curl.ready = true;
  return curl;
}

const Curl& library() {
  static const Curl curl = open();  // once, whichever thread comes first
  return curl;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  globalFlags = flags;
  return CURLE_OK;
}

CURL* curl_easy_init() {
  const Curl& curl = library();
  return curl.ready ? curl.easyInit() : nullptr;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): curl names them otherwise
void curl_easy_cleanup(CURL* handle) {
  // A handle exists only if the library is ready.
  if (handle != nullptr) library().easyCleanup(handle);
}

// Every option takes one argument, whose type the option's number range gives (curl.h's
// CURLOPTTYPE_*): long below 10000, a data pointer, a function pointer from 20000, curl_off_t
// from 30000, a blob pointer from 40000.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl& curl = library();
  if (!curl.ready) return CURLE_FAILED_INIT;
  std::va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  // The branches differ in the type va_arg reads, which the options' numbers tell.
  if (option < CURLOPTTYPE_OBJECTPOINT) {  // NOLINT(bugprone-branch-clone)
    result = curl.easySetopt(handle, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = curl.easySetopt(handle, option, va_arg(arguments, AnyFunction));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = curl.easySetopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = curl.easySetopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): curl names them otherwise
CURLcode curl_easy_perform(CURL* handle) {
  const Curl& curl = library();
  return curl.ready ? curl.easyPerform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl& curl = library();
  if (!curl.ready) return CURLE_FAILED_INIT;
  std::va_list arguments;
  va_start(arguments, info);
  const CURLcode result = curl.easyGetinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& curl = library();
  return curl.easyStrerror != nullptr ? curl.easyStrerror(code)
                                      : "the HTTP client (libcurl) cannot be loaded";
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): curl names them otherwise
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl& curl = library();
  return curl.ready ? curl.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) library().slistFreeAll(list);
}

}  // extern "C"
