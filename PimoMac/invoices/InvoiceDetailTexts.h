// What the invoice drawer shows about one invoice, worked out from its
// records alone: the header's party name, the primary original, the symbol
// and size line of an original, the status of an invoice without stored
// originals, the recovery notice, and the name its original is saved under.
//
//   headerPartyName(summary);                        // buyer, else issuer, else "Unknown Issuer"
//   primaryDocument(detail.documents);               // the one marked primary, else the first
//   invoiceDocumentSymbol("pdf");                    // "doc.richtext.fill"
//   documentSizeLine(document);                      // "PDF · 84 KB"
//   suggestedOriginalFileName(detail);               // "Invoice-2024.pdf"
//
// Texts that come from mail are returned as they are, to be shown as plain
// text. Pure functions of their arguments and the loaded catalogue.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

// The header's party: a non-empty buyer, else the issuer (even empty),
// else "Unknown Issuer".
QString headerPartyName(const wire::InvoiceSummary& invoice);

// The first document marked primary, else the first; none for no documents.
std::optional<wire::InvoiceDocument> primaryDocument(const std::vector<wire::InvoiceDocument>& documents);

// The symbol at the start of a document's row, by its format (exact).
QString invoiceDocumentSymbol(const std::string& format);

// Formats the application's own preview shows: "pdf", "xml", "image" (exact).
bool isPreviewableFormat(const std::string& format);

// A byte count in the file style of the system: decimal units ("84 KB",
// "5.2 MB"; below a kilobyte "512 bytes").
QString invoiceByteCountText(std::int64_t bytes);
// "%@ · %@": the format upper-cased and the size.
QString documentSizeLine(const wire::InvoiceDocument& document);

// The status of an invoice that has no stored documents.
enum class InvoiceOriginalState { legacy, provider, notDownloaded };
struct InvoiceOriginalStatus {
  InvoiceOriginalState state = InvoiceOriginalState::notDownloaded;
  QString title;
  QString subtitle;
};
// The first that applies: a stored original of its own, a provider that can
// supply it, neither.
InvoiceOriginalStatus invoiceOriginalStatus(const wire::InvoiceDetail& detail);

// The recovery notice while the originals are not complete; none when the
// health is absent or "complete".
std::optional<QString> originalRecoveryText(const std::optional<wire::InvoiceOriginalHealth>& health);

// The label of a source kind: "manual" is "File Import", any other
// "Collected from Mail"; and its symbol.
QString sourceKindTitle(const std::string& kind);
QString sourceKindSymbol(const std::string& kind);

// The name an invoice's own original is saved and previewed under: the
// primary document's name, else the last component of the source file,
// else the invoice number (or id) with ".ofd" or ".pdf".
QString suggestedOriginalFileName(const wire::InvoiceDetail& detail);

// "Invoice-<id>.zip": all originals of one invoice.
QString originalsPackageFileName(const wire::InvoiceDetail& detail);

}  // namespace pimo::ui
