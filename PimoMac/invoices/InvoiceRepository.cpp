/*
 * Turns a caller's Qt values into requests for the core and gives back the replies as tasks. Some
 * methods return the command's own task, while others await it and move out the one field the
 * caller wants. In exportPackage and manualAdd, disk work and Base64 encoding go through offload,
 * and the coroutine waits for them. An exception from an awaited command reaches whoever awaits
 * the method's task; an export removes its staging folder first.
 */
#include "PimoMac/invoices/InvoiceRepository.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace commands = client::commands;

namespace {

// An absent text stays absent and an empty one becomes an empty string, so a request can tell the
// two apart.
std::optional<std::string> utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

std::vector<std::string> utf8List(const QStringList& texts) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) out.push_back(text.toStdString());
  return out;
}

}  // namespace

wire::InvoiceFieldsPatch invoiceFieldsPatch(const InvoiceEditableFields& fields) {
  // `status` stays absent here; updateStatus sends it through a command of its own. The other
  // fields go as they stand in `fields`, with no comparison against earlier values, so an
  // unchanged value is sent again.
  return wire::InvoiceFieldsPatch{.status = std::nullopt,
                                  .currency = fields.currency.toStdString(),
                                  .amountTotalMinor = fields.amountTotalMinor,
                                  .amountTaxMinor = fields.amountTaxMinor,
                                  .amountExclTaxMinor = fields.amountExclTaxMinor,
                                  .taxRateBp = fields.taxRateBp,
                                  .issuedAtMs = fields.issuedAtMs,
                                  .issuer = utf8(fields.issuer),
                                  .issuerTaxId = utf8(fields.issuerTaxId),
                                  .buyer = utf8(fields.buyer),
                                  .buyerTaxId = utf8(fields.buyerTaxId),
                                  .invoiceNumber = utf8(fields.invoiceNumber),
                                  .invoiceCode = utf8(fields.invoiceCode),
                                  .checkCode = utf8(fields.checkCode)};
}

// Gives no result: a path that is missing or cannot be removed raises nothing, so a caller that
// must know has to look again afterwards.
void removeItem(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // A symbolic link goes itself; what it points at stays.
  if (info.isDir() && !info.isSymLink()) {
    QDir(path).removeRecursively();
    return;
  }
  QFile::remove(path);
}

QString makeExportStagingFolder(const QString& destinationFile) {
  const QString parent = QFileInfo(destinationFile).absolutePath();
  // For /tmp/out.zip the template is /tmp/.pimo-export-stage-XXXXXX. mkdtemp writes over the six
  // X's in `templ` itself, and the result is decoded from that same buffer. It creates only the
  // last folder, so the parent must already exist.
  QByteArray templ = QFile::encodeName(parent + QStringLiteral("/.pimo-export-stage-XXXXXX"));
  // mkdtemp makes the folder 0700 under a name nobody could guess.
  if (!::mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return QFile::decodeName(templ);
}

Task<wire::InvoicesListResponse> CoreInvoiceRepository::list(wire::InvoicesListRequest request) const {
  return commands::invoicesList(client_, request);
}

Task<wire::InvoiceArchiveSettings> CoreInvoiceRepository::settings() const {
  // Every field absent: {}. (Records are named before a co_await: g++ 12
  // destroys a temporary of the awaited expression twice.)
  const wire::InvoicesListRequest request;
  auto reply = co_await commands::invoicesSettingsGet(client_, request);
  co_return std::move(reply.settings);
}

Task<wire::InvoiceArchiveSettings> CoreInvoiceRepository::updateSettings(std::optional<QString> archiveFolder) const {
  wire::InvoiceArchiveUpdate update{.patch = {.archiveFolder = utf8(archiveFolder)}};
  auto reply = co_await commands::invoicesSettingsUpdate(client_, update);
  co_return std::move(reply.settings);
}

Task<std::optional<wire::InvoiceDetail>> CoreInvoiceRepository::invoice(QString invoiceID) const {
  const wire::InvoicesGetRequest request{.invoiceId = invoiceID.toStdString()};
  auto reply = co_await commands::invoicesGet(client_, request);
  co_return std::move(reply.invoice);
}

Task<std::optional<wire::InvoiceDetail>> CoreInvoiceRepository::updateStatus(QString invoiceID, QString status) const {
  wire::InvoiceUpdateRequest request{.invoiceId = invoiceID.toStdString(), .patch = {.status = status.toStdString()}};
  auto reply = co_await commands::invoicesUpdateReview(client_, request);
  co_return std::move(reply.invoice);
}

Task<std::optional<wire::InvoiceDetail>> CoreInvoiceRepository::updateFields(QString invoiceID,
                                                                             InvoiceEditableFields fields) const {
  wire::InvoiceFieldsUpdateRequest request{.invoiceId = invoiceID.toStdString(), .patch = invoiceFieldsPatch(fields)};
  auto reply = co_await commands::invoicesUpdateFields(client_, request);
  co_return std::move(reply.invoice);
}

Task<wire::InvoicesFetchOriginalResponse> CoreInvoiceRepository::fetchOriginal(QString invoiceID) const {
  return commands::invoicesFetchOriginal(client_,
                                         wire::InvoicesFetchOriginalRequest{.invoiceId = invoiceID.toStdString()});
}

// Runs in a fixed order: make the staging folder, send the request that names it, remove the
// folder, then report. The folder must exist before the request goes out and is removed only once
// the command has ended, with a reply or with an exception.
Task<wire::InvoiceExportResponse> CoreInvoiceRepository::exportPackage(std::optional<QString> scopeID,
                                                                       std::vector<QString> ids,
                                                                       QString destinationFile) const {
  auto makeStaging = [destinationFile] { return makeExportStagingFolder(destinationFile); };
  // Throws before anything is sent when the folder cannot be made.
  const QString staging = co_await offload(WorkPool::fileOps, makeStaging);
  wire::InvoiceExportRequest request{.scopeId = utf8(scopeID),
                                     .template_ = "reimbursement_zip",
                                     .includeNeedsReview = true,
                                     .invoiceIds = {},
                                     .destinationPath = destinationFile.toStdString(),
                                     .stagingDirectory = staging.toStdString()};
  request.invoiceIds.reserve(ids.size());
  for (const QString& id : ids) request.invoiceIds.push_back(id.toStdString());
  std::exception_ptr failure;
  std::optional<wire::InvoiceExportResponse> reply;
  try {
    reply = co_await commands::invoicesExport(client_, request);
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the exception is kept here and the
    // folder's removal is awaited after the handler has ended.
    failure = std::current_exception();
  }
  auto removeStaging = [staging] { removeItem(staging); };
  // Runs on both paths and before the rethrow; placed after it, a failed export would leave the
  // folder on disk. removeItem reports no error, so a folder that will not go does not hide the
  // command's outcome.
  co_await offload(WorkPool::fileOps, removeStaging);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*reply);
}

Task<wire::InvoiceManualAddResponse> CoreInvoiceRepository::manualAdd(QByteArray fileData, QString mime,
                                                                      QString filename,
                                                                      std::optional<QStringList> onlyFilenames) const {
  // The bytes move into the closure, so `fileData` must not be read after this line. Base64 makes
  // 4 characters of every 3 bytes: a file of 3,000,000 bytes is sent as 4,000,000 characters.
  auto encode = [data = std::move(fileData)] { return data.toBase64().toStdString(); };
  std::string base64 = co_await offload(WorkPool::coding, encode);
  wire::InvoiceManualAddRequest request{.scopeId = std::nullopt,
                                        .fileB64 = std::move(base64),
                                        .mime = mime.toStdString(),
                                        .filename = filename.toStdString(),
                                        .onlyFilenames = std::nullopt};
  // An absent list stays absent, while an empty one is sent as a present list with no names.
  if (onlyFilenames) request.onlyFilenames = utf8List(*onlyFilenames);
  co_return co_await commands::invoicesManualAdd(client_, request);
}

Task<wire::InvoicesScanResponse> CoreInvoiceRepository::scan(wire::InvoicesScanRequest request) const {
  return commands::invoicesScan(client_, request);
}

Task<wire::InvoicesScanStatusResponse> CoreInvoiceRepository::scanStatus(std::optional<QString> runID) const {
  // Without a run ID the request goes out with `runId` absent; scanControl below needs one in
  // every case.
  return commands::invoicesScanStatus(client_, wire::InvoicesScanStatusRequest{.runId = utf8(runID)});
}

Task<wire::InvoicesScanControlResponse> CoreInvoiceRepository::scanControl(QString runID, QString action) const {
  return commands::invoicesScanControl(
      client_, wire::InvoicesScanControlRequest{.runId = runID.toStdString(), .action = action.toStdString()});
}

}  // namespace pimo::ui
