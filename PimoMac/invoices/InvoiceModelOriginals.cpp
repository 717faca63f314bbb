// Originals of invoices: fetched from the provider's link, one saved to a
// file the user chose, several downloaded as one package.
//
// Only the chosen paths are written: saveOriginal writes its destination
// file, downloadOriginals hands the chosen package file to the repository.
#include <QtCore/QUrl>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// Does nothing without a selection, without a loaded detail that has a remote original, or while
// another fetch runs.
Task<void> InvoiceModel::fetchOriginal() {
  const std::optional<QString> selected = selectedInvoiceID();
  const std::optional<wire::InvoiceDetail>& shown = detail();
  if (!selected || !shown || !shown->remoteOriginal || isFetchingOriginal()) co_return;
  // The request stays with the invoice selected at the call, even if the selection changes while
  // the reply is awaited.
  const QString id = *selected;
  {
    PropertyUpdateGroup group;
    storeIsFetchingOriginal(true);
    storeStatusMessage(std::nullopt);
  }
  wire::InvoicesFetchOriginalResponse reply;
  try {
    reply = co_await repository_->fetchOriginal(id);
  } catch (...) {
    // A failure skips the reload and ends with the message and the cleared flag in one update.
    PropertyUpdateGroup group;
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    storeIsFetchingOriginal(false);
    co_return;
  }
  // The fetching flag stays set during the reload, so a second fetch is refused until that has
  // finished too.
  co_await reload();
  // The set removes repeats and sorts after the change to upper case: "xml", "pdf" and "PDF" are
  // shown as "PDF, XML".
  std::set<QString> formats;
  for (const std::string& f : reply.formats) formats.insert(QString::fromStdString(f).toUpper());
  PropertyUpdateGroup group;
  if (formats.contains(QStringLiteral("PDF"))) {
    const QStringList joined(formats.begin(), formats.end());
    storeStatusMessage(format(tr("Saved %lld original files from the invoice provider: %@."), reply.downloadedCount,
                              joined.join(QStringLiteral(", "))));
  } else {
    storeStatusMessage(tr("The provider did not supply a PDF. Other available originals were saved."));
  }
  storeIsFetchingOriginal(false);
}

// Unlike the other operations here, this one reports through exceptions and stores no status
// message; the caller has to handle them. The result is whatever the exporter returns.
Task<qint64> InvoiceModel::saveOriginal(QString destination) {
  std::optional<std::string> source;
  if (const std::optional<wire::InvoiceDetail>& shown = detail()) {
    const auto& documents = shown->documents;
    // The primary document comes first, then the first document in the list, then the hash of the
    // invoice itself. With the documents A and B, B being primary, B is saved; with neither
    // primary, A.
    const auto primary = std::find_if(documents.begin(), documents.end(), [](const auto& d) { return d.isPrimary; });
    if (primary != documents.end())
      source = primary->blobSha256;
    else if (!documents.empty())
      source = documents.front().blobSha256;
    else
      source = shown->blobSha256;
  }
  if (!source) throw InvoiceModelError(InvoiceModelError::missingSourceDocument);
  const QString sha256 = QString::fromStdString(*source);
  const QUrl target = QUrl::fromLocalFile(destination);
  // A shared pointer of its own keeps the exporter alive across the await, even if the model lets
  // go of it.
  const std::shared_ptr<AttachmentExporting> exporter = exporter_;
  co_return co_await exporter->exportBlob(sha256, target, true);
}

// A value comes back only after a successful export. Refusals and failures all give nullopt; an
// empty or too large selection and a failure also leave a status message.
Task<std::optional<wire::InvoiceExportResponse>> InvoiceModel::downloadOriginals(std::vector<QString> ids,
                                                                                 QString destinationFile) {
  if (ids.empty()) {
    storeStatusMessage(InvoiceModelError(InvoiceModelError::nothingToDownload).description());
    co_return std::nullopt;
  }
  // The core refuses larger packages with a text meant for developers.
  if (ids.size() > static_cast<std::size_t>(kMaxPackageInvoices)) {
    storeStatusMessage(
        tr("A package can hold up to 10,000 invoices. Narrow the filters or select fewer invoices."));
    co_return std::nullopt;
  }
  // A second call returns without a message, so the status of the running export is not
  // overwritten.
  if (isExporting()) co_return std::nullopt;
  {
    PropertyUpdateGroup group;
    storeIsExporting(true);
    storeStatusMessage(std::nullopt);
    // Cleared before the request, so a failed export does not leave the link of an earlier package
    // on show.
    storeLastExportURL(std::nullopt);
  }
  wire::InvoiceExportResponse reply;
  try {
    // The ids and the destination are moved away here and must not be used below.
    reply = co_await repository_->exportPackage(std::nullopt, std::move(ids), std::move(destinationFile));
  } catch (...) {
    PropertyUpdateGroup group;
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    storeIsExporting(false);
    co_return std::nullopt;
  }
  PropertyUpdateGroup group;
  // The link is taken from the path in the reply, as destinationFile no longer holds its value.
  storeLastExportURL(QString::fromStdString(reply.path));
  const QString invoices = invoiceCountText(reply.count);
  const QString files = originalFileCountText(reply.originalFileCount);
  // The sentence on missing originals appears only from one missing original on.
  if (reply.missingOriginalCount < 1)
    storeStatusMessage(format(tr("Downloaded %@ with %@."), invoices, files));
  else
    storeStatusMessage(format(tr("Downloaded %@ with %@. Missing originals: %@."), invoices, files,
                              invoiceCountText(reply.missingOriginalCount)));
  storeIsExporting(false);
  co_return reply;
}

}  // namespace pimo::ui
