#include "submit/upload_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/guid.h"
#include "platform/log.h"

namespace pulsewright::submit {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A double quote or a line break in the path would end the header line or the quoted name
// early; they are percent-encoded as browsers do. Every other byte goes out unchanged.
std::string quotedFileName(std::string_view path) {
  std::string name;
  name.reserve(path.size());
  for (char c : path) {
    if (c == '"') name += "%22";
    else if (c == '\r') name += "%0D";
    else if (c == '\n') name += "%0A";
    else name += c;
  }
  return name;
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Appends one header line; false when memory ran out (the list is kept either way).
bool appendHeader(CurlList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// The state the client's callbacks share, all on the uploading thread.
struct Transfer {
  UploadBody* body = nullptr;
  const BeforeStep* beforeStep = nullptr;
  const std::function<bool()>* abandon = nullptr;
  std::string pending;  // bytes of the current step the client has not taken yet
  std::size_t pendingAt = 0;
  bool finishAnnounced = false;
  bool readFailed = false;
  std::string reply;
  bool replyCut = false;

  void announce() {
    if (*beforeStep) (*beforeStep)(body->dataPosted(), body->dataTotal());
  }
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  if (transfer.pendingAt == transfer.pending.size()) {
    transfer.pending.clear();
    transfer.pendingAt = 0;
    if (transfer.body->finished()) return 0;
    transfer.announce();
    if (!transfer.body->nextStep(transfer.pending)) {
      transfer.readFailed = true;
      return CURL_READFUNC_ABORT;
    }
  }
  const std::size_t taken = std::min(room, transfer.pending.size() - transfer.pendingAt);
  std::copy_n(transfer.pending.data() + transfer.pendingAt, taken, buffer);
  transfer.pendingAt += taken;
  // The last body byte is handed over: what remains is finishing the request, which is a step
  // of its own and is announced as one.
  if (transfer.pendingAt == transfer.pending.size() && transfer.body->finished() &&
      !transfer.finishAnnounced) {
    transfer.finishAnnounced = true;
    transfer.announce();
  }
  return taken;
}

std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::size_t room = kMaxReply - std::min(kMaxReply, transfer.reply.size());
  if (bytes > room) transfer.replyCut = true;
  transfer.reply.append(data, std::min(bytes, room));
  return bytes;
}

int checkAbandon(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  return (*transfer.abandon && (*transfer.abandon)()) ? 1 : 0;
}

// The client gives up when nothing moves either way for this long, so a service that accepts
// the connection and never answers cannot hold a run forever.
constexpr long kStallSeconds = 120;
constexpr long kConnectSeconds = 60;

}  // namespace

UploadBody::UploadBody(std::string boundary, std::string_view archivePath,
                       std::string_view contentType, std::uint64_t archiveSize,
                       ArchiveReader readArchive, std::string userId)
    : boundary_(std::move(boundary)),
      archiveSize_(archiveSize),
      readArchive_(std::move(readArchive)),
      userId_(std::move(userId)) {
  fileHead_.append("--").append(boundary_).append(kCrLf);
  fileHead_.append("Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"")
      .append(quotedFileName(archivePath))
      .append("\"")
      .append(kCrLf);
  fileHead_.append("Content-Type: ").append(contentType).append(kCrLf).append(kCrLf);
  textHead_.append("--").append(boundary_).append(kCrLf);
  textHead_.append("Content-Disposition: form-data; name=\"userid\"").append(kCrLf).append(kCrLf);
  const std::uint64_t closing = 2 + boundary_.size() + 2 + kCrLf.size();
  length_ = fileHead_.size() + archiveSize_ + kCrLf.size() + textHead_.size() + userId_.size() +
            kCrLf.size() + closing;
}

bool UploadBody::nextStep(std::string& out) {
  switch (stage_) {
    case Stage::fileHead:
      out += fileHead_;
      stage_ = Stage::fileData;
      if (archiveSize_ == 0) {
        out += kCrLf;
        stage_ = Stage::textHead;
      }
      return true;
    case Stage::fileData: {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kUploadStep, archiveSize_ - archiveDone_));
      const std::size_t start = out.size();
      out.resize(start + count);
      const std::size_t got = readArchive_ ? readArchive_(out.data() + start, count) : 0;
      if (got != count) {
        out.resize(start);
        return false;
      }
      archiveDone_ += count;
      posted_ += count;
      if (archiveDone_ == archiveSize_) {
        out += kCrLf;
        stage_ = Stage::textHead;
      }
      return true;
    }
    case Stage::textHead:
      out += textHead_;
      stage_ = Stage::textData;
      if (userId_.empty()) {
        out += kCrLf;
        stage_ = Stage::closing;
      }
      return true;
    case Stage::textData: {
      const std::size_t count = std::min<std::size_t>(kUploadStep, userId_.size() - userIdDone_);
      out.append(userId_, userIdDone_, count);
      userIdDone_ += count;
      posted_ += count;
      if (userIdDone_ == userId_.size()) {
        out += kCrLf;
        stage_ = Stage::closing;
      }
      return true;
    }
    case Stage::closing:
      out.append("--").append(boundary_).append("--").append(kCrLf);
      stage_ = Stage::done;
      return true;
    case Stage::done:
      return true;
  }
  return true;
}

std::string newUploadBoundary() {
  std::string hex;
  for (char c : platform::newGuidText()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return "----PulsewrightFormBoundary-" + hex + "-";
}

std::string_view sniffArchiveType(std::string_view firstBytes) {
  if (firstBytes.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
      firstBytes.substr(0, 4) == std::string_view("PK\x05\x06", 4)) {
    return kZipType;
  }
  return kUnknownType;
}

void initUploadClient() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
      platform::logError("the HTTP client cannot start: ", curl_easy_strerror(result));
    }
  });
}

UploadResult uploadSubmission(const std::string& serviceUrl, const std::string& archivePath,
                              const std::string& userId, const BeforeStep& beforeStep,
                              const UploadOptions& options) {
  initUploadClient();
  UploadResult result;

  // The archive's size and type are taken as the request begins. An archive that cannot be
  // opened goes out as an empty part of unknown type.
  FileHandle archive(std::fopen(archivePath.c_str(), "rb"));
  std::uint64_t archiveSize = 0;
  std::string_view contentType = kUnknownType;
  if (archive) {
    struct stat status {};
    if (fstat(fileno(archive.get()), &status) == 0 && S_ISREG(status.st_mode)) {
      archiveSize = static_cast<std::uint64_t>(status.st_size);
      char head[256];
      const std::size_t got = std::fread(head, 1, sizeof head, archive.get());
      contentType = sniffArchiveType(std::string_view(head, got));
      std::rewind(archive.get());
      result.archiveSent = true;
    } else {
      archive.reset();
    }
  }
  if (!archive && options.requireArchive) {
    platform::logWarning("the archive ", archivePath, " cannot be opened; nothing is sent");
    result.failure = "the archive cannot be opened";
    return result;
  }
  if (!archive) platform::logWarning("the archive ", archivePath, " cannot be opened; sending it empty");

  std::FILE* archiveFile = archive.get();
  UploadBody body(newUploadBoundary(), archivePath, contentType, archiveSize,
                  [archiveFile](char* buffer, std::size_t count) -> std::size_t {
                    return archiveFile == nullptr ? 0 : std::fread(buffer, 1, count, archiveFile);
                  },
                  userId);

  CurlHandle curl(curl_easy_init());
  if (!curl) {
    result.failure = "the HTTP client cannot be opened";
    return result;
  }
  Transfer transfer;
  transfer.body = &body;
  transfer.beforeStep = &beforeStep;
  transfer.abandon = &options.abandon;

  // Content-Length comes from the body's length; the empty Expect keeps the client from waiting
  // for "100 Continue" before large bodies.
  CurlList headers;
  bool headersMade = true;
  for (const std::string& line :
       {std::string("Accept: */*"), std::string("Cache-Control: no-cache"),
        "Content-Type: multipart/form-data; boundary=" + body.boundary(), std::string("Expect:")}) {
    headersMade = headersMade && appendHeader(headers, line);
  }
  if (!headersMade) {
    result.failure = "a header field cannot be added";
    return result;
  }

  char errorText[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  const std::string userAgent(kUploadUserAgent);
  bool set = true;
  auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  option(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText));
  option(curl_easy_setopt(handle, CURLOPT_URL, serviceUrl.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  option(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  option(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body.length())));
  option(curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readBody));
  option(curl_easy_setopt(handle, CURLOPT_READDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeReply));
  option(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  option(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkAbandon));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  if (!options.caFile.empty()) option(curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str()));
  if (!set) {
    result.failure = "the request cannot be set up";
    return result;
  }

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (transfer.readFailed) {
      result.failure = "reading the archive failed";
    } else {
      result.failure = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
    }
    return result;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  if (transfer.replyCut) platform::logWarning("the service's reply was cut at ", kMaxReply, " bytes");
  result.reply = std::move(transfer.reply);
  result.completed = true;
  return result;
}

}  // namespace pulsewright::submit
