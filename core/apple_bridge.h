// The core object behind the C bridge (core/pimo_core.h): creation, the bridge
// thread and its runtime, the registries of cancellable requests and of calls
// in flight, the bridge's own replies, next_event and termination.
//
// Calls enter through one bridge thread fed by a bounded queue (10,000
// entries; a full queue makes the caller wait for room), which admits each
// call and spawns it onto the bridge's multi-thread runtime; completions are
// called from that runtime's threads, exactly once per call. Both live in
// `runtime` (bridge_submit, bridge_runtime).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.h"

namespace pimo::apple_bridge {

inline constexpr const char* kCoreVersion = "0.1.0";
inline constexpr std::size_t kBridgeQueueCapacity = runtime::kBridgeQueueCapacity;
inline constexpr std::size_t kMaxRegisteredRequests = 128;

// Result text of a direct file operation: {"data":...,"error":null,"ok":true}
// or {"data":null,"error":{"message":...},"ok":false}, keys in byte order.
std::string file_operation_success(const nlohmann::json& data);
std::string file_operation_failure(const std::string& message);

// The legacy data folder operations, run on the caller's thread; each gives
// the file-operation result text.
std::string inspect_legacy_storage(const std::string& source);
std::string migrate_legacy_storage(const std::string& legacy, const std::string& native);
std::string recover_legacy_accounts(const std::string& legacy);
std::string replace_failed_legacy_import_with_fresh_storage(const std::string& native);
// The recovery sets below the storage root for the application:
// {"data":{"recoverySets":[...]},"error":null,"ok":true}, or the failure's code
// as the error message.
std::string list_mail_recovery_sets(const std::string& storage_root);
// Writes the recovery set `recovery_set_id` of the storage root as a ZIP
// package at `destination`: {"data":{"archiveBytes":...,"archiveSha256":...,
// "criticalBlobCount":...,"recoverySetId":...,"sourceSchemaVersion":...},
// "error":null,"ok":true}, or the failure's code as the error message.
std::string export_mail_recovery_set(const std::string& storage_root, const std::string& recovery_set_id,
                                     const std::string& destination);

// Complete reply text of an internal bridge failure.
std::string bridge_error(const std::string& provider_code, const std::string& debug_message);
// Complete reply text of a cancelled request.
std::string cancelled_bridge_response();

// Copies a text into a buffer owned by the receiver (released with
// pimo_string_free).
char* to_c_string(const std::string& text);

// The five methods that invoke_registered accepts.
bool is_cancellable_method(std::string_view method);
// Exactly 36 characters: "-" at 8, 13, 18 and 23, hexadecimal digits (either
// case) everywhere else.
bool is_request_id(std::string_view text);

// ---- Registries --------------------------------------------------------------

// Bridge calls in flight.
class BridgeActivityRegistry {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(BridgeActivityRegistry* registry) : registry_(registry) {}
    Guard(Guard&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    explicit operator bool() const { return registry_ != nullptr; }

   private:
    BridgeActivityRegistry* registry_ = nullptr;
  };

  // A guard while accepting (active counts it), nothing once termination has
  // begun.
  std::optional<Guard> admit();
  void stop_accepting();
  std::uint64_t active() const;
  bool accepting() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t active_ = 0;
  bool accepting_ = true;
};

// Registered (cancellable) calls: request id to cancellation token.
class BridgeRequestRegistry {
 public:
  // False for a text that is not a request id, after termination began, for
  // an id already registered, or when 128 are registered.
  bool begin(const std::string& id);
  // True when the id was registered; its token is cancelled (outside the lock)
  // and the entry stays until its call removes it. Works after termination.
  bool cancel(const std::string& id);
  std::optional<runtime::CancellationToken> token(const std::string& id) const;
  void finish(const std::string& id);
  // Termination: no new ids; every registered token is handed back.
  std::vector<runtime::CancellationToken> stop_accepting();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, runtime::CancellationToken> map_;
  bool accepting_ = true;
};

// ---- Dispatch --------------------------------------------------------------------

// What the bridge hands admitted commands to: dispatcher::invoke, unless a
// test puts its own dispatch in place (an empty function restores the real
// one).
using DispatchFn = std::function<boost::asio::awaitable<std::string>(std::string method, std::string params)>;
void set_dispatch_for_tests(DispatchFn dispatch);

}  // namespace pimo::apple_bridge
