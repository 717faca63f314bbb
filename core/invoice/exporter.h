// The invoice export ("invoices.export"): the invoices of one scope (or a
// chosen set of them) written as one file for the user in one of four
// templates: a CSV list, a two-sheet spreadsheet, a printable ASCII PDF
// summary, or a ZIP package to hand in for reimbursement (an index
// spreadsheet, the verified original of every invoice in a folder of its
// own, a README). Invoices that need review are left out unless asked for.
// Every completed export is recorded in invoice_exports, so that a later
// voiding invoice can point at the exports that hold it.
//
// Every writer goes through one staged write: a hidden staging file created
// exclusively in the staging folder, flushed to disk and renamed onto the
// output path (replacing a regular file there); the staging file is removed
// whatever happens. The row and document queries run as store operations;
// the writers run as one blocking task per export. This file holds the run,
// the rows, the staged write and the two lists; exporter_pack.cpp the PDF
// pack and the package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"
#include "core/storage_security.h"

namespace pimo::db {
class Connection;
class Statement;
}

namespace pimo::invoice::exporter {

namespace fs = std::filesystem;

enum class Template : std::uint8_t { Csv, Xlsx, PdfPack, ReimbursementZip };
struct TemplateInfo {
  std::string_view name;       // "csv", "xlsx", "pdf_pack", "reimbursement_zip"
  std::string_view extension;  // "csv", "xlsx", "pdf", "zip"
  std::string_view version;    // "v1-csv", ...
};
const TemplateInfo& info(Template t);
std::optional<Template> template_named(std::string_view name);

inline constexpr std::size_t kMaxRequestedIds = 10'000;
// Free space asked of the staging folder's file system beyond the reserve.
inline constexpr std::uint64_t kStagingSpaceBytes = 33'554'432;
// Largest original taken into a package.
inline constexpr std::uint64_t kMaxPackageOriginalBytes = 104'857'600;
inline constexpr std::string_view kStagingPrefix = ".pimo-export-";
inline constexpr std::string_view kIndexPrefix = "pimo-invoice-index-";
inline constexpr std::string_view kCsvHeader =
    "invoice_id,scope_id,provider_kind,status,currency,amount_total_minor,amount_tax_minor,issued_at_ms,issuer,"
    "issuer_tax_id,buyer,buyer_tax_id,invoice_number,invoice_code,check_code,confidence_bp,needs_review";

// One invoice as every writer sees it.
struct ExportRow {
  std::string invoice_id, scope_id, provider_kind, status, currency;
  std::int64_t amount_total_minor = 0;
  std::optional<std::int64_t> amount_tax_minor, issued_at_ms;
  std::optional<std::string> issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code;
  std::optional<std::int64_t> confidence;
  bool needs_review = false;
  bool operator==(const ExportRow&) const = default;
};

// A failed export: a store operation (Db) or the file system, a writer or
// an output check (Io).
struct ExportError {
  enum class Kind : std::uint8_t { Db, Io };
  Kind kind = Kind::Io;
  std::string message;
  static ExportError db(std::string m) { return {Kind::Db, std::move(m)}; }
  static ExportError io(std::string m) { return {Kind::Io, std::move(m)}; }
  bool operator==(const ExportError&) const = default;
};
template <class T = void>
using Result = std::expected<T, ExportError>;

// ---- The request and the run ----

struct ExportRequest {
  Template kind = Template::Csv;
  std::optional<std::string> scope_id;
  std::optional<std::vector<std::string>> invoice_ids;
  std::optional<fs::path> destination;
  std::optional<fs::path> staging;
  bool include_needs_review = false;
};
// The checked parameters, or the refusal's message.
std::expected<ExportRequest, std::string> parse_request(const nlohmann::json& params);

struct ExportOutcome {
  std::string export_id;
  fs::path path;
  std::int64_t count = 0, excluded = 0, original_files = 0, missing_originals = 0;
  // {count, excludedNeedsReview, exportId, missingOriginalCount, originalFileCount, path}
  nlohmann::json to_json() const;
};
boost::asio::awaitable<Result<ExportOutcome>> export_documents(ExportRequest request);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_export(const nlohmann::json& params);

// ---- Rows ----

// Flag 2 or 32, or no confidence on an invoice that is not "reviewed".
bool needs_review(std::int64_t system_flags, const std::optional<std::int64_t>& confidence, std::string_view status);
// One row of the row query (its seventeen columns in order).
std::expected<ExportRow, std::string> map_csv_row(const db::Statement& row);
// The scope's live invoices (restricted to the ids of a JSON array when
// given) in export order: issued first, newest first, then by id descending.
std::expected<std::vector<ExportRow>, std::string> query_export_rows(db::Connection& conn, std::string_view scope_id,
                                                                     const std::optional<std::string>& ids_json);
// The rows kept (in order) and the number left out for review.
std::pair<std::vector<ExportRow>, std::int64_t> select_export_rows(std::vector<ExportRow> rows,
                                                                   const std::optional<std::vector<std::string>>& ids,
                                                                   bool include_needs_review);
// The compact JSON array of the rows' ids.
std::string ids_json(const std::vector<ExportRow>& rows);

// The destination, or the default file in Downloads (or the temporary
// folder) named after the export time.
Result<fs::path> allocate_output_path(std::int64_t generated_at_ms, Template t, const std::optional<fs::path>& destination);

// "exp-" + time + "-" + a random 32-bit number in decimal.
std::string new_export_id(std::int64_t generated_at_ms);
// The values of one export record.
struct ExportRecord {
  std::string export_id, scope_id, kind, invoice_ids, template_version, path;
  std::int64_t total_amount_minor = 0, count = 0, generated_at_ms = 0;
  std::optional<std::int64_t> min_confidence;
};
// The record of an export of `rows` (kind with "+review" when `review`).
ExportRecord make_record(std::string export_id, std::string scope_id, const std::vector<ExportRow>& rows,
                         const fs::path& path, std::int64_t generated_at_ms, Template t, bool review);
std::expected<void, std::string> insert_export_record(db::Connection& conn, const ExportRecord& record);

// ---- The staged write ----

// The staging folder checked, space reserved, the destination checked and
// the staging file created; `commit` flushes it and renames it onto the
// output path. Dropped, it removes the staging file.
class StagedExport {
 public:
  static Result<StagedExport> begin(const fs::path& output, const std::optional<fs::path>& staging_folder);
  StagedExport(StagedExport&& other) noexcept;
  StagedExport& operator=(StagedExport&&) = delete;
  ~StagedExport();
  const fs::path& path() const { return staging_; }
  const fs::path& folder() const { return folder_; }
  // Opens the staging file for writing (truncated).
  Result<storage_security::UniqueFd> open_for_writing() const;
  Result<> commit();

 private:
  StagedExport(fs::path folder, fs::path staging, fs::path output)
      : folder_(std::move(folder)), staging_(std::move(staging)), output_(std::move(output)) {}
  fs::path folder_, staging_, output_;
  bool armed_ = true;
};
// The system's message for an errno value.
ExportError io_errno(int err);

// A buffered writer of the staged file (8 KiB).
class BufferedOut {
 public:
  explicit BufferedOut(int fd) : fd_(fd) {}
  Result<> put(std::string_view bytes);
  Result<> flush();

 private:
  int fd_;
  std::string buffer_;
};

// ---- The lists ----

// A text field: quoted when it holds a comma, a quote or a line break; a
// text that a spreadsheet program would run as a formula (first character
// "=", "+", "-", "@", tab, carriage return or their full-width forms) gets a
// leading apostrophe first.
std::string csv_escape(std::string_view text);
std::string csv_line(const ExportRow& row);
Result<> write_csv(const fs::path& output, const std::vector<ExportRow>& rows, const std::optional<fs::path>& staging);
// Sheets "Summary" and "Invoices"; texts always as text cells.
Result<> write_xlsx(const fs::path& output, const std::vector<ExportRow>& rows, std::string_view scope_id,
                    std::int64_t generated_at_ms, const std::optional<fs::path>& staging);

// ---- The PDF pack (exporter_pack.cpp) ----

// The calendar date at UTC+8 ("YYYY-MM-DD"), "-" when absent.
std::string date_label(const std::optional<std::int64_t>& epoch_ms);
// Minor units as a decimal with the currency's own number of places.
std::string amount_text(std::int64_t minor, std::string_view currency);
// Every character outside printable ASCII as one "?".
std::string ascii_safe(std::string_view text);
std::string pdf_string_literal(std::string_view text);
// The whole document.
std::string render_pdf_pack(const std::vector<ExportRow>& rows, std::string_view scope_id, std::int64_t generated_at_ms);
Result<> write_pdf_pack(const fs::path& output, const std::vector<ExportRow>& rows, std::string_view scope_id,
                        std::int64_t generated_at_ms, const std::optional<fs::path>& staging);

// ---- The reimbursement package (exporter_pack.cpp) ----

struct ExportDocument {
  std::string invoice_id, filename, blob_sha256;
  std::int64_t size_bytes = 0;
  std::string format, mime_type;
};
// The catalogued documents of the exported invoices, primary first.
std::expected<std::vector<ExportDocument>, std::string> query_export_documents(db::Connection& conn,
                                                                               std::string_view scope_id,
                                                                               std::string_view ids_json);
// A chosen original, verified and held open so that it is copied from the
// very file that was checked.
struct ExportOriginal {
  std::string invoice_id;
  std::string name;  // canonical, before sanitising
  std::string sha256;
  std::uint64_t size = 0;
  // The verified blob, opened again only while its entry is written: a
  // package holds one original open at a time, however many it has.
  std::filesystem::path path;
};
std::vector<ExportOriginal> choose_originals(const std::vector<ExportDocument>& documents,
                                             const std::vector<ExportRow>& rows);
std::string canonical_original_filename(std::string_view filename, std::string_view format, std::string_view mime);
// A text cleaned for a package path: no control characters, "/", ":" and
// "\" as "-", at most 80 characters, trimmed; "未命名" when nothing is left.
std::string sanitize_path_component(std::string_view text);
// "003_2024-05-01_<issuer>_<number>_CNY-123.45" for position 3.
std::string invoice_folder_name(std::size_t position, const ExportRow& row);
std::string readme_text(std::int64_t rows, std::int64_t files, std::int64_t missing, std::int64_t excluded);

struct PackageCounts {
  std::int64_t files = 0;
  std::int64_t missing = 0;
};
Result<PackageCounts> write_reimbursement_zip(const fs::path& output, const fs::path& index,
                                              const std::vector<ExportRow>& rows, std::vector<ExportOriginal>& originals,
                                              std::int64_t excluded, const std::optional<fs::path>& staging);

}  // namespace pimo::invoice::exporter
