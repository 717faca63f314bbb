// The registry of IMAP connection lanes (core/imap_client/lanes.h): the
// coordinators by lane key, by weak reference, so a lane lives while a
// session or a waiter holds it. A core owns one for its life and installs
// it; connection_coordinator looks lanes up in the one installed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pimo::imap_client {

class ImapConnectionCoordinator;

class LaneRegistry {
 public:
  std::shared_ptr<ImapConnectionCoordinator> coordinator(const std::string& key);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<ImapConnectionCoordinator>> map_;
};

// Makes `registry` the one that connection_coordinator uses (a core at its
// creation; a newer core's replaces an older one's).
void use_lane_registry(std::shared_ptr<LaneRegistry> registry);
// Withdraws `registry` when it is still the one in use (a core at its end);
// a later lookup without a core makes a fresh one.
void drop_lane_registry(const std::shared_ptr<LaneRegistry>& registry);

}  // namespace pimo::imap_client
