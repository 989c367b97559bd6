/*
 * Keeps both strings behind one mutex and hands out copies, so no caller holds a reference into
 * text another thread may replace; offered() chooses between them under a single lock.
 */
#include "core/installation_identity.h"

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

}  // namespace pulsewright::core
