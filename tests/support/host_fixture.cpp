/*
 * Wires a core::Host to a window thread and workers that report to one shared activity counter,
 * with its folders under a temporary directory. After start(), window messages go to the host's
 * dispatch, while page calls from the host are recorded in calls_ under callsMutex_. Tests send
 * commands with invoke(), wait with waitIdle() and then look at the recorded calls.
 */
#include "tests/support/host_fixture.h"

#include <filesystem>

#include "core/field_record.h"

namespace pulsewright::test {

std::string FakeTagReader::readTrackTags(const std::string& path, bool withAlbum) const {
  std::string record;
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(path);
    if (it != records_.end()) record = it->second;
  }
  if (record.empty()) record = "|a|t|y|g|A";
  if (withAlbum) return record;
  // The search is case-sensitive, so the leading |a does not match: "|a|t|y|g|A" is cut at index 8
  // and leaves "|a|t|y|g".
  const std::size_t album = record.find("|A");
  return album == std::string::npos ? record : record.substr(0, album);
}

HostFixture::HostFixture(const core::TagReader* tags)
    : settings_((dir_.path() / "config").string()),
      window_(&activity_),
      workers_(&activity_) {
  std::filesystem::create_directories(dir_.path() / "data");
  std::filesystem::create_directories(dir_.path() / "config");
  core::HostFolders folders;
  folders.dataDir = (dir_.path() / "data").string();
  folders.configDir = (dir_.path() / "config").string();
  folders.installDir = (dir_.path() / "install").string();
  host_ = std::make_unique<core::Host>(window_, workers_, settings_,
                                       tags != nullptr ? *tags : fakeTags_, folders);
  host_->setPageNotifier([this](std::string_view function, std::string_view text) {
    PageCall call{std::string(function), std::string(text)};
    {
      std::lock_guard lock(callsMutex_);
      calls_.push_back(call);
    }
    // Called after the lock is released, so a reaction may use calls() or clearCalls() without
    // deadlocking on callsMutex_.
    if (reaction_) reaction_(call);
    return std::string();
  });
}

HostFixture::~HostFixture() {
  // Both threads' work must end in this body: host_ and the call list are destroyed before
  // workers_ and window_, and the callbacks still reach them.
  host_->cancelAll();
  window_.stop();
  workers_.joinAll();
}

void HostFixture::start() {
  window_.start([this](const platform::Message& message) { host_->dispatch(message); });
}

std::string HostFixture::invoke(const std::string& commandText) {
  std::string reply;
  window_.runPageCall([&] { reply = core::runCommand(*host_, commandText); });
  return reply;
}

void HostFixture::waitIdle() { activity_.waitIdle(); }

std::vector<PageCall> HostFixture::calls() const {
  std::lock_guard lock(callsMutex_);
  return calls_;
}

std::vector<PageCall> HostFixture::callsTo(const std::string& function) const {
  std::vector<PageCall> matching;
  // Loops over a copy taken under the lock, so calls recorded meanwhile are not seen.
  for (const auto& call : calls()) {
    if (call.function == function) matching.push_back(call);
  }
  return matching;
}

void HostFixture::clearCalls() {
  std::lock_guard lock(callsMutex_);
  calls_.clear();
}

void HostFixture::onPageCall(std::function<void(const PageCall&)> reaction) {
  reaction_ = std::move(reaction);
}

}  // namespace pulsewright::test
