/*
 * Turns one scope's invoices into a single export file and answers the JSON request that asked for
 * it. handle_export parses the parameters, and export_documents loads the rows, drops those held
 * back for review, does all file work in one blocking task and then stores a record of the export.
 * The CSV and workbook writers share StagedExport: they fill a partial file under another name and
 * rename it to the output at the end, so a failed write leaves the destination as it was. One
 * timestamp, taken when the file work starts, serves the file name, the workbook and the record.
 */
#include "core/invoice/exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <system_error>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/handler_support.h"
#include "core/invoice/documents.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::invoice::exporter {

using nlohmann::json;
using storage_security::UniqueFd;
using Envelope = handler_support::CoreResponseEnvelope;

namespace {

// Entries must stand in the order of the Template enumerators: info() indexes this table by the
// enumerator's value, and template_named() casts a found index back to the enum.
constexpr std::array<TemplateInfo, 4> kTemplates = {{
    {"csv", "csv", "v1-csv"},
    {"xlsx", "xlsx", "v1-xlsx"},
    {"pdf_pack", "pdf", "v1-pdf-pack"},
    {"reimbursement_zip", "zip", "v1-reimbursement-zip"},
}};

// Once a put would take the buffer past this size, BufferedOut flushes first; a single piece of
// this size or more bypasses the buffer.
constexpr std::size_t kOutBuffer = 8'192;

// Always 16 digits, zero-padded, plus the terminating NUL: 255 gives "00000000000000ff". The cast
// makes the argument match %llx, because std::uint64_t may be a different type of the same width.
std::string hex16(std::uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

std::uint64_t random64() { return environment::process_default()->next_random(); }

// Bytes that are not UTF-8 read as U+FFFD.
std::string display_text(std::string_view raw) {
  if (text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  // next_code_point moves i forward itself, which is why the loop has no increment.
  for (std::size_t i = 0; i < raw.size();) text::append_utf8(out, text::next_code_point(raw, i));
  return out;
}

}  // namespace

const TemplateInfo& info(Template t) { return kTemplates[static_cast<std::size_t>(t)]; }

// The match is exact, case included: "xlsx" is found at index 1, "XLSX" gives none.
std::optional<Template> template_named(std::string_view name) {
  for (std::size_t i = 0; i < kTemplates.size(); ++i)
    if (kTemplates[i].name == name) return static_cast<Template>(i);
  return std::nullopt;
}

// Takes the error number as an argument, so callers must read errno right after the failing call,
// before another call can overwrite it.
ExportError io_errno(int err) { return ExportError::io(storage_security::errno_text(err)); }

// The path passes through display_text because a file name may hold arbitrary bytes, while the
// JSON library's default dump throws on text that is not UTF-8.
json ExportOutcome::to_json() const {
  return {{"count", count},
          {"excludedNeedsReview", excluded},
          {"exportId", export_id},
          {"missingOriginalCount", missing_originals},
          {"originalFileCount", original_files},
          {"path", display_text(path.string())}};
}

// ---------------------------------------------------------------------------
// The request

std::expected<ExportRequest, std::string> parse_request(const json& params) {
  // Optional fields that are absent leave the defaults of ExportRequest in place. The first bad
  // field ends the parse, and its text becomes the message of the 400 answer.
  ExportRequest r;
  // A template that is missing or not a string keeps the default kind; only a string with an
  // unknown name is refused.
  if (const json* t = handler_support::field(params, "template"); t && t->is_string()) {
    const auto& name = t->get_ref<const std::string&>();
    auto kind = template_named(name);
    if (!kind)
      return std::unexpected("template '" + name +
                             "' is not supported yet (valid: csv, xlsx, pdf_pack, reimbursement_zip)");
    r.kind = *kind;
  }
  if (const json* v = handler_support::field(params, "scopeId")) {
    if (!v->is_string()) return std::unexpected("scopeId must be a string when provided");
    r.scope_id = v->get<std::string>();
  }
  // Unlike the other fields, a value of the wrong type is ignored here and the default stays.
  if (const json* v = handler_support::field(params, "includeNeedsReview"); v && v->is_boolean())
    r.include_needs_review = v->get<bool>();
  // Absent or null means every invoice of the scope. An empty array is refused, so a caller who
  // selected nothing does not get everything.
  if (const json* v = handler_support::field(params, "invoiceIds"); v && !v->is_null()) {
    if (!v->is_array()) return std::unexpected("invoiceIds must be an array");
    if (v->empty()) return std::unexpected("invoiceIds must not be empty");
    if (v->size() > kMaxRequestedIds) return std::unexpected("invoiceIds capped at 10000 per export");
    std::vector<std::string> ids;
    // The views point at the strings inside params, which stay put during the loop, and not at the
    // copies in ids.
    std::set<std::string_view> seen;
    ids.reserve(v->size());
    for (const auto& entry : *v) {
      if (!entry.is_string()) return std::unexpected("invoiceIds entries must be strings");
      const auto& id = entry.get_ref<const std::string&>();
      if (id.empty()) return std::unexpected("invoiceIds contains empty string");
      if (!seen.insert(id).second) return std::unexpected("invoiceIds must not contain duplicates");
      ids.push_back(id);
    }
    r.invoice_ids = std::move(ids);
  }
  if (const json* v = handler_support::field(params, "destinationPath"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected("destinationPath must be a string");
    const auto& path = v->get_ref<const std::string&>();
    // This check must come before front(): it turns away the empty string, which has no first
    // character. Trimming serves the test only. The path is kept as given, so " /tmp/a" fails the
    // next check because it starts with a space.
    if (text::trim_unicode(path).empty()) return std::unexpected("destinationPath must be non-empty");
    if (path.front() != '/') return std::unexpected("destinationPath must be absolute");
    r.destination = fs::path(path);
  }
  if (const json* v = handler_support::field(params, "stagingDirectory"); v && !v->is_null()) {
    // The order of the tests matters: get_ref throws on a value that is not a string, and front()
    // needs at least one character.
    if (!v->is_string() || text::trim_unicode(v->get_ref<const std::string&>()).empty() ||
        v->get_ref<const std::string&>().front() != '/')
      return std::unexpected("stagingDirectory must be an absolute directory path");
    r.staging = fs::path(v->get<std::string>());
  }
  return r;
}

// ---------------------------------------------------------------------------
// Rows

bool needs_review(std::int64_t system_flags, const std::optional<std::int64_t>& confidence, std::string_view status) {
  // 34 is 2 + 32, so either of these two bits is enough: flags 32 gives true whatever the status.
  // With neither bit set, a row needs review only when it has no confidence and its status is not
  // "reviewed". The size of the confidence plays no part.
  return (system_flags & 34) != 0 || (!confidence && status != "reviewed");
}

namespace {

// Reads the row query's columns into `r` where it stands (no row copied).
std::optional<std::string> read_export_row(const db::Statement& row, ExportRow& r) {
  std::int64_t flags = 0;
  db::ColumnReader read(row);
  // The reads must follow the column order of the SELECT in query_export_rows, with system_flags
  // last. A column added to one must be added to the other at the same place.
  read(r.invoice_id), read(r.scope_id), read(r.provider_kind), read(r.status), read(r.currency);
  read(r.amount_total_minor), read(r.amount_tax_minor), read(r.issued_at_ms), read(r.issuer), read(r.issuer_tax_id);
  read(r.buyer), read(r.buyer_tax_id), read(r.invoice_number), read(r.invoice_code), read(r.check_code);
  read(r.confidence), read(flags);
  // Asked once, after the last read. On failure r may be partly filled, so both callers give up
  // their result instead of using the row.
  if (read.failure()) return read.failure();
  r.needs_review = needs_review(flags, r.confidence, r.status);
  return std::nullopt;
}

}  // namespace

// The statement must stand on a row and select the same columns in the same order as
// query_export_rows.
std::expected<ExportRow, std::string> map_csv_row(const db::Statement& row) {
  ExportRow r;
  if (auto failed = read_export_row(row, r)) return std::unexpected(std::move(*failed));
  return r;
}

std::expected<std::vector<ExportRow>, std::string> query_export_rows(db::Connection& conn, std::string_view scope_id,
                                                                     const std::optional<std::string>& ids) {
  // ids is the text of a JSON array, such as ["a","b"], which json_each unfolds into rows; with no
  // ids ?2 is NULL and the filter lets every row through. "issued_at_ms IS NULL" is 0 or 1, so
  // dated invoices come first, newest first, and undated ones last. The id breaks ties, which
  // keeps the order the same from run to run.
  auto stmt = conn.prepare_cached(
      "SELECT invoice_id, scope_id, provider_kind, status, currency, amount_total_minor, amount_tax_minor,"
      " issued_at_ms, issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code,"
      " confidence, system_flags FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL"
      " AND (?2 IS NULL OR invoice_id IN (SELECT CAST(value AS TEXT) FROM json_each(?2)))"
      " ORDER BY issued_at_ms IS NULL ASC, issued_at_ms DESC, invoice_id DESC");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(scope_id, ids);
  std::vector<ExportRow> out;
  // Rows are large: reserved once from the scope's count (an index count),
  // the vector is never regrown and moved while it fills.
  if (auto live = conn.query_int64("SELECT count(*) FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL",
                                   scope_id);
      live && *live > 0)
    out.reserve(static_cast<std::size_t>(*live));
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    // The row is built in its final place in the vector and filled there. One unreadable row fails
    // the whole query, so an export never goes on with rows silently dropped.
    if (auto failed = read_export_row(*stmt, out.emplace_back())) return std::unexpected(std::move(*failed));
  }
  return out;
}

// Filters by id and by review state while keeping the order. With rows A, B (needs review) and C,
// and review rows not wanted, A stays at 0, B is counted, C moves to 1 and the tail from 2 is
// erased: the result is A, C and 1.
std::pair<std::vector<ExportRow>, std::int64_t> select_export_rows(std::vector<ExportRow> rows,
                                                                   const std::optional<std::vector<std::string>>& ids,
                                                                   bool include_needs_review) {
  // Kept rows close up in place: nothing moves while nothing is left out.
  std::int64_t excluded = 0;
  // The views refer to the caller's ids, which outlive this call. A list that is given but empty
  // keeps no row, whereas no list keeps them all; the test of ids in the loop tells the two apart.
  const std::set<std::string_view> wanted = ids ? std::set<std::string_view>(ids->begin(), ids->end())
                                                : std::set<std::string_view>{};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = rows[i];
    // A row that was not asked for is dropped without being counted, so excluded covers only
    // requested rows held back for review.
    if (ids && !wanted.contains(row.invoice_id)) continue;
    if (!include_needs_review && row.needs_review) {
      ++excluded;
      continue;
    }
    // The guard avoids moving a row onto itself, which could leave its strings empty.
    if (kept != i) rows[kept] = std::move(row);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return {std::move(rows), excluded};
}

// Keeps the order of the rows and gives "[]" when there are none. The text is both stored in the
// export record and passed to query_export_documents.
std::string ids_json(const std::vector<ExportRow>& rows) {
  json ids = json::array();
  for (const auto& r : rows) ids.push_back(r.invoice_id);
  return ids.dump();
}

Result<fs::path> allocate_output_path(std::int64_t generated_at_ms, Template t,
                                      const std::optional<fs::path>& destination) {
  std::error_code ec;
  if (destination) {
    // A given destination is used as it stands: its extension is not adapted to the template, and
    // its folder must already exist, since it is not created here.
    const fs::path parent = destination->parent_path();
    if (parent.empty()) return std::unexpected(ExportError::io("export destination must have a parent directory"));
    if (!fs::is_directory(parent, ec))
      return std::unexpected(ExportError::io("export destination directory does not exist"));
    return *destination;
  }
  fs::path folder;
  // An empty HOME counts as unset; joined with "Downloads" it would give a path relative to the
  // working directory. Without a Downloads folder the system's temporary folder is used.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0' &&
                                              fs::is_directory(fs::path(home) / "Downloads", ec)) {
    folder = fs::path(home) / "Downloads";
  } else {
    folder = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(ExportError::io(ec.message()));
  }
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ExportError::io(ec.message()));
  // For time 5000 and the CSV template the name is "pimo-invoices-5000.csv".
  return folder / ("pimo-invoices-" + std::to_string(generated_at_ms) + "." + std::string(info(t).extension));
}

// ---------------------------------------------------------------------------
// Records

std::string new_export_id(std::int64_t generated_at_ms) {
  // Only the low 32 bits of the random number are kept, printed in decimal, as in "exp-5000-42".
  // They tell apart exports made in the same millisecond.
  return "exp-" + std::to_string(generated_at_ms) + "-" + std::to_string(random64() & 0xffffffffULL);
}

ExportRecord make_record(std::string export_id, std::string scope_id, const std::vector<ExportRow>& rows,
                         const fs::path& path, std::int64_t generated_at_ms, Template t, bool review) {
  ExportRecord r;
  r.export_id = std::move(export_id);
  r.scope_id = std::move(scope_id);
  // The kind is the template name, with a suffix when review is true: "csv" or "csv+review".
  r.kind = std::string(info(t).name) + (review ? "+review" : "");
  r.template_version = std::string(info(t).version);
  r.invoice_ids = ids_json(rows);
  for (const auto& row : rows) {
    r.total_amount_minor += row.amount_total_minor;
    // Rows without a confidence are skipped, not taken as 0: 80, none and 65 give 65. If no row
    // has one, the minimum stays empty and is stored as NULL.
    if (row.confidence && (!r.min_confidence || *row.confidence < *r.min_confidence)) r.min_confidence = row.confidence;
  }
  r.count = static_cast<std::int64_t>(rows.size());
  r.path = display_text(path.string());
  r.generated_at_ms = generated_at_ms;
  return r;
}

std::expected<void, std::string> insert_export_record(db::Connection& conn, const ExportRecord& r) {
  // The arguments are bound by position and must follow ?1 to ?10. The sha256 column is written as
  // NULL.
  auto done = conn.execute(
      "INSERT INTO invoice_exports (export_id, scope_id, kind, invoice_ids, total_amount_minor, count, min_confidence,"
      " template_version, path, sha256, generated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10)",
      r.export_id, r.scope_id, r.kind, r.invoice_ids, r.total_amount_minor, r.count, r.min_confidence,
      r.template_version, r.path, r.generated_at_ms);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

// ---------------------------------------------------------------------------
// The staged write

Result<StagedExport> StagedExport::begin(const fs::path& output, const std::optional<fs::path>& staging_folder) {
  fs::path folder;
  if (staging_folder) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
    // directory.
    if (!staging_folder->is_absolute() || storage_security::lstat_path(*staging_folder, st) != 0 ||
        !S_ISDIR(st.st_mode))
      return std::unexpected(ExportError::io("invalid export staging directory"));
    folder = *staging_folder;
  } else {
    // Staging beside the output by default keeps both names on one file system, which the rename
    // in commit() needs. A bare file name has no parent, so "." stands in.
    folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  }
  // Checked before anything is created, so a refusal here leaves no file behind.
  if (auto space = documents::reserve_space(folder, kStagingSpaceBytes); !space)
    return std::unexpected(ExportError::io(space.error()));
  struct stat st {};
  // A destination that does not exist yet passes, because lstat then fails. An existing directory,
  // link or device is refused now, before time is spent on the content.
  if (storage_security::lstat_path(output, st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(ExportError::io("export destination is not a regular file"));
  fs::path staging = folder / (std::string(kStagingPrefix) + hex16(random64()) + ".partial");
  // O_EXCL makes the open fail if the name is already taken, so two exports never share a partial
  // file. The descriptor is closed at once because the call only claims the name; the writers open
  // the path again themselves, as the workbook library does.
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_errno(errno));
  ::close(fd);
  return StagedExport(std::move(folder), std::move(staging), output);
}

// Ownership of the partial file moves along: the source is disarmed, so its destructor cannot
// delete a file the new object still uses.
StagedExport::StagedExport(StagedExport&& other) noexcept
    : folder_(std::move(other.folder_)),
      staging_(std::move(other.staging_)),
      output_(std::move(other.output_)),
      armed_(std::exchange(other.armed_, false)) {}

StagedExport::~StagedExport() {
  // This is what cleans up after every early return in the writers. After a successful commit the
  // staging name no longer exists, so the call finds nothing to remove.
  if (armed_) ::unlink(staging_.c_str());
}

Result<UniqueFd> StagedExport::open_for_writing() const {
  // O_TRUNC makes each call start from an empty file, and O_NOFOLLOW fails if the name has become
  // a symbolic link.
  const int fd = ::open(staging_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_errno(errno));
  return UniqueFd(fd);
}

// Call it only after the writer has closed its file. The data is synced before the rename, so
// after a crash the output name should not lead to content that never reached the disk. The sync
// works through a fresh read-only descriptor because it applies to the file, whichever descriptor
// wrote it.
Result<> StagedExport::commit() {
  {
    const int fd = ::open(staging_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_errno(errno));
    UniqueFd file(fd);
    if (::fsync(fd) != 0) return std::unexpected(io_errno(errno));
  }
  // Replaces an existing output in one step, so readers see the old file or the new one, never a
  // half-written one. It fails if the staging folder is on another file system.
  if (::rename(staging_.c_str(), output_.c_str()) != 0) return std::unexpected(io_errno(errno));
  return {};
}

// Bytes reach the file in call order, since the buffer is flushed before a large piece is written
// directly. With 8,000 bytes waiting, a put of 300 would make 8,300, so the 8,000 are written and
// the 300 wait. The bytes are copied or written before the call returns, so the caller may reuse
// its own buffer.
Result<> BufferedOut::put(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kOutBuffer) {
    if (auto f = flush(); !f) return f;
  }
  if (bytes.size() >= kOutBuffer) {
    if (auto w = storage_security::write_all(fd_, bytes); !w) return std::unexpected(ExportError::io(w.error().text()));
    return {};
  }
  buffer_.append(bytes);
  return {};
}

Result<> BufferedOut::flush() {
  if (buffer_.empty()) return {};
  auto w = storage_security::write_all(fd_, buffer_);
  // The buffer is emptied even when the write failed, so the lost bytes are not retried; the
  // caller has to abandon the file on an error.
  buffer_.clear();
  if (!w) return std::unexpected(ExportError::io(w.error().text()));
  return {};
}

// ---------------------------------------------------------------------------
// CSV

namespace {

// Decodes a whole code point because the full-width forms of =, +, - and @ take three bytes in
// UTF-8, and many harmless characters share their first byte. The text must not be empty.
bool formula_start(std::string_view text) {
  std::size_t i = 0;
  const char32_t first = text::next_code_point(text, i);
  constexpr char32_t kFormulaStarts[] = {U'=', U'+', U'-', U'@', U'\t', U'\r', U'\uFF1D', U'\uFF0B', U'\uFF0D', U'\uFF20'};
  return std::ranges::find(kFormulaStarts, first) != std::end(kFormulaStarts);
}

// One text field appended to `out`, escaped as csv_escape does.
void append_csv_field(std::string& out, std::string_view text) {
  if (text.empty()) return;
  // Only a leading '=', '+', '-', '@', tab, CR or a byte of a full-width
  // form (0xEF) can start a formula: the common field skips the decode.
  const auto lead = static_cast<unsigned char>(text.front());
  const bool apostrophe = (lead == '=' || lead == '+' || lead == '-' || lead == '@' || lead == '\t' ||
                           lead == '\r' || lead == 0xEF) &&
                          formula_start(text);
  bool quote = false;
  // Only a comma, a quote or a line break forces quoting; a leading tab gets the apostrophe but no
  // quotes.
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    if (apostrophe) out += '\'';
    out.append(text);
    return;
  }
  // The apostrophe goes inside the quotes, so it is part of the value the spreadsheet reads. The
  // text =A,"b" has both a formula start and a comma and becomes "'=A,""b""".
  out += '"';
  if (apostrophe) out += '\'';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_number(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars always has room.
  // Numbers skip the text escaping: -500 stays -500, while the text "-500" would get an
  // apostrophe.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}
// A missing number leaves the field empty, which keeps it distinct from a real 0.
void append_opt_number(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) append_number(out, *v);
}
void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) append_csv_field(out, *v);
}

// The row's line (without its line break) appended to `line`.
void append_csv_line(std::string& line, const ExportRow& r) {
  // Seventeen fields in the order of kCsvHeader and of columns 0 to 16 in write_xlsx; a change of
  // columns has to be made in all three. The commas are written even after a missing value, which
  // keeps later fields under their headings.
  append_csv_field(line, r.invoice_id), line += ',';
  append_csv_field(line, r.scope_id), line += ',';
  append_csv_field(line, r.provider_kind), line += ',';
  append_csv_field(line, r.status), line += ',';
  append_csv_field(line, r.currency), line += ',';
  append_number(line, r.amount_total_minor), line += ',';
  append_opt_number(line, r.amount_tax_minor), line += ',';
  append_opt_number(line, r.issued_at_ms), line += ',';
  append_opt_text(line, r.issuer), line += ',';
  append_opt_text(line, r.issuer_tax_id), line += ',';
  append_opt_text(line, r.buyer), line += ',';
  append_opt_text(line, r.buyer_tax_id), line += ',';
  append_opt_text(line, r.invoice_number), line += ',';
  append_opt_text(line, r.invoice_code), line += ',';
  append_opt_text(line, r.check_code), line += ',';
  append_opt_number(line, r.confidence), line += ',';
  line += r.needs_review ? "TRUE" : "FALSE";
}

}  // namespace

std::string csv_escape(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::string csv_line(const ExportRow& r) {
  std::string line;
  append_csv_line(line, r);
  return line;
}

// Any early return destroys staged, which deletes the partial file; the output name is touched
// only by the commit at the end.
Result<> write_csv(const fs::path& output, const std::vector<ExportRow>& rows, const std::optional<fs::path>& staging) {
  auto staged = StagedExport::begin(output, staging);
  if (!staged) return std::unexpected(staged.error());
  {
    auto fd = staged->open_for_writing();
    if (!fd) return std::unexpected(fd.error());
    BufferedOut out(fd->get());
    // The UTF-8 byte-order mark lets spreadsheet programs recognise the encoding instead of
    // assuming a local code page.
    if (auto w = out.put("\xEF\xBB\xBF"); !w) return w;
    if (auto w = out.put(std::string(kCsvHeader) + "\n"); !w) return w;
    std::string line;  // one buffer for every line
    for (const auto& row : rows) {
      line.clear();
      append_csv_line(line, row);
      line += '\n';
      if (auto w = out.put(line); !w) return w;
    }
    // The last lines are still in the buffer here. Flush and close are both checked, because some
    // file systems report a failed write only on close.
    if (auto w = out.flush(); !w) return w;
    if (auto c = fd->close(); !c) return std::unexpected(ExportError::io(c.error().text()));
  }
  return staged->commit();
}

// ---------------------------------------------------------------------------
// The workbook

namespace {

// Frees the workbook on the error paths. Once workbook_close has run, book must be null, or it
// would be freed twice.
struct Workbook {
  lxw_workbook* book = nullptr;
  ~Workbook() {
    if (book != nullptr) lxw_workbook_free(book);
  }
};

Result<> cell_result(lxw_error err) {
  if (err == LXW_NO_ERROR) return {};
  return std::unexpected(ExportError::io(std::string("xlsx cell write: ") + lxw_strerror(err)));
}

// Checking the name first yields the library's own reason for a refusal; a null sheet after that
// is reported as lack of memory. The prefix tells which sheet failed.
Result<lxw_worksheet*> add_sheet(lxw_workbook* book, const char* name, std::string_view prefix) {
  if (const lxw_error err = workbook_validate_sheet_name(book, name); err != LXW_NO_ERROR)
    return std::unexpected(ExportError::io(std::string(prefix) + lxw_strerror(err)));
  lxw_worksheet* sheet = workbook_add_worksheet(book, name);
  if (sheet == nullptr)
    return std::unexpected(ExportError::io(std::string(prefix) + lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  return sheet;
}

// Every text is a text cell (never a formula, never a guessed type); every
// number a numeric cell, exact up to 2^53.
Result<> write_text_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text) {
  // A string cell is shown as it is, so no apostrophe is added as in the CSV. The library refuses
  // a text longer than Excel's 32,767 characters, and that fails the export.
  return cell_result(worksheet_write_string(sheet, row, col, text.c_str(), nullptr));
}
Result<> write_number_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::int64_t value) {
  return cell_result(worksheet_write_number(sheet, row, col, static_cast<double>(value), nullptr));
}

}  // namespace

Result<> write_xlsx(const fs::path& output, const std::vector<ExportRow>& rows, std::string_view scope_id,
                    std::int64_t generated_at_ms, const std::optional<fs::path>& staging) {
  auto staged = StagedExport::begin(output, staging);
  if (!staged) return std::unexpected(staged.error());
  std::string tmpdir = staged->folder().string();
  lxw_workbook_options options{};
  // Cells stay in memory until the workbook is closed. The option below places the library's
  // temporary files in the staging folder, whose free space begin() has checked.
  options.constant_memory = LXW_FALSE;
  options.tmpdir = tmpdir.data();
  Workbook wb;
  wb.book = workbook_new_opt(staged->path().c_str(), &options);
  if (wb.book == nullptr)
    return std::unexpected(ExportError::io(std::string("xlsx write: ") + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE)));

  auto summary = add_sheet(wb.book, "Summary", "summary sheet: ");
  if (!summary) return std::unexpected(summary.error());
  std::int64_t total = 0, review = 0;
  for (const auto& r : rows) {
    total += r.amount_total_minor;
    review += r.needs_review ? 1 : 0;
  }
  lxw_worksheet* s = *summary;
  // w holds the first error: each later write runs only while it is still good, so one check after
  // the block is enough. Labels go in column 0 and values in column 1, with row 1 left blank under
  // the title.
  Result<> w = write_text_cell(s, 0, 0, "Pimo Invoice Export");
  if (w) w = write_text_cell(s, 2, 0, "Scope");
  if (w) w = write_text_cell(s, 2, 1, std::string(scope_id));
  if (w) w = write_text_cell(s, 3, 0, "Generated at (unix ms)");
  if (w) w = write_number_cell(s, 3, 1, generated_at_ms);
  if (w) w = write_text_cell(s, 4, 0, "Invoice count");
  if (w) w = write_number_cell(s, 4, 1, static_cast<std::int64_t>(rows.size()));
  if (w) w = write_text_cell(s, 5, 0, "Total (minor units)");
  if (w) w = write_number_cell(s, 5, 1, total);
  if (w) w = write_text_cell(s, 6, 0, "Needs review");
  if (w) w = write_number_cell(s, 6, 1, review);
  if (!w) return w;

  auto invoices = add_sheet(wb.book, "Invoices", "invoices sheet: ");
  if (!invoices) return std::unexpected(invoices.error());
  lxw_worksheet* sheet = *invoices;
  {
    std::size_t col = 0, start = 0;
    const std::string_view header = kCsvHeader;
    while (w && start <= header.size()) {
      // find returns npos after the last comma, and min turns that into the end of the header. For
      // "a,b" the cells are "a" (start 0) and "b" (start 2), then start becomes 4, past the size
      // 3, and the loop ends.
      const std::size_t comma = std::min(header.find(',', start), header.size());
      w = write_text_cell(sheet, 0, static_cast<lxw_col_t>(col++), std::string(header.substr(start, comma - start)));
      start = comma + 1;
    }
  }
  // Row 0 holds the header. The two helpers below capture this variable by reference, so they
  // write to the row the loop has reached; a missing value leaves its cell unwritten.
  lxw_row_t at = 1;
  auto text_opt = [&](lxw_col_t col, const std::optional<std::string>& v) -> Result<> {
    return v ? write_text_cell(sheet, at, col, *v) : Result<>{};
  };
  auto number_opt = [&](lxw_col_t col, const std::optional<std::int64_t>& v) -> Result<> {
    return v ? write_number_cell(sheet, at, col, *v) : Result<>{};
  };
  for (const auto& r : rows) {
    if (w) w = write_text_cell(sheet, at, 0, r.invoice_id);
    if (w) w = write_text_cell(sheet, at, 1, r.scope_id);
    if (w) w = write_text_cell(sheet, at, 2, r.provider_kind);
    if (w) w = write_text_cell(sheet, at, 3, r.status);
    if (w) w = write_text_cell(sheet, at, 4, r.currency);
    if (w) w = write_number_cell(sheet, at, 5, r.amount_total_minor);
    if (w) w = number_opt(6, r.amount_tax_minor);
    if (w) w = number_opt(7, r.issued_at_ms);
    if (w) w = text_opt(8, r.issuer);
    if (w) w = text_opt(9, r.issuer_tax_id);
    if (w) w = text_opt(10, r.buyer);
    if (w) w = text_opt(11, r.buyer_tax_id);
    if (w) w = text_opt(12, r.invoice_number);
    if (w) w = text_opt(13, r.invoice_code);
    if (w) w = text_opt(14, r.check_code);
    if (w) w = number_opt(15, r.confidence);
    if (w) w = write_text_cell(sheet, at, 16, r.needs_review ? "TRUE" : "FALSE");
    // Stops at the first row that failed. This is also where an export too long for a sheet ends,
    // since the library refuses rows beyond Excel's 1,048,576.
    if (!w) return w;
    ++at;
  }
  // Closing is what writes the file, so its result decides whether there is anything to commit.
  // The library frees the workbook even when this fails, which is why the pointer is cleared
  // before the error is checked.
  const lxw_error closed = workbook_close(wb.book);
  wb.book = nullptr;  // workbook_close frees it
  if (closed != LXW_NO_ERROR) return std::unexpected(ExportError::io(std::string("xlsx write: ") + lxw_strerror(closed)));
  return staged->commit();
}

// ---------------------------------------------------------------------------
// The run

boost::asio::awaitable<Result<ExportOutcome>> export_documents(ExportRequest request) {
  const std::string scope = request.scope_id.value_or("personal");
  std::optional<std::string> requested;
  if (request.invoice_ids) requested = json(*request.invoice_ids).dump();
  // Captures copies, so the query does not depend on this coroutine's variables.
  auto query = [scope, requested](db::Connection& c) { return query_export_rows(c, scope, requested); };
  auto loaded = co_await db::spawn_db(std::move(query));
  if (!loaded) co_return std::unexpected(ExportError::db(std::move(loaded.error())));
  // The query has already applied the requested ids, so none are passed here and only the review
  // filter acts.
  auto [rows, excluded] = select_export_rows(std::move(*loaded), std::nullopt, request.include_needs_review);

  std::vector<ExportDocument> documents;
  // Only this template packs original files. The ids come from the rows that were kept, so
  // documents of excluded invoices are not asked for.
  if (request.kind == Template::ReimbursementZip) {
    auto docs = [scope, ids = ids_json(rows)](db::Connection& c) { return query_export_documents(c, scope, ids); };
    auto found = co_await db::spawn_db(std::move(docs));
    if (!found) co_return std::unexpected(ExportError::db(std::move(found.error())));
    documents = std::move(*found);
  }

  struct Written {
    fs::path path;
    std::int64_t generated_at_ms = 0;
    PackageCounts counts;
  };
  // The whole file work of the export as one blocking task.
  auto write = [&request, &rows, &documents, &scope, excluded]() -> Result<Written> {
    // Exceptions thrown by the file work, such as those of the filesystem calls without an error
    // code, become an ordinary I/O error of the export.
    try {
      std::vector<ExportOriginal> originals;
      if (request.kind == Template::ReimbursementZip) originals = choose_originals(documents, rows);
      Written out;
      // A clock set before 1970 would give a negative time; it is raised to 0 so that names and
      // records carry no minus sign.
      out.generated_at_ms = std::max<std::int64_t>(environment::now_millis(), 0);
      auto path = allocate_output_path(out.generated_at_ms, request.kind, request.destination);
      if (!path) return std::unexpected(path.error());
      out.path = *path;
      Result<> done;
      switch (request.kind) {
        case Template::Csv:
          done = write_csv(out.path, rows, request.staging);
          break;
        case Template::Xlsx:
          done = write_xlsx(out.path, rows, scope, out.generated_at_ms, request.staging);
          break;
        case Template::PdfPack:
          done = write_pdf_pack(out.path, rows, scope, out.generated_at_ms, request.staging);
          break;
        case Template::ReimbursementZip: {
          std::error_code ec;
          const fs::path index = fs::temp_directory_path(ec) / (std::string(kIndexPrefix) +
                                                                std::to_string(out.generated_at_ms) + "-" +
                                                                std::to_string(random64() & 0xffffffffULL) + ".xlsx");
          // The package needs an index workbook, built first as a separate temporary file and
          // removed once the ZIP step is over. No staging folder is passed, so it is staged beside
          // itself in the temporary folder.
          done = write_xlsx(index, rows, scope, out.generated_at_ms, std::nullopt);
          if (done) {
            auto counts = write_reimbursement_zip(out.path, index, rows, originals, excluded, request.staging);
            if (counts) out.counts = *counts;
            else done = std::unexpected(counts.error());
          }
          ::unlink(index.c_str());
          break;
        }
      }
      if (!done) return std::unexpected(done.error());
      return out;
    } catch (const std::exception& e) {
      return std::unexpected(ExportError::io(std::string(runtime::kSpawnBlockingJoin) + e.what()));
    }
  };
  auto written = co_await runtime::spawn_blocking(std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));

  ExportOutcome outcome;
  outcome.export_id = new_export_id(written->generated_at_ms);
  outcome.path = written->path;
  outcome.count = static_cast<std::int64_t>(rows.size());
  outcome.excluded = excluded;
  outcome.original_files = written->counts.files;
  outcome.missing_originals = written->counts.missing;
  // For CSV the flag says whether review rows were asked for; for the other templates, whether no
  // row was left out. A workbook with 2 rows excluded is recorded as "xlsx", one with none
  // excluded as "xlsx+review".
  const bool review = request.kind == Template::Csv ? request.include_needs_review : excluded == 0;
  // make_record runs here, while the lambda is being built, so the database task owns a finished
  // record.
  auto record = [r = make_record(outcome.export_id, scope, rows, outcome.path, written->generated_at_ms, request.kind,
                                 review)](db::Connection& c) { return insert_export_record(c, r); };
  // A record that cannot be written does not undo a file the user has.
  (void)co_await db::spawn_db(std::move(record));
  co_return outcome;
}

boost::asio::awaitable<Envelope> handle_export(const json& params) {
  // The request takes its own copies of the values, so params is not read again once the coroutine
  // has been suspended.
  auto request = parse_request(params);
  if (!request)
    co_return handler_support::failure(errors::DomainCode::ValidationFailed, "INVALID_ARGS", 400,
                                       std::move(request.error()));
  auto done = co_await export_documents(std::move(*request));
  if (done) co_return handler_support::success(done->to_json());
  // Both failures answer 500, but the code tells the caller whether reading the database or
  // producing the file went wrong.
  if (done.error().kind == ExportError::Kind::Db)
    co_return handler_support::failure(errors::DomainCode::LocalDbBusy, "DB_ERROR", 500,
                                       "export db error: " + done.error().message);
  co_return handler_support::failure(errors::DomainCode::Internal, "EXPORT_IO_FAILED", 500,
                                     "export io error: " + done.error().message);
}

}  // namespace pimo::invoice::exporter
