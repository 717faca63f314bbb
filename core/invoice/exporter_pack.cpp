// The PDF pack (a minimal PDF 1.4 writer of our own: ASCII texts in the two
// standard Helvetica fonts) and the reimbursement package (a ZIP written by
// libzip straight into the staging file through a source over its
// descriptor, each original copied from the descriptor that was verified
// when it was chosen).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/invoice/exporter.h"
#include "core/invoice/money.h"
#include "core/text.h"
#include "core/zip_source.h"

namespace pimo::invoice::exporter {

using storage_security::UniqueFd;

// ---------------------------------------------------------------------------
// Texts

std::string date_label(const std::optional<std::int64_t>& epoch_ms) {
  // An invoice without an issue time shows "-" and never reaches the arithmetic below.
  if (!epoch_ms) return "-";
  // Rounds towards minus infinity, where "/" rounds towards zero. Times before 1970 need it:
  // -28,800,001 ms becomes -28,801 s, then -1 s at UTC+8, and so day -1, 1969-12-31. Plain
  // division would give day 0.
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  // The UTC+8 offset is added as plain seconds, so the label does not depend on the time zone of
  // the machine.
  const std::int64_t seconds = floor_div(*epoch_ms, 1000) + 28'800;
  // Days are recounted from 1 March of year 0 in the proleptic Gregorian calendar. Starting the
  // year in March puts the leap day last, so month lengths follow one formula. Time 0 gives z =
  // 719,468.
  const std::int64_t z = floor_div(seconds, 86'400) + 719'468;
  // The calendar repeats after 400 years, or 146,097 days. For time 0 the era is 4 and the day
  // within it (doe) is 135,080.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // The corrections take out leap days so that dividing by 365 gives the year within the era, from
  // 0 to 399. For doe 135,080 that is (135,080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March as 0, using the 153 days that five months in a row take. Day of
  // year 306 gives mp = 10, which is January, and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the extra 1: 369 + 4 * 400 +
  // 1 = 1970 for time 0.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Room for any three 64-bit numbers (up to 20 characters each, the sign
  // included), two dashes and the end: no value can cut the text, which
  // the compiler cannot tell from the arithmetic above (a stored time's
  // year has at most ten characters).
  char out[3 * 20 + 3];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return out;
}

// The amount stays in integers throughout, so no floating-point rounding can change a digit. At
// two places -12345 gives "-123.45" and 5 gives "0.05".
std::string amount_text(std::int64_t minor, std::string_view currency) {
  const int places = money::exponent_for_code(currency);
  // Negating the smallest 64-bit value directly would overflow. Adding 1 before the negation and 1
  // again after the cast to unsigned gives its magnitude as well.
  const std::uint64_t magnitude =
      minor < 0 ? static_cast<std::uint64_t>(-(minor + 1)) + 1 : static_cast<std::uint64_t>(minor);
  std::string out = minor < 0 ? "-" : "";
  // A currency without minor places gets no decimal point: 500 stays "500".
  if (places == 0) return out + std::to_string(magnitude);
  std::uint64_t divisor = 1;
  for (int i = 0; i < places; ++i) divisor *= 10;
  std::string fraction = std::to_string(magnitude % divisor);
  // The remainder loses its leading zeros in to_string. It is below the divisor, so it has at most
  // `places` digits and the count of zeros cannot go negative: 1205 at two places leaves "5",
  // padded to "05", for "12.05".
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  return out + std::to_string(magnitude / divisor) + "." + fraction;
}

std::string ascii_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = text::next_code_point(text, i);
    out += cp >= 32 && cp <= 126 ? static_cast<char>(cp) : '?';
  }
  return out;
}

// Parentheses delimit a PDF string and the backslash starts an escape, so these three must be
// escaped for the text to end where it should. Other bytes pass unchanged; text outside ASCII has
// to go through ascii_safe first.
std::string pdf_string_literal(std::string_view text) {
  std::string out = "(";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + ")";
}

// ---------------------------------------------------------------------------
// The PDF pack

namespace {

// The position is the distance in points from the left end of the row, not from the previous
// column; column_moves turns it into steps. `characters` is the longest text shown whole.
struct Column {
  int position;
  std::size_t characters;
};
constexpr std::array<Column, 7> kColumns = {{{0, 10}, {60, 22}, {200, 15}, {290, 8}, {340, 11}, {410, 10}, {470, 6}}};
// With the page starting at y = 770, the heading's 22-point step and two steps of 14 put the first
// row at 720 and the 25th at 384, well above the foot of the page. Raising this number needs the
// same sum done again.
constexpr std::size_t kRowsPerPage = 25;

// `offsets` is indexed by object number and holds the byte position at which that object starts;
// entry 0 stands for the free object 0 that heads the cross-reference table. The high bytes after
// the version line mark the file as binary for programs that would otherwise treat it as text.
struct PdfDocument {
  std::string bytes = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> offsets{0};
  std::vector<std::size_t> pages;  // content stream numbers
};

void line(std::string& content, std::string_view text) {
  content.append(text);
  content += '\n';
}

// Td moves relative to the start of the current text line, not to where the last text ended, so
// the width of a cell's text has no effect on the next column.
std::string td(double dx) {
  char out[32];
  std::snprintf(out, sizeof out, "%.2f 0 Td", dx);
  return out;
}

// One character of a shown text: printable ASCII (escaped for a PDF string)
// or "?".
void append_shown_char(std::string& content, char32_t cp) {
  // Control characters become "?" here too, so a line break in an issuer's name cannot reach the
  // page content, and only the parentheses and the backslash are left to escape.
  if (cp < 32 || cp > 126) {
    content += '?';
    return;
  }
  const char c = static_cast<char>(cp);
  if (c == '(' || c == ')' || c == '\\') content += '\\';
  content += c;
}

// A "(...) Tj" line of the text made ASCII-safe, written straight into the
// page: the same bytes as pdf_string_literal(ascii_safe(text)) + " Tj".
void show(std::string& content, std::string_view text) {
  content += '(';
  for (std::size_t i = 0; i < text.size();) append_shown_char(content, text::next_code_point(text, i));
  content += ") Tj\n";
}

// A table cell: its first (allowance - 1) characters and an ellipsis (shown
// as "?") when it is longer than the allowance, the whole text otherwise.
void show_cell(std::string& content, std::string_view text, std::size_t allowance) {
  content += '(';
  const std::size_t start = content.size();
  // keep_end is a byte position in the page, not a character count, because an escaped parenthesis
  // takes two bytes. Cutting there can never split an escape.
  std::size_t count = 0, keep_end = start;
  for (std::size_t i = 0; i < text.size();) {
    append_shown_char(content, text::next_code_point(text, i));
    ++count;
    if (count == allowance - 1) keep_end = content.size();
  }
  // In the Status column (allowance 10) a text of 10 characters stays whole, while one of 11 is
  // cut back to 9 characters plus "?", so a cell never shows more than its allowance.
  if (count > allowance) {
    content.resize(keep_end);
    content += '?';
  }
  content += ") Tj\n";
}

// The column moves of a table row, formatted once.
struct ColumnMoves {
  std::array<std::string, kColumns.size()> to;  // from the previous column
  std::string back;                             // from the last column to the row's start
};
// Built on the first call and shared from then on. The steps come out as 60, 140, 90, 50, 70 and
// 60, with -470 to go back; the first column needs no move, so its text stays empty.
const ColumnMoves& column_moves() {
  static const ColumnMoves moves = [] {
    ColumnMoves m;
    int previous = 0;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      if (kColumns[i].position != previous) m.to[i] = td(kColumns[i].position - previous) + "\n";
      previous = kColumns[i].position;
    }
    if (previous != 0) m.back = td(-previous) + "\n";
    return m;
  }();
  return moves;
}

void pdf_table_row(std::string& content, std::span<const std::string_view, kColumns.size()> cells) {
  const ColumnMoves& moves = column_moves();
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    content += moves.to[i];
    show_cell(content, cells[i], kColumns[i].characters);
  }
  // Td has moved the start of the line to the last column, and T* goes down from that start.
  // Without the way back, the next row would begin 470 points too far right.
  content += moves.back;
  line(content, "T*");
}

// Clearing keeps the buffer's capacity, so later pages reuse it. Font, leading and position do not
// carry over from one page to the next and are set again here. The start is 72 points from the
// left of a 595 by 842 page, near its top.
void begin_page(std::string& c) {
  c.clear();
  line(c, "BT");
  line(c, "/F1 10 Tf");
  line(c, "14 TL");
  line(c, "72 770 Td");
}

// The leading of 22 applies to the T* that leaves the heading. Body font and leading are restored
// afterwards, since the callers go on with ordinary lines without setting them.
void heading(std::string& c, std::string_view text) {
  line(c, "/F2 18 Tf");
  line(c, "22 TL");
  show(c, text);
  line(c, "T*");
  line(c, "/F1 10 Tf");
  line(c, "14 TL");
}

void text_line(std::string& c, std::string_view text) {
  show(c, text);
  line(c, "T*");
}

void blank_line(std::string& c) { line(c, "T*"); }

// Closes the text object and appends the page as the next numbered object. The numbers come from
// the size of `offsets`, so the content streams are 1, 2, 3 and so on only while nothing else is
// added before the last page.
void end_page(PdfDocument& doc, std::string& c) {
  line(c, "ET");
  const std::size_t number = doc.offsets.size();
  doc.offsets.push_back(doc.bytes.size());
  // /Length must equal the bytes between "stream" and "endstream", so it is taken after "ET" has
  // been added.
  doc.bytes += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(c.size()) + " >>\nstream\n";
  doc.bytes += c;
  if (!c.ends_with('\n')) doc.bytes += '\n';
  doc.bytes += "endstream\nendobj\n";
  doc.pages.push_back(number);
}

// Unlike end_page this takes a number fixed beforehand, which lets objects refer to others written
// later. `offsets` must already reach that number.
void write_pdf_object(PdfDocument& doc, std::size_t number, std::string_view body) {
  doc.offsets[number] = doc.bytes.size();
  doc.bytes += std::to_string(number) + " 0 obj\n";
  doc.bytes += body;
  if (!body.ends_with('\n')) doc.bytes += '\n';
  doc.bytes += "endobj\n";
}

}  // namespace

// Builds the document in memory: a cover page with the totals, table pages of up to 25 rows, then
// the objects that tie the pages together, and last the cross-reference table with the byte
// position of every object.
std::string render_pdf_pack(const std::vector<ExportRow>& rows, std::string_view scope_id,
                            std::int64_t generated_at_ms) {
  PdfDocument doc;
  // A table row takes some 200 bytes: the document is reserved once for its
  // rows instead of being regrown and copied while it fills.
  doc.bytes.reserve(16'384 + rows.size() * 200);
  std::int64_t total = 0, review = 0;
  std::set<std::string> currencies;
  for (const auto& r : rows) {
    total += r.amount_total_minor;
    review += r.needs_review ? 1 : 0;
    currencies.insert(r.currency);
  }
  // Pages are written straight into one reused content buffer.
  std::string c;
  begin_page(c);
  heading(c, "Pimo Invoice Pack");
  blank_line(c);
  text_line(c, "Scope: " + std::string(scope_id));
  text_line(c, "Generated: " + date_label(generated_at_ms));
  text_line(c, "Invoice count: " + std::to_string(rows.size()));
  // With a single currency the sum of minor units can be shown as a decimal: 12345 and 55 at two
  // places add up to 12400, shown as "124.00".
  if (currencies.size() == 1) {
    text_line(c, "Total: " + *currencies.begin() + " " + amount_text(total, *currencies.begin()));
  } else {
    // Amounts of different currencies are only added as minor units.
    text_line(c, "Total (mixed currencies): " + std::to_string(total) + " minor units");
  }
  if (review > 0) text_line(c, "Needs review: " + std::to_string(review) + " (B-2 gate)");
  blank_line(c);
  text_line(c, "This pack is an ASCII-safe summary of every exported invoice.");
  text_line(c, "Non-Latin characters (CJK etc.) are replaced with '?' placeholders;");
  text_line(c, "use the CSV or XLSX export for full Unicode fidelity.");
  end_page(doc, c);

  constexpr std::array<std::string_view, kColumns.size()> kHeader = {"Date",   "Issuer", "Number", "Currency",
                                                                     "Amount", "Status", "Review"};
  // 30 rows make two table pages, of 25 and 5 rows. Without rows the loop does not run and the
  // document is the cover page alone.
  for (std::size_t start = 0; start < rows.size(); start += kRowsPerPage) {
    begin_page(c);
    heading(c, "Invoices");
    blank_line(c);
    line(c, "/F2 10 Tf");
    // The header goes through the same row function as the data, so its titles line up with the
    // columns. The bold font lasts for this row.
    pdf_table_row(c, kHeader);
    line(c, "/F1 10 Tf");
    for (std::size_t i = start; i < std::min(rows.size(), start + kRowsPerPage); ++i) {
      const auto& r = rows[i];
      const std::string date = date_label(r.issued_at_ms), amount = amount_text(r.amount_total_minor, r.currency);
      // The cells are views: `date` and `amount` are named variables so that they outlive the call
      // that writes the row.
      const std::array<std::string_view, kColumns.size()> cells = {
          date,     r.issuer ? std::string_view(*r.issuer) : "-", r.invoice_number ? std::string_view(*r.invoice_number) : "-",
          r.currency, amount, r.status, r.needs_review ? "!" : ""};
      pdf_table_row(c, cells);
    }
    end_page(doc, c);
  }

  const std::size_t pages = doc.pages.size();
  // All numbers are settled before the objects are written, because pages name their parent and
  // the parent names its pages. With three pages the contents are 1 to 3, the fonts 4 and 5, the
  // page tree 6, the pages 7 to 9 and the catalog 10.
  const std::size_t f1 = pages + 1, f2 = pages + 2, tree = pages + 3, catalog = 2 * pages + 4;
  // Makes room for the numbers that write_pdf_object fills in by index; one more than the
  // catalog's, as object 0 has an entry too.
  doc.offsets.resize(catalog + 1, 0);
  write_pdf_object(doc, f1, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  write_pdf_object(doc, f2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) kids += (p > 0 ? " " : "") + std::to_string(tree + 1 + p) + " 0 R";
  write_pdf_object(doc, tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (std::size_t p = 0; p < pages; ++p) {
    write_pdf_object(doc, tree + 1 + p,
                     "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 595 842] /Contents " +
                         std::to_string(doc.pages[p]) + " 0 R /Resources << /Font << /F1 " + std::to_string(f1) +
                         " 0 R /F2 " + std::to_string(f2) + " 0 R >> >> >>");
  }
  write_pdf_object(doc, catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");

  // Taken before the table is appended, since startxref must give the position of the word "xref"
  // itself.
  const std::size_t xref = doc.bytes.size();
  const std::size_t entries = doc.offsets.size();
  doc.bytes += "xref\n0 " + std::to_string(entries) + "\n0000000000 65535 f \n";
  for (std::size_t n = 1; n < entries; ++n) {
    char entry[32];
    // The format demands entries of exactly 20 bytes, because readers jump to entry n by
    // multiplication. Ten digits, five digits, the letter, three spaces and the line break add up
    // to that, so the space before the line break has to stay.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", doc.offsets[n]);
    doc.bytes += entry;
  }
  doc.bytes += "trailer\n<< /Size " + std::to_string(entries) + " /Root " + std::to_string(catalog) +
               " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  // `bytes` is a member of a local object, so a plain return would copy the whole document; the
  // move avoids that.
  return std::move(doc.bytes);
}

// Any early return drops `staged`, which removes the staging file, so a failed write leaves the
// output path as it was.
Result<> write_pdf_pack(const fs::path& output, const std::vector<ExportRow>& rows, std::string_view scope_id,
                        std::int64_t generated_at_ms, const std::optional<fs::path>& staging) {
  auto staged = StagedExport::begin(output, staging);
  if (!staged) return std::unexpected(staged.error());
  {
    // The inner block frees the document and finishes with the descriptor before the commit
    // renames the file.
    const std::string document = render_pdf_pack(rows, scope_id, generated_at_ms);
    auto fd = staged->open_for_writing();
    if (!fd) return std::unexpected(fd.error());
    BufferedOut out(fd->get());
    for (std::size_t at = 0; at < document.size(); at += 8192) {
      if (auto w = out.put(std::string_view(document).substr(at, 8192)); !w) return w;
    }
    // The last bytes may still be in the buffer; without this flush the end of the document, with
    // its cross-reference table, could be lost.
    if (auto w = out.flush(); !w) return w;
    // A write error can show up as late as the close, so its result is checked before the file may
    // take the output's place.
    if (auto c = fd->close(); !c) return std::unexpected(ExportError::io(c.error().text()));
  }
  return staged->commit();
}

// ---------------------------------------------------------------------------
// Choosing the originals

std::expected<std::vector<ExportDocument>, std::string> query_export_documents(db::Connection& conn,
                                                                               std::string_view scope_id,
                                                                               std::string_view ids_json) {
  // The join drops documents whose blob is not catalogued or has another size. Within an invoice
  // the primary document comes first, then the oldest, and the document id settles ties, so the
  // same data gives the same file numbers in a package.
  auto stmt = conn.prepare_cached(
      "SELECT d.invoice_id, d.filename, d.blob_sha256, d.size_bytes, d.format, d.mime_type FROM invoice_documents d"
      " JOIN invoices i ON i.invoice_id = d.invoice_id JOIN attachment_blobs b ON b.sha256 = d.blob_sha256"
      " WHERE i.scope_id = ?1 AND i.deleted_at_ms IS NULL AND d.invoice_id IN (SELECT value FROM json_each(?2))"
      " AND d.size_bytes > 0 AND b.size_bytes = d.size_bytes"
      " ORDER BY d.invoice_id, d.is_primary DESC, d.created_at_ms, d.document_id");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(scope_id, ids_json);
  std::vector<ExportDocument> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    ExportDocument d;
    db::ColumnReader read(*stmt);
    read(d.invoice_id), read(d.filename), read(d.blob_sha256), read(d.size_bytes), read(d.format), read(d.mime_type);
    // One check after the six reads covers them all; a column that cannot be read fails the whole
    // query instead of yielding a half-filled document.
    if (read.failure()) return std::unexpected(*read.failure());
    out.push_back(std::move(d));
  }
  return out;
}

// Keeps the order of the documents, on which the file numbers in the package rest. A document that
// cannot be opened or verified, or exceeds the size limit, is passed over without an error; an
// invoice left with none is later counted as missing its original.
std::vector<ExportOriginal> choose_originals(const std::vector<ExportDocument>& documents,
                                             const std::vector<ExportRow>& rows) {
  // The views point into the ids of `rows`, which outlives this set.
  std::set<std::string_view> exported;
  for (const auto& r : rows) exported.insert(r.invoice_id);
  const auto& store = blob_store::default_context();
  std::vector<ExportOriginal> out;
  for (const auto& d : documents) {
    if (!exported.contains(d.invoice_id) || d.size_bytes <= 0) continue;
    const auto size = static_cast<std::uint64_t>(d.size_bytes);
    auto opened = blob_store::open_referenced_blob(store, d.blob_sha256, size, kMaxPackageOriginalBytes);
    if (!opened) continue;
    auto verified = blob_store::verify_referenced_blob(std::move(*opened), d.blob_sha256, size);
    if (!verified) continue;
    auto path = blob_store::path_for(store, blob_store::normalize_digest(d.blob_sha256));
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) continue;
    // What is kept is the path, digest and size, not an open file. The digest is in its normalised
    // form because the package compares it as text with the one computed while copying.
    out.push_back({d.invoice_id, canonical_original_filename(d.filename, d.format, d.mime_type),
                   blob_store::normalize_digest(d.blob_sha256), size, *path});
  }
  return out;
}

// The extension follows the recorded format, not the name: "scan" as pdf becomes "scan.pdf", while
// "scan.PDF" stays because the comparison ignores case. "photo.jpeg" as image/jpeg becomes
// "photo.jpeg.jpg". An unknown format or image type adds nothing.
std::string canonical_original_filename(std::string_view filename, std::string_view format, std::string_view mime) {
  std::string extension;
  if (format == "pdf" || format == "ofd" || format == "xml") {
    extension = std::string(format);
  } else if (format == "image") {
    const std::string lower = text::ascii_lower(mime);
    if (lower == "image/jpeg") extension = "jpg";
    else if (lower == "image/png") extension = "png";
    else if (lower == "image/gif") extension = "gif";
    else if (lower == "image/webp") extension = "webp";
  }
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string base(filename);
  const auto first = base.find_first_not_of(kSpace);
  base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of(kSpace) - first + 1);
  // "=?" and "?=" enclose an encoded word of a mail header. Such a name was never decoded and
  // would be unreadable, so the general name replaces it.
  const bool encoded_word = filename.find("=?") != std::string_view::npos && filename.find("?=") != std::string_view::npos;
  if (encoded_word || base.empty()) base = "发票原件";
  if (!extension.empty() && !text::ascii_lower(base).ends_with("." + extension)) base += "." + extension;
  return base;
}

// Because slashes are replaced, a text from an invoice or a mail cannot add a folder level of its
// own: "../a" becomes "..-a" and, after the dots are stripped, "-a".
std::string sanitize_path_component(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 80;) {
    const std::size_t start = i;
    const char32_t cp = text::next_code_point(text, i);
    // Dropped characters do not count towards the 80, which are characters and not bytes.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    if (cp == '/' || cp == ':' || cp == '\\') out += '-';
    else out.append(text.substr(start, i - start));
    ++kept;
  }
  // Dots at either end go as well, so "." and ".." end up empty and get the fallback name. The
  // view points into `out`, hence the copy on return.
  std::string_view v = text::trim_unicode(out);
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  return v.empty() ? std::string("未命名") : std::string(v);
}

// The position comes first, which keeps the folders in the order of the index and makes them
// differ even when issuer, number and amount agree. Three digits are a minimum: position 1000
// gives "1000".
std::string invoice_folder_name(std::size_t position, const ExportRow& row) {
  char number[24];
  std::snprintf(number, sizeof number, "%03zu", position);
  return std::string(number) + "_" + date_label(row.issued_at_ms) + "_" +
         sanitize_path_component(row.issuer.value_or("未知销方")) + "_" +
         sanitize_path_component(row.invoice_number.value_or("无发票号")) + "_" +
         sanitize_path_component(row.currency + "-" + amount_text(row.amount_total_minor, row.currency));
}

// `files` counts files but `missing` counts invoices, so they need not add up to `rows`: three
// invoices with two, one and no originals give 3 files and 1 missing.
std::string readme_text(std::int64_t rows, std::int64_t files, std::int64_t missing, std::int64_t excluded) {
  return "Pimo 发票包\n\n发票数量：" + std::to_string(rows) + "\n原始文件数量：" + std::to_string(files) +
         "\n缺少原件的发票：" + std::to_string(missing) + "\n未包含的发票：" + std::to_string(excluded) +
         "\n\n发票清单.xlsx 为完整结构化清单；发票原件目录保留邮件中的 PDF、OFD、XML 和图片原件。\n";
}

// ---------------------------------------------------------------------------
// The package

namespace {

// Unix regular file 0644 in the high half of the external attributes.
constexpr zip_uint32_t kEntryAttributes = static_cast<zip_uint32_t>(S_IFREG | 0644) << 16;
// 1980-01-01 00:00:00, the earliest DOS time.
constexpr zip_uint16_t kEntryDosTime = 0;
// A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below: year
// 0, month 1, day 1 is 33.
constexpr zip_uint16_t kEntryDosDate = (1 << 5) | 1;
// Gathers libzip's many small writes into blocks of 1 MiB.
constexpr std::size_t kSinkBuffer = 1 << 20;

// The staging file as libzip's output; the archive starts empty.
struct Sink {
  int fd = -1;
  zip_error_t error;
  std::vector<char> buffer = std::vector<char>(kSinkBuffer);
  std::size_t buffered = 0;
  Sink() { zip_error_init(&error); }
  ~Sink() { zip_error_fini(&error); }
  bool flush() {
    if (buffered == 0) return true;
    const bool ok = storage_security::write_all(fd, std::string_view(buffer.data(), buffered)).has_value();
    // The buffer counts as empty after a failure too, so a failed block is not written a second
    // time.
    buffered = 0;
    return ok;
  }
  // Reads errno itself, so it has to be called straight after the call that failed.
  zip_int64_t refuse(int code) {
    zip_error_set(&error, code, errno);
    return -1;
  }
};

// Called by libzip with `user` pointing to the Sink. Bytes pass through the buffer, so the
// descriptor's position lags behind the archive's by `buffered`; the seek and tell commands have
// to allow for that.
zip_int64_t sink_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& s = *static_cast<Sink*>(user);
  switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
      s.buffered = 0;
      if (::ftruncate(s.fd, 0) != 0 || ::lseek(s.fd, 0, SEEK_SET) != 0) return s.refuse(ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* bytes = static_cast<const char*>(data);
      zip_uint64_t left = length;
      while (left > 0) {
        // Flushes when the buffer is full and more bytes are waiting. A write of 1.5 MiB into an
        // empty buffer fills it, writes 1 MiB to the file and leaves 524,288 bytes buffered.
        if (s.buffered == s.buffer.size() && !s.flush()) return s.refuse(ZIP_ER_WRITE);
        const std::size_t n = std::min<std::size_t>(left, s.buffer.size() - s.buffered);
        std::memcpy(s.buffer.data() + s.buffered, bytes, n);
        s.buffered += n;
        bytes += n;
        left -= n;
      }
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s.error);
      if (args == nullptr) return -1;
      // The buffered bytes belong at the old position and must be written before the move. It also
      // makes a seek relative to the current position start from the right place.
      if (!s.flush()) return s.refuse(ZIP_ER_WRITE);
      if (::lseek(s.fd, static_cast<off_t>(args->offset), args->whence) < 0) return s.refuse(ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(s.fd, 0, SEEK_CUR);
      if (at < 0) return s.refuse(ZIP_ER_TELL);
      // With 1,048,576 bytes in the file and 100 in the buffer, the archive stands at 1,048,676.
      return static_cast<zip_int64_t>(at) + static_cast<zip_int64_t>(s.buffered);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // Writes out the rest but leaves the descriptor open; closing the file and renaming it are
      // up to write_reimbursement_zip.
      return s.flush() ? 0 : s.refuse(ZIP_ER_WRITE);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // Drops what is buffered. Bytes already in the file stay there until the staging file is
      // removed.
      s.buffered = 0;
      return 0;
    default:
      return zip_source::answer_sink_command(s.error, data, length, command);
  }
}

// One entry's bytes: a file read from its start (an original, opened when
// libzip opens the entry and closed when it closes it, its digest checked
// while it is copied), an open file the caller holds, or constant text.
struct Entry {
  // With `path` set the entry opens and closes this descriptor itself. Without a path it is either
  // borrowed and left open, or -1, which makes the read take `bytes`.
  int fd = -1;  // borrowed, or the original's own while it is open
  std::optional<fs::path> path;
  std::string_view bytes;
  std::uint64_t size = 0;
  std::string sha256;  // checked at the end when set
  std::uint64_t position = 0;
  std::unique_ptr<blob_store::Sha256> hash;
  zip_error_t error;
  Entry() { zip_error_init(&error); }
  ~Entry() {
    close_original();
    zip_error_fini(&error);
  }
  void close_original() {
    if (path && fd >= 0) ::close(fd);
    if (path) fd = -1;
  }
  // libzip holds this object's address as the callback's user pointer, and a copy would close the
  // same descriptor twice.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  zip_int64_t refuse(int code, int system_error) {
    zip_error_set(&error, code, system_error);
    return -1;
  }
};

zip_int64_t entry_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& e = *static_cast<Entry*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      // Position and digest start afresh on every open, so an entry opened a second time is read
      // and checked from its beginning.
      e.position = 0;
      if (!e.sha256.empty()) e.hash = std::make_unique<blob_store::Sha256>();
      if (!e.path) return 0;
      e.close_original();
      int fd;
      do {
        // O_NOFOLLOW refuses a symbolic link put in the place of the blob.
        fd = ::open(e.path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return e.refuse(ZIP_ER_OPEN, errno);
      // Stored before the checks, so that a refusal below still leaves the descriptor to
      // close_original.
      e.fd = fd;
      struct stat held {};
      // Asks the open descriptor, not the path, so the answer is about the very file that will be
      // read.
      if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || static_cast<std::uint64_t>(held.st_size) != e.size)
        return e.refuse(ZIP_ER_READ, EIO);  // no longer the original that was chosen
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // Never reads past the recorded size, so bytes appended to a file later do not get into the
      // archive.
      const zip_uint64_t want = std::min<zip_uint64_t>(length, e.size - e.position);
      if (want == 0) {
        // The whole original was read: it must still be what was verified.
        if (e.hash && e.hash->hex() != e.sha256) return e.refuse(ZIP_ER_READ, EIO);
        return 0;
      }
      if (e.fd < 0) {
        std::memcpy(data, e.bytes.data() + e.position, want);
        e.position += want;
        return static_cast<zip_int64_t>(want);
      }
      ssize_t n;
      do {
        // Reads at the entry's own position and leaves the descriptor's offset alone, so a
        // borrowed descriptor needs no rewinding. Fewer bytes than wanted are fine: the position
        // grows by what came and libzip asks again.
        n = ::pread(e.fd, data, want, static_cast<off_t>(e.position));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return e.refuse(ZIP_ER_READ, errno);
      if (n == 0) return e.refuse(ZIP_ER_READ, EIO);  // shorter than when it was chosen
      if (e.hash) e.hash->update(data, static_cast<std::size_t>(n));
      e.position += static_cast<std::uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      e.close_original();
      return 0;
    default:
      return zip_source::answer_entry_command(e.error, e.size, data, length, command);
  }
}

struct Package {
  Sink sink;
  zip_t* zip = nullptr;
  std::vector<std::unique_ptr<Entry>> entries;
  // The body runs before the members are destroyed, so zip_discard still finds the sink and the
  // entries its sources point to. It gives up the archive without writing it.
  ~Package() {
    if (zip != nullptr) zip_discard(zip);
  }
  std::string message() const { return zip != nullptr ? zip_strerror(zip) : "cannot start the archive"; }

  // Only registers the entry; its bytes are read in zip_close. Whatever the entry points to must
  // therefore stay valid until then. Names must differ, as zip_file_add refuses one that is
  // already there.
  Result<> add(const std::string& name, std::unique_ptr<Entry> entry) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(entry_callback, entry.get(), &error);
    const std::string failure = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (source == nullptr) return std::unexpected(ExportError::io(failure));
    const zip_int64_t added = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it still
      // belongs to the caller.
      zip_source_free(source);
      return std::unexpected(ExportError::io(message()));
    }
    const auto index = static_cast<zip_uint64_t>(added);
    if (zip_set_file_compression(zip, index, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0 ||
        zip_file_set_dostime(zip, index, kEntryDosTime, kEntryDosDate, 0) != 0)
      return std::unexpected(ExportError::io(message()));
    // Held through pointers, so an entry keeps its address when the vector grows.
    entries.push_back(std::move(entry));
    return {};
  }
};

}  // namespace

Result<PackageCounts> write_reimbursement_zip(const fs::path& output, const fs::path& index,
                                              const std::vector<ExportRow>& rows, std::vector<ExportOriginal>& originals,
                                              std::int64_t excluded, const std::optional<fs::path>& staging) {
  auto staged = StagedExport::begin(output, staging);
  if (!staged) return std::unexpected(staged.error());
  auto fd = staged->open_for_writing();
  if (!fd) return std::unexpected(fd.error());
  // Declared after `staged` and `fd`, and so destroyed before them: on an early return the archive
  // is discarded while the descriptor is still open and the staging file still there.
  Package package;
  package.sink.fd = fd->get();
  {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_function_create(sink_callback, &package.sink, &error);
    // On success the archive owns the sink's source; when opening fails it has to be freed here.
    // The error text is copied before zip_error_fini releases it.
    if (sink != nullptr) {
      package.zip = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
      if (package.zip == nullptr) zip_source_free(sink);
    }
    const std::string failure = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (package.zip == nullptr) return std::unexpected(ExportError::io(failure));
  }

  const int index_fd = ::open(index.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (index_fd < 0) return std::unexpected(io_errno(errno));
  // Owns the descriptor that the index entry merely borrows, and keeps it open past zip_close,
  // where the index is read.
  UniqueFd index_file(index_fd);
  struct stat st {};
  if (::fstat(index_fd, &st) != 0) return std::unexpected(io_errno(errno));
  {
    auto entry = std::make_unique<Entry>();
    entry->fd = index_fd;
    entry->size = static_cast<std::uint64_t>(st.st_size);
    if (auto added = package.add("发票清单.xlsx", std::move(entry)); !added) return std::unexpected(added.error());
  }

  std::map<std::string_view, std::string> folders;
  // Numbered by the row's place in the export, whether or not the invoice has an original. Folders
  // appear only through their files, so an invoice without one leaves a gap: 001, 003.
  for (std::size_t k = 0; k < rows.size(); ++k) folders.emplace(rows[k].invoice_id, invoice_folder_name(k + 1, rows[k]));
  std::map<std::string_view, int> counters;
  std::set<std::string_view> with_original;
  PackageCounts counts;
  for (auto& original : originals) {
    const auto folder = folders.find(original.invoice_id);
    if (folder == folders.end()) continue;
    // Numbers the files within one invoice's folder, which keeps their names apart even when two
    // originals are called the same: "01_scan.pdf", "02_scan.pdf".
    const int counter = ++counters[folder->first];
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d_", counter);
    const std::string name =
        "发票原件/" + folder->second + "/" + prefix + sanitize_path_component(original.name);
    // A blob that is gone or has changed size by now is skipped, and its invoice may count as
    // missing. A change after this point is caught while the entry is copied and fails the whole
    // export, since the counts are then already in the README.
    struct stat held {};
    if (original.path.empty() || ::lstat(original.path.c_str(), &held) != 0 || !S_ISREG(held.st_mode) ||
        held.st_size <= 0 || static_cast<std::uint64_t>(held.st_size) != original.size)
      continue;
    auto entry = std::make_unique<Entry>();
    entry->path = original.path;
    entry->size = original.size;
    entry->sha256 = original.sha256;
    if (auto added = package.add(name, std::move(entry)); !added) return std::unexpected(added.error());
    with_original.insert(folder->first);
    ++counts.files;
  }
  // Counted through a set, so an invoice with several originals counts once.
  counts.missing = static_cast<std::int64_t>(rows.size() - with_original.size());

  // Can be written only now that the counts are final. The entry below holds a view of this text,
  // so the string has to live until zip_close has read it.
  const std::string readme = readme_text(static_cast<std::int64_t>(rows.size()), counts.files, counts.missing, excluded);
  {
    auto entry = std::make_unique<Entry>();
    entry->bytes = readme;
    entry->size = readme.size();
    if (auto added = package.add("README.txt", std::move(entry)); !added) return std::unexpected(added.error());
  }
  // The real work happens here: libzip opens, compresses and writes the entries through the two
  // callbacks. On failure the archive still exists, so its message can be read and the destructor
  // discards it. On success it has been freed, and the pointer is cleared so that it is not
  // discarded again.
  if (zip_close(package.zip) != 0) return std::unexpected(ExportError::io(package.message()));
  package.zip = nullptr;
  // Comes after zip_close, which writes through this descriptor, and before the commit, so that a
  // late write error keeps the file from reaching the output path.
  if (auto c = fd->close(); !c) return std::unexpected(ExportError::io(c.error().text()));
  if (auto committed = staged->commit(); !committed) return std::unexpected(committed.error());
  return counts;
}

}  // namespace pimo::invoice::exporter
