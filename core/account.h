// Accounts: the account store record ("account_store.json"), and the error
// object of a failed Google API reply, of which only the reason words of its
// items are read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/credential_store.h"
#include "core/environment.h"
#include "core/provider/endpoints.h"
#include "core/provider/provider_kind.h"
#include "core/record.h"

namespace pimo::account {

// One entry of the account store. snake_case keys; unknown keys are skipped.
struct AccountRecord {
  std::string account_id;
  std::string provider;  // provider kind ("gmail", "microsoft", "netease163", ...)
  std::string identity;  // the account's mail address
  std::string auth_type;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<bool> email_verified;
  std::optional<std::string> access_token_preview;
  // Carried by older files only. Read, never written: the writer always
  // writes null, the token itself belongs in the credential store.
  std::optional<std::string> refresh_token;
  bool refresh_token_present = false;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_at_ms;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::int64_t> duplicate_owner_selected_at_ms;
  std::optional<std::string> imap_host;
  std::optional<std::uint16_t> imap_port;
  std::optional<std::string> imap_security;
  std::optional<std::string> smtp_host;
  std::optional<std::uint16_t> smtp_port;
  std::optional<std::string> smtp_security;
  std::optional<bool> requires_imap_id;

  bool operator==(const AccountRecord&) const = default;
};

const record::Schema<AccountRecord>& record_schema(record::Tag<AccountRecord>);

// The store file: account id -> record. A repeated id keeps the later entry.
using AccountStore = std::map<std::string, AccountRecord>;

// Reads the text of an account store file; the error is the reader's message.
record::Result<AccountStore> read_account_store(std::string_view text);

// The file's text: indented by two spaces, every field of every record in
// declared order, null for each optional field without a value.
std::string write_account_store(const AccountStore& store);

// ---- The live account store ----------------------------------------------
//
// Loaded once per process, on first use, from account_store_path(). A store
// that exists but cannot be read safely is never treated as empty and never
// overwritten: the registry starts empty and keeps the load failure text
// (fail-closed mode) until the file is repaired and the process restarted.
//
// Refresh tokens found in the file (older stores) are moved into the
// credential store. A token whose move failed stays in memory, and the file
// is then not rewritten at all, by the load or by any later write, until the
// token has been moved: writing the store would otherwise replace it with
// null and lose the sign-in.

using TextResult = std::expected<void, std::string>;

std::filesystem::path account_store_path();

// Copies an unreadable store file to `backup` (0600) and answers the note
// for the failure text: "; preserved backup at " + backup, "; backup failed:
// " + error, or "; backup removed because it could not be secured: " + error.
std::string preserve_corrupt_copy(const std::filesystem::path& source, const std::filesystem::path& backup);

// The outcome of one load.
struct StoreLoad {
  AccountStore accounts;
  std::optional<std::string> failure;  // set: fail-closed
};

struct LoadOptions {
  std::shared_ptr<credential_store::CredentialStore> credentials;  // default: credential_store::current()
  environment::Shared environment;                                 // default: the process default
};

// One load of the store at `path` (the once-only initialisation calls it on
// account_store_path(); tests call it directly).
StoreLoad load_account_store_at(const std::filesystem::path& path, const LoadOptions& options = {});
StoreLoad load_account_store();

// Initialises the registry once per process. Fail-closed mode is no failure
// here (the registry is usable, only empty); every later call answers the same.
TextResult init_account_store();
// The kept load failure text, nothing when the store loaded.
std::optional<std::string> load_failure();

// The registry and its lock (initialised on first use).
struct Registry {
  std::shared_mutex mutex;
  AccountStore accounts;
};
Registry& registry();
// The registry's write guard.
std::unique_lock<std::shared_mutex> write_account_store();

// The registry's read guard (the store is loaded first). Lock poisoning has
// no counterpart here: a holder that throws releases the lock.
std::shared_lock<std::shared_mutex> read_account_store();

// ---- Registry queries ------------------------------------------------------
//
// Each takes the read guard and answers copies. In fail-closed mode the
// registry is empty.

// The (provider, identity) key of a record's duplicate group: both trimmed
// of Unicode white space and ASCII-lower-cased.
using ProviderIdentityKey = std::pair<std::string, std::string>;
ProviderIdentityKey provider_identity_key(const AccountRecord& record);

// Owner order within a duplicate group: a record chosen by the user first
// (the later choice first), then the later update, then the smaller id.
bool owner_before(const AccountRecord& a, const AccountRecord& b);
// List order: the later update first, then the smaller id.
bool listed_before(const AccountRecord& a, const AccountRecord& b);

bool account_exists(std::string_view account_id);

// A copy of the account's record (exact, case-sensitive id), if any.
std::optional<AccountRecord> get_account(std::string_view account_id);

// The server endpoints of a custom account: provider "custom" (ASCII case
// ignored, not trimmed), both hosts set, both ports set and not 0, and
// "imap_security" unset (implicit TLS) or "ssl" / "starttls". Anything else
// gives none.
std::optional<provider::ProviderEndpoints> custom_endpoints_for(const AccountRecord& record);

// The account view handed to sync, sending and drafts.
struct AccountLookup {
  std::string account_id;
  std::string provider;
  std::string identity;
  std::string auth_type;
  std::optional<std::string> display_name;
  std::optional<std::string> smtp_security;                     // custom accounts only
  std::optional<provider::ProviderEndpoints> custom_endpoints;  // custom accounts with complete settings
};
std::optional<AccountLookup> lookup_account(std::string_view account_id);

// The per-account facts kept by the health state and the identity rows.
struct IdentityFields {
  std::string account_id;
  std::string identity;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::int64_t> expires_at_ms;
  bool refresh_token_present = false;

  bool operator==(const IdentityFields&) const = default;
};
IdentityFields identity_fields_of(const AccountRecord& record);
std::optional<IdentityFields> identity_fields_for(std::string_view account_id);

// Every account id in the store, duplicates included, in list order.
std::vector<std::string> all_stored_account_ids();

// Records naming one mailbox (same provider and address after trimming and
// ASCII lower-casing) form a duplicate group. Answers the owners' ids in
// list order: the accounts that background sync works on.
std::vector<std::string> all_account_ids();
// The same, for records whose provider is exactly "gmail" in any ASCII case
// (a provider with surrounding blanks does not count).
std::vector<std::string> deduped_gmail_account_ids();

// The record's provider read as a provider kind; none for a missing account
// or an unknown word.
std::optional<provider::ProviderKind> provider_kind_for_account(std::string_view account_id);

// Among the records whose provider equals `provider` (ASCII case ignored, no
// trimming) and whose trimmed identity equals the trimmed `address` (ASCII
// case ignored), the first in owner order.
std::optional<AccountRecord> find_account_by_provider_identity(std::string_view provider, std::string_view address);

// ---- Registry writes ---------------------------------------------------------

// Inserts the record under its id (replacing any record with that id) in a
// copy of the registry, writes the copy and swaps it in. Afterwards, outside
// the lock, the health snapshot and the primary sending identity are brought
// in line. Timestamps are the caller's. Refused in fail-closed mode.
TextResult upsert_account(AccountRecord record);

// Makes sure the account's primary sending identity row exists and carries
// its current address. Best effort: never fails its caller.
void ensure_identity_rows(const IdentityFields& fields);

// Wall-clock milliseconds since the Unix epoch (0 before the epoch).
inline std::int64_t now_millis() { return environment::now_millis(); }

// Writes the credential-store item of the account's refresh token.
// Failure: "Failed to write refresh token to keyring: " + cause.
TextResult store_refresh_token(std::string_view account_id, std::string_view token,
                               credential_store::CredentialStore& credentials);
TextResult store_refresh_token(std::string_view account_id, std::string_view token);

// ---- Credentials ---------------------------------------------------------------
//
// Every secret of an account lives in the credential store (the keyring),
// under the services of storage_paths and the bare account id. Two small
// in-memory caches spare the keyring a round trip per connection. The caches'
// locks are never held across a keyring call; only one IMAP password read
// from the keyring runs at a time. Missing items are no failure: reads answer
// none, deletes succeed. Blocking: callers run them off the Asio threads.

inline constexpr std::size_t kCredentialCacheCapacity = 64;
// An access token is served from the cache only while its expiry lies more
// than this far ahead.
inline constexpr std::int64_t kAccessTokenFreshnessMs = 60'000;

struct CachedAccessToken {
  std::string token;
  std::int64_t expires_at_ms = 0;
};

// Failures: "Failed to read access token from keyring: " + cause, and the
// same with "write" / "delete ... from".
credential_store::Result<std::optional<std::string>> load_access_token(std::string_view account_id);
// Only a token with an expiry is cached; a full cache first drops expired
// entries, then the one expiring soonest.
TextResult store_access_token(std::string_view account_id, std::string_view token,
                              std::optional<std::int64_t> expires_at_ms);
TextResult delete_access_token(std::string_view account_id);

// "Failed to read IMAP password from keyring: " + cause, and so on.
credential_store::Result<std::optional<std::string>> load_imap_password(std::string_view account_id);
TextResult store_imap_password(std::string_view account_id, std::string_view password);
TextResult delete_imap_password(std::string_view account_id);
// A 65th account empties the whole cache before it enters.
void cache_imap_password(std::string_view account_id, std::string_view password);

// "Failed to delete refresh token from keyring: " + cause.
TextResult delete_refresh_token(std::string_view account_id);
// The record's in-file token, else the keyring item when the record says one
// is there, else none without asking the keyring. Failure: "Failed to read
// refresh token from keyring: " + cause.
credential_store::Result<std::optional<std::string>> resolve_refresh_token(const AccountRecord& record);

// The display form of a token: longer than 12 bytes, its first 6 bytes,
// "..." and its last 4; otherwise "***".
std::string mask_token(std::string_view token);

// A copy of the account's IMAP password cache entry, if any.
std::optional<std::string> imap_password_cache_read(std::string_view account_id);

// Cache views and reset, for tests.
std::optional<CachedAccessToken> cached_access_token(std::string_view account_id);
std::size_t imap_password_cache_size();
void clear_credential_caches();

// Moves every refresh token still carried by a record into the credential
// store (the record keeps refresh_token_present = true). Records whose move
// failed keep the token; the first failure text is answered. `moved` counts
// the tokens moved.
TextResult move_refresh_tokens(AccountStore& accounts, credential_store::CredentialStore& credentials,
                               std::size_t* moved = nullptr);

// Re-labels custom accounts whose server settings are exactly a fixed
// provider's preset (provider::infer_fixed_provider_from_custom), unless an
// account of that provider with that address exists already; candidates are
// taken in account id order, so of two such custom records of one address
// only the first is re-labelled. Answers the number of records changed.
std::size_t normalize_account_store(AccountStore& accounts);
// The same re-labelling, run on the records of a legacy account store.
inline std::size_t upgrade_custom_legacy_providers(AccountStore& accounts) { return normalize_account_store(accounts); }

// The staged write of the store JSON at `path`: folder, secure the old file,
// refresh tokens still carried by a record moved into `credentials` (in a
// copy), a 0600 temporary file "<store>.json.<pid>-<random>.tmp" beside it,
// flush, rename, secure again, flush the folder. The first failing step ends
// the write with its text; before the rename the old file stays untouched.
TextResult write_account_store_file(const AccountStore& accounts, const std::filesystem::path& path,
                                    credential_store::CredentialStore& credentials);
TextResult write_account_store_file(const AccountStore& accounts, const std::filesystem::path& path);

// Writes the live store (caller holds the write guard). Refused in
// fail-closed mode with "Refusing to overwrite an unreadable account store;
// restart after recovery: " + the load failure text.
TextResult persist_accounts_to_disk(const AccountStore& accounts);

// ---- Accounts of an earlier installation ---------------------------------

// Largest legacy account store file that is read.
inline constexpr std::size_t kMaxLegacyAccountStoreBytes = 16'777'216;

// The records of a legacy account store file: each member named by its
// account id exactly, with a provider and an identity that are not blank;
// custom records upgraded to the fixed provider their settings match.
// Failures: "Failed to read legacy account store: {}" ("file exceeds
// 16777216 bytes" for a larger file), "Legacy account store is invalid:
// {}", "Legacy account store contains an invalid account record.".
std::expected<std::vector<AccountRecord>, std::string> read_legacy_account_store(const std::filesystem::path& path);

struct MergeOutcome {
  AccountStore registry;
  std::vector<AccountRecord> taken_over;
  std::size_t skipped_existing = 0;
};
// Adds the recovered records that are not yet present (same id, or same
// provider and address). A present id that names another mailbox fails the
// whole merge; so does an account that is being removed.
std::expected<MergeOutcome, std::string> merge_recovered_accounts(AccountStore registry,
                                                                  const std::vector<AccountRecord>& recovered);

struct LegacyRecoveryCounts {
  std::uint64_t recovered = 0;
  std::uint64_t skipped_existing = 0;
  std::uint64_t reconnect_may_be_required = 0;
};
// Merges the accounts of a legacy store file into the live registry and
// persists it. An account taken over may need to sign in again when no
// credential for it is found (no refresh token for Gmail, no IMAP password
// for the others).
std::expected<LegacyRecoveryCounts, std::string> recover_legacy_accounts_from_path(const std::filesystem::path& path);

// The account step of a legacy import into fresh storage: the accounts of
// the legacy store file at `legacy_store` are written as a new store file at
// `destination`, after their refresh tokens moved into the current
// credential store (the import stops, keeping the sign-in, if one cannot
// move). Answers how many accounts were taken over.
std::expected<std::uint64_t, std::string> import_legacy_account_store(const std::filesystem::path& legacy_store,
                                                                      const std::filesystem::path& destination);

// Google API error replies: unnamed keys are skipped.
struct GoogleApiErrorDetail {
  std::optional<std::string> reason;
  bool operator==(const GoogleApiErrorDetail&) const = default;
};
const record::Schema<GoogleApiErrorDetail>& record_schema(record::Tag<GoogleApiErrorDetail>);

struct GoogleApiErrorBody {
  std::vector<GoogleApiErrorDetail> errors;
  bool operator==(const GoogleApiErrorBody&) const = default;
};
const record::Schema<GoogleApiErrorBody>& record_schema(record::Tag<GoogleApiErrorBody>);

// The body of a failed reply: {"error": {...}} or {"error": null}.
struct GoogleApiErrorEnvelope {
  std::optional<GoogleApiErrorBody> error;
  bool operator==(const GoogleApiErrorEnvelope&) const = default;
};
const record::Schema<GoogleApiErrorEnvelope>& record_schema(record::Tag<GoogleApiErrorEnvelope>);

record::Result<GoogleApiErrorEnvelope> read_google_api_error(std::string_view text);

}  // namespace pimo::account
