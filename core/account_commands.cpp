#include "core/account_commands.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/account_health.h"
#include "core/account_profile.h"
#include "core/background_sync.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/mail/account_store.h"
#include "core/runtime.h"
#include "core/tencent_admin_aliases.h"
#include "core/text.h"

namespace pimo::account {

namespace {

using nlohmann::json;
using handler_support::CoreResponseEnvelope;

json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// One account as the list shows it: never a token, only its preview, the
// presence flag and the expiry.
json account_json(const AccountRecord& r) {
  json oauth{{"accessTokenPreview", text_or_null(r.access_token_preview)},
             {"expiresAtMs", r.expires_at_ms ? json(*r.expires_at_ms) : json(nullptr)},
             {"refreshTokenPresent", r.refresh_token_present || r.refresh_token.has_value()},
             {"scope", text_or_null(r.scope)},
             {"tokenType", text_or_null(r.token_type)}};
  return json{{"accountId", r.account_id},
              {"authType", r.auth_type},
              {"avatarUrl", text_or_null(r.avatar_url)},
              {"createdAtMs", r.created_at_ms},
              {"displayName", text_or_null(r.display_name)},
              {"emailVerified", r.email_verified ? json(*r.email_verified) : json(nullptr)},
              {"identity", r.identity},
              {"oauth", std::move(oauth)},
              {"provider", r.provider},
              {"supportsTencentAdminAliases", tencent_admin_aliases::supports(custom_endpoints_for(r))},
              {"updatedAtMs", r.updated_at_ms}};
}

std::string lowered_text(const json& row, std::string_view key) {
  if (!row.is_object()) return {};
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return text::ascii_lower(it->get_ref<const std::string&>());
}

std::int64_t sort_order_of(const json& row) {
  if (!row.is_object()) return 0;
  auto profile = row.find("profile");
  if (profile == row.end() || !profile->is_object()) return 0;
  auto order = profile->find("sortOrder");
  if (order == profile->end()) return 0;
  if (order->is_number_integer()) return order->get<std::int64_t>();
  if (order->is_number_unsigned()) {
    auto value = order->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(value);
  }
  return 0;
}

int default_sender_rank(const json& row) {
  if (!row.is_object()) return 1;
  auto profile = row.find("profile");
  if (profile == row.end() || !profile->is_object()) return 1;
  auto flag = profile->find("isDefaultSender");
  return flag != profile->end() && flag->is_boolean() && flag->get<bool>() ? 0 : 1;
}

CoreResponseEnvelope account_not_found(std::string message) {
  return handler_support::failure(errors::DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404, std::move(message));
}

std::int64_t saturating_next(std::int64_t value) {
  return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

}  // namespace

bool account_list_row_before(const json& a, const json& b) {
  const std::string pa = lowered_text(a, "provider"), pb = lowered_text(b, "provider");
  if (pa != pb) return pa < pb;
  return lowered_text(a, "identity") < lowered_text(b, "identity");
}

bool health_row_before(const json& a, const json& b) {
  const int ra = default_sender_rank(a), rb = default_sender_rank(b);
  if (ra != rb) return ra < rb;
  const std::int64_t oa = sort_order_of(a), ob = sort_order_of(b);
  if (oa != ob) return oa < ob;
  return lowered_text(a, "identity") < lowered_text(b, "identity");
}

CoreResponseEnvelope list(const json& params) {
  (void)init_account_store();
  if (auto failure = load_failure()) {
    return handler_support::failure(errors::DomainCode::Internal, "ACCOUNT_STORE_LOAD_FAILED", 500, *failure);
  }
  std::optional<std::string> filter;
  if (const json* provider = handler_support::field(params, "provider"); provider && provider->is_string()) {
    filter = text::ascii_lower(provider->get_ref<const std::string&>());
  }
  auto lock = read_account_store();
  std::map<ProviderIdentityKey, std::vector<const AccountRecord*>> groups;
  for (const auto& [id, record] : registry().accounts) {
    if (filter && !text::ascii_iequals(record.provider, *filter)) continue;
    groups[provider_identity_key(record)].push_back(&record);
  }
  std::vector<const AccountRecord*> owners;
  json conflicts = json::array();
  for (auto& [key, group] : groups) {
    std::sort(group.begin(), group.end(), [](const auto* a, const auto* b) { return owner_before(*a, *b); });
    owners.push_back(group.front());
    if (group.size() < 2) continue;
    json members = json::array();
    for (const auto* record : group) members.push_back(account_json(*record));
    conflicts.push_back(json{{"accounts", std::move(members)},
                             {"activeAccountId", group.front()->account_id},
                             {"identity", key.second},
                             {"provider", key.first}});
  }
  std::sort(owners.begin(), owners.end(), [](const auto* a, const auto* b) { return listed_before(*a, *b); });
  std::stable_sort(conflicts.begin(), conflicts.end(), account_list_row_before);
  json accounts = json::array();
  for (const auto* owner : owners) accounts.push_back(account_json(*owner));
  const std::size_t total = accounts.size();
  return handler_support::success(
      json{{"accounts", std::move(accounts)}, {"duplicateConflicts", std::move(conflicts)}, {"total", total}});
}

CoreResponseEnvelope resolve_duplicate(const json& params) {
  std::string selected;
  if (auto id = handler_support::read_raw_string(params, "accountId")) selected = std::string(text::trim_unicode(*id));
  if (selected.empty()) {
    return handler_support::validation_failed("ACCOUNT_ID_REQUIRED",
                                              "accountId is required for account.resolveDuplicate.");
  }
  bool changed = false;
  std::string active;
  std::vector<std::string> group_ids;
  {
    auto guard = write_account_store();
    auto& reg = registry();
    auto found = reg.accounts.find(selected);
    if (found == reg.accounts.end()) return account_not_found("The selected account no longer exists.");
    AccountStore copy = reg.accounts;
    const std::int64_t now = now_millis();
    const ProviderIdentityKey key = provider_identity_key(found->second);
    std::vector<AccountRecord*> group;
    for (auto& [id, record] : copy) {
      if (provider_identity_key(record) == key) group.push_back(&record);
    }
    std::sort(group.begin(), group.end(), [](const auto* a, const auto* b) { return owner_before(*a, *b); });
    for (const auto* record : group) group_ids.push_back(record->account_id);
    active = group.front()->account_id;
    if (group.size() > 1 && active != selected) {
      std::optional<std::int64_t> latest_selection;
      std::int64_t latest_update = std::numeric_limits<std::int64_t>::min();
      for (const auto* record : group) {
        if (record->duplicate_owner_selected_at_ms) {
          latest_selection = std::max(latest_selection.value_or(std::numeric_limits<std::int64_t>::min()),
                                      *record->duplicate_owner_selected_at_ms);
        }
        latest_update = std::max(latest_update, record->updated_at_ms);
      }
      AccountRecord& chosen = copy.at(selected);
      chosen.duplicate_owner_selected_at_ms =
          std::max(now, latest_selection ? saturating_next(*latest_selection) : std::int64_t{1});
      chosen.updated_at_ms = std::max(now, saturating_next(latest_update));
      active = selected;
      changed = true;
      std::optional<std::string> refused;
      if (auto failure = load_failure()) {
        refused = "Refusing to overwrite an unreadable account store; restart after recovery: " + *failure;
      } else if (auto written = write_account_store_file(copy, account_store_path()); !written) {
        refused = written.error();
      }
      if (refused) {
        return handler_support::failure(errors::DomainCode::Internal, "ACCOUNT_PERSIST_FAILED", 500, *refused);
      }
      reg.accounts = std::move(copy);
    }
  }
  if (changed) {
    for (const auto& id : group_ids) background_sync::stop_worker(id);
    if (account_health::is_sync_enabled(selected)) {
      background_sync::spawn_worker(selected);
      background_sync::wake_now(selected);
    }
    events::emit_account_duplicate_resolved(selected);
  }
  return handler_support::success(json{{"accountId", selected},
                                       {"activeAccountId", active},
                                       {"changed", changed},
                                       {"eventHint", "account.duplicateResolved"},
                                       {"remainingConflict", group_ids.size() > 1}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_list(const json& params) {
  // The registry's guard and, at first use, the store load may block.
  auto work = [params]() { return list(params); };
  co_return co_await runtime::spawn_blocking(work);
}

boost::asio::awaitable<CoreResponseEnvelope> handle_resolve_duplicate(const json& params) {
  auto work = [params]() { return resolve_duplicate(params); };
  co_return co_await runtime::spawn_blocking(work);
}

boost::asio::awaitable<CoreResponseEnvelope> handle_update(const json& params) {
  auto account_id = handler_support::read_raw_string(params, "accountId");
  if (!account_id || account_id->empty()) {
    co_return handler_support::validation_failed("ACCOUNT_ID_REQUIRED", "accountId is required for account.update.");
  }
  // The override is the sender name of the account's From header.
  if (auto refused = handler_support::refuse_header_line_breaks(params, {"displayNameOverride"})) {
    co_return std::move(*refused);
  }
  const ProfilePatch patch = read_profile_patch(params);
  const std::int64_t now = handler_support::epoch_ms_now();
  const std::string id = *account_id;
  // An id that names no account would get an orphan profile row.
  auto exists = [id]() { return lookup_account(id).has_value(); };
  if (!co_await runtime::spawn_blocking(exists)) co_return account_not_found("The account no longer exists.");
  auto profile = co_await mail::update_account_profile(id, patch, now);
  if (!profile) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "DB_UNAVAILABLE", profile.error());
  }
  account_health::on_profile_patched(id, patch);
  if (patch.sync_enabled) {
    if (*patch.sync_enabled) {
      background_sync::spawn_worker(id);
      background_sync::wake_now(id);
    } else {
      background_sync::stop_worker(id);
    }
  }
  co_return handler_support::success(json{{"accountId", id}, {"profile", std::move(*profile)}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_set_default(const json& params) {
  auto account_id = handler_support::read_raw_string(params, "accountId");
  if (!account_id || account_id->empty()) {
    co_return handler_support::validation_failed("ACCOUNT_ID_REQUIRED",
                                                 "accountId is required for account.setDefault.");
  }
  const std::string id = *account_id;
  const std::int64_t now = handler_support::epoch_ms_now();
  // Marking an id that names no account would take the mark away from the
  // user's real default sender.
  auto exists = [id]() { return lookup_account(id).has_value(); };
  if (!co_await runtime::spawn_blocking(exists)) co_return account_not_found("The account no longer exists.");
  auto work = [id, now](db::Connection& conn) { return set_default_sender_in_connection(conn, id, now); };
  auto reply = co_await db::spawn_db(work);
  if (!reply) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "DB_UNAVAILABLE", reply.error());
  }
  if (reply->ok) account_health::on_default_sender_changed(id);
  co_return std::move(*reply);
}

boost::asio::awaitable<CoreResponseEnvelope> handle_health(const json& params) {
  std::vector<std::string> ids;
  if (auto id = handler_support::read_raw_string(params, "accountId")) {
    ids.push_back(*id);
  } else {
    auto stored = []() { return all_stored_account_ids(); };
    ids = co_await runtime::spawn_blocking(stored);
  }
  json rows = account_health::snapshot_ids_as_json(ids, &background_sync::next_retry_at_ms);
  std::stable_sort(rows.begin(), rows.end(), health_row_before);
  co_return handler_support::success(json{{"accounts", std::move(rows)}, {"cleanup", account_cleanup::status_json()}});
}

}  // namespace pimo::account
