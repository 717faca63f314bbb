// The invoice library as the core reports it: a row of the library list
// with the party filters and totals beside the rows ("invoices.list"), and
// the full detail of one invoice with its documents, lines, origins, void
// pairing and the state of its original downloads ("invoices.get",
// "invoices.update"). Money in minor units of the record's currency, rates
// and confidence in basis points, quantities in thousandths, times in epoch
// milliseconds. Statuses, kinds, formats and states are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// systemFlags bits the application reads; the core's other bits are carried
// unchanged.
inline constexpr std::int64_t kInvoiceFlagNeedsReview = 2;
inline constexpr std::int64_t kInvoiceFlagTotalNotRecognised = 32;

// One row of the library list.
struct InvoiceSummary {
  std::string invoiceId{};
  std::string scopeId{};  // the core's default scope is "personal"
  std::optional<std::string> accountId{};
  std::string providerKind{};  // an open set: "didi", "ctrip", ...
  std::string status{};        // "inbox", "reviewed", "archived", "reimbursed", "pending_submit", "void"
  std::string currency{};      // ISO 4217
  std::int64_t amountTotalMinor = 0;
  std::int64_t systemFlags = 0;
  bool hasOriginalDocument = false;
  std::optional<std::int64_t> issuedAtMs{};
  std::optional<std::string> issuer{};
  std::optional<std::string> buyer{};
  std::optional<std::string> invoiceNumber{};
  std::optional<std::int64_t> confidenceBp{};
  std::optional<std::string> issuerTaxId{};
  std::optional<std::string> buyerTaxId{};
  std::optional<std::string> issuerKey{};  // an InvoicePartyOption key
  std::optional<std::string> buyerKey{};
  std::optional<std::vector<std::string>> sourceKinds{};  // "mail", "manual", in that order
  std::optional<std::vector<std::string>> documentFormats{};
  PIMO_WIRE_FIELDS(InvoiceSummary, required("invoiceId", &Self::invoiceId), required("scopeId", &Self::scopeId),
                   optional("accountId", &Self::accountId), required("providerKind", &Self::providerKind),
                   required("status", &Self::status), required("currency", &Self::currency),
                   required("amountTotalMinor", &Self::amountTotalMinor), required("systemFlags", &Self::systemFlags),
                   required("hasOriginalDocument", &Self::hasOriginalDocument),
                   optional("issuedAtMs", &Self::issuedAtMs), optional("issuer", &Self::issuer),
                   optional("buyer", &Self::buyer), optional("invoiceNumber", &Self::invoiceNumber),
                   optional("confidenceBp", &Self::confidenceBp), optional("issuerTaxId", &Self::issuerTaxId),
                   optional("buyerTaxId", &Self::buyerTaxId), optional("issuerKey", &Self::issuerKey),
                   optional("buyerKey", &Self::buyerKey), optional("sourceKinds", &Self::sourceKinds),
                   optional("documentFormats", &Self::documentFormats))

  // The row's "Needs Review": either bit value 2 or 32.
  bool needsReview() const {
    return (systemFlags & (kInvoiceFlagNeedsReview | kInvoiceFlagTotalNotRecognised)) != 0;
  }
  // Bit value 32: the total was not recognised (and the invoice is not
  // confirmed while it is set).
  bool totalNotRecognised() const { return (systemFlags & kInvoiceFlagTotalNotRecognised) != 0; }
};

// A seller or buyer the library can be filtered by.
struct InvoicePartyOption {
  std::string key{};  // opaque; sent back in the list request's party filters
  std::optional<std::string> name{};
  std::optional<std::string> taxId{};
  std::int64_t count = 0;
  PIMO_WIRE_FIELDS(InvoicePartyOption, required("key", &Self::key), optional("name", &Self::name),
                   optional("taxId", &Self::taxId), required("count", &Self::count))
};

struct InvoiceCurrencyTotal {
  std::string currency{};
  std::int64_t amountTotalMinor = 0;
  PIMO_WIRE_FIELDS(InvoiceCurrencyTotal, required("currency", &Self::currency),
                   required("amountTotalMinor", &Self::amountTotalMinor))
};

// Over every invoice the filters match, not only the page.
struct InvoiceListTotals {
  std::int64_t totalCount = 0;
  std::int64_t originalReadyCount = 0;
  std::int64_t needsReviewCount = 0;
  std::int64_t amountMissingCount = 0;
  std::vector<InvoiceCurrencyTotal> amounts{};  // by currency code; unrecognised totals left out
  PIMO_WIRE_FIELDS(InvoiceListTotals, required("totalCount", &Self::totalCount),
                   required("originalReadyCount", &Self::originalReadyCount),
                   required("needsReviewCount", &Self::needsReviewCount),
                   required("amountMissingCount", &Self::amountMissingCount), required("amounts", &Self::amounts))
};

// Where the invoice was taken from; the core writes null for the members it
// does not know.
struct InvoiceSourceRef {
  std::string kind{};  // "email.attachment", "email.body", "url", "manual"
  std::optional<std::string> accountId{};
  std::optional<std::string> messageId{};
  std::optional<std::string> threadId{};
  std::optional<std::string> attachmentId{};
  std::optional<std::string> fileUri{};
  std::optional<std::string> url{};
  PIMO_WIRE_FIELDS(InvoiceSourceRef, required("kind", &Self::kind), optional("accountId", &Self::accountId),
                   optional("messageId", &Self::messageId), optional("threadId", &Self::threadId),
                   optional("attachmentId", &Self::attachmentId), optional("fileUri", &Self::fileUri),
                   optional("url", &Self::url))
};

// The online invoice platform holding the original.
struct InvoiceRemoteOriginal {
  std::string provider{};
  std::string host{};
  PIMO_WIRE_FIELDS(InvoiceRemoteOriginal, required("provider", &Self::provider), required("host", &Self::host))
};

// One stored original file.
struct InvoiceDocument {
  std::string documentId{};
  std::optional<std::string> attachmentId{};
  std::string filename{};
  std::string mimeType{};
  std::int64_t sizeBytes = 0;
  std::string blobSha256{};
  std::string format{};  // "pdf", "ofd", "xml", "image"; any other is a generic document
  bool isPrimary = false;
  PIMO_WIRE_FIELDS(InvoiceDocument, required("documentId", &Self::documentId),
                   optional("attachmentId", &Self::attachmentId), required("filename", &Self::filename),
                   required("mimeType", &Self::mimeType), required("sizeBytes", &Self::sizeBytes),
                   required("blobSha256", &Self::blobSha256), required("format", &Self::format),
                   required("isPrimary", &Self::isPrimary))
};

struct InvoiceLineItem {
  std::int64_t lineNo = 0;
  std::string name{};
  std::optional<std::string> spec{};
  std::optional<std::string> unit{};
  std::optional<std::int64_t> quantityMilli{};
  std::optional<std::int64_t> unitPriceMinor{};
  std::int64_t amountMinor = 0;
  std::optional<std::int64_t> taxRateBp{};
  std::optional<std::int64_t> taxAmountMinor{};
  PIMO_WIRE_FIELDS(InvoiceLineItem, required("lineNo", &Self::lineNo), required("name", &Self::name),
                   optional("spec", &Self::spec), optional("unit", &Self::unit),
                   optional("quantityMilli", &Self::quantityMilli), optional("unitPriceMinor", &Self::unitPriceMinor),
                   required("amountMinor", &Self::amountMinor), optional("taxRateBp", &Self::taxRateBp),
                   optional("taxAmountMinor", &Self::taxAmountMinor))
};

// An invoice paired with the one that voids it, seen from either side.
struct InvoiceVoidLink {
  std::string counterpartInvoiceId{};
  std::int64_t amountMinor = 0;
  std::string reason{};  // "extractor_detected"
  std::int64_t voidedAtMs = 0;
  PIMO_WIRE_FIELDS(InvoiceVoidLink, required("counterpartInvoiceId", &Self::counterpartInvoiceId),
                   required("amountMinor", &Self::amountMinor), required("reason", &Self::reason),
                   required("voidedAtMs", &Self::voidedAtMs))
};

// The tasks that download the originals from the source messages.
struct InvoiceOriginalHealth {
  std::string state{};  // "needs_action", "recovering", "complete"
  std::int64_t pendingCount = 0;
  std::int64_t blockedCount = 0;
  PIMO_WIRE_FIELDS(InvoiceOriginalHealth, required("state", &Self::state),
                   required("pendingCount", &Self::pendingCount), required("blockedCount", &Self::blockedCount))
};

// A mail message the invoice was found in.
struct InvoiceMailOrigin {
  std::string accountId{};
  std::string messageId{};
  std::optional<std::string> threadId{};  // none when not in the local mailbox
  PIMO_WIRE_FIELDS(InvoiceMailOrigin, required("accountId", &Self::accountId),
                   required("messageId", &Self::messageId), optional("threadId", &Self::threadId))
};

// The full record of one invoice.
struct InvoiceDetail {
  std::string invoiceId{};
  std::string scopeId{};
  std::string providerKind{};
  std::string status{};
  std::string currency{};
  std::int64_t amountTotalMinor = 0;
  std::optional<std::int64_t> amountTaxMinor{};
  std::optional<std::int64_t> amountExclTaxMinor{};
  std::optional<std::int64_t> taxRateBp{};
  std::int64_t systemFlags = 0;
  std::optional<std::int64_t> issuedAtMs{};
  std::optional<std::string> issuer{};
  std::optional<std::string> issuerTaxId{};
  std::optional<std::string> buyer{};
  std::optional<std::string> buyerTaxId{};
  std::optional<std::string> invoiceNumber{};
  std::optional<std::string> invoiceCode{};
  std::optional<std::string> checkCode{};
  std::optional<std::string> externalRef{};
  std::optional<std::string> ocrEngine{};  // "manual" for fields entered by hand
  std::optional<std::int64_t> confidenceBp{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> notes{};
  std::optional<std::int64_t> createdAtMs{};
  std::optional<std::int64_t> updatedAtMs{};
  std::optional<std::int64_t> deletedAtMs{};
  std::optional<InvoiceSourceRef> sourceRef{};
  std::optional<std::string> blobSha256{};  // the invoice's own original, while stored
  std::optional<InvoiceRemoteOriginal> remoteOriginal{};
  std::vector<InvoiceDocument> documents{};  // the primary first, then by format and name
  std::vector<InvoiceLineItem> lineItems{};  // by lineNo
  std::optional<InvoiceVoidLink> linkedVoid{};
  std::optional<InvoiceOriginalHealth> originalHealth{};
  std::optional<std::vector<InvoiceMailOrigin>> sources{};  // in the order first seen
  std::optional<std::vector<std::string>> sourceKinds{};
  PIMO_WIRE_FIELDS(InvoiceDetail, required("invoiceId", &Self::invoiceId), required("scopeId", &Self::scopeId),
                   required("providerKind", &Self::providerKind), required("status", &Self::status),
                   required("currency", &Self::currency), required("amountTotalMinor", &Self::amountTotalMinor),
                   optional("amountTaxMinor", &Self::amountTaxMinor),
                   optional("amountExclTaxMinor", &Self::amountExclTaxMinor),
                   optional("taxRateBp", &Self::taxRateBp), required("systemFlags", &Self::systemFlags),
                   optional("issuedAtMs", &Self::issuedAtMs), optional("issuer", &Self::issuer),
                   optional("issuerTaxId", &Self::issuerTaxId), optional("buyer", &Self::buyer),
                   optional("buyerTaxId", &Self::buyerTaxId), optional("invoiceNumber", &Self::invoiceNumber),
                   optional("invoiceCode", &Self::invoiceCode), optional("checkCode", &Self::checkCode),
                   optional("externalRef", &Self::externalRef), optional("ocrEngine", &Self::ocrEngine),
                   optional("confidenceBp", &Self::confidenceBp), optional("tags", &Self::tags),
                   optional("notes", &Self::notes), optional("createdAtMs", &Self::createdAtMs),
                   optional("updatedAtMs", &Self::updatedAtMs), optional("deletedAtMs", &Self::deletedAtMs),
                   optional("sourceRef", &Self::sourceRef), optional("blobSha256", &Self::blobSha256),
                   optional("remoteOriginal", &Self::remoteOriginal), required("documents", &Self::documents),
                   required("lineItems", &Self::lineItems), optional("linkedVoid", &Self::linkedVoid),
                   optional("originalHealth", &Self::originalHealth), optional("sources", &Self::sources),
                   optional("sourceKinds", &Self::sourceKinds))
};

// Their coding is compiled once, in InvoiceRecords.cpp.
PIMO_WIRE_EXTERN(InvoiceSummary);
PIMO_WIRE_EXTERN(InvoicePartyOption);
PIMO_WIRE_EXTERN(InvoiceListTotals);
PIMO_WIRE_EXTERN(InvoiceCurrencyTotal);
PIMO_WIRE_EXTERN(InvoiceDetail);
PIMO_WIRE_EXTERN(InvoiceSourceRef);
PIMO_WIRE_EXTERN(InvoiceRemoteOriginal);
PIMO_WIRE_EXTERN(InvoiceDocument);
PIMO_WIRE_EXTERN(InvoiceLineItem);
PIMO_WIRE_EXTERN(InvoiceVoidLink);
PIMO_WIRE_EXTERN(InvoiceOriginalHealth);
PIMO_WIRE_EXTERN(InvoiceMailOrigin);

}  // namespace pimo::wire
