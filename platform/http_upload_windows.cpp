// WinINet carries the request, in its asynchronous mode: a blocked WinINet call cannot be ended
// from outside (closing its handle does not wake it), so the calls run on WinINet's own threads
// while this one waits for their completion and polls abandon. The whole head is named here in
// libcurl's order, so WinINet adds no field of its own. Its authentication, cookies, cache,
// redirects and dialogs are off; a user name and password in the address go out as one Basic
// Authorization field, as libcurl sends them.

#include <windows.h>
// windows.h first: the headers below need its types.
#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/http_upload.h"
#include "platform/utf16.h"

namespace pulsewright::platform {

namespace {

using Outcome = HttpReply::Outcome;

struct InternetCloser {
  void operator()(HINTERNET handle) const noexcept { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

constexpr DWORD kConnectMilliseconds = 60'000;
// Nothing moving either way for this long ends the request, as on Linux.
constexpr DWORD kStallMilliseconds = 120'000;
constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr std::size_t kReadBuffer = 10240;

HttpReply failedWith(Outcome outcome, std::string why) {
  HttpReply reply;
  reply.outcome = outcome;
  reply.failure = std::move(why);
  return reply;
}

// The system's text for a WinINet or Win32 error (WinINet's come from wininet.dll).
std::string errorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                  : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD length =
      FormatMessageW(flags, GetModuleHandleW(L"wininet.dll"), code, 0,
                     reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT: the API's form
  std::string message = "WinINet error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
      view.remove_suffix(1);
    message += ": " + narrow(view);
  }
  if (text != nullptr) LocalFree(text);
  return message;
}

std::string lastError(std::string_view what) {
  return std::string(what) + " (" + errorText(GetLastError()) + ")";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded, as libcurl decodes the user name and password of an address.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The address split the way the request needs it. The credentials are taken out of the
// address before WinINet sees it, so no WinINet call, log or error text can carry them.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;      // path and query, "/" when the address has none
  std::string credentials;  // "user:password", percent-decoded; empty when none
  bool hasCredentials = false;
};

// Splits the address; false when it is no http or https address with a host.
bool parseAddress(const std::string& url, Address& address) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  std::string scheme = url.substr(0, schemeEnd);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return false;
  address.secure = scheme == "https";
  std::string rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authorityEnd);
  std::string tail = authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    address.credentials =
        percentDecoded(userInfo.substr(0, colon)) + ":" +
        (colon == std::string::npos ? "" : percentDecoded(userInfo.substr(colon + 1)));
    address.hasCredentials = true;
    authority.erase(0, at + 1);
  }
  if (const std::size_t fragment = tail.find('#'); fragment != std::string::npos)
    tail.erase(fragment);
  const std::string withoutCredentials = scheme + "://" + authority + (tail.empty() ? "/" : tail);

  const std::wstring wide = widen(withoutCredentials);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.dwHostNameLength == 0 || parts.lpszHostName == nullptr) return false;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) address.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    address.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.object.empty() || address.object[0] != L'/') address.object.insert(0, L"/");
  return true;
}

// "Authorization: Basic <base64 of user:password>".
std::string basicAuthorization(const std::string& credentials) {
  DWORD size = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(credentials.data());
  const auto count = static_cast<DWORD>(credentials.size());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(bytes, count, flags, nullptr, &size)) return {};
  std::string encoded(size, '\0');
  if (!CryptBinaryToStringA(bytes, count, flags, encoded.data(), &size)) return {};
  encoded.resize(size);
  return "Authorization: Basic " + encoded;
}

// What WinINet's threads share with the request's owner: the buffers its pending calls use and
// the completion they report. Held by the registry below from the request's opening until WinINet
// says its handle is closing (the last report for it), which may come after postHttp returned
// when an abandoned call was still under way.
struct Pending {
  std::unique_ptr<void, decltype(&CloseHandle)> done{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                                     &CloseHandle};
  HINTERNET request = nullptr;
  std::mutex mutex;
  DWORD result = 0;
  DWORD error = 0;
  INTERNET_BUFFERSW buffers{};
  std::vector<char> data = std::vector<char>(kWriteBuffer);
  DWORD count = 0;
};

std::mutex registryMutex;
std::map<DWORD_PTR, std::shared_ptr<Pending>>& registry() {
  static std::map<DWORD_PTR, std::shared_ptr<Pending>> pendings;
  return pendings;
}

std::shared_ptr<Pending> findPending(DWORD_PTR context) {
  std::lock_guard lock(registryMutex);
  const auto found = registry().find(context);
  return found == registry().end() ? nullptr : found->second;
}

void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD) {
  const std::shared_ptr<Pending> pending = findPending(context);
  if (!pending) return;
  if (status == INTERNET_STATUS_REQUEST_COMPLETE && info != nullptr) {
    const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
    {
      std::lock_guard lock(pending->mutex);
      pending->result = static_cast<DWORD>(result->dwResult);
      pending->error = result->dwError;
    }
    SetEvent(pending->done.get());
  } else if (status == INTERNET_STATUS_HANDLE_CLOSING && handle == pending->request) {
    std::lock_guard lock(registryMutex);
    registry().erase(context);
  }
}

// The request's owner: waits for each call, polling abandon, and closes the handles.
class AsyncRequest {
 public:
  explicit AsyncRequest(const std::function<bool()>& abandon) : abandon_(abandon) {
    static std::atomic<DWORD_PTR> next{1};
    context_ = next++;
    std::lock_guard lock(registryMutex);
    registry()[context_] = pending_;
  }
  ~AsyncRequest() {
    // Closing the request reports its closing, which drops its entry; a handle never opened
    // reports nothing.
    if (request_) {
      InternetCloseHandle(request_);
    } else {
      std::lock_guard lock(registryMutex);
      registry().erase(context_);
    }
  }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  DWORD_PTR context() const { return context_; }
  void setHandle(HINTERNET request) {
    request_ = request;
    pending_->request = request;
  }
  HINTERNET handle() const { return request_; }
  Pending& pending() { return *pending_; }
  bool abandoned() const { return abandoned_; }
  bool checkAbandon() {
    if (!abandoned_ && abandon_ && abandon_()) abandoned_ = true;
    return abandoned_;
  }

  // Prepares a call: its completion is waited for by finish.
  void begin() { ResetEvent(pending_->done.get()); }
  // The call's outcome: true when it succeeded, at once or later; false when it failed (the
  // error in GetLastError) or was abandoned.
  bool finish(BOOL started) {
    if (started) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    for (;;) {
      if (WaitForSingleObject(pending_->done.get(), kPollMilliseconds) == WAIT_OBJECT_0) {
        std::lock_guard lock(pending_->mutex);
        if (pending_->result != 0) return true;
        SetLastError(pending_->error);
        return false;
      }
      if (checkAbandon()) return false;
    }
  }

 private:
  static constexpr DWORD kPollMilliseconds = 200;
  const std::function<bool()>& abandon_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  DWORD_PTR context_ = 0;
  HINTERNET request_ = nullptr;
  bool abandoned_ = false;
};

void setTimeouts(HINTERNET session) {
  DWORD connect = kConnectMilliseconds;
  DWORD stall = kStallMilliseconds;
  InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionW(session, INTERNET_OPTION_SEND_TIMEOUT, &stall, sizeof stall);
  InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
}

// "Host: <host>[:<port>]", the port only when it is not the scheme's own, as libcurl writes it.
std::string hostLine(const Address& address) {
  std::string host = narrow(address.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 literal
  const INTERNET_PORT usual =
      address.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (address.port != usual) host += ":" + std::to_string(address.port);
  return "Host: " + host;
}

// The whole head after the request line, in libcurl's order: Host, the credentials, the user
// agent, the caller's lines, Content-Length. WinINet adds a field of these only where the
// request has none, so naming them all here keeps its own order out of the head. False when a
// line cannot be added.
bool addHeaders(HINTERNET request, const HttpPost& post, const Address& address) {
  std::vector<std::string> lines{hostLine(address)};
  if (address.hasCredentials) {
    const std::string line = basicAuthorization(address.credentials);
    if (line.empty()) return false;
    lines.push_back(line);
  }
  lines.push_back("User-Agent: " + post.userAgent);
  lines.insert(lines.end(), post.headerLines.begin(), post.headerLines.end());
  lines.push_back("Content-Length: " + std::to_string(post.bodyLength));
  for (const std::string& line : lines) {
    const std::wstring wide = widen(line + "\r\n");
    if (!HttpAddRequestHeadersW(request, wide.c_str(), static_cast<DWORD>(wide.size()),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      return false;
    }
  }
  return true;
}

// Sends the body: the caller's pieces as they come, one write each.
Outcome sendBody(AsyncRequest& request, const HttpPost& post, std::string& why) {
  Pending& pending = request.pending();
  for (;;) {
    const std::size_t given = post.readBody(pending.data.data(), pending.data.size());
    if (given == kBodyFailed) {
      why = "the body cannot be produced";
      return Outcome::bodyFailed;
    }
    if (given == 0) return Outcome::replied;
    if (request.checkAbandon()) return Outcome::notReached;
    std::size_t at = 0;
    while (at < given) {
      request.begin();
      pending.count = 0;
      const BOOL started = InternetWriteFile(request.handle(), pending.data.data() + at,
                                             static_cast<DWORD>(given - at), &pending.count);
      if (!request.finish(started) || pending.count == 0) {
        why = lastError("sending the request failed");
        return Outcome::notReached;
      }
      at += pending.count;
    }
  }
}

// The reply's body, read to its end in reads of at most a buffer's size.
bool readReply(AsyncRequest& request, const HttpPost& post, HttpReply& reply) {
  Pending& pending = request.pending();
  for (;;) {
    request.begin();
    pending.count = 0;
    const DWORD room = static_cast<DWORD>(std::min(kReadBuffer, pending.data.size()));
    if (!request.finish(
            InternetReadFile(request.handle(), pending.data.data(), room, &pending.count)))
      return false;
    if (pending.count == 0) return true;
    const std::size_t keep = post.maxReply - std::min(post.maxReply, reply.body.size());
    if (pending.count > keep) reply.bodyCut = true;
    reply.body.append(pending.data.data(), std::min<std::size_t>(pending.count, keep));
  }
}

}  // namespace

void initHttpClient() {}

HttpReply postHttp(const HttpPost& post) {
  Address address;
  if (!parseAddress(post.url, address))
    return failedWith(Outcome::notReached, "the service's address is no http or https address");
  if (post.bodyLength > 0xffffffffULL)
    return failedWith(Outcome::clientFailed, "the request is too large for WinINet");
  if (!post.caFile.empty()) {
    return failedWith(Outcome::clientFailed,
                      "a certificate file of its own is not supported on Windows: the system's "
                      "certificate store decides");
  }

  const std::wstring agent = widen(post.userAgent);
  InternetHandle session(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                       nullptr, INTERNET_FLAG_ASYNC));
  if (!session) return failedWith(Outcome::clientFailed, lastError("WinINet cannot be opened"));
  InternetSetStatusCallbackW(session.get(), &statusCallback);
  setTimeouts(session.get());
  InternetHandle connection(InternetConnectW(session.get(), address.host.c_str(), address.port,
                                             nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection)
    return failedWith(Outcome::notReached, lastError("the connection cannot be opened"));
  // After the connection, so that its request is closed first.
  AsyncRequest request(post.abandon);

  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH |
                      INTERNET_FLAG_NO_AUTO_REDIRECT | (address.secure ? INTERNET_FLAG_SECURE : 0);
  request.setHandle(HttpOpenRequestW(connection.get(), L"POST", address.object.c_str(), L"HTTP/1.1",
                                     nullptr, nullptr, flags, request.context()));
  if (request.handle() == nullptr)
    return failedWith(Outcome::clientFailed, lastError("the request cannot be opened"));
  if (!addHeaders(request.handle(), post, address))
    return failedWith(Outcome::clientFailed, lastError("a header field cannot be added"));

  const auto abandoned = [] { return failedWith(Outcome::notReached, "the upload was abandoned"); };
  Pending& pending = request.pending();
  pending.buffers.dwStructSize = sizeof pending.buffers;
  pending.buffers.dwBufferTotal = static_cast<DWORD>(post.bodyLength);
  request.begin();
  if (!request.finish(
          HttpSendRequestExW(request.handle(), &pending.buffers, nullptr, 0, request.context()))) {
    if (request.abandoned()) return abandoned();
    return failedWith(Outcome::notReached, lastError("the service cannot be reached"));
  }
  std::string why;
  if (const Outcome sent = sendBody(request, post, why); sent != Outcome::replied)
    return request.abandoned() ? abandoned() : failedWith(sent, why);
  request.begin();
  if (!request.finish(HttpEndRequestW(request.handle(), nullptr, 0, request.context()))) {
    if (request.abandoned()) return abandoned();
    return failedWith(Outcome::notReached, lastError("the service did not reply"));
  }
  HttpReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request.handle(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                      &size, nullptr)) {
    return failedWith(Outcome::notReached, lastError("the reply has no status"));
  }
  reply.status = static_cast<long>(status);
  if (!readReply(request, post, reply)) {
    if (request.abandoned()) return abandoned();
    return failedWith(Outcome::notReached, lastError("reading the reply failed"));
  }
  reply.outcome = Outcome::replied;
  return reply;
}

}  // namespace pulsewright::platform
