/*
 * Turns a JSON request into a mailbox operation that can be run later, and its outcome back into
 * JSON. sync_operation parses the request at once and returns a closure that owns the typed
 * request; network work starts only when that closure is called, and the call blocks until the
 * work ends. A malformed request therefore shows up as nullopt with `usage_error`, while a failure
 * during the run is reported inside the InspectionAnswer.
 */
#include "core/imap_client/sync_inspection.h"

#include "core/imap_client/idle_session.h"
#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/reconciliation.h"
#include "core/runtime.h"

namespace pimo::imap_client {
namespace {

using json = nlohmann::json;
// The JSON request names no account, so each operation built here carries this fixed id.
constexpr const char* kInspectionAccount = "inspection";

json error_value(const ImapError& e) {
  return {{"display", e.display()}, {"kind", std::string(kind_name(e.kind))}, {"message", e.message}};
}

// `value` is called only on success and turns the payload into JSON; on failure `ok` keeps its
// default and only `error` is filled.
template <class T>
InspectionAnswer answer_of(const ImapResult<T>& r, auto&& value) {
  InspectionAnswer a;
  if (r) {
    a.ok = true;
    a.result = value(*r);
  } else {
    a.error = error_value(r.error());
  }
  return a;
}

// Keeps the key in the output with an explicit null when there is no value. The test is for
// presence, so an optional that holds 0 still gives 0.
json optional_value(const auto& v) { return v ? json(*v) : json(nullptr); }

json uids_of(const std::vector<FetchedMessage>& messages) {
  json out = json::array();
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

// A missing key gives an empty list. An element that is not a number throws, which sync_operation
// turns into a usage error.
std::vector<std::uint32_t> uid_list(const json& request, const char* key) {
  std::vector<std::uint32_t> out;
  for (const auto& v : request.value(key, json::array())) out.push_back(v.get<std::uint32_t>());
  return out;
}

std::string items_of(const json& request) { return request.value("items", std::string(kSyncMetadataItems)); }

// Fetched messages are reduced to their UIDs, while the flag states are written out in full.
json remote_value(const RemoteMailboxSnapshot& s) {
  json flags = json::array();
  for (const auto& f : s.remote_flags)
    flags.push_back({{"flagged", f.flagged}, {"modseq", optional_value(f.modseq)}, {"seen", f.seen}, {"uid", f.uid}});
  return {{"checkpointWithheld", s.checkpoint_withheld},
          {"condstoreDelta", s.condstore_delta},
          {"exists", s.exists},
          {"fetched", uids_of(s.fetched)},
          {"highestModseq", optional_value(s.highest_modseq)},
          {"morePending", s.more_pending},
          {"presenceComplete", s.presence_complete},
          {"presentUids", s.present_uids},
          {"remoteFlags", flags},
          {"uidNext", s.uid_next},
          {"uidValidity", s.uidvalidity},
          {"unseen", s.unseen}};
}

}  // namespace

// These names must match the branches of sync_operation; a name added to only one of the two is
// either not recognised here or ends there as an unknown operation.
bool is_sync_operation(std::string_view operation) {
  return operation == "window" || operation == "history" || operation == "reconcile" || operation == "idle";
}

std::optional<std::function<InspectionAnswer()>> sync_operation(std::string_view operation, const json& request,
                                                                ImapConnectionRequest connection,
                                                                std::string& usage_error) {
  // The try covers the parsing only. The returned closures run after it has been left, so what
  // they throw does not reach `usage_error`.
  try {
    if (operation == "window") {
      MailboxWindowRequest r;
      r.account_id = kInspectionAccount;
      r.connection = connection;
      // at() throws when the key is missing, which makes the mailbox mandatory; the fields read
      // with value() fall back to a default.
      r.mailbox = request.at("mailbox").get<std::string>();
      r.criteria = request.value("criteria", std::string("ALL"));
      r.limit = request.value("limit", std::size_t{20});
      r.items = items_of(request);
      // The closure copies `r`, so it does not depend on `request` after this function returns.
      // The inner lambda may refer to that copy because the blocking call ends before the closure
      // does.
      return [r]() {
        auto result = runtime::run_blocking_future<ImapResult<MailboxWindow>>(
            [&r]() { return fetch_newest_mailbox_window(r); });
        return answer_of(result, [](const MailboxWindow& w) {
          return json{{"messages", uids_of(w.messages)},
                      {"state",
                       {{"highestModseq", optional_value(w.state.highest_modseq)},
                        {"messages", w.state.messages},
                        {"uidNext", w.state.uid_next},
                        {"uidValidity", w.state.uid_validity},
                        {"unseen", w.state.unseen}}}};
        });
      };
    }
    if (operation == "history") {
      HistoryPageRequest r;
      r.account_id = kInspectionAccount;
      r.connection = connection;
      r.mailbox = request.at("mailbox").get<std::string>();
      // contains() has to come first: operator[] on a const json object must not be used with a
      // missing key. A missing cursor and a null one both leave the field unset.
      if (request.contains("cursor") && !request["cursor"].is_null()) r.cursor = request["cursor"].get<std::uint32_t>();
      r.limit = request.value("limit", std::size_t{50});
      r.allow_deferral = request.value("allowDeferral", false);
      r.items = items_of(request);
      return [r]() {
        auto result = runtime::run_blocking_future<ImapResult<HistoryPage>>(
            [&r]() { return fetch_mailbox_before_uid(r); });
        return answer_of(result, [](const HistoryPage& p) {
          return json{{"exists", p.exists},
                      {"hasMore", p.has_more},
                      {"nextCursor", optional_value(p.next_cursor)},
                      {"reducedUids", p.reduced_uids},
                      {"uidValidity", p.uid_validity},
                      {"uids", uids_of(p.messages)},
                      {"unavailableUids", p.unavailable_uids}};
        });
      };
    }
    if (operation == "reconcile") {
      ReconcileMailboxRequest r;
      auto base = request.value("knownHighestModseq", std::uint64_t{0});
      // Zero stands for "no base": a missing key or an explicit 0 leaves condstore_base unset,
      // while 715 is passed on. The UID validity and last UID below are handed over even when they
      // are 0.
      if (base != 0) r.condstore_base = base;
      r.account_id = kInspectionAccount;
      r.connection = connection;
      r.mailbox = request.at("mailbox").get<std::string>();
      r.uid_validity = request.value("knownUidValidity", std::uint32_t{0});
      r.last_uid = request.value("lastUid", std::uint32_t{0});
      r.known_uids = uid_list(request, "knownUids");
      if (request.contains("uidFloor") && !request["uidFloor"].is_null())
        r.uid_floor = request["uidFloor"].get<std::uint32_t>();
      r.retry_uids = uid_list(request, "retryUids");
      r.items = items_of(request);
      r.limit = request.value("limit", std::size_t{50});
      r.allow_deferral = request.value("allowDeferral", false);
      return [r]() {
        auto result = runtime::run_blocking_future<ImapResult<RemoteMailboxSnapshot>>(
            [&r]() { return reconcile_mailbox(r); });
        return answer_of(result, remote_value);
      };
    }
    if (operation == "idle") {
      auto delay = request.value("startDelayMs", std::int64_t{0});
      return [connection, delay]() {
        // The flag is shared because the callback moves away with the request; the shared pointer
        // keeps it alive for as long as either side holds it. It is read only after the blocking
        // run has returned.
        auto established = std::make_shared<bool>(false);
        auto outcome = runtime::run_blocking_future<IdleSessionOutcome>([&]() {
          IdleSessionRequest r;
          r.established = [established]() { *established = true; };
          // Zero and negative delays leave start_delay at its default.
          if (delay > 0) r.start_delay = std::chrono::milliseconds(delay);
          r.account_id = kInspectionAccount;
          // The resolver ignores the account id it is given and hands back the connection captured
          // when the operation was built.
          r.resolve_credentials = [connection](std::string)
              -> asio::awaitable<std::expected<ImapConnectionRequest, sync_types::SyncError>> { co_return connection; };
          return run_idle_session(std::move(r));
        });
        InspectionAnswer a;
        // An idle run has an outcome instead of a result that can fail, so `ok` is true however
        // the session ended. Readers must look at "outcome", and at "established" to learn whether
        // the callback ever fired.
        a.ok = true;
        a.result = {{"established", *established}, {"outcome", std::string(idle_outcome_label(outcome))}};
        return a;
      };
    }
  } catch (const std::exception& e) {
    usage_error = std::string("invalid ") + std::string(operation) + " request: " + e.what();
    return std::nullopt;
  }
  // Reached only when no name matched, since each branch above returns or throws.
  usage_error = "unknown imap operation";
  return std::nullopt;
}

}  // namespace pimo::imap_client
