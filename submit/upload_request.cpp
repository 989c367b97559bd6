#include "submit/upload_request.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "platform/guid.h"
#include "platform/http_upload.h"
#include "platform/log.h"
#include "platform/utf8_path.h"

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

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The state the client's callbacks share, all on the uploading thread.
struct Transfer {
  UploadBody* body = nullptr;
  const BeforeStep* beforeStep = nullptr;
  std::string pending;  // bytes of the current step the client has not taken yet
  std::size_t pendingAt = 0;
  bool finishAnnounced = false;

  void announce() {
    if (*beforeStep) (*beforeStep)(body->dataPosted(), body->dataTotal());
  }
};

// Hands the client the body step by step, announcing each step before it is produced.
std::size_t readBody(Transfer& transfer, char* buffer, std::size_t room) {
  if (transfer.pendingAt == transfer.pending.size()) {
    transfer.pending.clear();
    transfer.pendingAt = 0;
    if (transfer.body->finished()) return 0;
    transfer.announce();
    if (!transfer.body->nextStep(transfer.pending)) return platform::kBodyFailed;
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

// The archive as the request begins: its size and type are taken once. An archive that cannot
// be opened, or is not a regular file, has no file and goes out as an empty part of unknown type.
struct ArchiveToSend {
  FileHandle file;
  std::uint64_t size = 0;
  std::string_view contentType = kUnknownType;
};

ArchiveToSend openArchive(const std::string& path) {
  ArchiveToSend archive;
  archive.file.reset(platform::openFile(path, "rb"));
  if (!archive.file) return archive;
  platform::OpenFileFacts status;
  if (!platform::describeOpenFile(archive.file.get(), status) || !status.regular) {
    archive.file.reset();
    return archive;
  }
  archive.size = status.size;
  char head[256];
  const std::size_t got = std::fread(head, 1, sizeof head, archive.file.get());
  archive.contentType = sniffArchiveType(std::string_view(head, got));
  std::rewind(archive.file.get());
  return archive;
}

// The last component of a UTF-8 path, its bytes unchanged (a narrow path would go through the
// ANSI code page on Windows).
std::string fileNameOf(const std::string& path) {
  const std::u8string name = platform::utf8Path(path).filename().u8string();
  return {reinterpret_cast<const char*>(name.data()), name.size()};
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

// The request's own header fields; Content-Length comes from the body's length.
std::vector<std::string> requestHeaders(const std::string& boundary) {
  return {"Accept: */*", "Cache-Control: no-cache",
          "Content-Type: multipart/form-data; boundary=" + boundary};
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

void initUploadClient() { platform::initHttpClient(); }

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
      newUploadBoundary(), fileNameOf(archivePath), archive.contentType, archive.size,
      [archiveFile](char* buffer, std::size_t count) -> std::size_t {
        return archiveFile == nullptr ? 0 : std::fread(buffer, 1, count, archiveFile);
      },
      userId);

  Transfer transfer;
  transfer.body = &body;
  transfer.beforeStep = &beforeStep;
  platform::HttpPost post;
  post.url = serviceUrl;
  post.userAgent = kUploadUserAgent;
  post.headerLines = requestHeaders(body.boundary());
  post.bodyLength = body.length();
  post.readBody = [&transfer](char* buffer, std::size_t room) {
    return readBody(transfer, buffer, room);
  };
  post.abandon = options.abandon;
  post.caFile = options.caFile;
  post.maxReply = kMaxReply;

  platform::HttpReply reply = platform::postHttp(post);
  using Outcome = platform::HttpReply::Outcome;
  switch (reply.outcome) {
    case Outcome::replied: break;
    // The archive failing under the upload is this machine's fault, not the network's.
    case Outcome::bodyFailed: return failedHere(archiveSent, "reading the archive failed");
    case Outcome::clientFailed: return failedHere(archiveSent, std::move(reply.failure));
    case Outcome::notReached: return notCompleted(archiveSent, std::move(reply.failure));
  }
  UploadResult result;
  result.archiveSent = archiveSent;
  result.status = reply.status;
  if (reply.bodyCut) platform::logWarning("the service's reply was cut at ", kMaxReply, " bytes");
  result.reply = std::move(reply.body);
  result.completed = true;
  return result;
}

}  // namespace pulsewright::submit
