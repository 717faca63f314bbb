// Copies of invoice originals for the application's own preview: each
// preview writes a new file into the folder "PimoInvoicePreview" of this
// user's private temporary root (0700, never a symbolic link; the copies
// 0600), named "<UUID>-<sanitized name>" within the file system's 255
// bytes, so two previews never share a file and a shown file is never
// overwritten. The copies are left for the system to clear.
//
//   const QString file = previewFile("inv-1-2024 001.ofd");   // throws when the folder is unsafe
//   InvoicePreviewOutcome shown = co_await previewDocument(exporter, document);
//   auto outcome = co_await quickLookInvoice(model, exporter, "inv-1");  // none: the detail did not load
//
// An outcome is a file or the error's text. GUI thread only.
#pragma once

#include <QtCore/QString>

#include <memory>
#include <optional>

#include "PimoMac/support/Task.h"
#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

class AttachmentExporting;
class InvoiceModel;

// The folder's name under the private temporary root.
inline constexpr const char* kInvoicePreviewFolderName = "PimoInvoicePreview";

// A new path "<folder>/<UUID upper-case>-<sanitizedFileNameComponent(name)>",
// or with a lead "<UUID>-<sanitizedFileName(lead, name)>", the whole file
// name within 255 bytes (the lead cut first, then the name before its
// extension); throws AttachmentExportError when the folder cannot be made
// safely.
QString previewFile(const QString& name);
QString previewFile(const QString& lead, const QString& name);

struct InvoicePreviewOutcome {
  std::optional<QString> file;   // written, owner-only
  std::optional<QString> error;  // the failure's text
  bool operator==(const InvoicePreviewOutcome&) const = default;
};

// One stored document, named "<documentId>-<invoiceOriginalFileName>".
Task<InvoicePreviewOutcome> previewDocument(std::shared_ptr<AttachmentExporting> exporter,
                                            wire::InvoiceDocument document);
// The invoice's own original through the model's saveOriginal, named
// "<invoiceId>-<suggestedOriginalFileName>".
Task<InvoicePreviewOutcome> previewLegacy(InvoiceModel& model, wire::InvoiceDetail detail);
// The workspace's preview of an invoice (the space key, a card's "Quick
// Look"): selects it, then copies its primary document (else its first),
// or, without documents, its own original named after its number (else its
// id) as a PDF. None when the detail did not load.
Task<std::optional<InvoicePreviewOutcome>> quickLookInvoice(InvoiceModel& model,
                                                            std::shared_ptr<AttachmentExporting> exporter,
                                                            QString invoiceID);

}  // namespace pimo::ui
