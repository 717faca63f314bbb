// The common interface of invoice extractors and the records that pass
// through it: the borrowed view of one candidate document, the probe
// result, the extraction draft and the extractor's error.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/invoice/money.h"
#include "core/invoice/records.h"

namespace pimo::invoice::extractor {

namespace document_text {
class TextMemo;
}

struct ExtractHints {
  // An extractor id to use without probing.
  std::optional<std::string> forced_provider;
  std::optional<std::string> scope_id;
};

struct MailFacts {
  std::optional<std::string> from;
  std::optional<std::string> subject;
};

// A borrowed view of one candidate document; everything it points to
// outlives the operations of one pipeline run.
struct ExtractInput {
  // As declared by the source ("text/html" for the mail body itself).
  std::string_view mime;
  const ExtractHints* hints = nullptr;
  // The blob's path; its file name is the content's SHA-256 in hex.
  std::optional<std::string_view> blob_path;
  std::optional<std::string_view> filename;
  // After the last "@" of the sender's address.
  std::optional<std::string_view> sender_domain;
  const MailFacts* mail = nullptr;
  std::optional<std::string_view> body_text;
  std::optional<std::string_view> body_html;
  // The document text of the current pipeline run, taken once for all
  // probes and extractions of the run; none outside a run.
  document_text::TextMemo* text_memo = nullptr;
};

struct ProbeResult {
  // The deciding signal; "no_match" when the score is 0.
  std::string_view reason = "no_match";
  // Basis points, 0 to 10000; 0 means not recognised.
  std::uint16_t score = 0;
  bool operator==(const ProbeResult&) const = default;
  static ProbeResult no_match() { return {}; }
};

// What a line-item row of the library stores.
struct LineItem {
  std::int64_t line_no = 0;
  std::string name;
  std::optional<std::string> spec;
  std::optional<std::string> unit;
  std::optional<std::int64_t> quantity_milli;
  std::optional<std::int64_t> unit_price_minor;
  std::int64_t amount_minor = 0;
  std::optional<std::int64_t> tax_rate_bp;
  std::optional<std::int64_t> tax_amount_minor;
  bool operator==(const LineItem&) const = default;
};

// A reference to another document or order; the variant index is its code.
struct ReversalOf {
  std::optional<std::string> seller_tax_id;
  std::string invoice_number;
  bool operator==(const ReversalOf&) const = default;
};
struct StripeCharge {
  std::string charge_id;
  bool operator==(const StripeCharge&) const = default;
};
struct AmazonOrder {
  std::string order_number;
  bool operator==(const AmazonOrder&) const = default;
};
struct AppleOrder {
  std::string order_number;
  bool operator==(const AppleOrder&) const = default;
};
struct LabelledOrder {
  std::string label;  // "didi_order", "ctrip_order", "meituan_order"
  std::string order_number;
  bool operator==(const LabelledOrder&) const = default;
};
using DocumentReference = std::variant<ReversalOf, StripeCharge, AmazonOrder, AppleOrder, LabelledOrder>;
// The numeric code of a reference: 0 reversal ... 4 labelled order.
inline std::uint8_t reference_code(const DocumentReference& r) { return static_cast<std::uint8_t>(r.index()); }

// Origin as the extractor knows it. Extractors fill the file-URI form; the
// persisting side fills the others.
struct DraftSource {
  struct FileUri {
    std::string uri;
    bool operator==(const FileUri&) const = default;
  };
  // The persisting side's forms are the library's source records.
  std::variant<FileUri, EmailAttachmentSource, EmailBodySource, UrlSource> value;

  // "file://" followed by the name, or the fallback when there is none.
  static DraftSource file(std::optional<std::string_view> name, std::string_view fallback);
  bool operator==(const DraftSource&) const = default;
};

struct ExtractionDraft {
  std::optional<std::int64_t> issued_at_ms;
  std::optional<DocumentReference> reference;
  std::string provider_kind;
  std::vector<LineItem> line_items;
  std::optional<std::string> locale;
  std::optional<std::string> issuer;
  std::optional<std::string> issuer_tax_id;
  std::optional<std::string> buyer;
  std::optional<std::string> buyer_tax_id;
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_code;
  std::optional<std::string> check_code;
  std::optional<std::string> ocr_engine;
  std::optional<std::string> blob_sha256;
  DraftSource source;
  std::optional<std::int32_t> tax_rate_bp;
  money::Money amount_total;
  std::optional<money::Money> amount_tax;
  std::optional<money::Money> amount_excl_tax;
  std::uint16_t confidence_bp = 0;
  // No amount could be read: amount_total is zero.
  bool amount_missing = false;
  // Reverses an earlier document (red-letter invoice, refund).
  bool is_reversal = false;
  bool operator==(const ExtractionDraft&) const = default;
};

class ExtractError {
 public:
  enum class Kind : std::uint8_t { InvalidInput, Unsupported, Io, Parse };

  static ExtractError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }
  static ExtractError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
  static ExtractError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static ExtractError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  // "XML entity decode: " + the entity error's display.
  static ExtractError xml_entity(std::string_view entity_error);
  // "zip entry NAME: " + the ZIP reader's error.
  static ExtractError zip_entry(std::string_view name, std::string_view zip_error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "invalid input: ", "unsupported: ", "io: " or "parse: " and the text.
  std::string display() const;
  bool operator==(const ExtractError&) const = default;

 private:
  ExtractError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

using ExtractResult = std::expected<ExtractionDraft, ExtractError>;

// One kind of invoice or receipt. Extractors hold no state; one value of
// each is shared between threads, and every operation may run concurrently
// on different inputs.
class InvoiceExtractor {
 public:
  virtual ~InvoiceExtractor() = default;
  virtual std::string_view id() const = 0;
  // Quick: MIME type, file name, sender domain and subject only.
  virtual ProbeResult probe_cheap(const ExtractInput& input) const = 0;
  // May read the document and its text.
  virtual boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const = 0;
  virtual boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const = 0;
};

using SharedExtractor = std::shared_ptr<const InvoiceExtractor>;

}  // namespace pimo::invoice::extractor
