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
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/environment.h"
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

std::vector<std::string> all_stored_account_ids();

// A copy of the account's record (exact, case-sensitive id), if any.
std::optional<AccountRecord> get_account(std::string_view account_id);

// Records naming one mailbox (same provider and address after trimming and
// ASCII lower-casing) form a duplicate group. The owner of a group is the
// record selected last as owner, else the one updated last, else the one
// whose id sorts first. Answers the owners' ids, most recently updated first
// (ties by id): the accounts that background sync works on.
std::vector<std::string> all_account_ids();

// Writes the credential-store item of the account's refresh token.
// Failure: "Failed to write refresh token to keyring: " + cause.
TextResult store_refresh_token(std::string_view account_id, std::string_view token,
                               credential_store::CredentialStore& credentials);
TextResult store_refresh_token(std::string_view account_id, std::string_view token);

// Moves every refresh token still carried by a record into the credential
// store (the record keeps refresh_token_present = true). Records whose move
// failed keep the token; the first failure text is answered. `moved` counts
// the tokens moved.
TextResult move_refresh_tokens(AccountStore& accounts, credential_store::CredentialStore& credentials,
                               std::size_t* moved = nullptr);

// Rewrites records of an older custom-provider form in the current form;
// true when anything changed.
bool normalize_legacy_custom_providers(AccountStore& accounts);

// Writes the store JSON at `path` through a staged file in the secured
// folder. Refuses a map in which a record still carries a refresh token that
// was not moved into the credential store.
TextResult write_account_store_file(const AccountStore& accounts, const std::filesystem::path& path);

// Writes the live store (caller holds the write guard). Refused in
// fail-closed mode with "Refusing to overwrite an unreadable account store;
// restart after recovery: " + the load failure text.
TextResult persist_accounts_to_disk(const AccountStore& accounts);

// ---- Accounts of an earlier installation ---------------------------------

// The records of a legacy account store file. Failures: "Failed to read
// legacy account store: {}", "Legacy account store is invalid: {}", "Legacy
// account store contains an invalid account record.".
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
