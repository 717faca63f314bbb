/*
 * Copies stored invoice originals into a user-chosen directory and keeps the outcome of each
 * attempt in the database. run_pass drives the work: pending_documents builds a plan, mirror
 * copies each blob and its sidecar on a blocking thread, and record_state stores the outcome,
 * which the next plan reads to decide what is still due. configure_folder pins the directory by
 * path and device:inode identity, and mirror refuses to write once that identity no longer
 * matches. Files appear through a staging file and a rename that cannot replace, so repeating an
 * attempt compares finished files instead of rewriting them. A mirroring failure is stored and the
 * pass goes on, while a database failure ends it.
 */
#include "core/invoice/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async_semaphore.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/invoice/documents.h"
#include "core/runtime.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::invoice::archive {

namespace asio = boost::asio;
using nlohmann::json;
using storage_security::UniqueFd;

const record::Schema<Folder>& record_schema(record::Tag<Folder>) {
  // Allocated once and never freed, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static const auto& schema = *new record::Schema<Folder>{
      "Folder", {record::required("path", &Folder::path), record::required("identity", &Folder::identity)}};
  return schema;
}

record::Result<std::optional<Folder>> read_folder(std::string_view stored) {
  return record::read_optional<Folder>(stored);
}

std::string folder_json(const Folder& folder) { return record::to_text(folder); }

// A parse failure and a stored null give the same empty result, so settings and pending_documents
// pass over a damaged row instead of failing on it.
std::optional<Folder> folder_from_json(std::string_view stored) {
  auto folder = read_folder(stored);
  if (!folder || !*folder) return std::nullopt;
  return **folder;
}

namespace {

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string_view error_class) { return std::unexpected(std::string(error_class)); }

// Device 2049 and inode 131 give "2049:131". The text is compared as a whole with
// Folder::identity, so another format here would make folders already stored look changed.
std::string identity_of(const struct stat& st) {
  return std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" + std::to_string(static_cast<std::uint64_t>(st.st_ino));
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The digest of an open regular file, read to its end.
std::expected<std::string, std::string> digest_of(int fd) {
  struct stat st {};
  // The type is checked on the open descriptor, not on a path, so the file that was checked is the
  // file that is read.
  if (::fstat(fd, &st) != 0) return fail("archive file unavailable");
  if (!S_ISREG(st.st_mode)) return fail("archive file is not regular");
  auto digest = blob_store::digest_to_end(fd);
  if (!digest) return fail("archive read failed");
  return digest->sha256;
}

std::expected<std::string, std::string> file_sha256_at(int dir_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; digest_of then rejects it
  // as not regular. O_NOFOLLOW makes a symbolic link fail with ELOOP, which gets the same answer.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno == ELOOP ? "archive file is not regular" : "archive file unavailable");
  UniqueFd file(fd);
  return digest_of(fd);
}

// At most `limit` bytes of a file inside `dir_fd`, never through a link.
std::expected<std::string, std::string> read_bounded_at(int dir_fd, const std::string& name, std::size_t limit) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("original unavailable");
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("original read failed");
  std::string out;
  char buffer[65'536];
  for (;;) {
    const ssize_t n = storage_security::read_some(fd, buffer, sizeof buffer);
    if (n < 0) return fail("original read failed");
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Tested after each append, so `out` can pass the limit by at most one buffer before reading
    // stops. A file of exactly `limit` bytes is accepted.
    if (out.size() > limit) return fail("original exceeds size limit");
  }
  return out;
}

// Whether `name` exists in `dir_fd` (without following a link): its status,
// none when nothing is there, or the failure of looking.
std::expected<std::optional<struct stat>, int> entry_status(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  // ENOENT alone means that the name is free. Other errors, such as EACCES, go back to the caller,
  // which would otherwise take an unreadable folder for an empty one and try to write.
  if (errno == ENOENT) return std::optional<struct stat>{};
  return std::unexpected(errno);
}

// The folder `name` inside `parent`, created when missing; an existing entry
// must be a real directory.
std::expected<UniqueFd, std::string> enter_folder(int parent, const std::string& name) {
  auto status = entry_status(parent, name);
  if (!status) return fail(kFolderUnavailable);
  if (*status && !S_ISDIR((*status)->st_mode)) return fail(kFolderChanged);
  // EEXIST is tolerated because another process may create the entry between the status check and
  // this call; the open below decides whether it is a real directory. The mode 0777 is narrowed by
  // the process umask.
  if (!*status && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(kWriteDenied);
  // Repeats the type check at the moment of opening: an entry swapped for a link or a file after
  // entry_status fails here with ELOOP or ENOTDIR and is reported as a changed folder.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(kFolderChanged);
    return fail(kFolderUnavailable);
  }
  return UniqueFd(fd);
}

std::string staging_name() {
  // Sixteen hex digits and the terminating zero fill the 17 bytes. Small values are padded, so 255
  // gives ".pimo-archive-00000000000000ff.partial".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(environment::process_default()->next_random()));
  return std::string(".pimo-archive-") + hex + ".partial";
}

// Places `name` from a staging file written by `fill`, never replacing an
// existing entry; the staging file is removed whatever happens.
template <class Fill>
Outcome write_new_file(int dir_fd, const std::string& name, Fill&& fill) {
  // The staging file lives in the target directory because neither a rename nor a hard link can
  // cross file systems.
  const std::string staging = staging_name();
  // O_EXCL refuses a name that is already taken, so two writers cannot share one staging file.
  const int fd = ::openat(dir_fd, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(kWriteDenied);
  // After a successful rename the staging name is gone and this unlink fails with ENOENT, which is
  // ignored. After the linkat route it removes the extra name while the target keeps the data. It
  // refers to `staging`, which is declared earlier and therefore outlives it.
  struct Remove {
    int dir;
    const std::string& name;
    ~Remove() { ::unlinkat(dir, name.c_str(), 0); }
  } remove{dir_fd, staging};
  {
    UniqueFd file(fd);
    // Filling, syncing and closing all have to succeed before the final name appears; otherwise an
    // interrupted copy could sit under a name that later passes take for a finished document.
    if (!fill(fd) || !storage_security::sync_fd(fd) || !file.close()) return fail(kWriteFailed);
  }
  if (::renameat2(dir_fd, staging.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return fail(kFileConflict);
  if (errno != EINVAL && errno != ENOSYS) return fail(kWriteFailed);
  // A file system without the no-replace rename: a second name, which
  // fails when the target exists, then the staging name goes.
  if (::linkat(dir_fd, staging.c_str(), dir_fd, name.c_str(), 0) == 0) return {};
  return fail(errno == EEXIST ? kFileConflict : kWriteFailed);
}

// A missing, null or non-string member reads as none, so the caller picks the default or the
// failure and no JSON type exception is thrown.
std::optional<std::string> text_member(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> identity(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat describes a link itself, so a symbolic link to a directory fails the test. mirror opens
  // the folder with O_NOFOLLOW and would refuse such a path as well.
  if (storage_security::lstat_path(folder, st) != 0 || !S_ISDIR(st.st_mode)) return fail(kFolderUnavailable);
  return identity_of(st);
}

// "dir/..a:b.pdf." becomes "..a:b.pdf." after the last slash, then "..ab.pdf." without the colon,
// and "ab.pdf" once the outer dots are trimmed.
std::string safe_component(std::string_view text) {
  if (const auto slash = text.find_last_of("/\\"); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  std::string out;
  std::size_t kept = 0;
  // Only kept characters count towards the 120; dropped ones use up none of it. The original bytes
  // between `start` and `i` are copied, so nothing is re-encoded.
  for (std::size_t i = 0; i < text.size() && kept < 120;) {
    const std::size_t start = i;
    const char32_t cp = text::next_code_point(text, i);
    if (is_control(cp) || cp == ':' || cp == 0x202D || cp == 0x202E) continue;
    out.append(text.substr(start, i - start));
    ++kept;
  }
  // Removes one whole character per turn by stepping back over continuation bytes (10xxxxxx) to
  // the lead byte. Sixty three-byte characters take 180 bytes and are cut to 46 of them, 138
  // bytes, because 47 would need 141.
  while (out.size() > 140) {
    std::size_t end = out.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  // Comes after the length cut so that a dot left at the end by the cut is trimmed too. An empty
  // text, "." and ".." have nothing left and become "invoice", so the result cannot step to a
  // parent folder.
  const auto first = out.find_first_not_of('.');
  if (first == std::string::npos) return "invoice";
  out = out.substr(first, out.find_last_not_of('.') - first + 1);
  return out;
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno == ELOOP ? "archive file is not regular" : "archive file unavailable");
  UniqueFd file(fd);
  return digest_of(fd);
}

// With a digest D, "scan.tar.gz" becomes "scan.tar-D.gz" and "README" becomes "README-D.bin". The
// digest lets different originals with the same filename sit side by side in one invoice folder.
std::string document_file_name(const std::optional<std::string>& original_filename, std::string_view sha256) {
  const std::string safe = safe_component(original_filename.value_or("invoice"));
  std::string stem = safe, extension = "bin";
  if (const auto dot = safe.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < safe.size()) {
    stem = safe.substr(0, dot);
    extension = safe.substr(dot + 1);
  }
  return stem + "-" + std::string(sha256) + "." + extension;
}

// mirror compares an existing sidecar byte for byte with this text, so changing the indentation or
// the keys would turn sidecars already written into conflicts.
std::string sidecar_text(const json& record) { return record.dump(2); }

// ---------------------------------------------------------------------------
// Store operations

std::expected<void, std::string> store_folder(db::Connection& conn, std::string_view key, std::string_view value,
                                              std::int64_t now_ms) {
  // Clearing a folder comes through here too, with the text null as the value, so the row stays
  // and is overwritten when a folder is chosen again.
  auto r = conn.execute(
      "INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, ?2, ?3)"
      " ON CONFLICT(k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms",
      key, value, now_ms);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

namespace {

// Documents of the scope's live invoices not saved for `destination`, and
// the greatest error class among them.
constexpr std::string_view kPendingCount =
    "SELECT COUNT(*), MAX(s.error_class) FROM invoice_documents d JOIN invoices i ON i.invoice_id = d.invoice_id"
    " LEFT JOIN invoice_archive_state s ON s.document_id = d.document_id AND s.destination = ?2"
    " WHERE i.scope_id = ?1 AND i.deleted_at_ms IS NULL AND (s.document_id IS NULL OR s.state <> 'saved')";

}  // namespace

std::expected<json, std::string> settings(db::Connection& conn, std::string_view scope_id) {
  auto stored = conn.query_optional_text("SELECT v FROM invoice_system_kv WHERE k = ?1",
                                         std::string(kFolderKeyPrefix) + std::string(scope_id));
  if (!stored) return std::unexpected(stored.error().text());
  const std::optional<Folder> folder = *stored ? folder_from_json(**stored) : std::nullopt;
  // A scope with no readable folder reports nothing pending, since there is no destination to be
  // behind on.
  if (!folder) return json{{"archiveFolder", nullptr}, {"archivePendingCount", 0}, {"archiveError", nullptr}};
  auto stmt = conn.prepare_cached(kPendingCount);
  if (!stmt) return std::unexpected(stmt.error().text());
  // The state row is joined on the current path, so after a move to another folder the documents
  // saved for the old one count as pending again.
  stmt->bind_all(scope_id, folder->path);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  const std::int64_t pending = *row ? stmt->int64_at(0) : 0;
  // MAX picks by text order and is null when no pending document has failed. ARCHIVE_WRITE_FAILED
  // therefore hides ARCHIVE_FILE_CONFLICT when both are present.
  const std::optional<std::string> greatest = *row ? stmt->optional_text_at(1) : std::nullopt;
  stmt->reset();
  json error = nullptr;
  // Looks at the folder as it is now, so a missing or replaced folder is reported at once and
  // takes precedence over a class stored by an earlier pass.
  auto now_identity = identity(folder->path);
  if (!now_identity) error = now_identity.error();
  else if (*now_identity != folder->identity) error = kFolderChanged;
  else if (greatest) error = *greatest;
  return json{{"archiveFolder", folder->path}, {"archivePendingCount", pending}, {"archiveError", std::move(error)}};
}

std::expected<std::vector<PendingDocument>, std::string> pending_documents(db::Connection& conn) {
  // The scope list is read to its end before the first document query, so that statement is no
  // longer in use when the per-scope work begins.
  std::vector<std::pair<std::string, Folder>> scopes;
  {
    // substr compares the prefix exactly, without the wildcards and case folding that LIKE would
    // bring in.
    auto stmt = conn.prepare_cached(
        "SELECT k, v FROM invoice_system_kv WHERE substr(k, 1, length(?1)) = ?1 ORDER BY k");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, kFolderKeyPrefix);
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      const auto value = stmt->optional_text_at(1);
      auto folder = value ? folder_from_json(*value) : std::nullopt;
      // The scope id is what follows the prefix: "archive-folder:team" gives "team". A cleared or
      // unreadable value plans nothing for its scope.
      if (folder) scopes.emplace_back(stmt->text_at(0).substr(kFolderKeyPrefix.size()), std::move(*folder));
    }
  }
  std::vector<PendingDocument> out;
  for (auto& [scope, folder] : scopes) {
    // A document is due when it has no state row, was last tried for another destination, or is
    // not saved. Ordering by the last attempt matters with the limit of 16: record_state gives a
    // failed document a new time, so it moves behind the others and sixteen lasting failures do
    // not block the rest of the scope.
    auto stmt = conn.prepare_cached(
        "SELECT d.document_id, d.invoice_id, d.filename, d.mime_type, d.size_bytes, d.blob_sha256, d.format"
        " FROM invoice_documents d JOIN invoices i ON i.invoice_id = d.invoice_id"
        " LEFT JOIN invoice_archive_state s ON s.document_id = d.document_id"
        " WHERE i.scope_id = ?1 AND i.deleted_at_ms IS NULL"
        " AND (s.document_id IS NULL OR s.destination <> ?2 OR s.state <> 'saved')"
        " ORDER BY COALESCE(s.updated_at_ms, 0), d.created_at_ms, d.document_id LIMIT ?3");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(scope, folder.path, kPassBatch);
    // `out` collects the documents of all scopes; this marks where the current scope begins, so
    // the sources loop below touches only its own entries.
    const std::size_t first = out.size();
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      std::string document_id, invoice_id, filename, mime, sha, format;
      std::int64_t size = 0;
      db::ColumnReader read(*stmt);
      // The reader takes the columns in turn, so this sequence has to match the SELECT list. One
      // check after the last read covers them all.
      read(document_id), read(invoice_id), read(filename), read(mime), read(size), read(sha), read(format);
      if (read.failure()) return std::unexpected(*read.failure());
      // This object is written to the sidecar as it stands, so it carries no attempt time or
      // state; with those, a retry would produce a different text and a conflict. mirror and
      // run_pass look up some of these keys by name.
      out.push_back({scope, folder,
                     json{{"documentId", document_id},
                          {"invoiceId", invoice_id},
                          {"originalFilename", filename},
                          {"mimeType", mime},
                          {"sizeBytes", size},
                          {"sha256", sha},
                          {"format", format},
                          {"sources", json::array()}}});
    }
    stmt->reset();
    for (std::size_t k = first; k < out.size(); ++k) {
      // The fixed order by source_id keeps the array, and with it the sidecar text, the same from
      // one pass to the next.
      auto sources = conn.prepare_cached(
          "SELECT account_id, provider_message_key FROM invoice_sources WHERE invoice_id = ?1 ORDER BY source_id");
      if (!sources) return std::unexpected(sources.error().text());
      sources->bind(1, out[k].record["invoiceId"].get<std::string>());
      for (;;) {
        auto more = sources->step();
        if (!more) return std::unexpected(more.error().text());
        if (!*more) break;
        out[k].record["sources"].push_back({{"accountId", sources->text_at(0)}, {"messageId", sources->text_at(1)}});
      }
    }
  }
  return out;
}

std::expected<bool, std::string> record_state(db::Connection& conn, std::string_view document_id,
                                              std::string_view destination,
                                              const std::optional<std::string>& error_class, std::int64_t now_ms) {
  // A failure is stored as queued together with its class, which keeps the document in later
  // plans. A saved row drops out of them until the destination changes.
  const std::string state = error_class ? "queued" : "saved";
  auto stmt = conn.prepare_cached(
      "SELECT state, error_class FROM invoice_archive_state WHERE document_id = ?1 AND destination = ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(document_id, destination);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  // Has to be worked out before the upsert overwrites the old row. A row for another destination
  // is not found and counts as a change, while a second ARCHIVE_WRITE_DENIED in a row gives false,
  // so run_pass announces nothing.
  const bool changed = !*row || stmt->text_at(0) != state || stmt->optional_text_at(1) != error_class;
  stmt->reset();
  // Written even when nothing changed, because the new time decides the document's place in the
  // next plan. The conflict key is document_id alone, so each document has one row and a new
  // destination replaces the old one's state.
  auto r = conn.execute(
      "INSERT INTO invoice_archive_state (document_id, destination, state, error_class, updated_at_ms)"
      " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(document_id) DO UPDATE SET destination = excluded.destination,"
      " state = excluded.state, error_class = excluded.error_class, updated_at_ms = excluded.updated_at_ms",
      document_id, destination, state, error_class, now_ms);
  if (!r) return std::unexpected(r.error().text());
  return changed;
}

// ---------------------------------------------------------------------------
// Mirroring

std::expected<void, std::string> mirror(const Folder& folder, const json& record) {
  // The folder is checked and then walked through the same descriptor.
  const int root_fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return fail(kFolderUnavailable);
  UniqueFd root(root_fd);
  struct stat st {};
  if (::fstat(root_fd, &st) != 0) return fail(kFolderUnavailable);
  // The path alone cannot tell the chosen folder from another one now at the same place, such as
  // the bare mount point of an unplugged drive. Nothing has been created up to here, so a mismatch
  // leaves that place untouched.
  if (identity_of(st) != folder.identity) return fail(kFolderChanged);

  const auto sha = text_member(record, "sha256");
  const auto size_it = record.find("sizeBytes");
  // A negative size has to be refused before the cast below, where -1 would turn into
  // 18446744073709551615.
  if (!sha || size_it == record.end() || !size_it->is_number_integer() || size_it->get<std::int64_t>() < 0)
    return fail("invalid original");
  const auto size = static_cast<std::uint64_t>(size_it->get<std::int64_t>());
  // The original is opened and the space reserved before any folder is made, so failing at either
  // leaves no empty invoice folder behind.
  auto blob = blob_store::open_validated(blob_store::default_context(), *sha, size, kMaxOriginalBytes);
  if (!blob) return fail(kOriginalUnavailable);
  if (auto space = documents::reserve_space(folder.path, size); !space) return std::unexpected(space.error());

  auto top = enter_folder(root_fd, std::string(kRootFolderName));
  if (!top) return std::unexpected(top.error());
  const auto invoice_id = text_member(record, "invoiceId");
  auto invoice = enter_folder(top->get(), safe_component(invoice_id.value_or("invoice")));
  if (!invoice) return std::unexpected(invoice.error());
  // A plain copy of the descriptor, usable only while `invoice` is alive; every later step names
  // files relative to it.
  const int dir = invoice->get();

  const std::string file_name = document_file_name(text_member(record, "originalFilename"), *sha);
  auto existing = entry_status(dir, file_name);
  if (!existing) return fail("archive file unavailable");
  // A matching file is accepted and the work goes on to the sidecar, so a retry can complete an
  // attempt that stopped between the two files.
  if (*existing) {
    auto digest = file_sha256_at(dir, file_name);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != blob_store::normalize_digest(*sha)) return fail(kFileConflict);
  } else {
    // False covers a failed read as well as a failed write; write_new_file answers both with
    // kWriteFailed and removes the staging file.
    auto copy = [&](int out) {
      std::vector<char> buffer(blob_store::kBufferSize);
      for (;;) {
        const ssize_t n = storage_security::read_some(blob->fd, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) return true;
        if (!storage_security::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
          return false;
      }
    };
    if (auto written = write_new_file(dir, file_name, copy); !written) return written;
  }

  std::string sidecar;
  // dump throws when a string is not valid UTF-8. Catching it here stores a class of its own
  // instead of the general kTaskFailed from run_pass.
  try {
    sidecar = sidecar_text(record);
  } catch (const std::exception&) {
    return fail("archive manifest failed");
  }
  // The sidecar goes last, so mirror never places one before its document is there.
  const std::string sidecar_name = file_name + std::string(kSidecarSuffix);
  auto sidecar_status = entry_status(dir, sidecar_name);
  if (!sidecar_status) return fail("original unavailable");
  if (*sidecar_status) {
    auto bytes = read_bounded_at(dir, sidecar_name, kMaxSidecarBytes);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes != sidecar) return fail(kFileConflict);
    // Reached when both files are already in place, for instance because an earlier attempt
    // finished but its outcome was not stored. It counts as success, so the row can now become
    // saved.
    return {};
  }
  auto put = [&](int out) { return storage_security::write_all(out, sidecar).has_value(); };
  return write_new_file(dir, sidecar_name, put);
}

// ---------------------------------------------------------------------------
// The pass

namespace {

// A single permit shared by the process makes passes wait their turn. The gate is never freed, so
// a coroutine still running at exit can use it.
const std::shared_ptr<runtime::AsyncSemaphore>& pass_gate() {
  static const auto& gate = *new std::shared_ptr<runtime::AsyncSemaphore>(runtime::AsyncSemaphore::create(1));
  return gate;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> run_pass(std::int64_t now_ms) {
  // The permit is a local held across every suspension below and is given up when the coroutine
  // ends, on the error returns too. A waiting pass therefore plans only after this one has stored
  // its outcomes.
  auto permit = co_await pass_gate()->acquire();
  auto plan = co_await db::spawn_db(pending_documents);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  for (auto& doc : *plan) {
    // The task owns copies of the folder and the record because it runs on another thread. An
    // exception becomes an ordinary failure, so one document cannot end the pass for the others.
    auto work = [folder = doc.folder, record = doc.record]() -> Outcome {
      try {
        return mirror(folder, record);
      } catch (...) {
        return fail(kTaskFailed);
      }
    };
    const Outcome outcome = co_await runtime::spawn_blocking(std::move(work));
    std::optional<std::string> error_class;
    // A mirroring failure is only data for record_state, and the loop goes on with the next
    // document.
    if (!outcome) error_class = outcome.error();
    auto store = [id = doc.record["documentId"].get<std::string>(), destination = doc.folder.path, error_class,
                  now_ms](db::Connection& c) { return record_state(c, id, destination, error_class, now_ms); };
    auto changed = co_await db::spawn_db(std::move(store));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // Sent after the row is stored, so a listener that reloads the settings in response finds the
    // new state.
    if (*changed) events::emit_settings_changed(doc.scope_id);
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> configure_folder(std::string scope_id,
                                                                   std::optional<std::string> path) {
  // The JSON text null stands for a cleared folder, and folder_from_json reads it as none.
  std::string value = "null";
  if (path) {
    if (path->empty() || path->front() != '/') co_return std::unexpected("archive folder must be absolute");
    // Reading the identity also requires the directory to exist now. A failure returns before
    // anything is stored, so the previous setting stays in force.
    auto id = identity(*path);
    if (!id) co_return std::unexpected(std::move(id.error()));
    value = folder_json({*path, *id});
  }
  auto op = [key = std::string(kFolderKeyPrefix) + scope_id, value](db::Connection& c) {
    return store_folder(c, key, value, environment::now_millis());
  };
  auto stored = co_await db::spawn_db(std::move(op));
  // An empty text would leave the caller with a failure and no reason, so a general one takes its
  // place.
  if (!stored) co_return std::unexpected(stored.error().empty() ? "archive configuration failed" : stored.error());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<json, std::string>> load_settings(std::string scope_id) {
  auto op = [scope_id](db::Connection& c) { return settings(c, scope_id); };
  co_return co_await db::spawn_db(std::move(op));
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
std::expected<void, std::string> run_pass_for_tests(std::int64_t now_ms) {
  // get() blocks the calling thread until the pass ends. Called on a scheduler thread that the
  // pass itself needs, it would wait forever.
  return asio::co_spawn(runtime::scheduler_executor(), run_pass(now_ms), asio::use_future).get();
}
#endif

}  // namespace pimo::invoice::archive
