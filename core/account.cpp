/*
 * Turns account records into JSON and back, and keeps the process's one live account store
 * together with its file on disk. A load secures, reads, checks and parses the file, moves refresh
 * tokens into the credential store and re-labels custom accounts, then rewrites the file if that
 * changed anything. Every write goes through a staged file and a rename. The live store is built
 * on first use and pairs a lock-guarded registry with a load failure text, which blocks later
 * writes. Legacy files take the same parser, are merged into a copy of a registry, and replace the
 * live one only after the disk write succeeded.
 */
#include "core/account.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include <sys/stat.h>

#include "core/account_health.h"
#include "core/account_lifecycle.h"
#include "core/logging.h"
#include "core/process_state.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::account {

// The tag parameter carries no data; it only picks the overload for the record type. The schema is
// allocated once and never freed, so threads still running while the process exits can go on using
// it.
const record::Schema<AccountRecord>& record_schema(record::Tag<AccountRecord>) {
  using R = AccountRecord;
  static const auto& schema = *new record::Schema<R>([] {
    auto refresh_token = record::optional("refresh_token", &R::refresh_token);
    // Replaces the writer for this one field, so it comes out as null whatever the record holds,
    // while reading still fills it in. Anything that writes a store must therefore have moved the
    // tokens out beforehand.
    refresh_token.write = [](record::Writer& w, const void*) { w.null(); };
    return record::Schema<R>{
        "AccountRecord",
        {record::required("account_id", &R::account_id),
         record::required("provider", &R::provider),
         record::required("identity", &R::identity),
         record::required("auth_type", &R::auth_type),
         record::optional("display_name", &R::display_name),
         record::optional("avatar_url", &R::avatar_url),
         record::optional("email_verified", &R::email_verified),
         record::optional("access_token_preview", &R::access_token_preview),
         refresh_token,
         record::defaulted("refresh_token_present", &R::refresh_token_present, false),
         record::optional("scope", &R::scope),
         record::optional("token_type", &R::token_type),
         record::optional("expires_at_ms", &R::expires_at_ms),
         record::required("created_at_ms", &R::created_at_ms),
         record::required("updated_at_ms", &R::updated_at_ms),
         record::optional("duplicate_owner_selected_at_ms", &R::duplicate_owner_selected_at_ms),
         record::optional("imap_host", &R::imap_host),
         record::optional("imap_port", &R::imap_port),
         record::optional("imap_security", &R::imap_security),
         record::optional("smtp_host", &R::smtp_host),
         record::optional("smtp_port", &R::smtp_port),
         record::optional("smtp_security", &R::smtp_security),
         record::optional("requires_imap_id", &R::requires_imap_id)}};
  }());
  return schema;
}

record::Result<AccountStore> read_account_store(std::string_view text) { return record::read<AccountStore>(text); }

// The store is a std::map, so its entries are kept in ascending account id order and the order in
// which accounts were added leaves no trace in the text.
std::string write_account_store(const AccountStore& store) {
  return record::to_text(store, record::Style::indented);
}

const record::Schema<GoogleApiErrorDetail>& record_schema(record::Tag<GoogleApiErrorDetail>) {
  static const auto& schema = *new record::Schema<GoogleApiErrorDetail>{
      "GoogleApiErrorDetail", {record::optional("reason", &GoogleApiErrorDetail::reason)}};
  return schema;
}

// `errors` is a plain vector rather than an optional, so a body without that key simply has no
// items to look at.
const record::Schema<GoogleApiErrorBody>& record_schema(record::Tag<GoogleApiErrorBody>) {
  static const auto& schema = *new record::Schema<GoogleApiErrorBody>{"GoogleApiErrorBody",
                                                         {record::defaulted("errors", &GoogleApiErrorBody::errors)}};
  return schema;
}

const record::Schema<GoogleApiErrorEnvelope>& record_schema(record::Tag<GoogleApiErrorEnvelope>) {
  static const auto& schema = *new record::Schema<GoogleApiErrorEnvelope>{
      "GoogleApiErrorEnvelope", {record::optional("error", &GoogleApiErrorEnvelope::error)}};
  return schema;
}

// The envelope's schema leads to the body's and that to the detail's, each found through its tag
// overload, so this single call reads all three levels.
record::Result<GoogleApiErrorEnvelope> read_google_api_error(std::string_view text) {
  return record::read<GoogleApiErrorEnvelope>(text);
}

}  // namespace pimo::account

// ==== The live account store ===============================================

namespace pimo::account {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::account");
  return lg;
}

using storage_security::errno_text;

// Clamps times before the epoch to 0, which keeps a minus sign out of the backup file name built
// from this number.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// The whole file, or nothing when it does not exist; the error is the
// system's display text.
std::expected<std::optional<std::string>, std::string> read_whole_file(const fs::path& path) {
  // The largest size_t means no size limit for the live store; the legacy reader passes a real
  // limit to the same function.
  auto text = storage_security::read_private_file(path, std::numeric_limits<std::size_t>::max());
  if (!text) return std::unexpected(text.error().text());
  // Two layers are returned: the outer expected tells whether the read worked, the inner optional
  // whether there was a file. Callers must test both, since a missing file is a success here.
  return std::move(*text);
}

// Valid text passes through the lossy conversion unchanged, so any difference from the input means
// that some bytes had to be replaced.
bool is_valid_utf8(std::string_view text) { return process_state::lossy_utf8(text) == text; }

}  // namespace

// Copies an unreadable file beside itself as `backup` and answers the note
// appended to the failure text.
std::string preserve_corrupt_copy(const fs::path& source, const fs::path& backup) {
  std::error_code ec;
  // With copy_options::none an existing target is an error, so an earlier backup of the same name
  // is kept and the note reports a failed backup instead.
  fs::copy_file(source, backup, fs::copy_options::none, ec);
  if (ec) return "; backup failed: " + ec.message();
  // The copy may contain refresh tokens in plain text, as older stores do, so one that cannot be
  // made private is not left on disk.
  if (auto secured = storage_security::secure_private_file(backup); !secured) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    return "; backup removed because it could not be secured: " + secured.error().text();
  }
  return "; preserved backup at " + backup.string();
}

fs::path account_store_path() { return storage_paths::account_store_path(); }

TextResult store_refresh_token(std::string_view account_id, std::string_view token,
                               credential_store::CredentialStore& credentials) {
  auto stored = credentials.store(storage_paths::refresh_token_service(), account_id, token);
  if (!stored) return std::unexpected("Failed to write refresh token to keyring: " + stored.error());
  return {};
}

TextResult store_refresh_token(std::string_view account_id, std::string_view token) {
  // The pointer returned by current() is a temporary that lives until the end of this full
  // expression, so the reference stays valid for the whole call.
  return store_refresh_token(account_id, token, *credential_store::current());
}

// Goes through all records even after a failure, so one bad item does not hold back the others.
// With three tokens of which the second fails, `moved` is 2, the second record keeps its token,
// and its error is the one returned.
TextResult move_refresh_tokens(AccountStore& accounts, credential_store::CredentialStore& credentials,
                               std::size_t* moved) {
  TextResult first;
  std::size_t count = 0;
  for (auto& [id, record] : accounts) {
    if (!record.refresh_token) continue;
    record.refresh_token_present = true;
    // A record with an empty account_id is filed under its map key, so the credential never ends
    // up under an empty name.
    auto stored = store_refresh_token(record.account_id.empty() ? id : record.account_id, *record.refresh_token,
                                      credentials);
    // The token is dropped from the record only once the credential store has accepted it; until
    // then the record may hold the only copy.
    if (stored) {
      record.refresh_token.reset();
      // `first` starts out as success and turns false with the first error, so later errors do not
      // replace it.
      ++count;
    } else if (first) {
      first = stored;
    }
  }
  if (moved) *moved = count;
  return first;
}

namespace {

// The temporary file of a staged write: the store path with its extension
// replaced by "json.<pid>-<random>.tmp".
fs::path staging_path_for(const fs::path& path) {
  const std::uint64_t random = environment::process_default()->next_random();
  fs::path staging = path;
  // replace_extension adds the dot itself: "account_store.json" with process id 812 and random
  // number 99 becomes "account_store.json.812-99.tmp". The name stays in the same folder, so the
  // later rename does not cross file systems.
  staging.replace_extension("json." + std::to_string(::getpid()) + "-" + std::to_string(random) + ".tmp");
  return staging;
}

}  // namespace

TextResult write_account_store_file(const AccountStore& accounts, const fs::path& path,
                                    credential_store::CredentialStore& credentials) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto dir = storage_security::ensure_private_directory(folder); !dir) {
      return std::unexpected("Failed to create account store directory: " + dir.error().text());
    }
  }
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("Failed to secure account store " + path.string() + ": " + secured.error().text());
  }
  // Refresh tokens still carried by a record go to the credential store
  // first; the file never holds one.
  AccountStore copy = accounts;
  // Unlike move_refresh_tokens this stops at the first failure, because a record still carrying
  // its token would be written with null. No store file has been replaced at this point, and the
  // caller's records are untouched since only the copy is changed.
  for (auto& [id, record] : copy) {
    if (!record.refresh_token) continue;
    if (auto stored = store_refresh_token(record.account_id.empty() ? id : record.account_id, *record.refresh_token,
                                          credentials);
        !stored) {
      return stored;
    }
    record.refresh_token_present = true;
    record.refresh_token.reset();
  }
  const std::string text = write_account_store(copy);

  const fs::path staging = staging_path_for(path);
  // O_EXCL makes the call fail if the name is already taken, rather than reuse that file. Mode
  // 0600 applies from creation on, so there is no moment at which other users could open it, and
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("Failed to create temp account store " + staging.string() + ": " + errno_text(errno));
  }
  storage_security::UniqueFd file(fd);
  // The mode given to open is reduced by the umask, so it is set again explicitly: a umask of 0277
  // would turn 0600 into 0400.
  if (::fchmod(file.get(), 0600) != 0) {
    return std::unexpected("Failed to create temp account store " + staging.string() + ": " + errno_text(errno));
  }
  if (auto written = storage_security::write_all(file.get(), text); !written) {
    return std::unexpected("Failed to write temp account store " + staging.string() + ": " + written.error().text());
  }
  // The contents must reach the disk before the rename. Otherwise a crash could leave the store's
  // name pointing at a file whose data was never written.
  if (auto flushed = storage_security::sync_fd(file.get()); !flushed) {
    return std::unexpected("Failed to flush temp account store " + staging.string() + ": " + flushed.error().text());
  }
  // Assigning an empty UniqueFd gives up the descriptor before the rename.
  file = storage_security::UniqueFd();
  // rename replaces the target in one step, so a reader opening the path sees either the whole old
  // store or the whole new one.
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    // errno is saved first because removing the staging file may overwrite it.
    const int err = errno;
    std::error_code ignored;
    fs::remove(staging, ignored);
    return std::unexpected("Failed to rename " + staging.string() + " -> " + path.string() + ": " + errno_text(err));
  }
  // From here on the new contents are already in place, so an error no longer means that the old
  // file survived.
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("Failed to secure committed account store " + path.string() + ": " +
                           secured.error().text());
  }
  // Flushing the folder makes the rename itself durable. A bare file name has an empty parent
  // path, and then there is no folder to create or flush.
  if (!folder.empty()) {
    if (auto flushed = storage_security::sync_directory(folder); !flushed) {
      return std::unexpected("Failed to flush account store directory " + folder.string() + ": " +
                             flushed.error().text());
    }
  }
  return {};
}

TextResult write_account_store_file(const AccountStore& accounts, const fs::path& path) {
  return write_account_store_file(accounts, path, *credential_store::current());
}

StoreLoad load_account_store_at(const fs::path& path, const LoadOptions& options) {
  // Holds its own share of the credential store, so the reference passed on below stays valid for
  // the whole load.
  auto credentials = options.credentials ? options.credentials : credential_store::current();
  auto now = environment::or_default(options.environment)->wall_now();
  StoreLoad out;
  // Each failure leaves through here, so a failure text is never paired with accounts. `out` is
  // moved from, so the caller has to return the result at once.
  auto fail = [&](std::string text) {
    log().error("account store load failed; entering fail-closed mode error={}", text);
    out.accounts.clear();
    out.failure = std::move(text);
    return std::move(out);
  };

  // Runs before it is known whether the file exists; the first-start return below relies on a
  // missing file passing this step.
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return fail("Failed to secure account store " + path.string() + ": " + secured.error().text());
  }
  auto text = read_whole_file(path);
  if (!text) return fail("Failed to read account store " + path.string() + ": " + text.error());
  // Returns no accounts and no failure, which leaves later writes allowed. An existing file of
  // zero bytes does hold a value and goes on to the parser.
  if (!*text) return out;  // first start: no store yet
  if (!is_valid_utf8(**text)) {
    return fail("Failed to read account store " + path.string() + ": stream did not contain valid UTF-8");
  }
  auto parsed = read_account_store(**text);
  if (!parsed) {
    fs::path backup = path;
    // "account_store.json" at 1234 ms becomes "account_store.json.corrupt-1234.bak"; the time in
    // the name keeps backups of different failures apart.
    backup.replace_extension("json.corrupt-" + std::to_string(epoch_ms(now)) + ".bak");
    std::string note = preserve_corrupt_copy(path, backup);
    return fail("Failed to parse account store " + path.string() + ": " + parsed.error().message() + note);
  }
  out.accounts = std::move(*parsed);

  std::size_t moved = 0;
  auto tokens = move_refresh_tokens(out.accounts, *credentials, &moved);
  // Runs whether or not the tokens could be moved, so the accounts in memory are re-labelled even
  // when the file must stay as it is.
  const bool normalized = normalize_account_store(out.accounts) > 0;
  if (!tokens) {
    // The file still holds the token that could not be moved; rewriting it
    // now would replace that token with null.
    log().warn("account-store normalization could not be persisted; retaining canonical in-memory state error={}",
               tokens.error());
  } else if (moved > 0 || normalized) {
    // A failed rewrite is only logged, because the loaded accounts are usable. If the old file is
    // still in place, the next load finds the same tokens and labels and repeats the work.
    if (auto written = write_account_store_file(out.accounts, path, *credentials); !written) {
      log().warn("account-store normalization could not be persisted; retaining canonical in-memory state error={}",
                 written.error());
    }
  }
  return out;
}

StoreLoad load_account_store() { return load_account_store_at(account_store_path()); }

namespace {

struct LiveStore {
  Registry registry;
  std::optional<std::string> failure;
};

// Initialisation of a function-local static runs once, and other threads wait for it. Nothing on
// the load path may call live(), registry() or load_failure(), as that would re-enter the
// unfinished initialisation.
LiveStore& live() {
  // Leaked: used by core threads until the process ends.
  static LiveStore* store = [] {
    // The registry contains a mutex and cannot be moved, so the object is created in its final
    // place and filled there.
    auto* s = new LiveStore();
    auto loaded = load_account_store();
    s->registry.accounts = std::move(loaded.accounts);
    s->failure = std::move(loaded.failure);
    return s;
  }();
  return *store;
}

}  // namespace

TextResult init_account_store() {
  (void)live();
  return {};
}

// Needs no lock: the text is set while the store is being built and not changed afterwards.
std::optional<std::string> load_failure() { return live().failure; }

Registry& registry() { return live().registry; }

// Shares only its name with the overload that takes a store and returns text; this one locks the
// registry. The result must be kept in a variable, since a discarded guard unlocks at once.
std::unique_lock<std::shared_mutex> write_account_store() { return std::unique_lock(registry().mutex); }

TextResult persist_accounts_to_disk(const AccountStore& accounts) {
  // Checked before the credential store is touched, so a refused write has no side effects.
  if (auto failure = load_failure()) {
    return std::unexpected("Refusing to overwrite an unreadable account store; restart after recovery: " + *failure);
  }
  // Tokens kept in memory after a failed move get another chance first; the
  // file is only rewritten once none is left.
  AccountStore copy = accounts;
  if (auto moved = move_refresh_tokens(copy, *credential_store::current()); !moved) return moved;
  return write_account_store_file(copy, account_store_path());
}

// ---- Accounts of an earlier installation -----------------------------------

std::expected<std::vector<AccountRecord>, std::string> read_legacy_account_store(const fs::path& path) {
  // The file is chosen by the user and read whole: a size beyond any real
  // account store is refused before it is read.
  auto text = storage_security::read_private_file(path, kMaxLegacyAccountStoreBytes);
  if (!text) {
    const auto code = text.error().code;
    // Both codes mean that the limit was exceeded, and they are answered with the byte limit
    // instead of the system's text.
    if (code == std::errc::file_too_large || code == std::errc::value_too_large) {
      return std::unexpected("Failed to read legacy account store: file exceeds " +
                             std::to_string(kMaxLegacyAccountStoreBytes) + " bytes");
    }
    return std::unexpected("Failed to read legacy account store: " + text.error().text());
  }
  // The user named this file, so its absence is an error here, whereas the live store treats it as
  // a first start.
  if (!*text) return std::unexpected("Failed to read legacy account store: " + errno_text(ENOENT));
  auto parsed = read_account_store(**text);
  if (!parsed) return std::unexpected("Legacy account store is invalid: " + parsed.error().message());
  // One bad record refuses the whole file. The key must equal the record's own id because the
  // merge looks records up by account_id: an entry "a1" holding a record "a2" is rejected.
  for (const auto& [id, record] : *parsed) {
    if (record.account_id.empty() || record.account_id != id || text::trim_unicode(record.provider).empty() ||
        text::trim_unicode(record.identity).empty()) {
      return std::unexpected("Legacy account store contains an invalid account record.");
    }
  }
  upgrade_custom_legacy_providers(*parsed);
  std::vector<AccountRecord> records;
  records.reserve(parsed->size());
  // The map yields its records in ascending id order, which decides the winner in the merge: of
  // two records for one mailbox, the smaller id is taken over.
  for (auto& [id, record] : *parsed) records.push_back(std::move(record));
  return records;
}

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which bytes above 127 can be where char is
  // signed; hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only case is ignored. "Gmail" matches "gmail", but a leading blank makes two values differ.
bool same_mailbox(const AccountRecord& a, const AccountRecord& b) {
  return lower_ascii(a.provider) == lower_ascii(b.provider) && lower_ascii(a.identity) == lower_ascii(b.identity);
}

}  // namespace

// Takes the registry by value and builds the result in its own copy, so an error halfway through
// drops all additions and leaves the caller's accounts as they were.
std::expected<MergeOutcome, std::string> merge_recovered_accounts(AccountStore registry,
                                                                  const std::vector<AccountRecord>& recovered) {
  MergeOutcome out;
  out.registry = std::move(registry);
  for (const auto& record : recovered) {
    auto present = out.registry.find(record.account_id);
    if (present != out.registry.end()) {
      if (!same_mailbox(present->second, record)) {
        return std::unexpected("Legacy account identifier conflicts with an existing account; no changes were made.");
      }
      ++out.skipped_existing;
      continue;
    }
    bool duplicate = false;
    // Searches the growing result, not just the accounts present at the start, so duplicates
    // within `recovered` are caught too. Two ids for one mailbox merged into an empty registry
    // give one taken over and one skipped.
    for (const auto& [id, existing] : out.registry) {
      if (same_mailbox(existing, record)) duplicate = true;
    }
    if (duplicate) {
      ++out.skipped_existing;
      continue;
    }
    // An account that is being removed is not brought back under its feet.
    auto key = account_lifecycle::account_key(record.account_id);
    auto identity = account_lifecycle::identity_key(record.provider, record.identity);
    // Either the id or the mailbox being refused is enough to end the merge; an empty key skips
    // its own check.
    bool retiring = (key && !account_lifecycle::begin_account_activity(*key, std::nullopt)) ||
                    (identity && !account_lifecycle::begin_account_activity(*identity, std::nullopt));
    if (retiring) {
      return std::unexpected("This account is being removed. Wait for removal to finish before reconnecting it.");
    }
    out.registry.emplace(record.account_id, record);
    out.taken_over.push_back(record);
  }
  return out;
}

std::expected<std::uint64_t, std::string> import_legacy_account_store(const fs::path& legacy_store,
                                                                      const fs::path& destination) {
  auto records = read_legacy_account_store(legacy_store);
  if (!records) return std::unexpected(records.error());
  // Starts from an empty registry, so a store already at the destination is replaced rather than
  // merged, and only repeated mailboxes within the legacy file are skipped.
  auto merged = merge_recovered_accounts({}, *records);
  if (!merged) return std::unexpected(merged.error());
  // The writer never writes a refresh token; a legacy token goes to the
  // credential store first, or the import stops and keeps the sign-in.
  if (auto moved = move_refresh_tokens(merged->registry, *credential_store::current()); !moved) {
    return std::unexpected(moved.error());
  }
  if (auto written = write_account_store_file(merged->registry, destination); !written) {
    return std::unexpected(written.error());
  }
  return merged->taken_over.size();
}

namespace {
// The merge, the store write and the swap, under the registry's write lock;
// `recovered` gets the identity fields of the records taken over.
std::expected<LegacyRecoveryCounts, std::string> merge_legacy_records_into_registry(
    const std::vector<AccountRecord>& records, std::vector<IdentityFields>& recovered);
}  // namespace

std::expected<LegacyRecoveryCounts, std::string> recover_legacy_accounts_from_path(const fs::path& path) {
  // The file is read and checked before the registry's lock is taken, so other threads do not wait
  // for it.
  auto records = read_legacy_account_store(path);
  if (!records) return std::unexpected(records.error());
  std::vector<IdentityFields> recovered;
  auto counts = merge_legacy_records_into_registry(*records, recovered);
  if (!counts) return counts;
  // Best effort, outside the registry's lock: the health state and the
  // primary sending identity of each recovered account.
  for (const auto& fields : recovered) {
    account_health::on_account_upserted(fields);
    ensure_identity_rows(fields);
  }
  return counts;
}

namespace {

std::expected<LegacyRecoveryCounts, std::string> merge_legacy_records_into_registry(
    const std::vector<AccountRecord>& records, std::vector<IdentityFields>& recovered) {
  // Held until the function returns, so no other writer can change the registry between the copy
  // made for the merge and the swap at the end. The load_failure() call below takes no lock and
  // cannot block on this one.
  auto guard = write_account_store();
  auto& reg = registry();
  if (auto failure = load_failure()) {
    return std::unexpected("Refusing to overwrite an unreadable account store; restart after recovery: " + *failure);
  }
  auto merged = merge_recovered_accounts(reg.accounts, records);
  if (!merged) return std::unexpected(merged.error());
  auto credentials = credential_store::current();
  // The tokens of the recovered records go to the credential store before
  // anything is written; a failure leaves the live store as it was.
  if (auto moved = move_refresh_tokens(merged->registry, *credentials); !moved) return std::unexpected(moved.error());
  // The disk comes before memory: if this fails, the live registry still has its previous
  // accounts.
  if (auto written = write_account_store_file(merged->registry, account_store_path()); !written) {
    return std::unexpected(written.error());
  }
  LegacyRecoveryCounts counts;
  counts.recovered = merged->taken_over.size();
  counts.skipped_existing = merged->skipped_existing;
  for (const auto& record : merged->taken_over) {
    // Reads the merged entry, not the one in taken_over, which was copied before the token move
    // and may have an outdated refresh_token_present.
    const auto& stored = merged->registry.at(record.account_id);
    bool signed_in = false;
    if (lower_ascii(stored.provider) == "gmail") {
      signed_in = stored.refresh_token_present;
      if (signed_in) {
        auto token = credentials->load(storage_paths::refresh_token_service(), stored.account_id);
        // The outer test covers a failed read, the inner one a missing item. Either counts the
        // account as possibly needing a new sign-in, without failing the recovery.
        signed_in = token && token->has_value();
      }
    } else {
      auto password = credentials->load(storage_paths::imap_password_service(), stored.account_id);
      signed_in = password && password->has_value();
    }
    if (!signed_in) ++counts.reconnect_may_be_required;
    recovered.push_back(identity_fields_of(stored));
  }
  // Must come after the loop, which looks up and refers to entries of merged->registry; this move
  // takes them away.
  reg.accounts = std::move(merged->registry);
  return counts;
}

}  // namespace

}  // namespace pimo::account
