/*
 * Turns the scan requests of the client into store operations on a run and answers with an
 * envelope. A start request is checked completely and given its defaults before the database is
 * touched; then one database job collects folder keys and a second creates or resumes the run.
 * Status and control requests each need a single database job. No page is scanned here: after a
 * change the code emits an event and wakes the background loop, in that order and after the store
 * has answered, so the loop finds the new state when it looks.
 */
#include "core/invoice/historical_scan_commands.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/account.h"
#include "core/account_health.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/historical_scan.h"
#include "core/invoice/historical_scan_store.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/invoice_pages.h"
#include "core/text.h"

namespace pimo::invoice::historical_scan {

namespace {

using json = nlohmann::json;
using handler_support::CoreResponseEnvelope;
using handler_support::validation_failed;

// Applies to the default selection as well as to an explicit list. The error text spells the
// number out, so both change together.
constexpr std::size_t kMaxAccounts = 16;
constexpr std::size_t kMaxTimeZoneBytes = 128;

CoreResponseEnvelope range_invalid(std::string message) {
  return validation_failed("INVOICE_SCAN_RANGE_INVALID", std::move(message));
}
CoreResponseEnvelope db_failed(std::string text) {
  return handler_support::store_failed(errors::DomainCode::LocalDbBusy, "INVOICE_SCAN_DB", std::move(text));
}
// For a store call that succeeded but found no run; a store call that failed goes through
// `db_failed` instead.
CoreResponseEnvelope run_not_found() {
  return handler_support::failure(errors::DomainCode::NotFound, "INVOICE_SCAN_RUN_NOT_FOUND", 404,
                                  "The invoice scan no longer exists.");
}

// Only a test: callers keep the string as it was sent, surrounding spaces included.
bool blank(const std::string& s) { return text::trim_unicode(s).empty(); }

// An integer time field: absent or null gives `fallback`; anything else
// that is not a whole number in the signed 64-bit range gives none.
std::optional<std::optional<std::int64_t>> read_time(const json& params, std::string_view key) {
  // The outer optional tells whether the field is acceptable, the inner one whether it was given.
  // Callers must test the outer one first and may then use `value_or` on the inner.
  const json* value = handler_support::field(params, key);
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
  auto read = handler_support::read_i64(params, key);
  if (!read) return std::nullopt;
  return std::optional<std::int64_t>(*read);
}

// The checks of the request in their order; the request or the failure.
std::expected<RunCreation, CoreResponseEnvelope> read_request(const json& params, std::int64_t now) {
  RunCreation r;
  // The end is read before the start because the default start is derived from it. With no times
  // given and now at 1,700,000,000,000, the range starts at 1,668,464,000,000, 365 days earlier.
  auto before = read_time(params, "receivedBeforeMs");
  if (!before) return std::unexpected(range_invalid("receivedBeforeMs must be a Unix timestamp in milliseconds."));
  r.received_before_ms = before->value_or(now);
  auto after = read_time(params, "receivedAfterMs");
  if (!after) return std::unexpected(range_invalid("receivedAfterMs must be a Unix timestamp in milliseconds."));
  // Saturating, because a client may send an end near the lowest 64-bit value; the result is then
  // negative and the next check rejects it.
  r.received_after_ms = after->value_or(saturating_sub(r.received_before_ms, kDefaultRangeMs));
  // This must precede the length check: with 0 <= start < end, the plain subtraction there cannot
  // overflow.
  if (r.received_after_ms < 0 || r.received_after_ms >= r.received_before_ms)
    return std::unexpected(range_invalid("receivedAfterMs must be earlier than receivedBeforeMs."));
  // A range of exactly 1,825 days passes; one millisecond more is refused.
  if (r.received_before_ms - r.received_after_ms > kMaxRangeMs)
    return std::unexpected(validation_failed("INVOICE_SCAN_RANGE_TOO_LARGE",
                                             "A historical invoice scan is limited to five years per run."));

  const json* accounts = handler_support::field(params, "accountIds");
  if (accounts == nullptr || accounts->is_null()) {
    for (auto& id : account::all_account_ids())
      if (account_health::is_sync_enabled(id)) r.account_ids.push_back(std::move(id));
  } else {
    // The type test comes first because `get<std::string>` throws on other types. An empty array
    // passes here and is refused by the count check below.
    const bool valid = accounts->is_array() && std::all_of(accounts->begin(), accounts->end(), [](const json& v) {
                         return v.is_string() && !blank(v.get<std::string>());
                       });
    if (!valid)
      return std::unexpected(validation_failed("INVOICE_SCAN_ACCOUNTS_INVALID",
                                               "accountIds must contain only connected mail account identifiers."));
    for (const auto& v : *accounts) r.account_ids.push_back(v.get<std::string>());
  }
  // Sorting puts equal ids side by side, which `adjacent_find` relies on. It also makes the stored
  // JSON independent of the request's order: b,a and a,b both give ["a","b"].
  std::sort(r.account_ids.begin(), r.account_ids.end());
  if (std::adjacent_find(r.account_ids.begin(), r.account_ids.end()) != r.account_ids.end())
    return std::unexpected(
        validation_failed("INVOICE_SCAN_ACCOUNTS_DUPLICATED", "Each mail account may be selected only once."));
  if (r.account_ids.empty() || r.account_ids.size() > kMaxAccounts)
    return std::unexpected(validation_failed("INVOICE_SCAN_ACCOUNTS_INVALID",
                                             "Select between one and sixteen connected mail accounts."));
  for (const auto& id : r.account_ids)
    if (!account::get_account(id))
      return std::unexpected(validation_failed("INVOICE_SCAN_ACCOUNT_NOT_FOUND",
                                               "One or more selected mail accounts no longer exist."));

  if (const json* scope = handler_support::field(params, "scopeId")) {
    if (!scope->is_string() || blank(scope->get<std::string>()))
      return std::unexpected(validation_failed("INVOICE_SCAN_SCOPE_INVALID", "scopeId must be a non-empty string."));
    r.scope_id = scope->get<std::string>();
  }
  if (const json* zone = handler_support::field(params, "timeZone")) {
    if (!zone->is_string() || blank(zone->get<std::string>()) || zone->get<std::string>().size() > kMaxTimeZoneBytes)
      return std::unexpected(
          validation_failed("INVOICE_SCAN_TIME_ZONE_INVALID", "timeZone must be a non-empty IANA identifier."));
    r.time_zone = zone->get<std::string>();
  }
  r.account_ids_json = json(r.account_ids).dump();
  r.now_ms = now;
  return r;
}

}  // namespace

bool is_historical_request(const json& params) {
  // Presence alone counts, even with a null value, so {"accountIds": null} is a historical request
  // for the default accounts. A `scopeId` or `timeZone` alone is not enough.
  return params.is_object() &&
         (params.contains("accountIds") || params.contains("receivedAfterMs") || params.contains("receivedBeforeMs"));
}

boost::asio::awaitable<CoreResponseEnvelope> scan_command(const json& params) {
  auto request = read_request(params, environment::now_millis());
  if (!request) co_return std::move(request.error());
  RunCreation creation = std::move(*request);
  // Only a proposal: the event and the reply use the id the store returns, which can belong to a
  // resumed run.
  creation.run_id = new_id(kRunIdPrefix);
  // The folder keys of each account: "all" for Gmail, the stored folder
  // keys of an IMAP account.
  auto folders = [ids = creation.account_ids](db::Connection& c)
      -> std::expected<std::map<std::string, std::vector<std::string>>, std::string> {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& id : ids) {
      if (account::provider_kind_for_account(id) == provider::ProviderKind::Gmail) {
        out[id] = {"all"};
        continue;
      }
      auto keys = sync_imap::invoice_scan_folder_keys(c, id);
      // One account's failure ends the whole request; no run has been created at this point.
      if (!keys) return std::unexpected(keys.error().debug_message());
      out[id] = std::move(*keys);
    }
    return out;
  };
  auto keys = co_await db::spawn_db(std::move(folders));
  if (!keys) co_return db_failed(std::move(keys.error()));
  // Must happen before the next lambda, which captures `creation` by copy.
  creation.folders = std::move(*keys);
  auto create = [creation](db::Connection& c) { return create_or_resume_run(c, creation); };
  auto created = co_await db::spawn_db(std::move(create));
  if (!created) co_return db_failed(std::move(created.error()));
  // An unchanged run causes no event and no wake, yet the reply still carries its id and status.
  if (created->changed) {
    events::emit_invoice_scan_changed(created->run_id, created->status);
    wake_signal().wake();
  }
  // Both counts are fixed at 0 because the candidates are found later by the loop.
  co_return handler_support::success(
      json{{"enqueued", 0}, {"processed", 0}, {"runId", created->run_id}, {"status", created->status}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_scan_status(const json& params) {
  std::optional<std::string> run_id;
  if (const json* id = handler_support::field(params, "runId")) {
    if (!id->is_string() || blank(id->get<std::string>()))
      co_return validation_failed("INVOICE_SCAN_RUN_INVALID", "runId must be a non-empty string when provided.");
    run_id = id->get<std::string>();
  }
  // Without a `runId` the empty optional is passed on, and `scan_status` chooses what to report.
  auto read = [run_id](db::Connection& c) { return scan_status(c, run_id); };
  auto status = co_await db::spawn_db(std::move(read));
  if (!status) co_return db_failed(std::move(status.error()));
  if (!*status) co_return run_not_found();
  co_return handler_support::success(std::move(**status));
}

boost::asio::awaitable<CoreResponseEnvelope> handle_scan_control(const json& params) {
  const json* id = handler_support::field(params, "runId");
  if (id == nullptr || !id->is_string()) co_return validation_failed("INVOICE_SCAN_RUN_REQUIRED", "runId is required.");
  // This pointer leads into `params` and is read again after the await, so the caller must keep
  // `params` alive until the coroutine ends.
  const json* action = handler_support::field(params, "action");
  if (action == nullptr || !action->is_string())
    co_return validation_failed("INVOICE_SCAN_ACTION_REQUIRED", "action is required.");
  if (!is_control_action(action->get<std::string>()))
    co_return validation_failed("INVOICE_SCAN_ACTION_INVALID", "Unsupported scan action.");
  // The strings are copied into the job, and the time is taken when the job runs, not when it is
  // queued.
  auto control = [run = id->get<std::string>(), act = action->get<std::string>()](db::Connection& c) {
    return control_run(c, run, act, environment::now_millis());
  };
  const std::string run_id = id->get<std::string>();
  auto status = co_await db::spawn_db(std::move(control));
  if (!status) co_return db_failed(std::move(status.error()));
  if (!*status) co_return run_not_found();
  // Sent after every control action that found its run, since the store call returns no changed
  // flag here.
  events::emit_invoice_scan_changed(run_id, **status);
  // Only a running run has shards to claim; without the wake the loop could sleep on until its
  // next due time.
  if (**status == kRunRunning) wake_signal().wake();
  // Re-queued candidates are the worker's at once.
  if (action->get<std::string>() == "retryFailedCandidates") job_queue::jobs_added().wake();
  co_return handler_support::success(json{{"runId", run_id}, {"status", **status}});
}

}  // namespace pimo::invoice::historical_scan
