/*
 * Stores command and message handlers in two maps, looks them up when a call arrives, and passes
 * page calls to the installed notifier. The maps have no lock, so registration must be over before
 * findCommand or dispatch can run on another thread. A duplicate registration throws, while a
 * message without a handler is only logged. The one mutex here guards the process-wide hook for
 * unlisted page functions, not the members of Host.
 */
#include "core/host.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/log.h"
#include "protocol/protocol_names.h"

namespace pulsewright::core {
namespace {

// Function-local statics: a test program installs its hook from a dynamic initializer of its own,
// which may run before this file's; a namespace-scope hook would then be reset after it was set.
struct HookSlot {
  std::mutex mutex;
  UnknownPageFunctionHook hook;
};

HookSlot& hookSlot() {
  static HookSlot slot;
  return slot;
}

bool isPageFunction(std::string_view name) {
  return std::find(protocol::kPageFunctions.begin(), protocol::kPageFunctions.end(), name) !=
         protocol::kPageFunctions.end();
}

void reportUnknownPageFunction(std::string_view function) {
  platform::logError(
      "the host called ", function,
      ", a page function that docs/protocol.md does not list: the page does not define it");
  auto& slot = hookSlot();
  // Held while the hook runs, so setUnknownPageFunctionHook cannot swap the hook out in the middle
  // of a call. The hook must not call that function itself, because std::mutex is not recursive.
  std::lock_guard lock(slot.mutex);
  if (slot.hook) slot.hook(function);
}

[[noreturn]] void refuseInstallation(const std::string& what) {
  platform::logError(what);
  throw std::logic_error(what);
}

}  // namespace

UnknownPageFunctionHook setUnknownPageFunctionHook(UnknownPageFunctionHook hook) {
  auto& slot = hookSlot();
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.hook, std::move(hook));
}

Host::Host(platform::WindowThread& window, WorkerRegistry& workers,
           platform::SettingsStore& settings, const TagReader& tags, HostFolders folders)
    : window_(window),
      workers_(workers),
      settings_(settings),
      tags_(tags),
      folders_(std::move(folders)) {}

void Host::registerCommand(std::string name, CommandHandler handler) {
  // Checked first because emplace on a taken key would keep the old handler and drop the new one
  // silently.
  if (commands_.contains(name)) refuseInstallation("the command " + name + " is installed twice");
  commands_.emplace(std::move(name), std::move(handler));
}

void Host::registerHandler(unsigned message, MessageHandler handler) {
  if (handlers_.contains(message)) {
    refuseInstallation("message " + std::to_string(message) + " has two handlers");
  }
  handlers_.emplace(message, std::move(handler));
}

void Host::registerCancelAll(std::function<void()> cancel) {
  cancellers_.push_back(std::move(cancel));
}

void Host::setPageNotifier(PageNotifier notifier) { notifier_ = std::move(notifier); }

std::vector<std::string> Host::commandNames() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : commands_) names.push_back(name);
  return names;
}

std::vector<unsigned> Host::messageNumbers() const {
  std::vector<unsigned> numbers;
  for (const auto& [number, handler] : handlers_) numbers.push_back(number);
  return numbers;
}

const CommandHandler* Host::findCommand(std::string_view name) const {
  // The map's std::less<> lets a string_view be looked up without building a string. The returned
  // pointer survives later registrations, since map nodes do not move.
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
  if (!isPageFunction(function)) reportUnknownPageFunction(function);
  // Calling an empty std::function would throw, so before a notifier is set the caller gets this
  // text as the reply.
  if (!notifier_) return ":Error - unknown return type";
  return notifier_(function, text);
}

void Host::cancelAll() const {
  // Runs in registration order; an exception from one canceller would keep the later ones from
  // running.
  for (const auto& cancel : cancellers_) cancel();
}

}  // namespace pulsewright::core
