/*
 * Writes invoice originals to fresh files for previewing. Each of the three coroutines first picks
 * a path with previewFile, then awaits the exporter or the model to write there, and last narrows
 * the file's permissions. Exceptions from choosing the path or writing the file are caught and
 * returned as the outcome's error text.
 */
#include "PimoMac/invoices/InvoicePreviewFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <exception>

#include "PimoMac/invoices/InvoiceDetailTexts.h"
#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"

namespace pimo::ui {
namespace {

// The copy is this user's alone, whatever the umask gave it.
void restrictToOwner(const QString& file) {
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

InvoicePreviewOutcome previewFailure(const std::exception_ptr& error) { return {std::nullopt, invoiceErrorMessage(error)}; }

QString previewDocumentName(const wire::InvoiceDocument& document) {
  return invoiceOriginalFileName(QString::fromStdString(document.filename), QString::fromStdString(document.format),
                                 QString::fromStdString(document.mimeType));
}

}  // namespace

QString previewFile(const QString& name) { return previewFile(QString(), name); }

QString previewFile(const QString& lead, const QString& name) {
  const QString folder = privateTemporaryFolder(QLatin1String(kInvoicePreviewFolderName));
  // The UUID without braces has 36 characters, so with the dash it takes 37 bytes of the 255 and
  // leaves 218 for the rest.
  const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-');
  // The whole name within the file system's limit: the UUID stays whole.
  const qsizetype room = kMaxFileNameBytes - unique.toUtf8().size();
  const QString rest = lead.isEmpty() ? fittedToNameLimit(sanitizedFileNameComponent(name), room)
                                      : sanitizedFileName(lead, name, room);
  // Only the path is made here; the file itself appears when the caller has it written.
  return QDir(folder).filePath(unique + rest);
}

// Exporter and document are taken by value, so the coroutine's own copies last across the wait.
Task<InvoicePreviewOutcome> previewDocument(std::shared_ptr<AttachmentExporting> exporter,
                                            wire::InvoiceDocument document) {
  QString file;
  try {
    file = previewFile(QString::fromStdString(document.documentId), previewDocumentName(document));
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  try {
    co_await exporter->exportBlob(QString::fromStdString(document.blobSha256), QUrl::fromLocalFile(file), true);
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  // Runs after the export, since there is no file to restrict before it.
  restrictToOwner(file);
  co_return InvoicePreviewOutcome{file, std::nullopt};
}

// The detail serves only to name the file: saveOriginal is given no invoice, so the model decides
// whose original is written.
Task<InvoicePreviewOutcome> previewLegacy(InvoiceModel& model, wire::InvoiceDetail detail) {
  QString file;
  try {
    file = previewFile(QString::fromStdString(detail.invoiceId), suggestedOriginalFileName(detail));
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  try {
    co_await model.saveOriginal(file);
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  restrictToOwner(file);
  co_return InvoicePreviewOutcome{file, std::nullopt};
}

Task<std::optional<InvoicePreviewOutcome>> quickLookInvoice(InvoiceModel& model,
                                                            std::shared_ptr<AttachmentExporting> exporter,
                                                            QString invoiceID) {
  // The model may be destroyed during the wait; this pointer then turns null and the model is not
  // touched again.
  QPointer<InvoiceModel> self(&model);
  co_await model.selectInvoice(invoiceID);
  if (!self) co_return std::nullopt;
  const std::optional<wire::InvoiceDetail> detail = model.detail();
  // Another invoice may have been selected during the wait. If "inv-1" was asked for and the model
  // now holds "inv-2", the result is none rather than a preview of the wrong invoice.
  if (!detail || detail->invoiceId != invoiceID.toStdString()) co_return std::nullopt;
  const std::optional<wire::InvoiceDocument> document = primaryDocument(detail->documents);
  const QString name =
      document ? previewDocumentName(*document)
               : invoiceOriginalFileName(QString::fromStdString(detail->invoiceNumber.value_or(detail->invoiceId)),
                                         QStringLiteral("pdf"), std::nullopt);
  QString file;
  try {
    file = previewFile(name);
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  try {
    // Follows the same choice as the name above, so the file name describes the bytes that are
    // written.
    if (document)
      co_await exporter->exportBlob(QString::fromStdString(document->blobSha256), QUrl::fromLocalFile(file), true);
    else
      co_await model.saveOriginal(file);
  } catch (...) {
    co_return previewFailure(std::current_exception());
  }
  restrictToOwner(file);
  co_return InvoicePreviewOutcome{file, std::nullopt};
}

}  // namespace pimo::ui
