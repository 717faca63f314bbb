/*
 * Keeps a process-wide count of guards per queue id and renews the stored lease of a running
 * submission. Constructing a guard raises the count, destroying it lowers the count, and an id is
 * listed as held until its last guard is gone. The registry's mutex covers each access to the map,
 * while the lease lives in the database and is fenced by the attempt number.
 */
#include "core/send/submission_lease.h"

#include <map>
#include <mutex>

#include "core/db_spawn.h"
#include "core/environment.h"

namespace pimo::send {

namespace {

struct FlightRegistry {
  std::mutex mutex;
  std::map<std::string, int, std::less<>> held;  // queue id -> number of guards
};

FlightRegistry& flight_registry() {
  static auto* registry = new FlightRegistry();  // never destroyed: guards may outlive static teardown
  return *registry;
}

}  // namespace

SubmissionFlight::SubmissionFlight(std::string queue_id) : queue_id_(std::move(queue_id)) {
  auto& registry = flight_registry();
  std::lock_guard lock(registry.mutex);
  // A new id starts at 0 and becomes 1; a further guard for the same id makes it 2.
  ++registry.held[queue_id_];
}

std::optional<SubmissionFlight> SubmissionFlight::try_hold(std::string queue_id) {
  auto& registry = flight_registry();
  std::lock_guard lock(registry.mutex);
  // Checks and claims in one step under the lock, so two callers cannot both get the id. The key
  // is copied here because `queue_id` is still needed for the guard.
  auto [it, inserted] = registry.held.try_emplace(queue_id, 1);
  if (!inserted) return std::nullopt;
  // The Taken constructor leaves the count alone, since the entry was just created with 1.
  return SubmissionFlight(std::move(queue_id), Taken{});
}

// The source gives up its hold, so the count drops once for the pair and not twice.
SubmissionFlight::SubmissionFlight(SubmissionFlight&& other) noexcept
    : queue_id_(std::move(other.queue_id_)), held_(std::exchange(other.held_, false)) {}

SubmissionFlight::~SubmissionFlight() {
  if (!held_) return;
  auto& registry = flight_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.held.find(queue_id_);
  // The entry is erased at zero; otherwise held_ids would go on listing the id and try_hold would
  // refuse it.
  if (it != registry.held.end() && --it->second <= 0) registry.held.erase(it);
}

std::vector<std::string> SubmissionFlight::held_ids() {
  auto& registry = flight_registry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> ids;
  ids.reserve(registry.held.size());
  for (const auto& entry : registry.held) ids.push_back(entry.first);
  return ids;
}

std::expected<bool, std::string> renew_submission_lease_in_connection(db::Connection& conn, std::string_view queue_id,
                                                                      std::int64_t attempt_number, std::int64_t now) {
  // With a stored time of 500, a `now` of 400 leaves 500 in place but still counts as a changed
  // row, so the result is true.
  auto changed = conn.execute(
      "UPDATE send_queue SET updated_at_ms = max(updated_at_ms, ?3) WHERE queue_id = ?1 AND status = 'sending' "
      "AND delivery_stage = 'provider_submitting' AND attempt_count = ?2",
      queue_id, attempt_number, now);
  if (!changed) return std::unexpected("Failed to renew Outbox submission lease: " + changed.error().text());
  return *changed == 1;
}

boost::asio::awaitable<std::expected<bool, std::string>> renew_submission_lease(std::string queue_id,
                                                                                std::int64_t attempt_number) {
  // The lambda owns the queue id, and the clock is read when it runs, so time spent waiting for
  // the pool does not age the lease.
  auto renew = [queue_id = std::move(queue_id), attempt_number](db::Connection& conn) {
    return renew_submission_lease_in_connection(conn, queue_id, attempt_number, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(renew));
}

}  // namespace pimo::send
