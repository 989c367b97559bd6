/*
 * Sends one POST through libcurl's easy interface, blocking the caller until the reply is in or
 * the request fails. postHttp builds the header list and sets the options, then curl_easy_perform
 * calls back into readBody, writeReply and checkAbandon, which share one Transfer. What they leave
 * there supplies the reply and tells a body that could not be produced from a broken transfer. The
 * process-wide start must come before the first handle, so postHttp begins with initHttpClient.
 */
#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/http_upload.h"
#include "platform/log.h"

namespace pulsewright::platform {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends one header line; false when memory ran out (the list is kept either way).
bool appendHeader(CurlList& list, const std::string& line) {
  // For a list that has entries, curl_slist_append returns the same head it was given. Ownership
  // is therefore released before reset: reset alone would free the very list it is to keep.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// The state the client's callbacks share, all on the posting thread.
struct Transfer {
  const HttpPost* post = nullptr;
  // An abort by readBody and one by checkAbandon end in the same libcurl error code; this flag
  // tells them apart.
  bool readFailed = false;
  std::string reply;
  bool replyCut = false;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t given = transfer.post->readBody(buffer, size * count);
  if (given == kBodyFailed) {
    transfer.readFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return given;
}

std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::size_t limit = transfer.post->maxReply;
  // With maxReply 1000, 900 bytes kept and 300 arriving, room is 100: 100 are appended and
  // replyCut is set. The min keeps the unsigned subtraction from wrapping.
  const std::size_t room = limit - std::min(limit, transfer.reply.size());
  if (bytes > room) transfer.replyCut = true;
  transfer.reply.append(data, std::min(bytes, room));
  // Reports the whole piece as taken, dropped bytes included, since a smaller count would make
  // libcurl fail the transfer.
  return bytes;
}

int checkAbandon(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // A nonzero result ends the transfer; readFailed stays false, so postHttp reports notReached. An
  // empty abandon never ends it.
  return (transfer.post->abandon && transfer.post->abandon()) ? 1 : 0;
}

// The caller's lines, and an empty Expect that keeps the client from waiting for
// "100 Continue" before large bodies. False when a line cannot be added.
bool addRequestHeaders(CurlList& headers, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!appendHeader(headers, line)) return false;
  }
  return appendHeader(headers, "Expect:");
}

// The client gives up when nothing moves either way for this long, so a service that accepts
// the connection and never answers cannot hold a run forever.
constexpr long kStallSeconds = 120;
constexpr long kConnectSeconds = 60;

// What the request is made of besides the transfer's callbacks.
struct RequestSetup {
  const HttpPost& post;
  // Borrowed: libcurl does not copy the list, so its owner must keep it until the request has
  // ended.
  curl_slist* headers;
  char* errorText;  // CURL_ERROR_SIZE bytes, kept until the request has ended
};

// Sets every option of the request; false when one cannot be set.
bool setUpRequest(CURL* handle, const RequestSetup& setup, Transfer& transfer) {
  const HttpPost& post = setup.post;
  bool set = true;
  // One failure keeps set false, though the remaining options are still tried.
  auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  option(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, setup.errorText));
  option(curl_easy_setopt(handle, CURLOPT_URL, post.url.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  option(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  // A known size makes libcurl send Content-Length instead of chunked coding.
  option(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(post.bodyLength)));
  option(curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readBody));
  option(curl_easy_setopt(handle, CURLOPT_READDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeReply));
  option(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_USERAGENT, post.userAgent.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, setup.headers));
  // libcurl calls the progress function only with this switch off, so without it abandon would not
  // be polled.
  option(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkAbandon));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds));
  // Together with the next option: less than 1 byte a second over kStallSeconds ends the request.
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  if (!post.caFile.empty()) option(curl_easy_setopt(handle, CURLOPT_CAINFO, post.caFile.c_str()));
  return set;
}

HttpReply failedWith(HttpReply::Outcome outcome, std::string why) {
  HttpReply reply;
  reply.outcome = outcome;
  reply.failure = std::move(why);
  return reply;
}

}  // namespace

void initHttpClient() {
  static std::once_flag once;
  // Callers arriving during the first call wait for it to finish. A failure is logged, not
  // returned, and the start is not tried again.
  std::call_once(once, [] {
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
      logError("the HTTP client cannot start: ", curl_easy_strerror(result));
    }
  });
}

HttpReply postHttp(const HttpPost& post) {
  initHttpClient();
  using Outcome = HttpReply::Outcome;
  CurlHandle curl(curl_easy_init());
  if (!curl) return failedWith(Outcome::clientFailed, "the HTTP client cannot be opened");
  CurlList headers;
  if (!addRequestHeaders(headers, post.headerLines)) {
    return failedWith(Outcome::clientFailed, "a header field cannot be added");
  }
  Transfer transfer;
  transfer.post = &post;
  // Starts empty, so that postHttp can see whether libcurl wrote a text of its own.
  char errorText[CURL_ERROR_SIZE] = {};
  const RequestSetup setup{post, headers.get(), errorText};
  if (!setUpRequest(curl.get(), setup, transfer))
    return failedWith(Outcome::clientFailed, "the request cannot be set up");

  const CURLcode code = curl_easy_perform(curl.get());
  // An HTTP error status is no failure here: a 404 gives CURLE_OK and comes back as replied with
  // status 404. Redirects are not followed, so a 302 is returned likewise.
  if (code != CURLE_OK) {
    if (transfer.readFailed) return failedWith(Outcome::bodyFailed, "the body cannot be produced");
    return failedWith(Outcome::notReached,
                      errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code));
  }
  HttpReply reply;
  reply.outcome = Outcome::replied;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.reply);
  reply.bodyCut = transfer.replyCut;
  return reply;
}

}  // namespace pulsewright::platform
