#include "core/apple_bridge.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_cleanup.h"
#include "core/apple_migration.h"
#include "core/backup.h"
#include "core/background_sync.h"
#include "core/background_sync_worker.h"
#include "core/blob_store.h"
#include "core/config.h"
#include "core/db.h"
#include "core/db_close.h"
#include "core/dispatcher.h"
#include "core/draft_sync.h"
#include "core/draft_sync_gmail.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/events.h"
#include "core/http_transfers.h"
#include "core/imap_client/lane_registry.h"
#include "core/invoice/historical_scan.h"
#include "core/invoice/scheduler/daily_tick.h"
#include "core/invoice/worker.h"
#include "core/imap_draft_sync.h"
#include "core/invoice/segmenter.h"
#include "core/logging.h"
#include "core/memory.h"
#include "core/mail/mutation_commands.h"
#include "core/mail/mutations.h"
#include "core/mail/mutations_imap.h"
#include "core/metrics_recorder.h"
#include "core/migration_backup.h"
#include "core/pimo_core.h"
#include "core/process_state.h"
#include "core/provider_acceptance/front.h"
#include "core/runtime_end.h"
#include "core/send.h"
#include "core/send/scheduled_worker.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"
#include "core/sync_runtime_diagnostics.h"
#include "core/worker_registry.h"

namespace asio = boost::asio;

namespace pimo::apple_bridge {

std::string file_operation_success(const nlohmann::json& data) {
  nlohmann::json out = {{"ok", true}, {"data", data}, {"error", nullptr}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string file_operation_failure(const std::string& message) {
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", {{"message", message}}}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
template <class T>
std::string file_operation_reply(const apple_migration::Result<T>& result) {
  if (!result) return file_operation_failure(result.error());
  return file_operation_success(apple_migration::to_json_object(*result));
}

// The account steps of a legacy import, from the account module.
apple_migration::LegacyAccountSteps legacy_account_steps() {
  return {
      .import_store = account::import_legacy_account_store,
      .recover = [](const std::filesystem::path& legacy_store)
          -> apple_migration::Result<apple_migration::LegacyAccountRecoveryReport> {
        auto counts = account::recover_legacy_accounts_from_path(legacy_store);
        if (!counts) return std::unexpected(counts.error());
        return apple_migration::LegacyAccountRecoveryReport{counts->recovered, counts->skipped_existing,
                                                            counts->reconnect_may_be_required};
      },
  };
}
}  // namespace

std::string inspect_legacy_storage(const std::string& source) {
  if (auto refused = storage_paths::storage_root_refusal(source, "legacy storage root")) {
    return file_operation_failure(*refused);
  }
  return file_operation_reply(apple_migration::inspect_legacy_storage(source));
}

std::string migrate_legacy_storage(const std::string& legacy, const std::string& native) {
  if (auto refused = storage_paths::storage_root_refusal(legacy, "legacy storage root")) {
    return file_operation_failure(*refused);
  }
  if (auto refused = storage_paths::storage_root_refusal(native)) return file_operation_failure(*refused);
  return file_operation_reply(apple_migration::migrate_legacy_storage(legacy, native, legacy_account_steps()));
}

std::string recover_legacy_accounts(const std::string& legacy) {
  if (auto refused = storage_paths::storage_root_refusal(legacy)) return file_operation_failure(*refused);
  return file_operation_reply(apple_migration::recover_legacy_accounts(legacy, legacy_account_steps()));
}

// Recovery set operations answer codes: a root that is empty or relative
// gives the database no parent folder to work in.
constexpr const char* kNoDatabaseParent = "MIGRATION_BACKUP_DATABASE_PARENT_INVALID";

std::string list_mail_recovery_sets(const std::string& storage_root) {
  if (storage_paths::storage_root_refusal(storage_root)) return file_operation_failure(kNoDatabaseParent);
  auto sets = migration_backup::list_recovery_sets(storage_root);
  if (!sets) return file_operation_failure(sets.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& summary : *sets) list.push_back(migration_backup::to_json(summary));
  return file_operation_success(nlohmann::json{{"recoverySets", std::move(list)}});
}

std::string export_mail_recovery_set(const std::string& storage_root, const std::string& recovery_set_id,
                                     const std::string& destination) {
  if (storage_paths::storage_root_refusal(storage_root)) return file_operation_failure(kNoDatabaseParent);
  auto report = backup::export_recovery_package(storage_root, recovery_set_id, destination);
  if (!report) return file_operation_failure(report.error());
  return file_operation_success(backup::to_json(*report));
}

std::string replace_failed_legacy_import_with_fresh_storage(const std::string& native) {
  if (auto refused = storage_paths::storage_root_refusal(native)) return file_operation_failure(*refused);
  return file_operation_reply(apple_migration::replace_failed_legacy_import_with_fresh_storage(native));
}

std::string bridge_error(const std::string& provider_code, const std::string& debug_message) {
  auto error = errors::build_error(errors::DomainCode::Internal, provider_code, 500, debug_message);
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", errors::to_json_value(error)}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string cancelled_bridge_response() {
  nlohmann::json error = {{"domainCode", "CANCELLED"},         {"providerCode", "REQUEST_CANCELLED"},
                          {"httpOrProtoCode", 499},            {"retryable", false},
                          {"displayKey", "error.cancelled"},   {"debugMessage", "The native request was cancelled"}};
  nlohmann::json out = {{"ok", false}, {"data", nullptr}, {"error", error}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

char* to_c_string(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

bool is_cancellable_method(std::string_view method) {
  return method == "search.query" || method == "mail.getThread" || method == "mail.getInlineImage" ||
         method == "mail.getAttachment" ||
         method == "search.indexBodyRange";
}

bool is_request_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// ---- BridgeActivityRegistry ------------------------------------------------------

BridgeActivityRegistry::Guard& BridgeActivityRegistry::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
  }
  return *this;
}

void BridgeActivityRegistry::Guard::release() {
  if (registry_ == nullptr) return;
  std::lock_guard lock(registry_->mutex_);
  if (registry_->active_ > 0) --registry_->active_;
  registry_ = nullptr;
}

std::optional<BridgeActivityRegistry::Guard> BridgeActivityRegistry::admit() {
  std::lock_guard lock(mutex_);
  if (!accepting_) return std::nullopt;
  if (active_ != UINT64_MAX) ++active_;
  return Guard(this);
}

void BridgeActivityRegistry::stop_accepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
}

std::uint64_t BridgeActivityRegistry::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool BridgeActivityRegistry::accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

// ---- BridgeRequestRegistry -------------------------------------------------------

bool BridgeRequestRegistry::begin(const std::string& id) {
  if (!is_request_id(id)) return false;
  std::lock_guard lock(mutex_);
  if (!accepting_ || map_.contains(id) || map_.size() >= kMaxRegisteredRequests) return false;
  map_.emplace(id, runtime::CancellationToken());
  return true;
}

bool BridgeRequestRegistry::cancel(const std::string& id) {
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    token = it->second;
  }
  token->cancel();
  return true;
}

std::optional<runtime::CancellationToken> BridgeRequestRegistry::token(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void BridgeRequestRegistry::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  map_.erase(id);
}

std::vector<runtime::CancellationToken> BridgeRequestRegistry::stop_accepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
  std::vector<runtime::CancellationToken> tokens;
  for (auto& [id, token] : map_) tokens.push_back(token);
  return tokens;
}

std::size_t BridgeRequestRegistry::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace pimo::apple_bridge

// ==== The core object =================================================================

using namespace pimo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTerminatingMessage = "The native core is preparing to terminate";

struct Background {
  std::vector<runtime::TaskHandle> tasks;
  runtime::CancellationToken shutdown;
};

// The calls in flight, each with the way the core's end answers it and stops
// its work. Once closed (by the end) nothing is added any more.
class CallTable {
 public:
  using End = std::function<void()>;
  // The call's entry; 0 when the table is closed (the caller answers itself).
  std::uint64_t add(End end) {
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    const auto id = next_id_++;
    ends_.emplace(id, std::move(end));
    return id;
  }
  void remove(std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard lock(mutex_);
    ends_.erase(id);
  }
  // Closes the table and hands back the ends of the calls in it.
  std::vector<End> close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<End> out;
    out.reserve(ends_.size());
    for (auto& [id, end] : ends_) out.push_back(std::move(end));
    ends_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, End> ends_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// Cores made and not yet ended in this process.
std::atomic<int>& live_cores() {
  static std::atomic<int> count{0};
  return count;
}

struct CoreState {
  // The clocks, randomness and limits this core works with, taken from the
  // process default when the core is made (also for a failed core).
  environment::Shared environment = environment::process_default();
  std::optional<std::string> init_error;
  std::optional<Background> background;
  std::shared_ptr<events::EventChannel> events;
  apple_bridge::BridgeRequestRegistry requests;
  apple_bridge::BridgeActivityRegistry activity;
  CallTable calls;
  // The IMAP connection lanes of this core's sessions.
  std::shared_ptr<imap_client::LaneRegistry> lanes;
};

spdlog::logger& bridge_log() {
  static spdlog::logger& lg = logging::logger("pimo::apple_bridge");
  return lg;
}

// A completion handed in through the C bridge; called once.
struct Completion {
  void* context;
  PimoReplyFn done;
  void operator()(const std::string& text) const {
    if (done != nullptr) done(context, apple_bridge::to_c_string(text));
  }
  // Completes on a runtime thread, never on the bridge thread (an
  // application callback must not hold the bridge up).
  void later(std::string text) const {
    asio::post(runtime::bridge_runtime(), [self = *this, text = std::move(text)] { self(text); });
  }
};

// The completion of one call in flight: answered exactly once, by the call
// itself or by the core's end, whichever comes first.
class CallSlot {
 public:
  explicit CallSlot(Completion done) : done_(done) {}
  // On a runtime thread; false when the call was answered already.
  bool answer(const std::string& text) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return false;
    done_(text);
    return true;
  }
  // From any thread: the completion runs on a runtime thread.
  bool answer_later(std::string text) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return false;
    done_.later(std::move(text));
    return true;
  }

 private:
  Completion done_;
  std::atomic<bool> answered_{false};
};

// The reply of a call whose admission failed on the bridge thread.
std::string bridge_failure_reply(std::string_view what) {
  return apple_bridge::bridge_error("BRIDGE_INTERNAL_ERROR", "bridge thread failure: " + std::string(what));
}

// ---- Seams for the services that creation and termination bring up -----------
// Each does nothing until the module that owns the service wires itself in.

// Loads the account store once per process (its path is
// storage_paths::account_store_path()); the error is its failure text.
std::expected<void, std::string> seam_init_account_store() { return account::init_account_store(); }

// Builds (or reuses) the process-wide connection pool on
// storage_paths::mail_db_path(): opens, checks and migrates the database. The
// error is the display text of the database init failure.
std::expected<void, std::string> seam_open_connection_pool() {
  // An older database is migrated only after its recovery point is made.
  auto pool = db::try_pool(migration_backup::create_held_recovery_point);
  if (!pool) return std::unexpected(pool.error().display());
  return {};
}

// Rebuilds account health from the stored account ids.
std::expected<void, std::string> seam_rehydrate_account_health() {
  auto rebuilt = account_health::rehydrate_ids(account::all_stored_account_ids());
  if (!rebuilt) return std::unexpected(rebuilt.error());
  return {};
}

// The invoice job worker, the invoice daily tick and the historical scan, each
// watching its own child token, in that order.
std::vector<runtime::TaskHandle> seam_spawn_invoice_tasks(const runtime::CancellationToken& worker,
                                                          const runtime::CancellationToken& daily_tick,
                                                          const runtime::CancellationToken& historical_scan) {
  auto loop = [worker]() {
    return invoice::worker::run_worker_loop_until_cancelled(worker, invoice::worker::standard_context());
  };
  auto housekeeping = [daily_tick]() {
    return invoice::scheduler::daily_tick::daily_tick_loop_until_cancelled(daily_tick);
  };
  auto scan = [historical_scan]() { return invoice::historical_scan::run_loop_until_cancelled(historical_scan); };
  return {runtime::spawn_task(std::move(loop)), runtime::spawn_task(std::move(housekeeping)),
          runtime::spawn_task(std::move(scan))};
}

// Builds the invoice search's word segmenter on the blocking pool, so that
// neither this start nor the first search waits for its dictionary. A start
// that is already ending leaves it to its first use.
void seam_preload_segmenter() {
  auto build = [] {
    if (runtime::shutdown_requested()) return;
    try {
      invoice::segmenter::preload();
    } catch (const std::exception& e) {
      bridge_log().warn("segmenter preload failed error={}", e.what());
    }
  };
  boost::asio::post(runtime::blocking_pool(), std::move(build));
}

// The sync diagnostics persister (started again only when the previous one's
// channel has closed); nothing when diagnostics stay off.
std::optional<runtime::TaskHandle> seam_start_sync_diagnostics(const runtime::CancellationToken& token,
                                                               const environment::Shared& env) {
  sync_runtime_diagnostics::PersisterTiming timing;
  timing.environment = env;
  return sync_runtime_diagnostics::start(token, storage_paths::sync_runtime_diagnostics_path(), timing);
}

// The long-running worker groups that termination stops and waits for.
struct WorkerGroups {
  std::vector<runtime::TaskHandle> receive;          // background sync workers
  std::optional<runtime::TaskHandle> scheduled_send;  // scheduled-send worker
  std::vector<runtime::TaskHandle> gmail_drafts;     // Gmail draft sync workers
  std::vector<runtime::TaskHandle> imap_drafts;      // IMAP draft sync workers
  // The groups registered with the worker registry, each counted towards
  // its report member.
  std::vector<worker_registry::StoppedGroup> registered;
};

// Stops every worker group (cancels their tokens, empties their tables) and
// hands back their task handles.
WorkerGroups seam_stop_worker_groups() {
  WorkerGroups groups;
  for (auto& worker : background_sync::stop_all_workers()) groups.receive.push_back(worker.task);
  groups.scheduled_send = send::stop_scheduled_send_worker();
  groups.gmail_drafts = draft_sync::gmail_draft_workers().stop_all();
  groups.imap_drafts = imap_draft_sync::imap_draft_workers().stop_all();
  groups.registered = worker_registry::stop_all();
  return groups;
}

// Clears the Gmail and IMAP draft-sync account sets again after unfinished
// draft workers were aborted.
void seam_clear_gmail_draft_accounts() { draft_sync::gmail_draft_workers().clear_pending_wakes(); }
void seam_clear_imap_draft_accounts() { imap_draft_sync::imap_draft_workers().clear_pending_wakes(); }

// The mail store's recovery steps after a good receive.
background_sync::MutationRecovery seam_mutation_recovery() {
  background_sync::MutationRecovery recovery;
  recovery.recover_imap_moves = &mail::mutations::recover_moves_after_sync;
  recovery.resume_legacy_token_failures = &mail::mutations::resume_legacy_token_failures;
  recovery.record_mutation_counts = &mail::mutations::record_mutation_counts;
  recovery.publish_mutation_counts = &mail::mutations::publish_mutation_counts;
  return recovery;
}

// ---- Creation ---------------------------------------------------------------------

std::shared_ptr<CoreState> create_core(const fs::path& root) {
  memory::configure_allocator();
  auto core = std::make_shared<CoreState>();
  // A new core begins with no termination requested and lanes of its own.
  runtime::clear_shutdown();
  core->lanes = std::make_shared<imap_client::LaneRegistry>();
  imap_client::use_lane_registry(core->lanes);
  const auto paths = storage_paths::paths_below(root);

  if (auto secured = storage_security::ensure_private_directory(root); !secured) {
    core->init_error = "secure native storage root: " + secured.error().text();
  } else if (auto config_secured = storage_security::secure_private_file(paths.config_path); !config_secured) {
    core->init_error = "secure native runtime config: " + config_secured.error().text();
  } else {
    storage_paths::configure_for_storage_root(root);
    // A missing or malformed file leaves the configuration empty.
    (void)config::init_with_path(paths.config_path);
  }

  // The event channel and sink, also for a failed core.
  core->events = std::make_shared<events::EventChannel>(events::kEventChannelCapacity);
  events::set_event_sink(
      std::make_unique<events::BridgeEventSink>(std::make_shared<events::EventSender>(core->events)));

  if (core->init_error) return core;

  if (auto store = seam_init_account_store(); !store) {
    core->init_error = store.error();
    return core;
  }
  if (auto pool = seam_open_connection_pool(); !pool) {
    core->init_error = pool.error();
    return core;
  }
  seam_preload_segmenter();
  if (auto health = seam_rehydrate_account_health(); !health) {
    logging::logger("pimo::account_health").error("Apple client account health rehydrate failed error={}", health.error());
  }
  metrics_recorder::install();
  background_sync::set_mutation_processor(&mail::process_mutations_of_worker);
  // The workers above the sync engines that its schedules start and wake.
  background_sync::set_recovery_hooks({&send::ensure_scheduled_send_worker, &draft_sync::wake_gmail_account,
                                       &imap_draft_sync::wake_imap_account, &draft_sync::wake_gmail_account});
  background_sync::set_mutation_recovery(seam_mutation_recovery());
  // Installing the body starts no worker: they start lazily.
  background_sync::install_receive_worker();
  draft_sync::gmail_draft_workers().set_pass(&draft_sync::process_gmail_account);
  send::install_scheduled_send_worker();
  imap_draft_sync::install_imap_draft_worker();
  logging::install_stdout_subscriber(logging::operational_tracing_from_env());

  Background background;
  auto worker = background.shutdown.child();
  auto daily_tick = background.shutdown.child();
  auto historical_scan = background.shutdown.child();
  background.tasks = seam_spawn_invoice_tasks(worker, daily_tick, historical_scan);
  // The start-up run of the cleanups that earlier removals left pending.
  if (auto cleanup = account_cleanup::ledger_availability(); !cleanup) {
    logging::logger("pimo::account_cleanup").error("startup account cleanup recovery unavailable error={}", cleanup.error());
  } else {
    background.tasks.push_back(account_cleanup::start_recovery_task());
  }
  if (auto diagnostics = seam_start_sync_diagnostics(background.shutdown.child(), core->environment)) {
    background.tasks.push_back(*diagnostics);
  }
  core->background = std::move(background);
  return core;
}

// ---- Calls ------------------------------------------------------------------------

struct DispatchSlot {
  // Set while a test's dispatch is in place, so that a call of a running
  // core neither takes the lock nor copies a function.
  std::atomic<bool> overridden{false};
  std::mutex mutex;
  apple_bridge::DispatchFn fn;
};

DispatchSlot& dispatch_slot() {
  static DispatchSlot* slot = new DispatchSlot();
  return *slot;
}

asio::awaitable<std::string> dispatch_safely(std::string method, std::string params) {
  apple_bridge::DispatchFn override_fn;
  if (auto& slot = dispatch_slot(); slot.overridden.load(std::memory_order_acquire)) {
    std::lock_guard lock(slot.mutex);
    override_fn = slot.fn;
  }
  try {
    if (override_fn) co_return co_await override_fn(std::move(method), std::move(params));
    co_return co_await dispatcher::invoke(std::move(method), std::move(params), dispatcher::default_services());
  } catch (const std::exception& e) {
    co_return apple_bridge::bridge_error("BRIDGE_INTERNAL_ERROR", e.what());
  } catch (...) {
    co_return apple_bridge::bridge_error("BRIDGE_INTERNAL_ERROR", "unknown failure in the dispatch");
  }
}

// The body of an admitted plain call on the bridge runtime. Its arguments live
// in the coroutine's own frame; the core outlives the guard that points into
// it (parameters end in reverse order).
asio::awaitable<void> plain_call_body(std::shared_ptr<CoreState> core, std::string method, std::string params,
                                      std::shared_ptr<CallSlot> slot, std::uint64_t entry,
                                      apple_bridge::BridgeActivityRegistry::Guard guard) {
  // The bridge thread spawned this body from outside the runtime, so it was
  // entered through a post already. Saying so lets co_spawn finish a call
  // that never waits inline instead of posting its end once more, which
  // would wake a second runtime thread for nothing.
  (co_await asio::detail::awaitable_thread_has_context_switched{}) = true;
  std::string reply = co_await dispatch_safely(std::move(method), std::move(params));
  guard.release();
  core->calls.remove(entry);
  slot->answer(reply);
}

// Runs on the bridge thread: admits the call and spawns its body.
void run_plain_call(std::shared_ptr<CoreState> core, std::string method, std::string params, Completion done) {
  auto guard = core->activity.admit();
  if (!guard) return done.later(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage));
  if (core->init_error) {
    guard->release();
    return done.later(apple_bridge::bridge_error("CORE_INIT_FAILED", *core->init_error));
  }
  // Each call runs on a strand of its own: the runtime has several threads,
  // and the parts of one call (a step racing its deadline, parallel fetches)
  // cancel and resume one another, which is only sound when they never run
  // at the same time. Separate calls still run in parallel.
  auto strand = asio::make_strand(runtime::bridge_runtime());
  auto slot = std::make_shared<CallSlot>(done);
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The core's end answers the call and abandons its dispatch, which unwinds
  // at its next wait.
  auto end = [slot, signal, strand] {
    slot->answer_later(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage));
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  };
  const auto entry = core->calls.add(std::move(end));
  if (entry == 0) {
    guard->release();
    return done.later(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage));
  }
  auto body = plain_call_body(core, std::move(method), std::move(params), slot, entry, std::move(*guard));
  // The completion keeps the signal (whose slot the coroutine's cancellation
  // lives in) until the coroutine is gone.
  auto keep_signal = [signal](std::exception_ptr) {};
  asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(signal->slot(), std::move(keep_signal)));
}

// One registered call racing its cancellation token against its dispatch.
struct RegisteredCall : std::enable_shared_from_this<RegisteredCall> {
  std::shared_ptr<CoreState> core;
  std::string id;
  Completion done;
  runtime::CancellationToken token;
  std::mutex mutex;
  std::optional<apple_bridge::BridgeActivityRegistry::Guard> guard;
  bool finished = false;
  std::uint64_t cancel_registration = 0;
  std::atomic<std::uint64_t> entry{0};  // in the core's call table

  // On a runtime thread (`later`: from any thread).
  void finish(const std::string& reply, bool later = false) {
    std::optional<apple_bridge::BridgeActivityRegistry::Guard> held;
    std::uint64_t registration;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      held = std::move(guard);
      registration = cancel_registration;
    }
    token.remove_callback(registration);
    core->requests.finish(id);
    core->calls.remove(entry.load());
    held.reset();
    if (later) done.later(reply);
    else done(reply);
  }
};

// Runs on the bridge thread: admits the call, settles what needs no
// dispatch, and spawns the race of dispatch and cancellation.
void run_registered_call(std::shared_ptr<CoreState> core, std::string id, std::string method, std::string params,
                         Completion done) {
  auto guard = core->activity.admit();
  if (!guard) {
    core->requests.finish(id);
    return done.later(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage));
  }
  auto token = core->requests.token(id);
  if (!token) {
    guard->release();
    return done.later(
        apple_bridge::bridge_error("BRIDGE_REQUEST_NOT_REGISTERED", "The native request was not registered"));
  }
  auto refuse = [&](const std::string& reply) {
    core->requests.finish(id);
    guard->release();
    done.later(reply);
  };
  if (!apple_bridge::is_cancellable_method(method)) {
    return refuse(apple_bridge::bridge_error("BRIDGE_METHOD_NOT_CANCELLABLE",
                                             "The native request method is not eligible for cancellation"));
  }
  if (core->init_error) return refuse(apple_bridge::bridge_error("CORE_INIT_FAILED", *core->init_error));
  // Cancellation is looked at first: a cancelled token wins even when the
  // dispatch could answer at once.
  if (token->is_cancelled()) return refuse(apple_bridge::cancelled_bridge_response());

  auto call = std::make_shared<RegisteredCall>();
  call->core = core;
  call->id = id;
  call->done = done;
  call->token = *token;
  call->guard = std::move(guard);

  auto strand = asio::make_strand(runtime::bridge_runtime());
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The answer is settled before the dispatch hears the cancellation: the
  // other order let a dispatch that unwound at once answer first, with its
  // own "Operation canceled".
  auto end = [call, signal, strand] {
    call->finish(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage), true);
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  };
  call->entry = core->calls.add(std::move(end));
  if (call->entry == 0) return call->finish(apple_bridge::bridge_error("CORE_TERMINATING", kTerminatingMessage), true);
  auto registration = token->on_cancel([call, signal, strand] {
    // The call is answered first; then the abandoned dispatch gets terminal
    // cancellation on its own strand and unwinds at its next wait, releasing
    // what it holds.
    asio::post(runtime::bridge_runtime(), [call, signal, strand] {
      call->finish(apple_bridge::cancelled_bridge_response());
      asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
    });
  });
  {
    std::lock_guard lock(call->mutex);
    call->cancel_registration = registration;
  }
  asio::co_spawn(strand, dispatch_safely(std::move(method), std::move(params)),
                 asio::bind_cancellation_slot(signal->slot(), [call, signal](std::exception_ptr, std::string reply) {
                   call->finish(call->token.is_cancelled() ? apple_bridge::cancelled_bridge_response() : reply);
                 }));
}

// ---- Termination ---------------------------------------------------------------------

bool all_finished(const std::vector<runtime::TaskHandle>& tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.is_finished(); });
}

void abort_unfinished(const std::vector<runtime::TaskHandle>& tasks) {
  for (const auto& t : tasks) {
    if (!t.is_finished()) t.abort();
  }
}

// What the end of the work found, the fields of the termination report.
struct TerminationOutcome {
  bool first_request = false;
  std::uint64_t active = 0;
  bool receive_finished = true;
  bool scheduled_send_finished = true;
  bool gmail_drafts_finished = true;
  bool imap_drafts_finished = true;
  bool runtime_tasks_finished = true;
  std::uint64_t elapsed_ms = 0;
  bool graceful() const {
    return active == 0 && receive_finished && scheduled_send_finished && gmail_drafts_finished &&
           imap_drafts_finished && runtime_tasks_finished;
  }
};

// Stops taking calls, asks every worker group and the core's own tasks to
// stop, waits for them and for the calls in flight until `deadline`, and
// aborts what has not finished.
TerminationOutcome end_work(CoreState& core, std::chrono::steady_clock::time_point deadline) {
  const environment::Environment& env = *core.environment;
  TerminationOutcome out;
  core.activity.stop_accepting();
  out.first_request = runtime::request_shutdown();
  for (auto& token : core.requests.stop_accepting()) token.cancel();

  WorkerGroups groups = seam_stop_worker_groups();
  if (core.background) core.background->shutdown.cancel();
  // Transfers waiting on the network would hold their blocking threads
  // until their own timeouts. They stop only now that the workers are told
  // to end, so that none takes the stopped transfer for a provider's
  // failure and tries again.
  (void)http_client::stop_running_transfers(std::chrono::milliseconds(0));

  // Whether every registered group counted towards `key` has finished.
  auto registered_finished = [&](std::string_view key) {
    for (const auto& g : groups.registered)
      if (g.report_key == key && !all_finished(g.tasks)) return false;
    return true;
  };
  auto workers_finished = [&] {
    return all_finished(groups.receive) && registered_finished(worker_registry::kReceiveFinished) &&
           (!groups.scheduled_send || groups.scheduled_send->is_finished()) &&
           all_finished(groups.gmail_drafts) && all_finished(groups.imap_drafts) &&
           registered_finished(worker_registry::kScheduledSendFinished) &&
           registered_finished(worker_registry::kGmailDraftsFinished) &&
           registered_finished(worker_registry::kImapDraftsFinished);
  };
  auto own_tasks_finished = [&] {
    return (!core.background || all_finished(core.background->tasks)) &&
           registered_finished(worker_registry::kRuntimeTasksFinished);
  };

  const auto poll = std::chrono::milliseconds(20);
  while (env.steady_now() < deadline) {
    bool tasks_done = own_tasks_finished();
    if (core.activity.active() != 0 || !workers_finished()) {
      std::this_thread::sleep_for(poll);
      continue;
    }
    if (tasks_done) break;
    std::this_thread::sleep_for(poll);
  }

  out.active = core.activity.active();
  out.receive_finished = all_finished(groups.receive) && registered_finished(worker_registry::kReceiveFinished);
  out.scheduled_send_finished = (!groups.scheduled_send || groups.scheduled_send->is_finished()) &&
                                registered_finished(worker_registry::kScheduledSendFinished);
  out.gmail_drafts_finished =
      all_finished(groups.gmail_drafts) && registered_finished(worker_registry::kGmailDraftsFinished);
  out.imap_drafts_finished =
      all_finished(groups.imap_drafts) && registered_finished(worker_registry::kImapDraftsFinished);
  out.runtime_tasks_finished = own_tasks_finished();

  abort_unfinished(groups.receive);
  if (groups.scheduled_send && !groups.scheduled_send->is_finished()) groups.scheduled_send->abort();
  if (!all_finished(groups.gmail_drafts)) {
    abort_unfinished(groups.gmail_drafts);
    seam_clear_gmail_draft_accounts();
  }
  if (!all_finished(groups.imap_drafts)) {
    abort_unfinished(groups.imap_drafts);
    seam_clear_imap_draft_accounts();
  }
  if (core.background) abort_unfinished(core.background->tasks);
  for (const auto& g : groups.registered) {
    if (all_finished(g.tasks)) continue;
    abort_unfinished(g.tasks);
    if (g.after_abort) g.after_abort();
  }
  return out;
}

std::uint64_t elapsed_ms_since(const environment::Environment& env, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.steady_now() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

nlohmann::json report_data(const TerminationOutcome& outcome) {
  return {
      {"graceful", outcome.graceful()},
      {"timedOut", !outcome.graceful()},
      {"elapsedMs", outcome.elapsed_ms},
      {"activeBridgeRequests", outcome.active},
      {"receiveFinished", outcome.receive_finished},
      {"scheduledSendFinished", outcome.scheduled_send_finished},
      {"gmailDraftsFinished", outcome.gmail_drafts_finished},
      {"imapDraftsFinished", outcome.imap_drafts_finished},
      {"runtimeTasksFinished", outcome.runtime_tasks_finished},
  };
}

std::string prepare_for_termination(CoreState& core) {
  const environment::Environment& env = *core.environment;
  const auto start = env.steady_now();
  TerminationOutcome outcome = end_work(core, start + env.limits.termination_barrier);
  outcome.elapsed_ms = elapsed_ms_since(env, start);
  bridge_log().info(
      "native core termination barrier completed graceful={} first_request={} active_bridge_requests={} elapsed_ms={}",
      outcome.graceful(), outcome.first_request, outcome.active, outcome.elapsed_ms);
  nlohmann::json report = {{"ok", true}, {"data", report_data(outcome)}, {"error", nullptr}};
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The core's end, run by pimo_core_free on the caller's thread: when it
// returns, nothing of the core runs any more. In this order: the calls in
// flight are answered with CORE_TERMINATING (each once) and their work
// abandoned; the event stream ends for its readers; the work ends as
// termination ends it, with the running HTTP transfers stopped; then the
// bridge thread, the runtimes and the blocking pool finish and are joined,
// and the storage pool lets go of the database. All of it within the
// termination limit; threads still busy at the limit are stopped and named.
void end_core(CoreState& core) {
  const environment::Environment& env = *core.environment;
  const auto start = env.steady_now();
  const auto limit = env.limits.termination_barrier;
  const auto deadline = start + limit;
  // The runtimes' own clock: a test's environment may stand still.
  const auto threads_deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);

  core.activity.stop_accepting();
  for (auto& end : core.calls.close()) end();
  core.events->close_receiver();
  TerminationOutcome outcome = end_work(core, deadline);
  (void)http_client::stop_running_transfers(std::chrono::milliseconds(0));

  // The threads and the storage pool are the process's: they end with the
  // last core alive (a test may keep an older core while it makes a newer).
  runtime::ThreadsEnd threads;
  if (live_cores().fetch_sub(1, std::memory_order_acq_rel) == 1) {
    threads = runtime::end_threads(threads_deadline);
    db::close_pool();
  }
  if (core.lanes) imap_client::drop_lane_registry(core.lanes);
  outcome.elapsed_ms = elapsed_ms_since(env, start);

  std::string stopped;
  for (const auto& name : threads.stopped) stopped += (stopped.empty() ? "" : ",") + name;
  const bool clean = outcome.graceful() && threads.clean();
  const auto level = clean ? spdlog::level::debug : spdlog::level::warn;
  bridge_log().log(level,
                   "native core ended clean={} report={} stopped_runtimes=[{}] limit_ms={}", clean,
                   report_data(outcome).dump(), stopped, limit.count());
}

char* owned(const std::string& text) { return apple_bridge::to_c_string(text); }

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// No exception crosses the bridge: one becomes the failure result.
template <class F>
char* guarded_file_operation(F&& operation) {
  try {
    return owned(operation());
  } catch (const std::exception& e) {
    return owned(apple_bridge::file_operation_failure(e.what()));
  } catch (...) {
    return owned(apple_bridge::file_operation_failure("unknown failure in the file operation"));
  }
}

}  // namespace

void pimo::apple_bridge::set_dispatch_for_tests(DispatchFn dispatch) {
  auto& slot = dispatch_slot();
  std::lock_guard lock(slot.mutex);
  slot.overridden.store(static_cast<bool>(dispatch), std::memory_order_release);
  slot.fn = std::move(dispatch);
}

struct PimoCore {
  std::shared_ptr<CoreState> state;
};

extern "C" {

PimoCore* pimo_core_new(const char* storage_root) {
  live_cores().fetch_add(1, std::memory_order_acq_rel);
  try {
    return new PimoCore{create_core(fs::path(text_or_empty(storage_root)))};
  } catch (const std::exception& e) {
    // Creation never fails towards the caller: a failed core it is.
    auto state = std::make_shared<CoreState>();
    state->init_error = std::string("create native core: ") + e.what();
    state->events = std::make_shared<events::EventChannel>(events::kEventChannelCapacity);
    return new PimoCore{state};
  }
}

void pimo_core_free(PimoCore* core) {
  if (core == nullptr) return;
  try {
    end_core(*core->state);
  } catch (const std::exception& e) {
    bridge_log().error("native core end failed error={}", e.what());
  } catch (...) {
    bridge_log().error("native core end failed");
  }
  delete core;
}

char* pimo_core_version(const PimoCore*) { return owned(apple_bridge::kCoreVersion); }

void pimo_core_invoke(void* context, PimoReplyFn done, PimoCore* core, const char* method, const char* params_json) {
  Completion completion{context, done};
  auto failed = [completion](std::string_view what) { completion.later(bridge_failure_reply(what)); };
  if (core == nullptr) {
    auto refuse = [completion] { completion.later(apple_bridge::bridge_error("CORE_INIT_FAILED", "no native core")); };
    runtime::bridge_submit(std::move(refuse), std::move(failed));
    return;
  }
  auto run = [state = core->state, m = text_or_empty(method), p = text_or_empty(params_json), completion]() mutable {
    run_plain_call(std::move(state), std::move(m), std::move(p), completion);
  };
  runtime::bridge_submit(std::move(run), std::move(failed));
}

void pimo_core_invoke_registered(void* context, PimoReplyFn done, PimoCore* core, const char* request_id,
                                 const char* method, const char* params_json) {
  Completion completion{context, done};
  if (core == nullptr) {
    auto refuse = [completion] { completion.later(apple_bridge::bridge_error("CORE_INIT_FAILED", "no native core")); };
    auto failed = [completion](std::string_view what) { completion.later(bridge_failure_reply(what)); };
    runtime::bridge_submit(std::move(refuse), std::move(failed));
    return;
  }
  auto id = text_or_empty(request_id);
  // A failure on the bridge thread still answers and frees the request id.
  auto failed = [state = core->state, id, completion](std::string_view what) {
    state->requests.finish(id);
    completion.later(bridge_failure_reply(what));
  };
  auto run = [state = core->state, id, m = text_or_empty(method), p = text_or_empty(params_json),
              completion]() mutable {
    run_registered_call(std::move(state), std::move(id), std::move(m), std::move(p), completion);
  };
  runtime::bridge_submit(std::move(run), std::move(failed));
}

bool pimo_core_begin_request(PimoCore* core, const char* request_id) {
  if (core == nullptr || request_id == nullptr) return false;
  try {
    return core->state->requests.begin(request_id);
  } catch (...) {
    return false;
  }
}

bool pimo_core_cancel_request(PimoCore* core, const char* request_id) {
  if (core == nullptr || request_id == nullptr) return false;
  try {
    return core->state->requests.cancel(request_id);
  } catch (...) {
    return false;
  }
}

void pimo_core_next_event(void* context, PimoReplyFn done, PimoCore* core) {
  Completion completion{context, done};
  if (core == nullptr) {
    runtime::bridge_submit([completion] { completion.later(""); });
    return;
  }
  auto receive = [channel = core->state->events, completion] {
    channel->receive([completion](std::string text) {
      // The text may come from an emitter's thread; complete on the bridge.
      asio::post(runtime::bridge_runtime(), [completion, text = std::move(text)] { completion(text); });
    });
  };
  runtime::bridge_submit(std::move(receive), [completion](std::string_view) { completion.later(""); });
}

char* pimo_core_prepare_for_termination(PimoCore* core) {
  if (core == nullptr) return owned(apple_bridge::bridge_error("CORE_INIT_FAILED", "no native core"));
  try {
    return owned(prepare_for_termination(*core->state));
  } catch (const std::exception& e) {
    return owned(apple_bridge::bridge_error("BRIDGE_INTERNAL_ERROR", e.what()));
  }
}

char* pimo_export_blob(const char* blob_digest, const char* destination_path) {
  try {
    if (destination_path == nullptr) return owned(apple_bridge::file_operation_failure("a destination file is required"));
    auto written = blob_store::export_blob(blob_digest != nullptr ? blob_digest : "", destination_path);
    if (!written) return owned(apple_bridge::file_operation_failure(written.error()));
    return owned(apple_bridge::file_operation_success(nlohmann::json{{"bytesWritten", *written}}));
  } catch (const std::exception& e) {
    return owned(apple_bridge::file_operation_failure(std::string("export failed: ") + e.what()));
  }
}
char* pimo_export_mail_recovery_set(const char* storage_root, const char* recovery_set_id,
                                    const char* destination_path) {
  return guarded_file_operation([&] {
    return apple_bridge::export_mail_recovery_set(text_or_empty(storage_root), text_or_empty(recovery_set_id),
                                                  text_or_empty(destination_path));
  });
}
char* pimo_list_mail_recovery_sets(const char* storage_root) {
  return guarded_file_operation([&] { return apple_bridge::list_mail_recovery_sets(text_or_empty(storage_root)); });
}
char* pimo_inspect_legacy_storage(const char* source) {
  return guarded_file_operation([&] { return apple_bridge::inspect_legacy_storage(text_or_empty(source)); });
}
char* pimo_migrate_legacy_storage(const char* legacy, const char* native) {
  return guarded_file_operation(
      [&] { return apple_bridge::migrate_legacy_storage(text_or_empty(legacy), text_or_empty(native)); });
}
char* pimo_recover_legacy_accounts(const char* legacy) {
  return guarded_file_operation([&] { return apple_bridge::recover_legacy_accounts(text_or_empty(legacy)); });
}
char* pimo_replace_failed_legacy_import_with_fresh_storage(const char* native) {
  return guarded_file_operation(
      [&] { return apple_bridge::replace_failed_legacy_import_with_fresh_storage(text_or_empty(native)); });
}
char* pimo_run_provider_manifest_acceptance(const char* storage_root, const char* request) {
  return owned(provider_acceptance::execute_private_request_bridge(storage_root ? storage_root : "",
                                                                   request ? request : ""));
}

bool pimo_invoice_register_ocr(char* (*recognize)(const char* document_path)) {
  return process_state::register_text_recognition(recognize);
}

void pimo_string_free(char* text) { std::free(text); }

}  // extern "C"
