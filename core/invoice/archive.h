// The archive folder of the invoice library: a folder the user chooses per
// scope, into which every original document of the scope's live invoices is
// mirrored as a plain file beside a JSON sidecar, one subfolder per invoice:
//
//   FOLDER/Pimo Invoices/<invoice>/<stem>-<sha256>.<ext>
//   FOLDER/Pimo Invoices/<invoice>/<stem>-<sha256>.<ext>.pimo.json
//
// The mirror is append-only: a file that is already there is compared,
// never replaced, and a different one is reported as a conflict. Every step
// inside the folder works relative to descriptors opened without following
// links, so a link swapped in after a check never leads outside it.
//
// The setting is stored as JSON text in invoice_system_kv under
// "archive-folder:" + scope id; the text null means the folder was cleared.
// Each document's last attempt is kept in invoice_archive_state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::archive {

inline constexpr std::string_view kFolderKeyPrefix = "archive-folder:";
inline constexpr std::string_view kRootFolderName = "Pimo Invoices";
inline constexpr std::string_view kSidecarSuffix = ".pimo.json";
// Documents planned per scope and pass.
inline constexpr std::int64_t kPassBatch = 16;
// Largest original mirrored, and largest sidecar compared.
inline constexpr std::uint64_t kMaxOriginalBytes = 20'971'520;
inline constexpr std::size_t kMaxSidecarBytes = 1'048'576;

// The failure classes of mirroring (kept in invoice_archive_state).
inline constexpr std::string_view kFolderUnavailable = "ARCHIVE_FOLDER_UNAVAILABLE";
inline constexpr std::string_view kFolderChanged = "ARCHIVE_FOLDER_CHANGED";
inline constexpr std::string_view kWriteDenied = "ARCHIVE_WRITE_DENIED";
inline constexpr std::string_view kWriteFailed = "ARCHIVE_WRITE_FAILED";
inline constexpr std::string_view kFileConflict = "ARCHIVE_FILE_CONFLICT";
inline constexpr std::string_view kOriginalUnavailable = "LOCAL_ORIGINAL_UNAVAILABLE";
inline constexpr std::string_view kTaskFailed = "archive task failed";

struct Folder {
  // Absolute path of the archive folder.
  std::string path;
  // The folder's identity (device and inode numbers) when it was chosen, to
  // notice a folder that was moved away or replaced.
  std::string identity;
  bool operator==(const Folder&) const = default;
};
const record::Schema<Folder>& record_schema(record::Tag<Folder>);

// Reads the stored text: null gives no folder.
record::Result<std::optional<Folder>> read_folder(std::string_view stored);
// The stored text of a folder (compact, field order).
std::string folder_json(const Folder& folder);
// The folder of a stored text, or none for null or anything unreadable.
std::optional<Folder> folder_from_json(std::string_view stored);

// "DEVICE:INODE" in decimal of a real directory (a link, a file or nothing
// at the path has none): "ARCHIVE_FOLDER_UNAVAILABLE".
std::expected<std::string, std::string> identity(const std::filesystem::path& folder);

// The name of a file or folder made safe to create inside the archive: the
// part after the last "/" or "\", without control characters, ":" and the
// direction overrides, at most 120 characters and 140 bytes, "." trimmed at
// both ends; "invoice" when nothing is left.
std::string safe_component(std::string_view text);

// Lower-case SHA-256 of an existing regular file (read in 64 KiB pieces, a
// link at the path never followed): "archive file unavailable", "archive
// file is not regular", "archive read failed".
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

// The document file's and the sidecar's names for a record's originalFilename
// and sha256.
std::string document_file_name(const std::optional<std::string>& original_filename, std::string_view sha256);
// The sidecar text: the record with two-space indentation, keys in byte order.
std::string sidecar_text(const nlohmann::json& record);

// ---- Store operations (blocking; on a pooled connection) ----

// Upserts the configuration row `key` with `value` (a folder's JSON or null).
std::expected<void, std::string> store_folder(db::Connection& conn, std::string_view key, std::string_view value,
                                              std::int64_t now_ms);
// {"archiveFolder", "archivePendingCount", "archiveError"} of a scope.
std::expected<nlohmann::json, std::string> settings(db::Connection& conn, std::string_view scope_id);

// One document to mirror in a pass.
struct PendingDocument {
  std::string scope_id;
  Folder folder;
  // documentId, format, invoiceId, mimeType, originalFilename, sha256,
  // sizeBytes, sources ([{accountId, messageId}]).
  nlohmann::json record;
};
// At most kPassBatch documents per configured scope, never-attempted first,
// then the longest waiting.
std::expected<std::vector<PendingDocument>, std::string> pending_documents(db::Connection& conn);
// Records an attempt (none: success); answers whether the row changed.
std::expected<bool, std::string> record_state(db::Connection& conn, std::string_view document_id,
                                              std::string_view destination,
                                              const std::optional<std::string>& error_class, std::int64_t now_ms);

// ---- Mirroring (blocking file work) ----

// Mirrors one document into the folder; the failure is its error class.
std::expected<void, std::string> mirror(const Folder& folder, const nlohmann::json& record);

// ---- The pass and the settings step ----

// One pass over every configured scope: plan, mirror each document as a
// blocking task, record each outcome (announcing "invoices.settings.changed"
// when it changed what the scope shows). A failing plan or record ends the
// pass with its text. Passes never overlap.
boost::asio::awaitable<std::expected<void, std::string>> run_pass(std::int64_t now_ms);

// The archive-folder step of a settings update: an absolute path
// ("archive folder must be absolute") whose identity is read, stored as the
// scope's folder; none clears it. The failure is the refusal's text.
boost::asio::awaitable<std::expected<void, std::string>> configure_folder(std::string scope_id,
                                                                          std::optional<std::string> path);

// The settings read on the blocking pool.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> load_settings(std::string scope_id);

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: runs one pass on the core's runtime and waits for it.
std::expected<void, std::string> run_pass_for_tests(std::int64_t now_ms);
#endif

}  // namespace pimo::invoice::archive
