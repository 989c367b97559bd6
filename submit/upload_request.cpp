#include "submit/upload_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

// A part's head: its boundary line, its Content-Disposition line with the part's parameters,
// any further header lines (each with its line end), and the empty line.
std::string partHead(std::string_view boundary, std::string_view parameters,
                     std::string_view moreLines = {}) {
  std::string head;
  head.append("--").append(boundary).append(kCrLf);
  head.append("Content-Disposition: form-data; ").append(parameters).append(kCrLf);
  return head.append(moreLines).append(kCrLf);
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

// The archive as the request begins: its size and type are taken once. An archive that cannot
// be opened, or is not a regular file, has no file and goes out as an empty part of unknown type.
struct ArchiveToSend {
  FileHandle file;
  std::uint64_t size = 0;
  std::string_view contentType = kUnknownType;
};

ArchiveToSend openArchive(const std::string& path) {
  ArchiveToSend archive;
  archive.file.reset(std::fopen(path.c_str(), "rb"));
  if (!archive.file) return archive;
  struct stat status {};
  if (fstat(fileno(archive.file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    archive.file.reset();
    return archive;
  }
  archive.size = static_cast<std::uint64_t>(status.st_size);
  char head[256];
  const std::size_t got = std::fread(head, 1, sizeof head, archive.file.get());
  archive.contentType = sniffArchiveType(std::string_view(head, got));
  std::rewind(archive.file.get());
  return archive;
}

// An upload that ended before a reply came.
UploadResult notCompleted(bool archiveSent, std::string why) {
  UploadResult result;
  result.archiveSent = archiveSent;
  result.failure = std::move(why);
  return result;
}

// An upload that failed on this machine (see UploadResult::localFailure).
UploadResult failedHere(bool archiveSent, std::string why) {
  UploadResult result = notCompleted(archiveSent, std::move(why));
  result.localFailure = true;
  return result;
}

// Content-Length comes from the body's length; the empty Expect keeps the client from waiting
// for "100 Continue" before large bodies. False when a line cannot be added.
bool addRequestHeaders(CurlList& headers, const std::string& boundary) {
  for (const std::string& line :
       {std::string("Accept: */*"), std::string("Cache-Control: no-cache"),
        "Content-Type: multipart/form-data; boundary=" + boundary, std::string("Expect:")}) {
    if (!appendHeader(headers, line)) return false;
  }
  return true;
}

// The client gives up when nothing moves either way for this long, so a service that accepts
// the connection and never answers cannot hold a run forever.
constexpr long kStallSeconds = 120;
constexpr long kConnectSeconds = 60;

// What the request is made of besides the transfer's callbacks.
struct RequestSetup {
  const std::string& serviceUrl;
  std::uint64_t bodyLength;
  curl_slist* headers;
  const std::string& caFile;  // empty: the system's certificates only
  char* errorText;            // CURL_ERROR_SIZE bytes, kept until the request has ended
};

// Sets every option of the request; false when one cannot be set.
bool setUpRequest(CURL* handle, const RequestSetup& setup, Transfer& transfer) {
  const std::string userAgent(kUploadUserAgent);  // the client keeps a copy of every text option
  bool set = true;
  auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  option(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, setup.errorText));
  option(curl_easy_setopt(handle, CURLOPT_URL, setup.serviceUrl.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  option(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  option(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(setup.bodyLength)));
  option(curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readBody));
  option(curl_easy_setopt(handle, CURLOPT_READDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeReply));
  option(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str()));
  option(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, setup.headers));
  option(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkAbandon));
  option(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
  option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  if (!setup.caFile.empty()) option(curl_easy_setopt(handle, CURLOPT_CAINFO, setup.caFile.c_str()));
  return set;
}

}  // namespace

UploadBody::UploadBody(std::string boundary, std::string_view fileName,
                       std::string_view contentType, std::uint64_t archiveSize,
                       ArchiveReader readArchive, std::string userId)
    : boundary_(std::move(boundary)),
      archiveSize_(archiveSize),
      readArchive_(std::move(readArchive)),
      userId_(std::move(userId)) {
  fileHead_ =
      partHead(boundary_, "name=\"uploadedfile\"; filename=\"" + quotedFileName(fileName) + "\"",
               "Content-Type: " + std::string(contentType) + std::string(kCrLf));
  textHead_ = partHead(boundary_, "name=\"userid\"");
  const std::uint64_t closing = 2 + boundary_.size() + 2 + kCrLf.size();
  length_ = fileHead_.size() + archiveSize_ + kCrLf.size() + textHead_.size() + userId_.size() +
            kCrLf.size() + closing;
}

bool UploadBody::nextStep(std::string& out) {
  switch (stage_) {
    case Stage::fileHead:
      startPart(out, fileHead_, archiveSize_, Stage::fileData, Stage::textHead);
      return true;
    case Stage::fileData: {
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(kUploadStep, archiveSize_ - archiveDone_));
      const std::size_t start = out.size();
      out.resize(start + count);
      const std::size_t got = readArchive_ ? readArchive_(out.data() + start, count) : 0;
      if (got != count) {
        out.resize(start);
        return false;
      }
      archiveDone_ += count;
      posted_ += count;
      endPartIf(archiveDone_ == archiveSize_, out, Stage::textHead);
      return true;
    }
    case Stage::textHead:
      startPart(out, textHead_, userId_.size(), Stage::textData, Stage::closing);
      return true;
    case Stage::textData: {
      const std::size_t count = std::min<std::size_t>(kUploadStep, userId_.size() - userIdDone_);
      out.append(userId_, userIdDone_, count);
      userIdDone_ += count;
      posted_ += count;
      endPartIf(userIdDone_ == userId_.size(), out, Stage::closing);
      return true;
    }
    case Stage::closing:
      out.append("--").append(boundary_).append("--").append(kCrLf);
      stage_ = Stage::done;
      return true;
    case Stage::done: return true;
  }
  return true;
}

void UploadBody::startPart(std::string& out, const std::string& head, std::uint64_t dataSize,
                           Stage data, Stage next) {
  out += head;
  stage_ = data;
  endPartIf(dataSize == 0, out, next);
}

void UploadBody::endPartIf(bool allData, std::string& out, Stage next) {
  if (!allData) return;
  out += kCrLf;
  stage_ = next;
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
  const ArchiveToSend archive = openArchive(archivePath);
  const bool archiveSent = archive.file != nullptr;
  if (!archiveSent && options.requireArchive) {
    platform::logWarning("the archive ", archivePath, " cannot be opened; nothing is sent");
    return failedHere(false, "the archive cannot be opened");
  }
  if (archiveSent && options.requireZip && archive.contentType != kZipType) {
    platform::logWarning("the archive ", archivePath, " is not a ZIP archive; nothing is sent");
    return failedHere(false, "the archive is not a ZIP archive");
  }
  if (!archiveSent)
    platform::logWarning("the archive ", archivePath, " cannot be opened; sending it empty");

  std::FILE* archiveFile = archive.file.get();
  // The part's file name is the archive's name alone: its folder would tell the service the
  // user's home folder and login name, and a service takes only the last component anyway.
  UploadBody body(
      newUploadBoundary(), std::filesystem::path(archivePath).filename().string(),
      archive.contentType, archive.size,
      [archiveFile](char* buffer, std::size_t count) -> std::size_t {
        return archiveFile == nullptr ? 0 : std::fread(buffer, 1, count, archiveFile);
      },
      userId);

  CurlHandle curl(curl_easy_init());
  if (!curl) return failedHere(archiveSent, "the HTTP client cannot be opened");
  CurlList headers;
  if (!addRequestHeaders(headers, body.boundary())) {
    return failedHere(archiveSent, "a header field cannot be added");
  }
  Transfer transfer;
  transfer.body = &body;
  transfer.beforeStep = &beforeStep;
  transfer.abandon = &options.abandon;
  char errorText[CURL_ERROR_SIZE] = {};
  const RequestSetup setup{serviceUrl, body.length(), headers.get(), options.caFile, errorText};
  if (!setUpRequest(curl.get(), setup, transfer))
    return failedHere(archiveSent, "the request cannot be set up");

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    // The archive failing under the upload is this machine's fault, not the network's.
    if (transfer.readFailed) return failedHere(archiveSent, "reading the archive failed");
    return notCompleted(archiveSent,
                        errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code));
  }
  UploadResult result;
  result.archiveSent = archiveSent;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (transfer.replyCut)
    platform::logWarning("the service's reply was cut at ", kMaxReply, " bytes");
  result.reply = std::move(transfer.reply);
  result.completed = true;
  return result;
}

}  // namespace pulsewright::submit
