#include "core/invoice/persist.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/ofd.h"
#include "core/invoice/extractor/vat_cn_xml.h"
#include "core/invoice/fts.h"
#include "core/invoice/rules.h"

namespace pimo::invoice::persist {
namespace {

using extractor::ExtractionDraft;

std::int64_t now_ms() { return std::max<std::int64_t>(environment::process_default()->wall_ms(), 0); }

// The account, message, attachment and thread of a mail source.
struct MailKey {
  const std::string* account = nullptr;
  const std::string* message = nullptr;
  const std::string* attachment = nullptr;  // none for a mail body
  const std::optional<std::string>* thread = nullptr;
};

std::optional<MailKey> mail_key(const InvoiceSourceRef& source) {
  if (const auto* a = std::get_if<EmailAttachmentSource>(&source.value))
    return MailKey{&a->account_id, &a->message_id, &a->attachment_id, &a->thread_id};
  if (const auto* b = std::get_if<EmailBodySource>(&source.value))
    return MailKey{&b->account_id, &b->message_id, nullptr, &b->thread_id};
  return std::nullopt;
}

// The reference of the document the draft names, as the library keeps it.
std::optional<origin_ref::OriginRef> origin_of(const ExtractionDraft& draft) {
  if (!draft.reference) return std::nullopt;
  struct Visit {
    origin_ref::OriginRef operator()(const extractor::ReversalOf& r) const {
      return {origin_ref::VatInvoice{r.seller_tax_id, r.invoice_number}};
    }
    origin_ref::OriginRef operator()(const extractor::StripeCharge& r) const {
      return {origin_ref::StripeCharge{r.charge_id}};
    }
    origin_ref::OriginRef operator()(const extractor::AmazonOrder& r) const {
      return {origin_ref::AmazonOrder{r.order_number}};
    }
    origin_ref::OriginRef operator()(const extractor::AppleOrder& r) const {
      return {origin_ref::AppleTransaction{r.order_number}};
    }
    origin_ref::OriginRef operator()(const extractor::LabelledOrder& r) const {
      return {origin_ref::IssuerReference{r.label, r.order_number}};
    }
  };
  return std::visit(Visit{}, *draft.reference);
}

// How a document's fields were read: from its own structured data (an
// invoice XML, an OFD package), by text recognition (a scan or a PDF read
// through the application's recognition), or otherwise (mail text, a
// vendor's receipt).
enum class Reading { other, recognised, structured };

Reading reading_of(std::string_view provider_kind, const std::optional<std::string>& engine) {
  if (engine == extractor::document_text::kRecognitionEngine) return Reading::recognised;
  if (provider_kind == extractor::vat_cn_xml::kId || provider_kind == extractor::ofd::kId) return Reading::structured;
  return Reading::other;
}

std::string segmented(const std::optional<std::string>& text) { return text ? fts::prepare_for_fts(*text) : ""; }

// One unit of work on the connection: a transaction of its own, or a
// savepoint inside the caller's.
class Unit {
 public:
  static std::expected<Unit, std::string> open(db::Connection& conn) {
    if (conn.autocommit()) {
      auto tx = conn.begin(db::TxKind::Immediate);
      if (!tx) return std::unexpected(tx.error().text());
      return Unit(conn, std::move(*tx));
    }
    if (auto sp = conn.exec("SAVEPOINT invoice_persist"); !sp) return std::unexpected(sp.error().text());
    return Unit(conn, std::nullopt);
  }
  // The moved-from unit no longer owns the savepoint.
  Unit(Unit&& other) noexcept
      : conn_(other.conn_), tx_(std::move(other.tx_)), done_(std::exchange(other.done_, true)) {
    other.tx_.reset();
  }
  ~Unit() {
    if (done_ || tx_) return;  // the transaction rolls itself back
    (void)conn_->exec("ROLLBACK TO invoice_persist; RELEASE invoice_persist");
  }
  std::expected<void, std::string> commit() {
    done_ = true;
    if (tx_) {
      if (auto c = tx_->commit(); !c) return std::unexpected(db::commit_error_text(c.error()));
      return {};
    }
    if (auto r = conn_->exec("RELEASE invoice_persist"); !r) return std::unexpected(r.error().text());
    return {};
  }

 private:
  Unit(db::Connection& conn, std::optional<db::Transaction> tx) : conn_(&conn), tx_(std::move(tx)) {}
  db::Connection* conn_;
  std::optional<db::Transaction> tx_;
  bool done_ = false;
};

// --- Lookups ---------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> first_id(db::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt.text_at(0));
}

std::expected<std::optional<std::string>, std::string> by_document(db::Connection& conn, std::string_view blob,
                                                                  std::string_view scope) {
  // Two halves, each answered by its blob index: the invoices' own file,
  // then their documents. The scope and deletion terms are written `+x` so
  // that the planner never prefers the scope's browsing index, which would
  // read the whole scope.
  auto stmt = conn.prepare_cached(
      "SELECT invoice_id FROM invoices WHERE blob_sha256 = ?1 AND +scope_id = ?2 AND +deleted_at_ms IS NULL "
      "UNION ALL SELECT i.invoice_id FROM invoice_documents d CROSS JOIN invoices i ON i.invoice_id = d.invoice_id "
      "WHERE d.blob_sha256 = ?1 AND i.scope_id = ?2 AND i.deleted_at_ms IS NULL LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(blob, scope);
  return first_id(*stmt);
}

std::expected<std::optional<std::string>, std::string> by_message(db::Connection& conn, const MailKey& key,
                                                                 const ExtractionDraft& d) {
  // Every invoice persisted from a message has a source row for it (the
  // same transaction writes both, on a merge too), so the candidates come
  // from that row's index instead of reading the source reference of every
  // invoice of the account.
  //
  // Two documents of one message with the same invoice number, total and
  // currency (and no differing invoice code) are one invoice: a scan and
  // the XML of the same invoice. The identity lookup would miss it when the
  // recognition misread the seller's tax id.
  auto stmt = conn.prepare_cached(
      "SELECT i.invoice_id FROM invoice_sources s CROSS JOIN invoices i ON i.invoice_id = s.invoice_id "
      "WHERE s.account_id = ?1 AND s.provider_message_key = ?2 AND i.deleted_at_ms IS NULL AND i.account_id = ?1 "
      "AND json_valid(i.source_ref) AND json_extract(i.source_ref, '$.account_id') = ?1 AND "
      "json_extract(i.source_ref, '$.message_id') = ?2 AND ("
      "(?3 IS NOT NULL AND json_extract(i.source_ref, '$.attachment_id') = ?3) OR "
      "(?3 IS NULL AND json_extract(i.source_ref, '$.attachment_id') IS NULL) OR "
      "(json_extract(i.source_ref, '$.attachment_id') IS NULL AND (i.invoice_number IS NULL OR i.invoice_number = ?4)) "
      "OR (i.invoice_number = ?4 AND i.amount_total_minor = ?5 AND i.currency = ?6 AND "
      "(?7 IS NULL OR i.invoice_code IS NULL OR i.invoice_code = ?7))"
      ") LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, *key.account).bind(2, *key.message);
  if (key.attachment) {
    stmt->bind(3, *key.attachment);
  } else {
    stmt->bind(3, nullptr);
  }
  stmt->bind(4, d.invoice_number).bind(5, d.amount_total.minor).bind(6, d.amount_total.currency.to_iso4217());
  stmt->bind(7, d.invoice_code);
  return first_id(*stmt);
}

std::expected<std::optional<std::string>, std::string> by_identity(db::Connection& conn, const ExtractionDraft& d,
                                                                  std::string_view scope) {
  auto stmt = conn.prepare_cached(
      // "+" keeps the planner on the number's index instead of walking the
      // whole scope through the browsing index.
      "SELECT invoice_id FROM invoices WHERE +deleted_at_ms IS NULL AND +scope_id = ?1 AND invoice_number = ?2 "
      "AND amount_total_minor = ?3 AND currency = ?4 AND ("
      "(?5 IS NOT NULL AND issuer_tax_id = ?5) OR ((?5 IS NULL OR issuer_tax_id IS NULL) AND ("
      "(?6 IS NOT NULL AND issuer IS NOT NULL AND lower(trim(issuer)) = lower(trim(?6))) OR "
      "(length(?2) = 20 AND ?2 NOT GLOB '*[^0-9]*')))) "
      "AND (?7 IS NULL OR invoice_code IS NULL OR invoice_code = ?7) "
      "AND (?8 IS NULL OR buyer_tax_id IS NULL OR buyer_tax_id = ?8) LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(scope, *d.invoice_number, d.amount_total.minor, d.amount_total.currency.to_iso4217(), d.issuer_tax_id,
                 d.issuer, d.invoice_code, d.buyer_tax_id);
  return first_id(*stmt);
}

std::expected<std::optional<std::string>, std::string> held_invoice(db::Connection& conn, const ExtractionDraft& d,
                                                                   const InvoiceSourceRef& source,
                                                                   std::string_view scope) {
  if (d.blob_sha256) {
    auto found = by_document(conn, *d.blob_sha256, scope);
    if (!found || *found) return found;
  }
  if (const auto key = mail_key(source)) {
    auto found = by_message(conn, *key, d);
    if (!found || *found) return found;
  }
  if (d.invoice_number) return by_identity(conn, d, scope);
  return std::optional<std::string>{};
}

// The invoice a voiding document cancels (every scope).
std::expected<std::optional<std::string>, std::string> cancelled_invoice(db::Connection& conn,
                                                                        const ExtractionDraft& d) {
  const auto origin = origin_of(d);
  if (!origin) return std::optional<std::string>{};
  if (const auto* vat = std::get_if<origin_ref::VatInvoice>(&origin->value)) {
    auto stmt = conn.prepare_cached(
        "SELECT invoice_id FROM invoices WHERE +deleted_at_ms IS NULL AND invoice_number = ?1 AND "
        "COALESCE(issuer_tax_id, '') = COALESCE(?2, '') LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(vat->invoice_number, vat->issuer_tax_id);
    return first_id(*stmt);
  }
  auto stmt = conn.prepare_cached("SELECT invoice_id FROM invoices WHERE deleted_at_ms IS NULL AND external_ref = ?1 LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, origin->to_external_ref());
  return first_id(*stmt);
}

// --- Writes ----------------------------------------------------------------

std::expected<void, std::string> write_fts_row(db::Connection& conn, std::string_view invoice_id,
                                               const std::optional<std::string>& issuer,
                                               const std::optional<std::string>& buyer,
                                               const std::optional<std::string>& number, std::string_view notes,
                                               std::string_view tags) {
  auto r = conn.execute(
      "INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      invoice_id, segmented(issuer), segmented(buyer), segmented(number), notes, tags);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

std::expected<void, std::string> rebuild_fts_row(db::Connection& conn, std::string_view invoice_id) {
  if (auto r = conn.execute("DELETE FROM invoices_fts WHERE invoice_id = ?1", invoice_id); !r)
    return std::unexpected(r.error().text());
  auto stmt = conn.prepare_cached("SELECT issuer, buyer, invoice_number, notes, tags FROM invoices WHERE invoice_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string("invoice not found"));
  const auto issuer = stmt->optional_text_at(0), buyer = stmt->optional_text_at(1), number = stmt->optional_text_at(2);
  const auto notes = stmt->optional_text_at(3).value_or(""), tags = stmt->optional_text_at(4).value_or("");
  stmt->reset();
  return write_fts_row(conn, invoice_id, issuer, buyer, number, notes, tags);
}

std::expected<std::vector<AffectedExport>, std::string> void_cancelled(db::Connection& conn,
                                                                      std::string_view cancelled,
                                                                      std::string_view void_invoice,
                                                                      std::int64_t total, std::int64_t now) {
  const std::int64_t amount = std::max<std::int64_t>(total == INT64_MIN ? INT64_MAX : std::llabs(total), 1);
  if (auto r = conn.execute(
          "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms) "
          "VALUES (?1, ?2, ?3, ?4, 'extractor_detected', ?5)",
          void_id(void_invoice), cancelled, void_invoice, amount, now);
      !r)
    return std::unexpected(r.error().text());
  if (auto r = conn.execute("UPDATE invoices SET status = 'void', updated_at_ms = ?2 WHERE invoice_id = ?1", cancelled,
                            now);
      !r)
    return std::unexpected(r.error().text());
  // The id is matched as a whole quoted JSON string, never as a pattern.
  auto stmt = conn.prepare_cached(
      "SELECT export_id, invoice_ids FROM invoice_exports WHERE instr(invoice_ids, '\"' || ?1 || '\"') > 0 AND "
      "(expired_at_ms IS NULL OR expired_at_ms > ?2)");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(cancelled, now);
  std::vector<AffectedExport> affected;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    AffectedExport e{stmt->text_at(0), {}};
    const auto ids = nlohmann::json::parse(stmt->text_at(1), nullptr, false);
    if (ids.is_array()) {
      for (const auto& id : ids)
        if (id.is_string() && id.get_ref<const std::string&>() == cancelled) e.invoice_ids.push_back(id.get<std::string>());
    }
    if (!e.invoice_ids.empty()) affected.push_back(std::move(e));
  }
  return affected;
}

std::expected<Inserted, std::string> insert_new(db::Connection& conn, const ExtractionDraft& d,
                                               const InvoiceSourceRef& source, const ExtractionRecord& record,
                                               const std::optional<std::string>& cancelled) {
  const auto id = new_invoice_id();
  const auto now = now_ms();
  std::int64_t flags = 0;
  std::string_view status = "inbox";
  if (d.is_reversal) {
    status = "void";
    if (!cancelled) flags |= system_flags::kVoidsUnknownOriginal;
  }
  if (d.confidence_bp < system_flags::kReviewConfidenceBp) flags |= system_flags::kLowConfidence;
  if (d.amount_missing) flags |= system_flags::kAmountMissing;
  const auto key = mail_key(source);
  const auto origin = origin_of(d);
  const auto external_ref = origin ? origin->to_external_ref() : std::nullopt;
  std::optional<std::string_view> account;
  if (key) account = *key->account;
  auto ins = conn.prepare_cached(
      "INSERT INTO invoices (invoice_id, scope_id, account_id, source, source_ref, blob_sha256, provider_kind, locale, "
      "issued_at_ms, issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code, "
      "external_ref, currency, amount_total_minor, amount_tax_minor, amount_excl_tax_minor, tax_rate_bp, status, "
      "verify_status, ocr_engine, confidence, system_flags, tags, notes, created_at_ms, updated_at_ms) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, "
      "'unverified', ?24, ?25, ?26, NULL, NULL, ?27, ?27)");
  if (!ins) return std::unexpected(ins.error().text());
  std::optional<std::int64_t> tax, excl;
  if (d.amount_tax) tax = d.amount_tax->minor;
  if (d.amount_excl_tax) excl = d.amount_excl_tax->minor;
  ins->bind_all(id, record.scope_id, account, source.source_kind(), source.to_json_text(), d.blob_sha256,
                d.provider_kind, d.locale, d.issued_at_ms, d.issuer, d.issuer_tax_id, d.buyer, d.buyer_tax_id,
                d.invoice_number, d.invoice_code, d.check_code, external_ref, d.amount_total.currency.to_iso4217(),
                d.amount_total.minor, tax, excl, d.tax_rate_bp, status, d.ocr_engine,
                static_cast<std::int64_t>(d.confidence_bp), flags, now);
  if (auto r = ins->run(); !r) return std::unexpected(r.error().text());
  ins->reset();
  for (const auto& item : d.line_items) {
    if (auto r = conn.execute(
            "INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, spec, unit, quantity_milli, "
            "unit_price_minor, amount_minor, tax_rate_bp, tax_amount_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10, ?11)",
            line_id(id, item.line_no), id, item.line_no, item.name, item.spec, item.unit, item.quantity_milli,
            item.unit_price_minor, item.amount_minor, item.tax_rate_bp, item.tax_amount_minor);
        !r)
      return std::unexpected(r.error().text());
  }
  if (auto r = write_fts_row(conn, id, d.issuer, d.buyer, d.invoice_number, "", ""); !r) return std::unexpected(r.error());
  if (auto r = conn.execute(
          "INSERT INTO invoice_extraction_runs (run_id, invoice_id, extractor, duration_ms, probe_cheap_score, "
          "probe_deep_score, confidence, outcome, error_code, ran_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "'success', NULL, ?8)",
          extraction_run_id(id), id, record.extractor, record.duration_ms, record.probe_cheap_score,
          record.probe_deep_score, static_cast<std::int64_t>(d.confidence_bp), now);
      !r)
    return std::unexpected(r.error().text());
  Inserted out{id, {}};
  if (cancelled) {
    auto affected = void_cancelled(conn, *cancelled, id, d.amount_total.minor, now);
    if (!affected) return std::unexpected(affected.error());
    out.affected_exports = std::move(*affected);
  }
  if (auto r = record_mail_source(conn, id, d.provider_kind, source, now); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::expected<void, std::string> merge_into_existing(db::Connection& conn, std::string_view invoice_id,
                                                     const ExtractionDraft& d, const InvoiceSourceRef& source,
                                                     std::int64_t now) {
  const auto source_json = source.to_json_text();
  auto read = conn.prepare_cached(
      "SELECT status, system_flags, COALESCE(confidence, 0), account_id, blob_sha256, amount_total_minor, "
      "provider_kind, ocr_engine FROM invoices WHERE invoice_id = ?1");
  if (!read) return std::unexpected(read.error().text());
  read->bind(1, invoice_id);
  auto row = read->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string("invoice not found"));
  const auto status = read->text_at(0);
  const auto stored_flags = read->int64_at(1);
  const auto stored_conf = read->int64_at(2);
  const auto stored_account = read->optional_text_at(3);
  const bool stored_has_blob = !read->is_null(4);
  const auto stored_total = read->int64_at(5);
  const auto stored_reading = reading_of(read->text_at(6), read->optional_text_at(7));
  read->reset();

  const auto key = mail_key(source);
  const std::int64_t conf = d.confidence_bp;
  const bool open = status == "inbox" && (stored_flags & system_flags::kUserCorrected) == 0;
  // A structured document outranks a recognised one whatever their
  // confidences: its fields win where both have them, and the recognised
  // one only fills what it lacks.
  const auto new_reading = reading_of(d.provider_kind, d.ocr_engine);
  const bool outranks = new_reading == Reading::structured && stored_reading == Reading::recognised;
  const bool outranked = new_reading == Reading::recognised && stored_reading == Reading::structured;
  const bool higher = open && !outranked && (outranks || conf > stored_conf);
  const bool equal = open && !outranks && (outranked || conf == stored_conf);
  const bool stored_missing_total = (stored_flags & system_flags::kAmountMissing) != 0;
  const bool new_has_total = !d.amount_missing;
  const bool take_total = higher || (equal && stored_missing_total && new_has_total) ||
                          (equal && !outranked && d.amount_total.minor > 0 && stored_total == -d.amount_total.minor);
  const bool replace_source =
      key && d.blob_sha256 && (!stored_has_blob || (stored_account && *stored_account == *key->account));
  std::optional<std::string_view> account;
  if (key) account = *key->account;
  std::optional<std::int64_t> tax, excl;
  if (d.amount_tax) tax = d.amount_tax->minor;
  if (d.amount_excl_tax) excl = d.amount_excl_tax->minor;

  // ?2 higher, ?3 equal: a field takes a present new value when the new
  // document wins, or ties and the stored value is missing.
#define PIMO_TAKE(col, n) col " = CASE WHEN ?" #n " IS NOT NULL AND (?2 OR (?3 AND " col " IS NULL)) THEN ?" #n " ELSE " col " END"
  auto update = conn.prepare_cached(
      "UPDATE invoices SET account_id = COALESCE(account_id, ?4), "
      "source = CASE WHEN ?5 THEN ?6 ELSE source END, source_ref = CASE WHEN ?5 THEN ?7 ELSE source_ref END, "
      "blob_sha256 = COALESCE(?8, blob_sha256), "
      "provider_kind = CASE WHEN ?2 THEN ?9 ELSE provider_kind END, currency = CASE WHEN ?2 THEN ?10 ELSE currency END, "
      PIMO_TAKE("locale", 11) ", " PIMO_TAKE("issued_at_ms", 12) ", " PIMO_TAKE("issuer", 13) ", "
      PIMO_TAKE("issuer_tax_id", 14) ", " PIMO_TAKE("buyer", 15) ", " PIMO_TAKE("buyer_tax_id", 16) ", "
      PIMO_TAKE("invoice_number", 17) ", " PIMO_TAKE("invoice_code", 18) ", " PIMO_TAKE("check_code", 19) ", "
      PIMO_TAKE("amount_tax_minor", 20) ", " PIMO_TAKE("amount_excl_tax_minor", 21) ", "
      PIMO_TAKE("tax_rate_bp", 22) ", " PIMO_TAKE("ocr_engine", 23) ", "
      "amount_total_minor = CASE WHEN ?24 THEN ?25 ELSE amount_total_minor END, "
      "confidence = max(COALESCE(confidence, 0), ?26), updated_at_ms = ?27 WHERE invoice_id = ?1");
#undef PIMO_TAKE
  if (!update) return std::unexpected(update.error().text());
  update->bind_all(invoice_id, higher ? 1 : 0, equal ? 1 : 0, account, replace_source ? 1 : 0, source.source_kind(),
                   source_json, d.blob_sha256, d.provider_kind, d.amount_total.currency.to_iso4217(), d.locale,
                   d.issued_at_ms, d.issuer, d.issuer_tax_id, d.buyer, d.buyer_tax_id, d.invoice_number,
                   d.invoice_code, d.check_code, tax, excl, d.tax_rate_bp, d.ocr_engine, take_total ? 1 : 0,
                   d.amount_total.minor, conf, now);
  if (auto r = update->run(); !r) return std::unexpected(r.error().text());
  update->reset();

  if (higher || equal) {
    std::int64_t flags = stored_flags & ~(system_flags::kLowConfidence | system_flags::kAmountMissing);
    // An outranked document's confidence says nothing of the stored fields.
    if (outranked ? (stored_flags & system_flags::kLowConfidence) != 0 : conf < system_flags::kReviewConfidenceBp)
      flags |= system_flags::kLowConfidence;
    const bool total_from_new = higher || (equal && stored_missing_total && new_has_total);
    if (total_from_new ? d.amount_missing : stored_missing_total) flags |= system_flags::kAmountMissing;
    if (auto r = conn.execute("UPDATE invoices SET system_flags = ?2 WHERE invoice_id = ?1", invoice_id, flags); !r)
      return std::unexpected(r.error().text());
  }
  return rebuild_fts_row(conn, invoice_id);
}

std::expected<void, std::string> record_mail_source(db::Connection& conn, std::string_view invoice_id,
                                                    std::string_view provider_kind, const InvoiceSourceRef& source,
                                                    std::int64_t now) {
  const auto key = mail_key(source);
  if (!key) return {};
  std::optional<std::string> hash, mailbox;
  std::optional<std::int64_t> uidvalidity, uid;
  {
    auto stmt = conn.prepare_cached(
        "SELECT rfc_message_id, imap_mailbox, imap_uidvalidity, imap_uid FROM mail_messages WHERE account_id = ?1 "
        "AND message_id = ?2 LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(*key->account, *key->message);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (*row) {
      auto message_id = stmt->optional_text_at(0).value_or("");
      const auto first = message_id.find_first_not_of(" \t\r\n\f\v");
      const auto last = message_id.find_last_not_of(" \t\r\n\f\v");
      if (first != std::string::npos) hash = blob_store::sha256_hex(message_id.substr(first, last - first + 1));
      mailbox = stmt->optional_text_at(1);
      uidvalidity = stmt->optional_int64_at(2);
      uid = stmt->optional_int64_at(3);
    }
  }
  auto r = conn.execute(
      "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key, "
      "rfc_message_id_hash, mailbox, uidvalidity, uid, first_seen_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?10) ON CONFLICT (invoice_id, account_id, provider_message_key) DO UPDATE SET "
      "provider_kind = excluded.provider_kind, updated_at_ms = excluded.updated_at_ms, "
      "rfc_message_id_hash = COALESCE(excluded.rfc_message_id_hash, rfc_message_id_hash), "
      "mailbox = COALESCE(excluded.mailbox, mailbox), uidvalidity = COALESCE(excluded.uidvalidity, uidvalidity), "
      "uid = COALESCE(excluded.uid, uid)",
      source_id(invoice_id, *key->account, *key->message), invoice_id, *key->account, provider_kind, *key->message,
      hash, mailbox, uidvalidity, uid, now);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

PersistOutcome run_persist(db::Connection& conn, const ExtractionDraft& draft, const InvoiceSourceRef& source,
                           const ExtractionRecord& record) {
  if (const auto key = mail_key(source); key && *key->thread) {
    // The source's thread of its own account: one key lookup, however many
    // threads the store holds.
    auto n = conn.query_int64(
        "SELECT count(*) FROM (SELECT 1 FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2 LIMIT 1)",
        *key->account, **key->thread);
    if (!n) return Failure{n.error().text()};
    if (*n == 0) return ThreadNotReady{};
  }
  auto unit = Unit::open(conn);
  if (!unit) return Failure{unit.error()};
  auto held = held_invoice(conn, draft, source, record.scope_id);
  if (!held) return Failure{held.error()};
  if (*held) {
    const auto now = now_ms();
    if (auto m = merge_into_existing(conn, **held, draft, source, now); !m) return Failure{m.error()};
    auto kind = conn.query_optional_text("SELECT provider_kind FROM invoices WHERE invoice_id = ?1", **held);
    if (!kind) return Failure{kind.error().text()};
    if (auto s = record_mail_source(conn, **held, kind->value_or(draft.provider_kind), source, now); !s)
      return Failure{s.error()};
    if (auto c = unit->commit(); !c) return Failure{c.error()};
    return Merged{**held};
  }
  std::optional<std::string> cancelled;
  if (draft.is_reversal) {
    auto found = cancelled_invoice(conn, draft);
    if (!found) return Failure{found.error()};
    cancelled = std::move(*found);
  }
  auto inserted = insert_new(conn, draft, source, record, cancelled);
  if (!inserted) return Failure{inserted.error()};
  // The user's rules take the new invoice as it is first stored.
  auto ruled = rules::apply_scope_rules(conn, inserted->invoice_id, now_ms());
  if (!ruled) return Failure{ruled.error()};
  if (*ruled) {
    if (auto r = rebuild_fts_row(conn, inserted->invoice_id); !r) return Failure{r.error()};
  }
  if (auto c = unit->commit(); !c) return Failure{c.error()};
  return std::move(*inserted);
}

boost::asio::awaitable<PersistOutcome> persist_async(ExtractionDraft draft, InvoiceSourceRef source,
                                                     ExtractionRecord record) {
  auto op = [draft = std::move(draft), source = std::move(source),
             record = std::move(record)](db::Connection& conn) -> std::expected<PersistOutcome, std::string> {
    return run_persist(conn, draft, source, record);
  };
  auto result = co_await db::spawn_db(std::move(op));
  if (!result) co_return Failure{std::move(result.error())};
  if (const auto* ins = std::get_if<Inserted>(&*result)) {
    for (const auto& e : ins->affected_exports) events::emit_exports_affected_by_void(e.export_id, e.invoice_ids);
  }
  co_return std::move(*result);
}

std::expected<void, std::string> refresh_fts_row(db::Connection& conn, std::string_view invoice_id) {
  return rebuild_fts_row(conn, invoice_id);
}

}  // namespace pimo::invoice::persist
