#include "core/invoice/records.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/environment.h"
#include "core/record.h"

namespace pimo::invoice {
namespace {

constexpr std::array<std::string_view, 6> kStatusWords = {"inbox",      "reviewed", "pending_submit",
                                                         "reimbursed", "archived", "void"};

nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void write_optional(record::Writer& w, const std::optional<std::string>& value) {
  if (value) w.string_replacing(*value);
  else w.null();
}

void write_optional(record::Writer& w, const std::optional<std::int64_t>& value) {
  if (value) w.signed_integer(*value);
  else w.null();
}

std::expected<std::string, std::string> text_key(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::unexpected(std::string("source_ref.") + key + " missing");
  return it->get<std::string>();
}
std::optional<std::string> optional_text_key(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string new_prefixed_id(std::string_view prefix) {
  const auto env = environment::process_default();
  const auto ms = std::max<std::int64_t>(env->wall_ms(), 0);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(env->next_random() & 0xFFFF'FFFFu));
  return std::string(prefix) + "-" + std::to_string(ms) + "-" + hex;
}

std::string new_invoice_id() { return new_prefixed_id("inv"); }

std::string source_id(std::string_view invoice_id, std::string_view account_id, std::string_view message_id) {
  std::string key(invoice_id);
  key.push_back('\0');
  key.append(account_id);
  key.push_back('\0');
  key.append(message_id);
  return "src-" + blob_store::sha256_hex(key);
}

std::string manual_document_id(std::string_view invoice_id, std::string_view blob_sha256) {
  return "doc-manual-" + std::string(invoice_id) + "-" + std::string(blob_sha256.substr(0, 12));
}

std::string line_id(std::string_view invoice_id, std::int64_t line_no) {
  return "line-" + std::string(invoice_id) + "-" + std::to_string(line_no);
}

std::string void_id(std::string_view void_invoice_id) { return "void-" + std::string(void_invoice_id); }

std::string extraction_run_id(std::string_view invoice_id) { return "run-" + std::string(invoice_id); }

std::string_view status_text(InvoiceStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

std::optional<InvoiceStatus> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusWords.size(); ++i)
    if (kStatusWords[i] == text) return static_cast<InvoiceStatus>(i);
  return std::nullopt;
}

std::string_view InvoiceSourceRef::source_kind() const {
  static constexpr std::array<std::string_view, 4> kinds = {"email.attachment", "email.body", "manual", "url"};
  return kinds[value.index()];
}

nlohmann::json InvoiceSourceRef::to_json() const {
  struct Visit {
    nlohmann::json operator()(const EmailAttachmentSource& s) const {
      return {{"kind", "email_attachment"},
              {"account_id", s.account_id},
              {"message_id", s.message_id},
              {"attachment_id", s.attachment_id},
              {"thread_id", optional_json(s.thread_id)}};
    }
    nlohmann::json operator()(const EmailBodySource& s) const {
      return {{"kind", "email_body"},
              {"account_id", s.account_id},
              {"message_id", s.message_id},
              {"thread_id", optional_json(s.thread_id)}};
    }
    nlohmann::json operator()(const ManualSource& s) const {
      return {{"kind", "manual"}, {"file_uri", optional_json(s.file_uri)}};
    }
    nlohmann::json operator()(const UrlSource& s) const { return {{"kind", "url"}, {"url", s.url}}; }
  };
  return std::visit(Visit{}, value);
}

std::string InvoiceSourceRef::to_json_text() const { return to_json().dump(); }

std::expected<InvoiceSourceRef, std::string> InvoiceSourceRef::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("source_ref is not an object"));
  auto kind = text_key(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "email_attachment" || *kind == "email.attachment") {
    auto account = text_key(value, "account_id");
    auto message = text_key(value, "message_id");
    auto attachment = text_key(value, "attachment_id");
    if (!account) return std::unexpected(account.error());
    if (!message) return std::unexpected(message.error());
    if (!attachment) return std::unexpected(attachment.error());
    return InvoiceSourceRef{EmailAttachmentSource{*account, *message, *attachment, optional_text_key(value, "thread_id")}};
  }
  if (*kind == "email_body" || *kind == "email.body") {
    auto account = text_key(value, "account_id");
    auto message = text_key(value, "message_id");
    if (!account) return std::unexpected(account.error());
    if (!message) return std::unexpected(message.error());
    return InvoiceSourceRef{EmailBodySource{*account, *message, optional_text_key(value, "thread_id")}};
  }
  if (*kind == "manual") return InvoiceSourceRef{ManualSource{optional_text_key(value, "file_uri")}};
  if (*kind == "url") {
    auto url = text_key(value, "url");
    if (!url) return std::unexpected(url.error());
    return InvoiceSourceRef{UrlSource{*url}};
  }
  return std::unexpected("unknown source kind `" + *kind + "`");
}

std::expected<InvoiceSourceRef, std::string> InvoiceSourceRef::from_json_text(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("source_ref is not JSON"));
  return from_json(value);
}

bool is_mail_source_kind(std::string_view source) { return source.starts_with("email."); }

}  // namespace pimo::invoice

namespace pimo::invoice::origin_ref {

std::optional<std::string> OriginRef::to_external_ref() const {
  struct Visit {
    std::optional<std::string> operator()(const VatInvoice&) const { return std::nullopt; }
    std::optional<std::string> operator()(const StripeCharge& r) const { return "stripe:charge_" + r.charge_id; }
    std::optional<std::string> operator()(const AmazonOrder& r) const { return "amazon:order_" + r.order_id; }
    std::optional<std::string> operator()(const AppleTransaction& r) const {
      return "apple:transaction_" + r.transaction_id;
    }
    std::optional<std::string> operator()(const IssuerReference& r) const { return r.ns + ":" + r.id; }
  };
  return std::visit(Visit{}, value);
}

}  // namespace pimo::invoice::origin_ref

namespace pimo::invoice::library {
namespace {

// Columns of one result row by name, read with the typed column readers.
// With `found`, the k-th read first tries the column the k-th read found on
// an earlier row of the same statement.
class NamedColumns {
 public:
  NamedColumns(const db::Statement& row, std::vector<int>* found) : row_(row), found_(found) {}

  std::optional<std::string> optional_text(std::string_view name) { return read(name, db::optional_text_column); }
  std::optional<std::int64_t> optional_integer(std::string_view name) { return read(name, db::optional_int_column); }
  void text(std::string_view name, std::string& out) { required(optional_text(name), name, out); }
  void integer(std::string_view name, std::int64_t& out) { required(optional_integer(name), name, out); }
  bool flag(std::string_view name) { return optional_integer(name).value_or(0) != 0; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  template <class T>
  using ColumnRead = std::expected<std::optional<T>, std::string> (*)(const db::Statement&, int);

  bool named(int i, std::string_view name) const {
    const char* c = sqlite3_column_name(row_.handle(), i);
    return c != nullptr && name == c;
  }
  int find(std::string_view name) {
    const std::size_t k = reads_++;
    const int n = row_.column_count();
    if (found_ != nullptr && k < found_->size()) {
      const int at = (*found_)[k];
      if (at >= 0 && at < n && named(at, name)) return at;
    }
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i)
      if (named(i, name)) at = i;
    if (found_ != nullptr) {
      if (found_->size() <= k) found_->resize(k + 1, -1);
      (*found_)[k] = at;
    }
    return at;
  }
  template <class T>
  std::optional<T> read(std::string_view name, ColumnRead<T> column) {
    const int i = find(name);
    if (i < 0) {
      if (!failure_) failure_ = "library row: column " + std::string(name) + " is missing";
      return std::nullopt;
    }
    auto value = column(row_, i);
    if (value) return *value;
    if (!failure_) failure_ = "library row: " + value.error();
    return std::nullopt;
  }
  template <class T>
  void required(std::optional<T> value, std::string_view name, T& out) {
    if (value) out = std::move(*value);
    else if (!failure_) failure_ = "library row: column " + std::string(name) + " is NULL";
  }

  const db::Statement& row_;
  std::vector<int>* found_;
  std::size_t reads_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

std::expected<LibraryRow, std::string> read_row(const db::Statement& row, std::vector<int>* columns) {
  NamedColumns c(row, columns);
  LibraryRow r;
  c.text("invoice_id", r.invoice_id);
  c.text("scope_id", r.scope_id);
  r.account_id = c.optional_text("account_id");
  c.text("provider_kind", r.provider_kind);
  c.text("status", r.status);
  c.text("currency", r.currency);
  c.integer("amount_total_minor", r.amount_total_minor);
  c.integer("system_flags", r.system_flags);
  r.issued_at_ms = c.optional_integer("issued_at_ms");
  r.issuer = c.optional_text("issuer");
  r.issuer_tax_id = c.optional_text("issuer_tax_id");
  r.buyer = c.optional_text("buyer");
  r.buyer_tax_id = c.optional_text("buyer_tax_id");
  r.issuer_key = c.optional_text("issuer_key");
  r.buyer_key = c.optional_text("buyer_key");
  r.invoice_number = c.optional_text("invoice_number");
  r.confidence = c.optional_integer("confidence");
  r.mail_origin = c.flag("mail_origin");
  r.manual_origin = c.flag("manual_origin");
  r.original_ready = c.flag("original_ready");
  r.formats = c.optional_text("formats");
  if (c.failure()) return std::unexpected(*c.failure());
  return r;
}

namespace {

// The row's distinct document formats in ascending order.
std::vector<std::string> format_list(const LibraryRow& row) {
  std::vector<std::string> formats;
  if (!row.formats) return formats;
  std::string_view rest = *row.formats;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto piece = rest.substr(0, comma);
    if (!piece.empty()) formats.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::ranges::sort(formats);
  formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
  return formats;
}

}  // namespace

nlohmann::json row_json(const LibraryRow& row) {
  nlohmann::json kinds = nlohmann::json::array();
  if (row.mail_origin) kinds.push_back("mail");
  if (row.manual_origin) kinds.push_back("manual");
  return {{"invoiceId", row.invoice_id},
          {"scopeId", row.scope_id},
          {"accountId", optional_json(row.account_id)},
          {"providerKind", row.provider_kind},
          {"status", row.status},
          {"currency", row.currency},
          {"amountTotalMinor", row.amount_total_minor},
          {"systemFlags", row.system_flags},
          {"hasOriginalDocument", row.original_ready},
          {"issuedAtMs", optional_json(row.issued_at_ms)},
          {"issuer", optional_json(row.issuer)},
          {"issuerTaxId", optional_json(row.issuer_tax_id)},
          {"buyer", optional_json(row.buyer)},
          {"buyerTaxId", optional_json(row.buyer_tax_id)},
          {"issuerKey", optional_json(row.issuer_key)},
          {"buyerKey", optional_json(row.buyer_key)},
          {"invoiceNumber", optional_json(row.invoice_number)},
          {"confidenceBp", optional_json(row.confidence)},
          {"sourceKinds", kinds},
          {"documentFormats", format_list(row)}};
}

void write_row(const LibraryRow& row, record::Writer& w) {
  // Members in ascending byte order of their keys, as row_json's object
  // writes them.
  w.begin_object();
  w.key("accountId");
  write_optional(w, row.account_id);
  w.key("amountTotalMinor");
  w.signed_integer(row.amount_total_minor);
  w.key("buyer");
  write_optional(w, row.buyer);
  w.key("buyerKey");
  write_optional(w, row.buyer_key);
  w.key("buyerTaxId");
  write_optional(w, row.buyer_tax_id);
  w.key("confidenceBp");
  write_optional(w, row.confidence);
  w.key("currency");
  w.string_replacing(row.currency);
  w.key("documentFormats");
  w.begin_array();
  for (const auto& format : format_list(row)) w.string_replacing(format);
  w.end_array();
  w.key("hasOriginalDocument");
  w.boolean(row.original_ready);
  w.key("invoiceId");
  w.string_replacing(row.invoice_id);
  w.key("invoiceNumber");
  write_optional(w, row.invoice_number);
  w.key("issuedAtMs");
  write_optional(w, row.issued_at_ms);
  w.key("issuer");
  write_optional(w, row.issuer);
  w.key("issuerKey");
  write_optional(w, row.issuer_key);
  w.key("issuerTaxId");
  write_optional(w, row.issuer_tax_id);
  w.key("providerKind");
  w.string_replacing(row.provider_kind);
  w.key("scopeId");
  w.string_replacing(row.scope_id);
  w.key("sourceKinds");
  w.begin_array();
  if (row.mail_origin) w.string("mail");
  if (row.manual_origin) w.string("manual");
  w.end_array();
  w.key("status");
  w.string_replacing(row.status);
  w.key("systemFlags");
  w.signed_integer(row.system_flags);
  w.end_object();
}

}  // namespace pimo::invoice::library

namespace pimo::invoice::search {

nlohmann::json InvoiceSummaryRow::to_json() const {
  return {{"invoiceId", invoice_id},
          {"scopeId", scope_id},
          {"providerKind", provider_kind},
          {"status", status},
          {"currency", currency},
          {"amountTotalMinor", amount_total_minor},
          {"systemFlags", system_flags},
          {"issuedAtMs", optional_json(issued_at_ms)},
          {"issuer", optional_json(issuer)},
          {"buyer", optional_json(buyer)},
          {"invoiceNumber", optional_json(invoice_number)},
          {"confidenceBp", optional_json(confidence)}};
}

void InvoiceSummaryRow::write(record::Writer& w) const {
  // Members in ascending byte order of their keys, as to_json()'s object
  // writes them.
  w.begin_object();
  w.key("amountTotalMinor");
  w.signed_integer(amount_total_minor);
  w.key("buyer");
  write_optional(w, buyer);
  w.key("confidenceBp");
  write_optional(w, confidence);
  w.key("currency");
  w.string_replacing(currency);
  w.key("invoiceId");
  w.string_replacing(invoice_id);
  w.key("invoiceNumber");
  write_optional(w, invoice_number);
  w.key("issuedAtMs");
  write_optional(w, issued_at_ms);
  w.key("issuer");
  write_optional(w, issuer);
  w.key("providerKind");
  w.string_replacing(provider_kind);
  w.key("scopeId");
  w.string_replacing(scope_id);
  w.key("status");
  w.string_replacing(status);
  w.key("systemFlags");
  w.signed_integer(system_flags);
  w.end_object();
}

}  // namespace pimo::invoice::search
