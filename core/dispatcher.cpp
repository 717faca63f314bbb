#include "core/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include <sqlite3.h>

#include "core/account_lifecycle.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/dispatcher/route_account.h"
#include "core/dispatcher/route_drafts.h"
#include "core/dispatcher/route_invoices.h"
#include "core/dispatcher/route_mail.h"
#include "core/dispatcher/route_search_sync.h"
#include "core/dispatcher/route_send.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/metrics.h"
#include "core/record.h"
#include "core/runtime.h"

namespace pimo::dispatcher {
namespace {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

constexpr int kMaxParamsDepth = 128;

// ---- dispatch metrics --------------------------------------------------------

void record_dispatch_metrics(const std::string& method, std::string_view outcome, double duration_ms) {
  metrics::histogram("pimo_ipc_dispatch_duration_ms", {{"command", method}}).record(duration_ms);
  metrics::counter("pimo_ipc_dispatch_outcomes_total", {{"command", method}, {"outcome", std::string(outcome)}})
      .increment(1);
}

// ---- owner lookups -----------------------------------------------------------

// The owner lookup as a store operation on the process-wide pool. Failures of
// the connection getter and of the blocking-pool join come back as texts.
// Not a coroutine itself: the closure goes straight into the store helper's
// own frame rather than living as a temporary across a suspension.
asio::awaitable<OwnerLookupResult> database_owner_lookup(IndirectOwner kind, std::string object_id) {
  return db::spawn_db([kind, object_id = std::move(object_id)](db::Connection& conn) -> OwnerLookupResult {
    return indirect_account_id_in_connection(conn, kind, object_id);
  });
}

std::vector<std::string> no_gmail_accounts() { return {}; }

// ---- admission ---------------------------------------------------------------

CoreResponseEnvelope removal_in_progress() {
  return handler_support::failure(errors::DomainCode::ValidationFailed, "ACCOUNT_REMOVAL_IN_PROGRESS", 409,
                                  "This account is being removed; no new work can be accepted.");
}

void release_in_order(std::vector<account_lifecycle::ActivityGuard>& guards) {
  for (auto& guard : guards) {
    auto ending = std::move(guard);
  }
  guards.clear();
}

// Collects the admission set and takes one guard per account. Answers the
// dispatch's own refusal, or nothing when the command is admitted.
asio::awaitable<std::optional<CoreResponseEnvelope>> admit(const std::string& method, const json& params,
                                                           const Services& services,
                                                           std::vector<account_lifecycle::ActivityGuard>& guards) {
  std::vector<std::string> ids;
  if (auto id = handler_support::read_trimmed_string(params, "accountId")) ids.push_back(std::move(*id));
  for (auto& id : handler_support::read_id_list(params, "accountIds")) ids.push_back(std::move(id));

  auto owner = indirect_owner_selector(method);
  if (owner) {
    if (auto object_id = handler_support::read_trimmed_string(params, owner->key)) {
      OwnerLookupResult found;
      try {
        found = co_await services.owner_lookup(owner->kind, std::move(*object_id));
      } catch (const std::exception& e) {
        found = std::unexpected(std::string(runtime::kSpawnBlockingJoin) + e.what());
      } catch (...) {
        found = std::unexpected(std::string(runtime::kSpawnBlockingJoin) + "unknown failure");
      }
      if (!found) {
        co_return handler_support::failure(errors::DomainCode::LocalDbLocked, "ACCOUNT_ACTIVITY_LOOKUP_FAILED", 500,
                                           std::move(found.error()));
      }
      if (*found) ids.push_back(std::move(**found));
    }
  }

  if (ids.empty() && !owner && (method.starts_with("mail.") || method.starts_with("send."))) {
    auto gmail = services.gmail_account_ids ? services.gmail_account_ids() : std::vector<std::string>{};
    if (!gmail.empty()) ids.push_back(std::move(gmail.front()));
  }

  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  for (const auto& id : ids) {
    auto key = account_lifecycle::account_key(id);
    std::optional<account_lifecycle::ActivityGuard> guard;
    if (key) guard = account_lifecycle::begin_account_activity(*key, std::nullopt);
    if (!guard) {
      release_in_order(guards);
      co_return removal_in_progress();
    }
    guards.push_back(std::move(*guard));
  }
  co_return std::nullopt;
}

struct Dispatched {
  CoreResponseEnvelope reply;
  bool routed = false;
};

asio::awaitable<Dispatched> dispatch(const std::string& method, const json& params, const Services& services) {
  std::vector<account_lifecycle::ActivityGuard> guards;
  if (method != "account.retryCleanup" && method != "account.remove") {
    auto refusal = co_await admit(method, params, services, guards);
    if (refusal) co_return Dispatched{std::move(*refusal), true};
  }
  Dispatched out;
  for (const auto& router : services.routers) {
    auto reply = co_await router(method, params);
    if (reply) {
      out.reply = std::move(*reply);
      out.routed = true;
      break;
    }
  }
  if (!out.routed) {
    out.reply = handler_support::failure(errors::DomainCode::UnknownMethod, "UNKNOWN_METHOD", 404,
                                         "Unsupported method");
  }
  release_in_order(guards);
  co_return out;
}

// Owner lookup statement of each kind, and the prefix of its failure text.
struct OwnerStatement {
  const char* sql;
  const char* failure_prefix;
};

OwnerStatement owner_statement(IndirectOwner kind) {
  switch (kind) {
    case IndirectOwner::Outbox:
      return {"SELECT account_id FROM send_queue WHERE queue_id = ?1", "resolve Outbox account ownership: "};
    case IndirectOwner::Draft:
      return {"SELECT COALESCE(account_id, provider_account_id) FROM composer_drafts WHERE draft_id = ?1",
              "resolve Draft account ownership: "};
    case IndirectOwner::Identity:
      break;
  }
  return {"SELECT account_id FROM account_identities WHERE identity_id = ?1",
          "resolve sender identity account ownership: "};
}

const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

std::optional<IndirectOwnerSelection> indirect_owner_selector(std::string_view method) {
  static constexpr std::string_view kOutbox[] = {"send.undo", "send.retry", "send.cancel", "send.reconcile",
                                                 "send.resolveUnknown"};
  static constexpr std::string_view kDraft[] = {"drafts.get", "drafts.upsert", "drafts.delete",
                                                "drafts.resolveConflict"};
  static constexpr std::string_view kIdentity[] = {"account.identities.update", "account.identities.remove",
                                                   "account.identities.setDefaultCompose"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), method) != std::end(list); };
  if (in(kOutbox)) return IndirectOwnerSelection{IndirectOwner::Outbox, "queueId"};
  if (in(kDraft)) return IndirectOwnerSelection{IndirectOwner::Draft, "draftId"};
  if (in(kIdentity)) return IndirectOwnerSelection{IndirectOwner::Identity, "identityId"};
  return std::nullopt;
}

OwnerLookupResult indirect_account_id_in_connection(db::Connection& conn, IndirectOwner kind,
                                                    std::string_view object_id) {
  auto statement = owner_statement(kind);
  auto fail = [&](std::string cause) -> OwnerLookupResult {
    return std::unexpected(std::string(statement.failure_prefix) + cause);
  };
  auto stmt = conn.prepare_cached(statement.sql);
  if (!stmt) return fail(stmt.error().text());
  stmt->bind(1, object_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().text());
  if (!*row) return std::optional<std::string>{};
  sqlite3_stmt* raw = stmt->handle();
  int type = sqlite3_column_type(raw, 0);
  if (type == SQLITE_NULL && kind == IndirectOwner::Draft) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(raw, 0);
    return fail(std::string("Invalid column type ") + column_type_name(type) + " at index: 0, name: " +
                (name ? name : ""));
  }
  return std::optional<std::string>(stmt->text_at(0));
}

json parse_params(std::string_view params_json) {
  struct TooDeep {};
  // A byte-order mark is not JSON (the reader would skip it).
  if (params_json.starts_with("\xEF\xBB\xBF")) return nullptr;
  try {
    return json::parse(params_json.begin(), params_json.end(),
                       [](int depth, json::parse_event_t event, json&) {
                         if ((event == json::parse_event_t::object_start ||
                              event == json::parse_event_t::array_start) &&
                             depth >= kMaxParamsDepth) {
                           throw TooDeep{};
                         }
                         return true;
                       });
  } catch (...) {
    return nullptr;
  }
}

namespace {

using Serializer = nlohmann::detail::serializer<json>;

// Writes `value` at the end of `out` as dump() writes it compactly, with
// text that is not UTF-8 replaced, and releases every member once it is
// written: a large reply never holds its whole tree and its whole text.
// `fallback` writes to `out` too.
void write_releasing(json& value, Serializer& fallback, std::string& out) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto& [key, member] : value.get_ref<json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        record::append_quoted_replacing(out, key);
        out += ':';
        write_releasing(member, fallback, out);
        member = nullptr;
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (auto& element : value.get_ref<json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_releasing(element, fallback, out);
        element = nullptr;
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      record::append_quoted_replacing(out, value.get_ref<const std::string&>());
      return;
    default:
      break;
  }
  fallback.dump(value, false, false, 0);
}

// Room for the text of `value`: its strings with an eighth more for
// escapes, and a number's longest form. Text past it still fits (the
// string grows); room never used is never touched.
std::size_t text_room(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t room = 2;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) room += key.size() + 4 + text_room(member);
      return room;
    }
    case json::value_t::array: {
      std::size_t room = 2;
      for (const auto& element : value.get_ref<const json::array_t&>()) room += 1 + text_room(element);
      return room;
    }
    case json::value_t::string: {
      const std::size_t size = value.get_ref<const std::string&>().size();
      return size + size / 8 + 2;
    }
    default:
      return 24;
  }
}

}  // namespace

std::string write_reply(CoreResponseEnvelope envelope) {
  try {
    const std::string error = envelope.error ? errors::to_json_declared(*envelope.error) : "null";
    std::string out;
    out.reserve(32 + error.size() + (envelope.data_text ? envelope.data_text->size()
                                     : envelope.data ? text_room(*envelope.data) : 4));
    out += R"({"ok":)";
    out += envelope.ok ? "true" : "false";
    out += R"(,"data":)";
    if (envelope.data_text) {
      out += *envelope.data_text;
    } else if (envelope.data) {
      Serializer fallback(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                          nlohmann::json::error_handler_t::replace);
      write_releasing(*envelope.data, fallback, out);
    } else {
      out += "null";
    }
    out += R"(,"error":)";
    out += error;
    out += '}';
    return out;
  } catch (...) {
    return std::string(kSerializeFailureReply);
  }
}

const Services& default_services() {
  static const Services services{
      database_owner_lookup,
      no_gmail_accounts,
      {route_account, route_mail, route_send, route_drafts, route_invoices, route_search_sync},
  };
  return services;
}

asio::awaitable<std::string> invoke(std::string method, std::string params_json) {
  co_return co_await invoke(std::move(method), std::move(params_json), default_services());
}

asio::awaitable<std::string> invoke(std::string method, std::string params_json, const Services& services) {
  const auto started = std::chrono::steady_clock::now();
  Dispatched result;
  {
    auto params = std::make_unique<json>(parse_params(params_json));
    params_json.clear();
    params_json.shrink_to_fit();
    std::exception_ptr failed;
    try {
      result = co_await dispatch(method, *params, services);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      // A handler that throws instead of answering: the command still gets a
      // reply, and the bridge never sees the exception.
      std::string what = "unknown failure";
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      result.routed = true;
      result.reply = handler_support::failure(errors::DomainCode::Internal, "DISPATCHER_HANDLER_FAILED", 500,
                                              "command handler failed: " + what);
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  std::string_view outcome = result.reply.ok ? "ok" : (result.routed ? "err" : "unknown");
  record_dispatch_metrics(method, outcome, static_cast<double>(whole_ms));
  co_return write_reply(std::move(result.reply));
}

}  // namespace pimo::dispatcher
