// The invoice model's one way to the core: an operation per invoice command.
//
//   CoreInvoiceRepository repository(client);
//   wire::InvoicesListResponse page = co_await repository.list(request);      // "invoices.list"
//   wire::InvoiceArchiveSettings settings = co_await repository.settings();  // sends {}
//   co_await repository.exportPackage(std::nullopt, ids, "/home/ann/Invoices.zip");
//
// Each operation builds its request record, sends it through the command
// client (the JSON is written and read off the GUI thread, inside the
// client) and gives back the reply or the part of it the model needs. It
// fails with the client's error unchanged (wire::CoreAPIError, the core
// service's errors); nothing is retried, cached or logged, and no call takes
// the cancellable path. The repository holds no state but the client and
// may be used from any thread.
//
// Files and folders are plain absolute paths.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/InvoiceCommands.h"

namespace pimo::ui {

// The thirteen fields of an invoice the correction form edits, named as
// their JSON keys.
struct InvoiceEditableFields {
  QString currency{};
  std::int64_t amountTotalMinor = 0;
  std::optional<std::int64_t> amountTaxMinor{};
  std::optional<std::int64_t> amountExclTaxMinor{};
  std::optional<std::int64_t> taxRateBp{};
  std::optional<std::int64_t> issuedAtMs{};
  std::optional<QString> issuer{};
  std::optional<QString> issuerTaxId{};
  std::optional<QString> buyer{};
  std::optional<QString> buyerTaxId{};
  std::optional<QString> invoiceNumber{};
  std::optional<QString> invoiceCode{};
  std::optional<QString> checkCode{};
  bool operator==(const InvoiceEditableFields&) const = default;
};

// The patch of "invoices.update" for corrected fields: no "status",
// "currency" and "amountTotalMinor" always, the eleven others as their
// value or null (a cleared field reaches the core as null).
wire::InvoiceFieldsPatch invoiceFieldsPatch(const InvoiceEditableFields& fields);

class InvoiceRepository {
 public:
  virtual ~InvoiceRepository() = default;

  // "invoices.list" with the request as given.
  virtual Task<wire::InvoicesListResponse> list(wire::InvoicesListRequest request) const = 0;
  // "invoices.settings.get" with {}; the reply's "settings".
  virtual Task<wire::InvoiceArchiveSettings> settings() const = 0;
  // "invoices.settings.update"; no folder is sent as null (archiving off).
  virtual Task<wire::InvoiceArchiveSettings> updateSettings(std::optional<QString> archiveFolder) const = 0;
  // "invoices.get"; none when the reply has no invoice (or null).
  virtual Task<std::optional<wire::InvoiceDetail>> invoice(QString invoiceID) const = 0;
  // "invoices.update" with {"invoiceId","patch":{"status"}}.
  virtual Task<std::optional<wire::InvoiceDetail>> updateStatus(QString invoiceID, QString status) const = 0;
  // "invoices.update" with the fields' patch.
  virtual Task<std::optional<wire::InvoiceDetail>> updateFields(QString invoiceID,
                                                                InvoiceEditableFields fields) const = 0;
  virtual Task<wire::InvoicesFetchOriginalResponse> fetchOriginal(QString invoiceID) const = 0;
  // "invoices.export" of a reimbursement package written to destinationFile
  // (the package file itself). A fresh private staging folder is made beside
  // it (same file system, so the core's final rename works) and removed
  // whatever the outcome; when it cannot be made the call fails before
  // anything is sent.
  virtual Task<wire::InvoiceExportResponse> exportPackage(std::optional<QString> scopeID, std::vector<QString> ids,
                                                          QString destinationFile) const = 0;
  // "invoices.manualAdd" of one file; the Base64 is made off the GUI thread.
  // No "scopeId"; "onlyFilenames" only when given (an empty list as []).
  virtual Task<wire::InvoiceManualAddResponse> manualAdd(QByteArray fileData, QString mime, QString filename,
                                                         std::optional<QStringList> onlyFilenames) const = 0;
  virtual Task<wire::InvoicesScanResponse> scan(wire::InvoicesScanRequest request) const = 0;
  // "runId" left out when none is given.
  virtual Task<wire::InvoicesScanStatusResponse> scanStatus(std::optional<QString> runID) const = 0;
  virtual Task<wire::InvoicesScanControlResponse> scanControl(QString runID, QString action) const = 0;
};

class CoreInvoiceRepository : public InvoiceRepository {
 public:
  explicit CoreInvoiceRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  const client::CoreAPIClient& client() const { return client_; }

  Task<wire::InvoicesListResponse> list(wire::InvoicesListRequest request) const override;
  Task<wire::InvoiceArchiveSettings> settings() const override;
  Task<wire::InvoiceArchiveSettings> updateSettings(std::optional<QString> archiveFolder) const override;
  Task<std::optional<wire::InvoiceDetail>> invoice(QString invoiceID) const override;
  Task<std::optional<wire::InvoiceDetail>> updateStatus(QString invoiceID, QString status) const override;
  Task<std::optional<wire::InvoiceDetail>> updateFields(QString invoiceID, InvoiceEditableFields fields) const override;
  Task<wire::InvoicesFetchOriginalResponse> fetchOriginal(QString invoiceID) const override;
  Task<wire::InvoiceExportResponse> exportPackage(std::optional<QString> scopeID, std::vector<QString> ids,
                                                  QString destinationFile) const override;
  Task<wire::InvoiceManualAddResponse> manualAdd(QByteArray fileData, QString mime, QString filename,
                                                 std::optional<QStringList> onlyFilenames) const override;
  Task<wire::InvoicesScanResponse> scan(wire::InvoicesScanRequest request) const override;
  Task<wire::InvoicesScanStatusResponse> scanStatus(std::optional<QString> runID) const override;
  Task<wire::InvoicesScanControlResponse> scanControl(QString runID, QString action) const override;

 private:
  client::CoreAPIClient client_;
};

// Removes the file or folder at the path with everything in it. Never
// throws and reports nothing: a missing item or a refusal leaves what is
// there.
void removeItem(const QString& path);

// A fresh folder ".pimo-export-stage-XXXXXX" (0700, made by mkdtemp) in the
// parent folder of destinationFile; throws std::system_error when it cannot
// be made.
QString makeExportStagingFolder(const QString& destinationFile);

}  // namespace pimo::ui
