// The records of the invoice library as every store operation reads and
// writes them: identifiers, statuses, the system_flags bits, source kinds
// with their stored references, origin references and the external
// reference each yields, and the JSON objects of one library or search row.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pimo::db {
class Statement;
}
namespace pimo::record {
class Writer;
}

namespace pimo::invoice {

// ---------------------------------------------------------------------------
// Identifiers

// PREFIX "-" epoch milliseconds (0 before 1970) "-" a random 32-bit number
// as 8 lower-case hexadecimal digits: "inv-1700000000000-0a1b2c3d". Clock and
// randomness come from the process environment.
std::string new_prefixed_id(std::string_view prefix);
std::string new_invoice_id();

// "src-" + hex SHA-256 of invoice id, NUL, account id, NUL, message id.
std::string source_id(std::string_view invoice_id, std::string_view account_id, std::string_view message_id);
// "doc-manual-" + invoice id + "-" + the first 12 hex digits of the SHA-256.
std::string manual_document_id(std::string_view invoice_id, std::string_view blob_sha256);
// "line-" + invoice id + "-" + line number.
std::string line_id(std::string_view invoice_id, std::int64_t line_no);
// "void-" + the voiding invoice's id.
std::string void_id(std::string_view void_invoice_id);
// "run-" + invoice id.
std::string extraction_run_id(std::string_view invoice_id);

// ---------------------------------------------------------------------------
// Statuses and flags

enum class InvoiceStatus : std::uint8_t { inbox, reviewed, pending_submit, reimbursed, archived, void_ };
std::string_view status_text(InvoiceStatus status);
// The six words exactly (letter case matters); none for any other text.
std::optional<InvoiceStatus> parse_status(std::string_view text);
inline constexpr std::string_view kInvalidStatusMessage = "invalid status value";

namespace system_flags {
inline constexpr std::int64_t kVoidsUnknownOriginal = 1;
inline constexpr std::int64_t kLowConfidence = 2;
inline constexpr std::int64_t kUserCorrected = 4;
inline constexpr std::int64_t kReserved = 8;
inline constexpr std::int64_t kNoDuplicateDetection = 16;
inline constexpr std::int64_t kAmountMissing = 32;
// An invoice needs review when either bit is set.
inline constexpr std::int64_t kNeedsReviewMask = kLowConfidence | kAmountMissing;
inline constexpr bool needs_review(std::int64_t flags) { return (flags & kNeedsReviewMask) != 0; }
// Persistence raises low confidence below this.
inline constexpr std::int64_t kReviewConfidenceBp = 7500;
}  // namespace system_flags

// ---------------------------------------------------------------------------
// Sources

struct EmailAttachmentSource {
  std::string account_id;
  std::string message_id;
  std::string attachment_id;
  std::optional<std::string> thread_id;
  bool operator==(const EmailAttachmentSource&) const = default;
};
struct EmailBodySource {
  std::string account_id;
  std::string message_id;
  std::optional<std::string> thread_id;
  bool operator==(const EmailBodySource&) const = default;
};
struct ManualSource {
  std::optional<std::string> file_uri;
  bool operator==(const ManualSource&) const = default;
};
struct UrlSource {
  std::string url;
  bool operator==(const UrlSource&) const = default;
};

// Where an invoice came from: the `source` and `source_ref` columns.
struct InvoiceSourceRef {
  std::variant<EmailAttachmentSource, EmailBodySource, ManualSource, UrlSource> value;

  // "email.attachment", "email.body", "manual", "url".
  std::string_view source_kind() const;
  // {"kind":"email_attachment",...} with snake_case keys, absent values null.
  nlohmann::json to_json() const;
  std::string to_json_text() const;
  // Reads a stored reference; "kind" may be written with "_" or ".".
  static std::expected<InvoiceSourceRef, std::string> from_json(const nlohmann::json& value);
  static std::expected<InvoiceSourceRef, std::string> from_json_text(std::string_view text);

  bool operator==(const InvoiceSourceRef&) const = default;
};

// Whether a `source` column names mail ("email." ...).
bool is_mail_source_kind(std::string_view source);

}  // namespace pimo::invoice

namespace pimo::invoice::origin_ref {

// Reference of a receipt or voiding document in its issuer's namespace.
struct VatInvoice {
  std::optional<std::string> issuer_tax_id;
  std::string invoice_number;
  bool operator==(const VatInvoice&) const = default;
};
struct StripeCharge {
  std::string charge_id;
  bool operator==(const StripeCharge&) const = default;
};
struct AmazonOrder {
  std::string order_id;
  bool operator==(const AmazonOrder&) const = default;
};
struct AppleTransaction {
  std::string transaction_id;
  bool operator==(const AppleTransaction&) const = default;
};
struct IssuerReference {
  std::string ns;
  std::string id;
  bool operator==(const IssuerReference&) const = default;
};

struct OriginRef {
  std::variant<VatInvoice, StripeCharge, AmazonOrder, AppleTransaction, IssuerReference> value;
  // The `external_ref` column: none for a Chinese VAT invoice, else
  // "stripe:charge_<id>", "amazon:order_<id>", "apple:transaction_<id>" or
  // "<namespace>:<id>".
  std::optional<std::string> to_external_ref() const;
  bool operator==(const OriginRef&) const = default;
};

}  // namespace pimo::invoice::origin_ref

namespace pimo::invoice::library {

// One row of the library listing: the invoices columns the row object shows
// and the derived columns of the listing query.
struct LibraryRow {
  std::string invoice_id;
  std::string scope_id;
  std::optional<std::string> account_id;
  std::string provider_kind;
  std::string status;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::int64_t system_flags = 0;
  std::optional<std::int64_t> issued_at_ms;
  std::optional<std::string> issuer;
  std::optional<std::string> issuer_tax_id;
  std::optional<std::string> buyer;
  std::optional<std::string> buyer_tax_id;
  std::optional<std::string> issuer_key;
  std::optional<std::string> buyer_key;
  std::optional<std::string> invoice_number;
  std::optional<std::int64_t> confidence;
  bool mail_origin = false;
  bool manual_origin = false;
  bool original_ready = false;
  std::optional<std::string> formats;  // comma-separated distinct formats
  bool operator==(const LibraryRow&) const = default;
};

// Reads a result row by column name (the invoices columns plus issuer_key,
// buyer_key, mail_origin, manual_origin, original_ready, formats); a missing
// column or one of the wrong type fails with its name. `columns`, kept
// across the rows of one statement, remembers where each name was found, so
// later rows read by index after one name comparison instead of a search.
std::expected<LibraryRow, std::string> read_row(const db::Statement& row, std::vector<int>* columns = nullptr);

// The library row object (keys in ascending byte order; absent values null).
nlohmann::json row_json(const LibraryRow& row);
// The same object written straight to `w`: the text the reply writer makes
// of row_json(row), without the tree.
void write_row(const LibraryRow& row, record::Writer& w);

}  // namespace pimo::invoice::library

namespace pimo::invoice::search {

struct InvoiceSummaryRow {
  std::string invoice_id;
  std::string scope_id;
  std::string provider_kind;
  std::string status;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::int64_t system_flags = 0;
  std::optional<std::int64_t> issued_at_ms;
  std::optional<std::string> issuer;
  std::optional<std::string> buyer;
  std::optional<std::string> invoice_number;
  std::optional<std::int64_t> confidence;
  nlohmann::json to_json() const;
  // The same object written straight to `w` (the reply writer's text of
  // to_json()).
  void write(record::Writer& w) const;
  bool operator==(const InvoiceSummaryRow&) const = default;
};

}  // namespace pimo::invoice::search
