/*
 * Takes over an older mail data folder as the native storage, or swaps a failed import for empty
 * storage. Both routes inspect the source through read-only connections, build the result in a
 * private staging folder beside the native one, write the report there as a marker, and rename the
 * folder into place as the last step. The inspection picks the strategy: copy the database, or
 * take over accounts alone and start a new mail cache. The marker links separate runs, because a
 * later inspection reads it to tell a finished import from an interrupted one. Failures travel as
 * message texts in Result, and the two entry points that stage data delete their staging folder
 * when the work fails.
 */
#include "core/apple_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <vector>

#include "core/environment.h"
#include "core/process_state.h"
#include "core/storage_security.h"

namespace pimo::apple_migration {

const record::Enumeration<LegacyImportStrategy>& record_enum(record::Tag<LegacyImportStrategy>) {
  // Allocated once on first use and deliberately not freed, so the reference stays valid even for
  // code that runs during static destruction. The quoted texts are what reports and markers carry,
  // so changing one changes how stored markers are read.
  static const auto& e = *new record::Enumeration<LegacyImportStrategy>{
      "LegacyImportStrategy",
      {{LegacyImportStrategy::full_database, "fullDatabase"}, {LegacyImportStrategy::accounts_only, "accountsOnly"}}};
  return e;
}

std::string_view to_string(LegacyImportStrategy strategy) { return record::enum_text(strategy); }

const record::Schema<LegacyMigrationReport>& record_schema(record::Tag<LegacyMigrationReport>) {
  using R = LegacyMigrationReport;
  // This schema also decides what counts as a finished import: read_import_marker treats a marker
  // that decodes into a whole report as finished. {"importedAccounts":2,"importedDatabase":true}
  // does not decode and so marks a failed import. Adding another required member here would make
  // the markers of imports already finished look like failed ones.
  static const auto& schema = *new record::Schema<R>{"LegacyMigrationReport",
                                        {record::required("importedAccounts", &R::imported_accounts),
                                         record::required("importedDatabase", &R::imported_database),
                                         record::required("importedBlobs", &R::imported_blobs),
                                         record::required("strategy", &R::strategy),
                                         record::required("rebuiltMailCache", &R::rebuilt_mail_cache),
                                         record::optional("sourceSchemaVersion", &R::source_schema_version),
                                         record::required("localDraftCount", &R::local_draft_count),
                                         record::required("outboxItemCount", &R::outbox_item_count),
                                         record::required("pendingChangeCount", &R::pending_change_count),
                                         record::required("preservedLegacyCopy", &R::preserved_legacy_copy)}};
  return schema;
}

nlohmann::json to_json_object(const LegacyMigrationReport& report) { return record::to_value(report); }

}  // namespace pimo::apple_migration

// ==== The legacy data folder =================================================

namespace pimo::apple_migration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseName = "mail_cache.db";
constexpr std::string_view kAccountStoreName = "account_store.json";
constexpr std::string_view kBlobsName = "blobs";
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
// With 128 pages a step, a database of 10,000 pages takes 79 steps: 78 full ones and a last one of
// 16 pages.
constexpr int kBackupPagesPerStep = 128;
constexpr int kBackupPauseMs = 5;

using storage_security::errno_text;

// A path as it appears in messages: its text, invalid UTF-8 replaced.
std::string shown(const fs::path& path) { return process_state::lossy_utf8(path.string()); }

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

Result<std::string> read_file(const fs::path& path) {
  // The limit is the largest size_t, so size is no ground for refusal here. The result has two
  // layers: an error for a failed read, and an empty optional that is turned into the ENOENT text,
  // so callers handle one kind of failure.
  auto text = storage_security::read_private_file(path, std::numeric_limits<std::size_t>::max());
  if (!text) return failure(text.error().text());
  if (!*text) return failure(errno_text(ENOENT));
  return std::move(**text);
}

// The native path without trailing separators ("/x/pimo/" is "/x/pimo").
fs::path trimmed(const fs::path& path) {
  // The loop stops at one character, so "/" stays "/". Trimming matters for the path arithmetic
  // that follows: "/x/pimo/" has an empty filename and the parent "/x/pimo", which would put the
  // staging folder inside the native folder instead of beside it.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// M: the native folder's final name, "pimo" when it has none or it is not
// valid UTF-8.
std::string native_name(const fs::path& native) {
  std::string name = trimmed(native).filename().string();
  // The name becomes part of the staging folder's name, and clean_stale_import_staging skips
  // entries that are not valid UTF-8. Falling back to "pimo" keeps both sides on a name the
  // cleaner can recognise.
  if (name.empty() || name == "." || name == ".." || process_state::lossy_utf8(name) != name) return "pimo";
  return name;
}

// The argument's value is unused; its type selects the unit, as in
// since_epoch(std::chrono::milliseconds{}). A clock set before 1970 gives 0 rather than a huge
// unsigned number.
std::uint64_t since_epoch(auto unit) {
  auto count = std::chrono::duration_cast<decltype(unit)>(environment::process_default()->wall_now().time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<> sync_folder(const fs::path& folder, std::string_view prefix) {
  if (auto synced = storage_security::sync_directory(folder); !synced) {
    return failure(std::string(prefix) + synced.error().text());
  }
  return {};
}

Result<fs::path> parent_of(const fs::path& native) {
  fs::path n = trimmed(native);
  // The root has no folder beside it where staging could be built, so it is refused along with an
  // empty path. A bare name such as "pimo" passes and gets "." as its parent.
  if (n.empty() || n == n.root_path()) return failure("Native storage path has no parent directory.");
  fs::path parent = n.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Writes `text` into a new private file and flushes it.
Result<> write_new_private_file(const fs::path& path, std::string_view text, std::string_view create_prefix,
                                std::string_view write_prefix, std::string_view flush_prefix) {
  auto file = storage_security::create_private_file(path);
  if (!file) return failure(std::string(create_prefix) + file.error().text());
  // Sets the mode to exactly 0600 whatever the umask did at creation, and does so before any
  // content is written. A failure here is reported under the create prefix, since the file is not
  // yet usable.
  if (::fchmod(file->get(), 0600) != 0) return failure(std::string(create_prefix) + errno_text(errno));
  if (auto written = storage_security::write_all(file->get(), text); !written) {
    return failure(std::string(write_prefix) + written.error().text());
  }
  if (auto synced = storage_security::sync_fd(file->get()); !synced) {
    return failure(std::string(flush_prefix) + synced.error().text());
  }
  if (auto closed = file->close(); !closed) return failure(std::string(flush_prefix) + closed.error().text());
  return {};
}

}  // namespace

nlohmann::json to_json_object(const LegacyStorageInspection& inspection) {
  // An absent number becomes an explicit null, so the keys schemaVersion and applicationId are
  // present in the object even when the folder has no database.
  auto optional = [](const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  return nlohmann::json{{"strategy", to_string(inspection.strategy)},
                        {"accountCount", inspection.account_count},
                        {"hasDatabase", inspection.has_database},
                        {"schemaVersion", optional(inspection.schema_version)},
                        {"applicationId", optional(inspection.application_id)},
                        {"localDraftCount", inspection.local_draft_count},
                        {"outboxItemCount", inspection.outbox_item_count},
                        {"pendingChangeCount", inspection.pending_change_count},
                        {"isFailedImport", inspection.is_failed_import}};
}

nlohmann::json to_json_object(const LegacyAccountRecoveryReport& report) {
  return nlohmann::json{{"recoveredAccounts", report.recovered_accounts},
                        {"skippedExistingAccounts", report.skipped_existing_accounts},
                        {"reconnectMayBeRequired", report.reconnect_may_be_required}};
}

// ---- Inspection -----------------------------------------------------------------

Result<bool> regular_file_exists(const fs::path& path) {
  // Three outcomes: true for a regular file, false only when the path does not exist, and an error
  // for anything else. A folder or a link under an expected name therefore stops the import
  // instead of passing as "not there". lstat is needed to see the link itself rather than its
  // target.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return failure("Cannot inspect " + shown(path) + ": " + errno_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return failure("Refusing to import symbolic link " + shown(path) + ".");
  if (S_ISREG(st.st_mode)) return true;
  return failure("Expected a regular file at " + shown(path) + ".");
}

Result<bool> read_import_marker(const fs::path& folder) {
  const fs::path path = folder / kImportMarkerName;
  auto exists = regular_file_exists(path);
  if (!exists) return failure(exists.error());
  if (!*exists) return false;
  auto text = read_file(path);
  if (!text) return failure("Cannot read previous import manifest: " + text.error());
  auto value = record::read_value(*text);
  if (!value) return failure("Previous import manifest is invalid: " + value.error().message());
  // Valid JSON that lacks the two expected members counts as no failed import, while text that
  // does not parse is an error. The account count must not be negative: 0 and 5 are accepted, -1
  // and 2.5 are not. The unsigned test comes first, so the conversion to a signed number runs only
  // for values stored as signed.
  if (!value->is_object()) return false;
  auto accounts = value->find("importedAccounts");
  auto database = value->find("importedDatabase");
  bool accounts_ok = accounts != value->end() && (accounts->is_number_unsigned() ||
                                                  (accounts->is_number_integer() && accounts->get<std::int64_t>() >= 0));
  bool database_ok = database != value->end() && database->is_boolean();
  if (!accounts_ok || !database_ok) return false;
  // A finished import leaves the whole report as its marker (written into
  // the staging folder before the one rename that commits it): that storage
  // is the import's result, not a failed import. A marker with only some of
  // the report's members is what an interrupted import left.
  return !record::from_value<LegacyMigrationReport>(*value).has_value();
}

Result<std::uint64_t> count_legacy_rows(db::Connection& conn, std::string_view table,
                                        std::optional<std::string_view> condition) {
  // The table name is bound as a parameter in the existence query but has to be pasted into the
  // COUNT query, because SQL cannot bind identifiers. The condition is pasted as well, so both
  // must be fixed texts, as they are in inspect_legacy_storage. A table the older schema did not
  // have counts as 0 rows, not as an error.
  const std::string name(table);
  auto exists = conn.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)", name);
  if (!exists) return failure("Cannot inspect legacy table " + name + ": " + exists.error().text());
  if (*exists == 0) return std::uint64_t{0};
  std::string sql = "SELECT COUNT(*) FROM " + name;
  if (condition) sql += " WHERE " + std::string(*condition);
  auto count = conn.query_int64(sql);
  if (!count) return failure("Cannot count legacy rows in " + name + ": " + count.error().text());
  if (*count < 0) return failure("Legacy row count for " + name + " is invalid.");
  return static_cast<std::uint64_t>(*count);
}

// Checks run from the file outwards: integrity first, then schema version, then which application
// owns the file. The result says whether the database can be copied whole or whether only a
// rebuild is possible. Any refusal comes back as an error, so a returned value means the file
// passed the checks.
Result<LegacyDatabaseFacts> validate_legacy_database(const fs::path& database) {
  auto conn = db::Connection::open(database, kReadOnlyFlags);
  if (!conn) return failure("Cannot open legacy mail database: " + conn.error().text());
  auto& c = **conn;
  auto check = c.query_optional_text("PRAGMA quick_check(1)");
  if (!check) return failure("Cannot validate legacy mail database: " + check.error().text());
  // A check that returns no row gives an empty verdict, which is not "ok" and so fails like a
  // reported defect.
  std::string verdict = check->value_or("");
  if (verdict != "ok") return failure("Legacy SQLite integrity check failed: " + verdict);
  auto version = c.query_int64("PRAGMA user_version");
  if (!version) return failure("Failed to read legacy database schema version: " + version.error().text());
  const std::int64_t v = *version;
  if (v < 0) return failure("Legacy database schema version " + std::to_string(v) + " is invalid.");
  if (v > db::SCHEMA_VERSION) {
    return failure("Legacy database schema version " + std::to_string(v) + " is newer than supported version " +
                   std::to_string(db::SCHEMA_VERSION) + ".");
  }
  auto application_id = db::read_application_id(c);
  if (!application_id) return failure(application_id.error());
  LegacyDatabaseFacts facts{v, *application_id, false};
  // A matching application id settles it: needs_rebuild stays false and the layout is not
  // examined. Any other id except 0 is another application's database and is refused.
  if (*application_id == db::APPLICATION_ID) return facts;
  if (*application_id != 0) {
    return failure("DATABASE_APPLICATION_ID_MISMATCH: selected database belongs to another application (" +
                   std::to_string(*application_id) + ").");
  }
  auto objects = db::has_schema_objects(c);
  if (!objects) return failure(objects.error());
  // An id of 0 means rebuild unless the layout proves otherwise. Version 23 with schema objects
  // and a positive layout check gives needs_rebuild = false and a full copy; version 22 with id 0
  // stays true, as does version 23 without any schema objects.
  facts.needs_rebuild = true;
  if (v == 23 && *objects) {
    auto public_layout = db::inspect_legacy_table(c);
    if (!public_layout) return failure(public_layout.error());
    facts.needs_rebuild = !*public_layout;
  }
  return facts;
}

Result<std::uint64_t> read_legacy_account_summary(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return failure("Cannot read legacy account_store.json: " + text.error());
  auto value = record::read_value(*text);
  if (!value) return failure("Legacy account_store.json is invalid JSON: " + value.error().message());
  // An empty object is accepted and counts as 0 accounts, which is what the "{}" store written by
  // build_fresh_storage relies on. One account without a non-empty account_id and identity rejects
  // the whole store, so the count returned covers complete entries only.
  if (!value->is_object()) return failure("Legacy account_store.json must contain an account object.");
  for (const auto& [key, account] : value->items()) {
    if (!account.is_object()) return failure("Legacy account '" + key + "' is not an object.");
    auto non_empty_text = [&](const char* member) {
      auto it = account.find(member);
      return it != account.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    if (!non_empty_text("account_id") || !non_empty_text("identity")) {
      return failure("Legacy account '" + key + "' is missing required identity fields.");
    }
  }
  return static_cast<std::uint64_t>(value->size());
}

Result<LegacyStorageInspection> inspect_legacy_storage(const fs::path& source) {
  std::error_code ec;
  // Resolves links in the chosen folder itself, so a link to the data folder is accepted here. The
  // files inside are held to a stricter rule: regular_file_exists refuses links.
  fs::path root = fs::canonical(source, ec);
  if (ec) return failure("Cannot access selected legacy data directory: " + ec.message());
  if (!fs::is_directory(root, ec)) return failure("The selected legacy data location is not a directory.");

  const fs::path database = root / kDatabaseName;
  auto has_database = regular_file_exists(database);
  if (!has_database) return failure(has_database.error());
  auto has_store = regular_file_exists(root / kAccountStoreName);
  if (!has_store) return failure(has_store.error());
  if (!*has_database && !*has_store) {
    return failure("No mail_cache.db or account_store.json was found in the selected directory.");
  }

  LegacyStorageInspection out;
  if (*has_store) {
    auto count = read_legacy_account_summary(root / kAccountStoreName);
    if (!count) return failure(count.error());
    out.account_count = *count;
  }
  auto marker = read_import_marker(root);
  if (!marker) return failure(marker.error());
  out.is_failed_import = *marker;
  // A folder with just an account store ends here. The database members keep their defaults, and
  // the account count and the failed-import flag are already set.
  if (!*has_database) return out;

  auto facts = validate_legacy_database(database);
  if (!facts) return failure(facts.error());
  // A rebuild takes nothing from the old database, so the account store is the sole source left.
  // Without it the import would have nothing to carry over.
  if (facts->needs_rebuild && !*has_store) {
    return failure("This older Pimo database can rebuild its mail cache only after account metadata is available.");
  }
  // validate_legacy_database closes its own connection on return and hands back plain values, so
  // the row counts need a second one, read-only again.
  auto conn = db::Connection::open(database, kReadOnlyFlags);
  if (!conn) return failure("Cannot open legacy mail database: " + conn.error().text());
  auto drafts = count_legacy_rows(**conn, "composer_drafts");
  if (!drafts) return failure(drafts.error());
  // Counts mail that has not left yet: with rows 'sent', 'queued' and 'failed' the result is 2. In
  // SQL a NULL status makes the condition NULL, so such a row is not counted.
  auto outbox = count_legacy_rows(**conn, "send_queue", "status NOT IN ('sent', 'completed')");
  if (!outbox) return failure(outbox.error());
  auto pending = count_legacy_rows(**conn, "pending_modify_ops");
  if (!pending) return failure(pending.error());

  out.strategy = facts->needs_rebuild ? LegacyImportStrategy::accounts_only : LegacyImportStrategy::full_database;
  out.has_database = true;
  out.schema_version = facts->schema_version;
  out.application_id = facts->application_id;
  out.local_draft_count = *drafts;
  out.outbox_item_count = *outbox;
  out.pending_change_count = *pending;
  return out;
}

// ---- Staging, marker and commit ----------------------------------------------------

fs::path import_staging_path(const fs::path& parent, const fs::path& native) {
  // Staging sits in the same parent as the native folder, so the final rename normally stays
  // within one file system, which rename requires. For /data/pimo, process 42 and clock value 1700
  // the path is /data/.pimo.importing-42-1700. The part up to "importing-" must match the prefix
  // that clean_stale_import_staging searches for.
  return parent / ("." + native_name(native) + ".importing-" + std::to_string(::getpid()) + "-" +
                   std::to_string(since_epoch(std::chrono::nanoseconds{})));
}

// Deletes staging folders that earlier runs left for the same native name. The process id in the
// name is not compared, so imports into one native folder must run one after another. The prefix
// for "pimo" does not match ".pimo2.importing-", and folders set aside by commit_import have
// "legacy-preserved" in their names and are left alone.
Result<> clean_stale_import_staging(const fs::path& parent, const fs::path& native) {
  const std::string prefix = "." + native_name(native) + ".importing-";
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return failure("Cannot inspect native storage parent: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failure("Cannot inspect import staging entry: " + ec.message());
    std::string name = it->path().filename().string();
    if (process_state::lossy_utf8(name) != name || !name.starts_with(prefix)) continue;
    // Looks at the entry itself without following links, so a link or a file with a matching name
    // is passed over and only real folders are removed.
    auto status = fs::symlink_status(it->path(), ec);
    if (ec) return failure("Cannot inspect stale import staging entry: " + ec.message());
    if (status.type() != fs::file_type::directory) continue;
    fs::remove_all(it->path(), ec);
    if (ec) return failure("Cannot clean stale import staging directory: " + ec.message());
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this check a listing cut short by an error would pass as
  // complete.
  if (ec) return failure("Cannot inspect import staging entry: " + ec.message());
  return {};
}

Result<> write_import_marker(const fs::path& folder, const LegacyMigrationReport& report) {
  const std::string text = record::to_text(report, record::Style::indented);
  return write_new_private_file(folder / kImportMarkerName, text, "Cannot create private import manifest: ",
                                "Cannot write import manifest: ", "Cannot flush import manifest: ");
}

bool empty_real_directory(const fs::path& path) {
  std::error_code ec;
  // A link to an empty folder gives false because the link itself is examined, and an error gives
  // false too. The caller treats true as permission to put the import in the folder's place, so
  // doubt counts as occupied.
  if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) return false;
  const bool empty = fs::is_empty(path, ec);
  return empty && !ec;
}

// Puts the finished staging folder under the native name. With preserve set, the existing folder
// is first moved to a hidden sibling such as .pimo.legacy-preserved-42-1700, and it is moved back
// if the second rename fails. The caller must have written and flushed the staging contents
// before, since they become the live storage here.
Result<> commit_import(const fs::path& staging, const fs::path& native, const fs::path& parent, bool preserve) {
  if (!preserve) {
    // rename replaces an existing folder only when it is empty. That fits the empty folder
    // migrate_legacy_storage accepts, and makes the commit fail if something was put there in the
    // meantime.
    if (::rename(staging.c_str(), native.c_str()) != 0) {
      return failure("Cannot atomically commit imported data: " + errno_text(errno));
    }
    return {};
  }
  const fs::path preserved = parent / ("." + native_name(native) + ".legacy-preserved-" + std::to_string(::getpid()) +
                                       "-" + std::to_string(since_epoch(std::chrono::milliseconds{})));
  if (::rename(native.c_str(), preserved.c_str()) != 0) {
    return failure("Cannot preserve the previous failed import before recovery: " + errno_text(errno));
  }
  if (::rename(staging.c_str(), native.c_str()) == 0) return {};
  // The text is saved first because the rename that restores the old folder can overwrite errno,
  // and both messages need the original cause.
  const std::string first = errno_text(errno);
  if (::rename(preserved.c_str(), native.c_str()) == 0) {
    return failure("Cannot atomically commit rebuilt native storage; the previous import was restored: " + first);
  }
  return failure("Cannot commit rebuilt native storage (" + first + ") or restore the preserved import (" +
                 errno_text(errno) + ").");
}

// ---- Copies -------------------------------------------------------------------------

Result<> copy_private_file(const fs::path& source, const fs::path& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failure("Cannot inspect " + shown(source) + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return failure("Refusing to import non-regular file " + shown(source) + ".");
  // lstat above gives a clear message for links and special files. O_NOFOLLOW keeps the same rule
  // at the moment of opening, should the last part of the path have become a link since.
  int in_fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in_fd < 0) return failure("Cannot open " + shown(source) + ": " + errno_text(errno));
  storage_security::UniqueFd in(in_fd);
  const std::string create_prefix = "Cannot create private " + shown(destination) + ": ";
  auto out = storage_security::create_private_file(destination);
  if (!out) return failure(create_prefix + out.error().text());
  if (::fchmod(out->get(), 0600) != 0) return failure(create_prefix + errno_text(errno));
  // Copies in blocks of 65,536 bytes: a file of 150,000 bytes read in full blocks arrives as
  // 65,536, 65,536 and 18,928 bytes, then a read of 0 ends the loop. Short reads are fine, because
  // only the n bytes received are written.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has transferred nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return failure("Cannot copy " + shown(source) + ": " + errno_text(errno));
    }
    if (n == 0) break;
    if (auto written = storage_security::write_all(out->get(), std::string_view(buffer.data(), std::size_t(n)));
        !written) {
      return failure("Cannot copy " + shown(source) + ": " + written.error().text());
    }
  }
  if (auto synced = storage_security::sync_fd(out->get()); !synced) {
    return failure("Cannot flush " + shown(destination) + ": " + synced.error().text());
  }
  (void)out->close();
  return {};
}

// Copies a folder depth first, calling itself for subfolders and copy_private_file for regular
// files. A link, socket or other special entry at any depth ends the whole copy with an error.
// What was copied by then stays in the destination, and migrate_legacy_storage removes it together
// with the staging folder.
Result<> copy_private_tree(const fs::path& source, const fs::path& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failure("Cannot inspect " + shown(source) + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return failure("Refusing to import non-directory " + shown(source) + ".");
  if (auto made = storage_security::ensure_private_directory(destination); !made) {
    return failure("Cannot create private " + shown(destination) + ": " + made.error().text());
  }
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return failure("Cannot read " + shown(source) + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failure("Cannot read import entry: " + ec.message());
    const fs::path entry = it->path();
    const fs::path target = destination / entry.filename();
    struct stat es {};
    if (::lstat(entry.c_str(), &es) != 0) return failure("Cannot inspect " + shown(entry) + ": " + errno_text(errno));
    Result<> copied;
    if (S_ISDIR(es.st_mode)) {
      copied = copy_private_tree(entry, target);
    } else if (S_ISREG(es.st_mode)) {
      copied = copy_private_file(entry, target);
    } else if (S_ISLNK(es.st_mode)) {
      return failure("Refusing to follow symlink " + shown(entry) + ".");
    } else {
      return failure("Unsupported import entry " + shown(entry) + ".");
    }
    if (!copied) return copied;
  }
  if (ec) return failure("Cannot read import entry: " + ec.message());
  return {};
}

// ---- Import ---------------------------------------------------------------------------

namespace {

constexpr const char* kNoAccountSteps = "This build cannot take over legacy accounts.";

// What migrate_legacy_storage has settled before any data is copied, so run_staged_import can work
// without repeating those decisions.
struct ImportPlan {
  fs::path legacy;
  fs::path native;
  fs::path parent;
  fs::path staging;
  LegacyStorageInspection inspection;
  // Borrowed from the caller's argument, so the plan must not outlive the migrate_legacy_storage
  // call. It is set before run_staged_import dereferences it.
  const LegacyAccountSteps* accounts = nullptr;
  bool has_account_store = false;
  bool copy_blobs = false;
  // True when the legacy folder is the native folder itself. The commit must then move that folder
  // aside first, and the report says that a legacy copy was preserved.
  bool in_place = false;
};

Result<> copy_legacy_database(const fs::path& from, const fs::path& to) {
  auto legacy = db::Connection::open(from, kReadOnlyFlags);
  if (!legacy) return failure("Cannot open legacy mail database: " + legacy.error().text());
  // Comes before SQLite opens the path, because a file that SQLite creates itself gets its default
  // mode rather than a private one.
  if (auto secured = storage_security::ensure_private_database_file(to); !secured) {
    return failure("Cannot secure imported mail database: " + secured.error().text());
  }
  auto target = db::Connection::open(
      to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (!target) return failure("Cannot create imported mail database: " + target.error().text());
  const db::BackupPace pace{kBackupPagesPerStep, std::chrono::milliseconds(kBackupPauseMs)};
  if (auto copied = db::online_backup(**legacy, **target, pace); !copied) {
    const std::string& text = copied.error().text();
    // A failure to start is recognised by the prefix of its text, which is cut off and replaced by
    // this message. Other failures during the copy keep their text unchanged.
    if (text.starts_with(db::kBackupStartFailed)) {
      return failure("Cannot start SQLite backup: " + text.substr(db::kBackupStartFailed.size()));
    }
    return failure("Cannot copy legacy SQLite database: " + text);
  }
  // The source had only the quicker quick_check. The copy gets the full integrity_check, which
  // also compares indexes with their tables, before it may become live storage.
  auto check = (*target)->query_optional_text("PRAGMA integrity_check");
  if (!check) return failure("Cannot validate imported SQLite database: " + check.error().text());
  std::string verdict = check->value_or("");
  if (verdict != "ok") return failure("Imported SQLite integrity check failed: " + verdict);
  // Moves pages still in the write-ahead log into the main file and cuts the log to zero bytes, so
  // the main file is complete on its own before the folder is renamed.
  if (auto checkpoint = (*target)->exec("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
    return failure("Cannot finalize imported SQLite database: " + checkpoint.error().text());
  }
  if (auto family = storage_security::secure_database_family(to); !family) {
    return failure("Cannot secure imported SQLite database family: " + family.error().text());
  }
  return {};
}

// Fills the staging folder by strategy, then writes the marker, flushes the folder and commits, in
// that order. Up to the commit the native path is untouched, so an early return leaves only
// staging for the caller to remove.
Result<LegacyMigrationReport> run_staged_import(const ImportPlan& plan) {
  const auto& inspection = plan.inspection;
  LegacyMigrationReport report;
  report.strategy = inspection.strategy;
  if (inspection.strategy == LegacyImportStrategy::accounts_only) {
    // The account step can be unset, and then an accounts_only import stops before anything is
    // written to staging. A full copy does not need the step.
    if (!plan.accounts->import_store) return failure(kNoAccountSteps);
    auto taken_over = plan.accounts->import_store(plan.legacy / kAccountStoreName, plan.staging / kAccountStoreName);
    if (!taken_over) return failure(taken_over.error());
    if (auto fresh = db::create_fresh_database(plan.staging / kDatabaseName); !fresh) return failure(fresh.error());
    report.imported_accounts = *taken_over;
  } else {
    if (auto copied = copy_legacy_database(plan.legacy / kDatabaseName, plan.staging / kDatabaseName); !copied) {
      return failure(copied.error());
    }
    if (plan.has_account_store) {
      if (auto copied = copy_private_file(plan.legacy / kAccountStoreName, plan.staging / kAccountStoreName);
          !copied) {
        return failure(copied.error());
      }
    }
    if (plan.copy_blobs) {
      if (auto copied = copy_private_tree(plan.legacy / kBlobsName, plan.staging / kBlobsName); !copied) {
        return failure(copied.error());
      }
    }
    report.imported_accounts = inspection.account_count;
  }
  report.imported_database = inspection.strategy == LegacyImportStrategy::full_database;
  report.imported_blobs = plan.copy_blobs;
  report.rebuilt_mail_cache = inspection.strategy == LegacyImportStrategy::accounts_only;
  // These numbers describe the source, not what was carried over. An accounts_only import of a
  // database with 3 drafts reports localDraftCount 3 although the new database was created fresh,
  // so the report shows what stayed behind in the old folder.
  report.source_schema_version = inspection.schema_version;
  report.local_draft_count = inspection.local_draft_count;
  report.outbox_item_count = inspection.outbox_item_count;
  report.pending_change_count = inspection.pending_change_count;
  report.preserved_legacy_copy = plan.in_place;

  if (auto marker = write_import_marker(plan.staging, report); !marker) return failure(marker.error());
  // Flushes the folder's entries before the rename, so the storage that becomes live already has
  // its files and marker on disk.
  if (auto synced = sync_folder(plan.staging, "Cannot flush import staging directory: "); !synced) {
    return failure(synced.error());
  }
  if (auto committed = commit_import(plan.staging, plan.native, plan.parent, plan.in_place); !committed) {
    return failure(committed.error());
  }
  return report;
}

}  // namespace

// Checks the source, then the target, and only then creates anything. Existing native storage is
// refused, with one exception: rebuilding a failed import in its own place.
Result<LegacyMigrationReport> migrate_legacy_storage(const fs::path& legacy, const fs::path& native,
                                                     const LegacyAccountSteps& accounts) {
  std::error_code ec;
  ImportPlan plan;
  plan.accounts = &accounts;
  plan.legacy = fs::canonical(legacy, ec);
  if (ec) return failure("Cannot access selected legacy data directory: " + ec.message());
  if (!fs::is_directory(plan.legacy, ec)) return failure("The selected legacy data location is not a directory.");
  auto inspection = inspect_legacy_storage(plan.legacy);
  if (!inspection) return failure(inspection.error());
  plan.inspection = *inspection;

  // The given path is kept beside the resolved one. The resolved path serves to compare with the
  // legacy folder, while staging and the renames use the given name, which need not exist yet.
  plan.native = trimmed(native);
  fs::path resolved_native = fs::canonical(plan.native, ec);
  // An empty folder (a fresh install's, or what an earlier attempt left)
  // holds no storage: the import takes its place like an absent one.
  if (!ec && resolved_native != plan.legacy && empty_real_directory(plan.native)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!ec) {
    // Rebuilding in place needs all three: the same folder, the marker of a failed import, and a
    // database that cannot be copied whole. With legacy /d/old and a filled /d/pimo the import is
    // refused; with /d/pimo as both, a partial marker and the accounts_only strategy, it goes
    // ahead with in_place set.
    bool rebuild = resolved_native == plan.legacy && plan.inspection.is_failed_import &&
                   plan.inspection.strategy == LegacyImportStrategy::accounts_only;
    if (!rebuild) return failure("Native storage already exists; refusing to overwrite it.");
    plan.in_place = true;
  }

  auto store = regular_file_exists(plan.legacy / kAccountStoreName);
  if (!store) return failure(store.error());
  plan.has_account_store = *store;
  // Blobs go along only with a copied database, since a fresh one starts without the old rows. A
  // missing blobs folder is no error. A link to a folder passes this test but is then refused by
  // copy_private_tree, so the import fails rather than silently leaving the blobs out.
  plan.copy_blobs = plan.inspection.strategy == LegacyImportStrategy::full_database &&
                    fs::is_directory(plan.legacy / kBlobsName, ec);

  auto parent = parent_of(plan.native);
  if (!parent) return failure(parent.error());
  plan.parent = *parent;
  // Must come before the cleaning step, which lists this folder and would fail if it did not
  // exist. Parents that already exist are fine.
  fs::create_directories(plan.parent, ec);
  if (ec) return failure("Cannot create native storage parent: " + ec.message());
  if (auto cleaned = clean_stale_import_staging(plan.parent, plan.native); !cleaned) return failure(cleaned.error());

  plan.staging = import_staging_path(plan.parent, plan.native);
  if (fs::exists(plan.staging, ec)) {
    fs::remove_all(plan.staging, ec);
    if (ec) return failure("Cannot clean stale import staging directory: " + ec.message());
  }
  if (auto made = storage_security::ensure_private_directory(plan.staging); !made) {
    return failure("Cannot create private import staging directory: " + made.error().text());
  }
  auto report = run_staged_import(plan);
  if (!report) {
    // A separate error code, so a failed clean-up does not hide the reason the import failed. A
    // folder left behind is picked up by the stale staging clean-up of the next run.
    std::error_code ignored;
    fs::remove_all(plan.staging, ignored);
  }
  return report;
}

// ---- Account recovery and replacement ----------------------------------------------------

Result<LegacyAccountRecoveryReport> recover_legacy_accounts(const fs::path& legacy,
                                                            const LegacyAccountSteps& accounts) {
  std::error_code ec;
  fs::path root = fs::canonical(legacy, ec);
  if (ec) return failure("Cannot access selected legacy data directory: " + ec.message());
  if (!fs::is_directory(root, ec)) return failure("The selected legacy data location is not a directory.");
  const fs::path store = root / kAccountStoreName;
  struct stat st {};
  // lstat makes a linked account store fail the regular-file test below instead of being followed.
  // Nothing is written here; the work is left to the recover step, which gets the store's path
  // under the resolved folder.
  if (::lstat(store.c_str(), &st) != 0) return failure("Cannot inspect legacy account store: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return failure("The selected directory has no regular account_store.json file.");
  if (!accounts.recover) return failure(kNoAccountSteps);
  return accounts.recover(store);
}

namespace {

// Builds empty storage in staging and exchanges it for the failed import. The old folder is kept
// under its preserved name, which is why preserve is passed as true and the report says so. The
// counts come from the failed storage and record what remains in that copy.
Result<LegacyMigrationReport> build_fresh_storage(const fs::path& staging, const fs::path& native,
                                                  const fs::path& parent, const LegacyStorageInspection& failed) {
  if (auto fresh = db::create_fresh_database(staging / kDatabaseName); !fresh) return failure(fresh.error());
  if (auto store = write_new_private_file(staging / kAccountStoreName, "{}", "Cannot create empty account store: ",
                                          "Cannot write empty account store: ", "Cannot flush empty account store: ");
      !store) {
    return failure(store.error());
  }
  LegacyMigrationReport report;
  report.imported_accounts = 0;
  report.imported_database = false;
  report.imported_blobs = false;
  report.strategy = LegacyImportStrategy::accounts_only;
  report.rebuilt_mail_cache = true;
  report.source_schema_version = failed.schema_version;
  report.local_draft_count = failed.local_draft_count;
  report.outbox_item_count = failed.outbox_item_count;
  report.pending_change_count = failed.pending_change_count;
  report.preserved_legacy_copy = true;
  // Because this marker is a complete report, the new storage no longer inspects as a failed
  // import. A second call of replace_failed_legacy_import_with_fresh_storage is therefore refused
  // instead of setting aside the fresh storage.
  if (auto marker = write_import_marker(staging, report); !marker) return failure(marker.error());
  if (auto synced = sync_folder(staging, "Cannot flush fresh storage staging directory: "); !synced) {
    return failure(synced.error());
  }
  if (auto committed = commit_import(staging, native, parent, true); !committed) return failure(committed.error());
  return report;
}

}  // namespace

Result<LegacyMigrationReport> replace_failed_legacy_import_with_fresh_storage(const fs::path& native) {
  std::error_code ec;
  fs::path resolved = fs::canonical(native, ec);
  if (ec) return failure("Cannot access failed imported storage: " + ec.message());
  auto inspection = inspect_legacy_storage(resolved);
  if (!inspection) return failure(inspection.error());
  // Both conditions protect usable data: storage without a failed-import marker may be in normal
  // use, and a failed import whose database can be copied whole still holds mail that empty
  // storage would replace.
  if (!inspection->is_failed_import || inspection->strategy != LegacyImportStrategy::accounts_only) {
    return failure("The active storage is not a recoverable failed legacy import; refusing to replace it.");
  }
  // Inspection used the resolved path, but parent, staging and commit all take the path as given,
  // so that they agree on one folder name and one parent.
  const fs::path given = trimmed(native);
  auto parent = parent_of(given);
  if (!parent) return failure(parent.error());
  if (auto cleaned = clean_stale_import_staging(*parent, given); !cleaned) return failure(cleaned.error());
  const fs::path staging = import_staging_path(*parent, given);
  if (auto made = storage_security::ensure_private_directory(staging); !made) {
    return failure("Cannot create fresh storage staging directory: " + made.error().text());
  }
  auto report = build_fresh_storage(staging, given, *parent, *inspection);
  if (!report) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return report;
}

}  // namespace pimo::apple_migration
