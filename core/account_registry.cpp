// The account registry's queries, its insert-or-replace write and the
// normalisation of custom accounts applied at load.
#include <algorithm>
#include <map>
#include <set>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_identity.h"
#include "core/db.h"
#include "core/logging.h"
#include "core/provider/provider_kind.h"
#include "core/text.h"

namespace pimo::account {

namespace {

bool is_custom(std::string_view provider) { return text::ascii_iequals(provider, "custom"); }

// Copies of the records (after `keep`) grouped by their provider-identity
// key, each group in owner order. The caller holds the read guard.
template <class Keep>
std::map<ProviderIdentityKey, std::vector<AccountRecord>> grouped(const AccountStore& accounts, Keep keep) {
  std::map<ProviderIdentityKey, std::vector<AccountRecord>> groups;
  for (const auto& [id, record] : accounts) {
    if (keep(record)) groups[provider_identity_key(record)].push_back(record);
  }
  for (auto& [key, group] : groups) std::sort(group.begin(), group.end(), owner_before);
  return groups;
}

// Answers one account id per provider identity. Each group is already in owner order, so its front
// is the owner, and a group exists only once a record was pushed, so front() is never called on an
// empty one. The owners are then sorted again, because the map yields them by key and not by
// recency.
template <class Keep>
std::vector<std::string> owner_ids(Keep keep) {
  auto lock = read_account_store();
  std::vector<AccountRecord> owners;
  for (auto& [key, group] : grouped(registry().accounts, keep)) owners.push_back(std::move(group.front()));
  std::sort(owners.begin(), owners.end(), listed_before);
  std::vector<std::string> ids;
  ids.reserve(owners.size());
  for (auto& owner : owners) ids.push_back(std::move(owner.account_id));
  return ids;
}

}  // namespace

// The caller must keep the returned lock in a named variable for as long as it reads the map; a
// discarded result unlocks at once. std::shared_mutex is not recursive, so do not call get_account
// or the other locking lookups while holding it.
std::shared_lock<std::shared_mutex> read_account_store() { return std::shared_lock(registry().mutex); }

ProviderIdentityKey provider_identity_key(const AccountRecord& record) {
  return {text::ascii_lower(text::trim_unicode(record.provider)),
          text::ascii_lower(text::trim_unicode(record.identity))};
}

// A record with an explicit owner selection beats one without, however recent: selected at 100 and
// updated at 5 comes before unselected and updated at 900. Two selections compare by the later
// one, then the later update wins, then the smaller id. The id makes the order total, so the owner
// does not depend on the order of the input.
bool owner_before(const AccountRecord& a, const AccountRecord& b) {
  if (a.duplicate_owner_selected_at_ms.has_value() != b.duplicate_owner_selected_at_ms.has_value()) {
    return a.duplicate_owner_selected_at_ms.has_value();
  }
  if (a.duplicate_owner_selected_at_ms != b.duplicate_owner_selected_at_ms) {
    // Both values are present here: the first test removed the mixed case, and two empty optionals
    // compare equal.
    return *a.duplicate_owner_selected_at_ms > *b.duplicate_owner_selected_at_ms;
  }
  if (a.updated_at_ms != b.updated_at_ms) return a.updated_at_ms > b.updated_at_ms;
  return a.account_id < b.account_id;
}

// Ignores the owner selection, which decides between duplicates but does not move an account up
// the list.
bool listed_before(const AccountRecord& a, const AccountRecord& b) {
  if (a.updated_at_ms != b.updated_at_ms) return a.updated_at_ms > b.updated_at_ms;
  return a.account_id < b.account_id;
}

bool account_exists(std::string_view account_id) {
  auto lock = read_account_store();
  return registry().accounts.contains(std::string(account_id));
}

// Answers a copy, so the result stays valid after the lock is released but may be out of date by
// the time it is used.
std::optional<AccountRecord> get_account(std::string_view account_id) {
  auto lock = read_account_store();
  const auto& accounts = registry().accounts;
  auto it = accounts.find(std::string(account_id));
  if (it == accounts.end()) return std::nullopt;
  return it->second;
}

// All or nothing: a missing host, or a port that is missing or 0, answers nothing instead of a
// partly filled set.
std::optional<provider::ProviderEndpoints> custom_endpoints_for(const AccountRecord& record) {
  if (!is_custom(record.provider)) return std::nullopt;
  if (!record.imap_host || !record.smtp_host) return std::nullopt;
  if (!record.imap_port || *record.imap_port == 0 || !record.smtp_port || *record.smtp_port == 0) return std::nullopt;
  // An absent security setting means Ssl, but one that cannot be parsed rejects the endpoints
  // instead of falling back to this default.
  provider::ImapSecurity security = provider::ImapSecurity::Ssl;
  if (record.imap_security) {
    auto parsed = provider::imap_security_from_wire(*record.imap_security);
    if (!parsed) return std::nullopt;
    security = *parsed;
  }
  return provider::ProviderEndpoints{*record.imap_host,  *record.smtp_host, *record.imap_port,
                                     *record.smtp_port,  security,          record.requires_imap_id.value_or(false)};
}

std::optional<AccountLookup> lookup_account(std::string_view account_id) {
  auto record = get_account(account_id);
  if (!record) return std::nullopt;
  AccountLookup lookup{record->account_id, record->provider,     record->identity,
                       record->auth_type,  record->display_name, std::nullopt,
                       std::nullopt};
  // Other providers leave both fields empty even if the record has values for them. A custom
  // account with unusable endpoints is still found, only without custom_endpoints.
  if (is_custom(record->provider)) {
    lookup.smtp_security = record->smtp_security;
    lookup.custom_endpoints = custom_endpoints_for(*record);
  }
  return lookup;
}

IdentityFields identity_fields_of(const AccountRecord& record) {
  return {record.account_id,    record.identity,      record.display_name,
          record.avatar_url,    record.expires_at_ms, record.refresh_token_present};
}

std::optional<IdentityFields> identity_fields_for(std::string_view account_id) {
  auto record = get_account(account_id);
  if (!record) return std::nullopt;
  return identity_fields_of(*record);
}

// Includes every duplicate, unlike all_account_ids, which keeps one owner per provider identity.
// The records are copied under the lock and sorted after it is released.
std::vector<std::string> all_stored_account_ids() {
  std::vector<AccountRecord> records;
  {
    auto lock = read_account_store();
    for (const auto& [id, record] : registry().accounts) records.push_back(record);
  }
  std::sort(records.begin(), records.end(), listed_before);
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (auto& record : records) ids.push_back(std::move(record.account_id));
  return ids;
}

std::vector<std::string> all_account_ids() {
  return owner_ids([](const AccountRecord&) { return true; });
}

std::vector<std::string> deduped_gmail_account_ids() {
  return owner_ids([](const AccountRecord& r) { return text::ascii_iequals(r.provider, "gmail"); });
}

std::optional<provider::ProviderKind> provider_kind_for_account(std::string_view account_id) {
  auto record = get_account(account_id);
  if (!record) return std::nullopt;
  return provider::from_wire(record->provider);
}

std::optional<AccountRecord> find_account_by_provider_identity(std::string_view provider, std::string_view address) {
  const std::string_view wanted = text::trim_unicode(address);
  auto lock = read_account_store();
  std::optional<AccountRecord> best;
  for (const auto& [id, record] : registry().accounts) {
    if (!text::ascii_iequals(record.provider, provider)) continue;
    if (!text::ascii_iequals(text::trim_unicode(record.identity), wanted)) continue;
    // Keeps the first record in owner order, so among matches that share a key the answer is the
    // owner that the grouped listings pick.
    if (!best || owner_before(record, *best)) best = record;
  }
  return best;
}

TextResult upsert_account(AccountRecord record) {
  // Taken before the record is moved into the map; the steps after the write need these values.
  const IdentityFields fields = identity_fields_of(record);
  {
    auto guard = write_account_store();
    auto& reg = registry();
    // The change is made on a copy and written to the file first; the live map is replaced only
    // after that succeeds. A failed write therefore leaves memory as it was, and readers do not
    // see an account that was not saved.
    AccountStore copy = reg.accounts;
    copy.insert_or_assign(record.account_id, std::move(record));
    // Checked under the write guard and before the file is touched: after a failed load the map
    // may lack accounts that the file still holds, and writing it would lose them.
    if (auto failure = load_failure()) {
      return std::unexpected("Refusing to overwrite an unreadable account store; restart after recovery: " + *failure);
    }
    if (auto written = write_account_store_file(copy, account_store_path()); !written) return written;
    reg.accounts = std::move(copy);
  }
  // Runs after the guard is released, so the health update and the database work do not hold up
  // registry readers.
  account_health::on_account_upserted(fields);
  ensure_identity_rows(fields);
  return {};
}

// Best effort: a failure is logged and not returned, so upsert_account still answers success once
// the account is stored. The primary identity is ensured first, as the email sync that follows
// works on that row.
void ensure_identity_rows(const IdentityFields& fields) {
  auto& log = logging::logger("pimo::account_identity");
  auto pooled = db::conn();
  if (!pooled) {
    log.warn("identity seed: db conn unavailable; skipping account_id={} error={}", fields.account_id, pooled.error());
    return;
  }
  const auto env = environment::process_default();
  auto primary = account_identity::ensure_primary_identity(pooled->get(), fields.account_id, fields.identity,
                                                           fields.display_name, std::nullopt, *env);
  if (!primary) {
    log.warn("ensure_primary_identity failed account_id={} error={}", fields.account_id, primary.error().display());
    return;
  }
  auto synced = account_identity::sync_primary_identity_email(pooled->get(), fields.account_id, fields.identity,
                                                              fields.display_name, *env);
  if (!synced) {
    log.warn("sync_primary_identity_email failed account_id={} error={}", fields.account_id, synced.error().display());
  }
}

// Turns custom accounts whose endpoints match a known provider into accounts of that provider,
// unless the identity is already taken there. It works on the map it is given and takes no lock.
// The result counts the records changed; with 0 the map is as it was.
std::size_t normalize_account_store(AccountStore& accounts) {
  // Starts with the keys of all accounts that are not custom, so an existing fixed-provider
  // account keeps its identity against any candidate.
  std::set<ProviderIdentityKey> taken;
  for (const auto& [id, record] : accounts) {
    if (!is_custom(record.provider)) taken.insert(provider_identity_key(record));
  }
  struct Candidate {
    std::string id;
    provider::ProviderKind kind;
  };
  std::vector<Candidate> candidates;
  for (const auto& [id, record] : accounts) {
    if (!is_custom(record.provider)) continue;
    auto endpoints = custom_endpoints_for(record);
    if (!endpoints) continue;
    std::optional<std::string_view> smtp_security;
    if (record.smtp_security) smtp_security = *record.smtp_security;
    if (auto kind = provider::infer_fixed_provider_from_custom(record.identity, *endpoints, smtp_security)) {
      candidates.push_back({id, *kind});
    }
  }
  // The map already walks the ids in byte order.
  std::size_t changed = 0;
  for (const auto& candidate : candidates) {
    auto& record = accounts.at(candidate.id);
    ProviderIdentityKey key{std::string(provider::as_wire(candidate.kind)),
                            text::ascii_lower(text::trim_unicode(record.identity))};
    // The insert both tests and reserves the key. If custom accounts "a1" and "b2" share an
    // address and infer the same provider, "a1" is changed, "b2" finds the key taken and stays
    // custom, and the count is 1.
    if (!taken.insert(key).second) continue;
    // Only the provider changes; the lower-cased address in the key is for comparison and is not
    // written to the record.
    record.provider = key.first;
    ++changed;
  }
  return changed;
}

}  // namespace pimo::account
