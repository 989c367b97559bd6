#include "core/host.h"

#include "platform/log.h"

namespace pulsewright::core {

std::string Identity::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}
std::string Identity::id() const {
  std::lock_guard lock(mutex_);
  return id_;
}
void Identity::setUuid(std::string value) {
  std::lock_guard lock(mutex_);
  uuid_ = std::move(value);
}
void Identity::setId(std::string value) {
  std::lock_guard lock(mutex_);
  id_ = std::move(value);
}
std::string Identity::offered() const {
  std::lock_guard lock(mutex_);
  return id_.empty() ? uuid_ : id_;
}

Host::Host(platform::WindowThread& window, WorkerRegistry& workers,
           platform::SettingsStore& settings, const TagReader& tags, HostFolders folders)
    : window_(window), workers_(workers), settings_(settings), tags_(tags), folders_(std::move(folders)) {}

void Host::registerCommand(std::string name, CommandHandler handler) {
  commands_[std::move(name)] = std::move(handler);
}

void Host::registerHandler(unsigned message, MessageHandler handler) {
  handlers_[message] = std::move(handler);
}

void Host::setPageNotifier(PageNotifier notifier) { notifier_ = std::move(notifier); }

const CommandHandler* Host::findCommand(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

void Host::dispatch(const platform::Message& message) const {
  auto it = handlers_.find(message.id);
  if (it == handlers_.end()) {
    platform::logWarning("no handler for message ", message.id);
    return;
  }
  it->second(message);
}

std::string Host::notifyPage(std::string_view function, std::string_view text) const {
  if (!notifier_) return ":Error - unknown return type";
  return notifier_(function, text);
}

}  // namespace pulsewright::core
