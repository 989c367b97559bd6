#pragma once
// The two identifiers of this installation (settings UUID and ID). Read by the submission worker,
// written at start and by the submission worker.

#include <mutex>
#include <string>

namespace pulsewright::core {

class Identity {
 public:
  std::string uuid() const;
  std::string id() const;
  void setUuid(std::string value);
  void setId(std::string value);
  // The identifier the program offers: ID when it is set, otherwise UUID.
  std::string offered() const;

 private:
  mutable std::mutex mutex_;
  std::string uuid_;
  std::string id_;
};

}  // namespace pulsewright::core
