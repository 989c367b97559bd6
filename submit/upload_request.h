#pragma once
// Posts the archive and the installation's user id to the submission service as one
// multipart/form-data request, in steps of at most 512 data bytes with a progress call before
// each step, and reads the service's reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pulsewright::submit {

// Called before each sending step with the data bytes posted so far and the data bytes in all
// (the archive's size plus the user id's length; part heads, boundaries and line ends do not
// count). Runs on the thread that called uploadSubmission.
using BeforeStep = std::function<void(std::uint64_t posted, std::uint64_t total)>;

// At most this many data bytes go out in one step.
inline constexpr std::size_t kUploadStep = 512;
// A reply longer than this is cut here; the service's reply is a short field record.
inline constexpr std::size_t kMaxReply = 1 << 20;

inline constexpr std::string_view kUploadUserAgent = "My User Agent v1.0";
inline constexpr std::string_view kZipType = "application/zip";
inline constexpr std::string_view kUnknownType = "application/octet-stream";

struct UploadOptions {
  // Polled while the request is under way (about once a second, and between steps); true ends
  // it as failed. The host uses it to let a shutdown end an upload that waits on the network.
  std::function<bool()> abandon{};
  // A file of certificates to trust besides the system's (https services with a private
  // authority, such as a test service). Empty: the system's only.
  std::string caFile{};
  // True: an archive that cannot be opened ends the upload before any request is made
  // (archiveSent false, completed false). False: it goes out as an empty part.
  bool requireArchive = false;
  // True: an archive whose first bytes are not a ZIP signature ends the upload before any
  // request is made (localFailure true): what goes out is then not what was packed.
  bool requireZip = false;
};

struct UploadResult {
  bool completed = false;    // a reply arrived: any status counts
  long status = 0;           // the reply's status code
  std::string reply;         // the reply's body, whole (up to kMaxReply bytes)
  bool archiveSent = false;  // false when the archive could not be opened and went out empty
  std::string failure;       // why the upload did not complete; empty when it did
  // The upload failed on this machine, not on the way to the service: the archive could not be
  // opened, was no ZIP archive (requireZip) or could not be read while it was being sent, or
  // the HTTP client could not be set up.
  bool localFailure = false;
};

// The multipart body, step by step. The steps: the file part's head; the archive's data in
// pieces of at most kUploadStep bytes, the last carrying the part's closing line end; the text
// part's head; the user id likewise; the closing boundary line. (A part without data gets its
// closing line end with its head.)
class UploadBody {
 public:
  // Gives the archive's next bytes, in order: up to count of them into buffer, returning how
  // many it gave. archiveSize is the size taken when the request begins; a reader that gives
  // fewer bytes than asked ends the body (nextStep returns false).
  using ArchiveReader = std::function<std::size_t(char* buffer, std::size_t count)>;

  // fileName: the file part's file name, as it goes out (double quotes and line breaks
  // percent-encoded).
  UploadBody(std::string boundary, std::string_view fileName, std::string_view contentType,
             std::uint64_t archiveSize, ArchiveReader readArchive, std::string userId);

  // The body's exact length in bytes, known before anything is produced.
  std::uint64_t length() const { return length_; }
  std::uint64_t dataTotal() const { return archiveSize_ + userId_.size(); }
  std::uint64_t dataPosted() const { return posted_; }
  bool finished() const { return stage_ == Stage::done; }
  const std::string& boundary() const { return boundary_; }

  // Appends the next step's bytes to out. False when the archive gives fewer bytes than asked.
  bool nextStep(std::string& out);

 private:
  enum class Stage { fileHead, fileData, textHead, textData, closing, done };

  // Appends a part's head; a part without data is ended with it.
  void startPart(std::string& out, const std::string& head, std::uint64_t dataSize, Stage data,
                 Stage next);
  // Once the part has had all its data: its closing line end, and the next stage.
  void endPartIf(bool allData, std::string& out, Stage next);

  std::string boundary_;
  std::string fileHead_;
  std::string textHead_;
  std::uint64_t archiveSize_;
  ArchiveReader readArchive_;
  std::string userId_;
  std::uint64_t length_ = 0;
  Stage stage_ = Stage::fileHead;
  std::uint64_t archiveDone_ = 0;
  std::uint64_t userIdDone_ = 0;
  std::uint64_t posted_ = 0;
};

// "----PulsewrightFormBoundary-" + a fresh GUID's 32 hex digits in lower case + "-".
std::string newUploadBoundary();

// The type sent for the archive: application/zip when its first bytes are a ZIP signature,
// application/octet-stream otherwise.
std::string_view sniffArchiveType(std::string_view firstBytes);

// Initialises the HTTP client for the whole process. Call once before threads start; later
// calls do nothing. uploadSubmission calls it too, in case nobody did.
void initUploadClient();

// POSTs to serviceUrl (http or https) the archive at archivePath under the form field
// "uploadedfile" (its file name the archive's file name, without its folders) and userId under
// "userid". Blocking; runs
// wholly on the calling thread. The reply's status is reported, not judged. The system's proxies
// apply (on Linux those named by the environment: http_proxy, https_proxy, ALL_PROXY, no_proxy).
// The HTTP client is platform/http_upload.h's; the request's bytes are the same on every system.
UploadResult uploadSubmission(const std::string& serviceUrl, const std::string& archivePath,
                              const std::string& userId, const BeforeStep& beforeStep,
                              const UploadOptions& options = {});

}  // namespace pulsewright::submit
