// The invoice library: one model on the GUI thread that holds what the
// invoice workspace shows (the loaded pages of the library under the user's
// filters, the single and the multiple selection, the selected invoice's
// detail, the progress of scans, imports and exports, one status line), asks
// the core for it through its repository only, and follows the core's
// invoice events.
//
//   InvoiceModel invoices({.repository = std::make_shared<CoreInvoiceRepository>(client),
//                          .exporter = std::make_shared<CoreAttachmentExporter>(),
//                          .clock = &clock});
//   co_await invoices.reload();                          // the first page, "This Month"
//   co_await invoices.loadMoreInvoices();                // the next 200
//   co_await invoices.setPartyFilter(keys, InvoicePartyRole::issuer);
//   invoices.setSearchText("acme");                      // one reload 250 ms after the last write
//
// Rules every operation keeps:
// - Every property is observable (getter, bindable, …Changed). A write of an
//   equal value stores without telling anybody, except where an operation
//   says it always tells: the append of a further page to `invoices`, the
//   narrowing of `selectedInvoiceIDs` after a first page or a search, and
//   every write of `importResults` and `importProgress` (assign…).
// - The store… setters are the model's own; views read the properties and
//   change the filters only through the operations.
// - Every filter goes to the core: each first page carries the whole filter
//   state, and the list shows exactly what the core returns.
// - Stale replies are dropped: each first page takes a new generation, and a
//   reply (a failure too) counts only while its generation is current; a
//   further page counts only when no first page started since it was asked.
// - Operations absorb their failures into `loadState` and `statusMessage`;
//   none throws to its caller. Tasks hold the model weakly: their context is
//   the model, so a task whose model is gone never resumes.
// - Day, month and year boundaries are those of the invoice calendar
//   (InvoiceDates.h), whatever the computer's time zone.
//
// The operations live in one file per area: InvoiceModel.cpp (the library
// list, paging, selection, counts, the search reload) and
// InvoiceModelFilters.cpp (the filters and their periods),
// InvoiceModelDetail.cpp (the detail, its confirmation and corrections),
// InvoiceModelArchive.cpp (the archive folder and the first load) and
// InvoiceModelScans.cpp (mailbox scans and the core's invoice events),
// InvoiceModelOriginals.cpp (originals: fetch, save and download) and
// InvoiceModelImport.cpp (the import of local files).
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/invoices/InvoiceSummaryList.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Staleness.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/InvoiceCommands.h"
#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

class AttachmentExporting;
class Clock;
class UserDefaults;

// The state of the first-page load.
namespace invoice_load_state {
// Nothing loaded yet.
struct Idle {
  bool operator==(const Idle&) const = default;
};
// A first page is on its way while the list is empty.
struct Loading {
  bool operator==(const Loading&) const = default;
};
// The last accepted first page arrived.
struct Loaded {
  bool operator==(const Loaded&) const = default;
};
// The last first page failed; the error's description.
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace invoice_load_state
using InvoiceLoadState = std::variant<invoice_load_state::Idle, invoice_load_state::Loading,
                                      invoice_load_state::Loaded, invoice_load_state::Failed>;

// Aliases for the properties (a macro argument takes no comma); the library
// list is InvoiceSummaryList (InvoiceSummaryList.h), a list of shared pages.
using InvoicePartyOptionList = std::vector<wire::InvoicePartyOption>;
using InvoiceImportResultList = std::vector<InvoiceImportResult>;
// Files done and files in all, while an import runs.
using InvoiceImportProgress = std::optional<std::pair<std::int64_t, std::int64_t>>;
using InvoiceCurrencyTotals = std::map<QString, std::int64_t>;

// What the model is made with.
struct InvoiceModelDependencies {
  // Every call to the core goes through it (required).
  std::shared_ptr<const InvoiceRepository> repository{};
  // Writes stored documents to files; kept for the life of the model (required).
  std::shared_ptr<AttachmentExporting> exporter{};
  // The search reload's wait and the present of the date filters (required).
  Clock* clock = nullptr;
  // The user defaults of the archive folder; none: the standard ones.
  UserDefaults* defaults = nullptr;
  // The instant (epoch ms) the date filters take as now; none (the
  // application): the clock's wall time at each computation.
  std::optional<std::int64_t> referenceDate{};
};

// The detail pane's review hint for an invoice's system flags.
QString invoiceReviewHint(qint64 flags);
// The text of a scan run's last error code (an unknown code as it is).
QString scanErrorText(std::optional<QString> code);

class InvoiceModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceModel)

  // The library list and paging.
  PIMO_CONFINED_OBSERVABLE_STORE(bool, hasMoreInvoices, HasMoreInvoices, storeHasMoreInvoices)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isLoadingMore, IsLoadingMore, storeIsLoadingMore)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::wire::InvoiceArchiveSettings, archiveSettings, ArchiveSettings,
                                 storeArchiveSettings)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceLoadState, loadState, LoadState, storeLoadState)
  // In the order the core returned them; visibleInvoices equals invoices
  // after every load (the core did the filtering).
  PIMO_CONFINED_SHARED_OBSERVABLE(pimo::ui::InvoiceSummaryList, invoices, Invoices)
  PIMO_CONFINED_SHARED_OBSERVABLE(pimo::ui::InvoiceSummaryList, visibleInvoices, VisibleInvoices)

  // Selection and detail.
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<QString>, selectedInvoiceID, SelectedInvoiceID, storeSelectedInvoiceID)
  PIMO_CONFINED_OBSERVABLE_STORE(QSet<QString>, selectedInvoiceIDs, SelectedInvoiceIDs, storeSelectedInvoiceIDs)
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<pimo::wire::InvoiceDetail>, detail, Detail, storeDetail)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isLoadingDetail, IsLoadingDetail, storeIsLoadingDetail)
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<QString>, detailErrorMessage, DetailErrorMessage,
                                 storeDetailErrorMessage)

  // Scans, originals, imports, updates and exports.
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isScanning, IsScanning, storeIsScanning)
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<pimo::wire::InvoicesScanStatusResponse>, activeScan, ActiveScan,
                                 storeActiveScan)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isFetchingOriginal, IsFetchingOriginal, storeIsFetchingOriginal)
  // While true, search text changes schedule no reload.
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isImporting, IsImporting, storeIsImporting)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isUpdating, IsUpdating, storeIsUpdating)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, isExporting, IsExporting, storeIsExporting)
  // The package file the last download of originals wrote.
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<QString>, lastExportURL, LastExportURL, storeLastExportURL)
  // The one-line notice of the last operation.
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<QString>, statusMessage, StatusMessage, storeStatusMessage)

  // Filters (InvoiceModelFilters.cpp).
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceDateFilter, dateFilter, DateFilter, storeDateFilter)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceOriginalFilter, originalFilter, OriginalFilter, storeOriginalFilter)
  PIMO_CONFINED_OBSERVABLE_STORE(bool, needsReviewOnly, NeedsReviewOnly, storeNeedsReviewOnly)
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<pimo::ui::InvoiceDateRange>, customDateRange, CustomDateRange,
                                 storeCustomDateRange)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceSourceFilter, selectedSource, SelectedSource, storeSelectedSource)
  PIMO_CONFINED_OBSERVABLE_STORE(QSet<QString>, selectedIssuerKeys, SelectedIssuerKeys, storeSelectedIssuerKeys)
  PIMO_CONFINED_OBSERVABLE_STORE(QSet<QString>, selectedBuyerKeys, SelectedBuyerKeys, storeSelectedBuyerKeys)
  // The facets and totals of the last accepted first page.
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoicePartyOptionList, issuerOptions, IssuerOptions, storeIssuerOptions)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoicePartyOptionList, buyerOptions, BuyerOptions, storeBuyerOptions)
  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<pimo::wire::InvoiceListTotals>, libraryTotals, LibraryTotals,
                                 storeLibraryTotals)

  // The last import (written with assignImportResults / assignImportProgress).
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceImportResultList, importResults, ImportResults,
                                 storeImportResults)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::InvoiceImportProgress, importProgress, ImportProgress,
                                 storeImportProgress)

  PIMO_CONFINED_OBSERVABLE_STORE(std::optional<QString>, selectedAccountID, SelectedAccountID, storeSelectedAccountID)
  // The search field's text; written by setSearchText.
  PIMO_CONFINED_OBSERVABLE_STORE(QString, searchText, SearchText, storeSearchText)

 public:
  using LoadState = InvoiceLoadState;

  // Invoices of a first or further page.
  static constexpr std::int64_t kPageSize = 200;
  // The search query sent is cut to this many characters.
  static constexpr int kMaxQueryCharacters = 128;
  // More party keys than this are refused with "Select up to 100 parties.".
  static constexpr int kMaxPartyKeys = 100;
  static constexpr std::chrono::milliseconds kSearchReloadDelay{250};
  // Invoice events within this of each other lead to one reload.
  static constexpr std::chrono::milliseconds kEventReloadDelay{300};
  // A followed scan is asked for its status this often (after a failure:
  // the longer wait); the third failure in a row stops following it.
  static constexpr std::chrono::milliseconds kScanPollInterval{1000};
  static constexpr std::chrono::milliseconds kScanPollRetryInterval{2000};
  static constexpr int kScanPollFailureLimit = 3;
  // A scan's range in seconds, both bounds allowed.
  static constexpr std::int64_t kMinScanSpanSeconds = 86'400;
  static constexpr std::int64_t kMaxScanSpanSeconds = 157'680'000;
  // The most invoices one package holds (the core's cap).
  static constexpr std::int64_t kMaxPackageInvoices = 10'000;
  // Files one import takes, and the largest file it sends (20 MiB).
  static constexpr qsizetype kMaxImportFiles = 128;
  static constexpr std::int64_t kMaxImportFileBytes = 20 * 1024 * 1024;
  // An imported invoice below this confidence needs review when the core
  // does not say.
  static constexpr std::int64_t kReviewConfidenceBp = 7500;

  // Starts at the initial values; sends nothing and starts no task.
  explicit InvoiceModel(InvoiceModelDependencies dependencies, QObject* parent = nullptr);
  ~InvoiceModel() override;

  const InvoiceRepository& repository() const { return *repository_; }
  const std::shared_ptr<AttachmentExporting>& documentExporter() const { return exporter_; }
  Clock& clock() const { return *clock_; }
  UserDefaults& defaults() const;
  const std::optional<std::int64_t>& referenceDate() const { return referenceDate_; }

  // State the views never read.
  const std::optional<std::string>& nextPageCursor() const { return nextPageCursor_; }
  std::int64_t listGeneration() const { return listGeneration_; }
  const std::optional<wire::InvoicesListRequest>& lastPageRequest() const { return lastPageRequest_; }
  const TaskSlot& searchReloadTask() const { return searchReloadTask_; }
  const TaskSlot& eventReloadTask() const { return eventReloadTask_; }
  const TaskSlot& scanPollTask() const { return scanPollTask_; }
  // The archive folder in use (restored or last chosen).
  const std::optional<QString>& archiveFolderURL() const { return archiveFolderURL_; }
  const std::optional<QString>& lastHistoricalScanMessage() const { return lastHistoricalScanMessage_; }

  // The writes that always tell, equal or not.
  void assignImportResults(InvoiceImportResultList results);
  void assignImportProgress(InvoiceImportProgress progress);

  // --- Derived reads ----------------------------------------------------------
  // visibleInvoices whose ids are in selectedInvoiceIDs, in list order.
  InvoiceSummaryList selectedVisibleInvoices() const;
  // The core's totals when the last first page had them; else counted over
  // the visible invoices (needs review: flags 0x02 or 0x20; sums leave out
  // invoices whose amount is missing, 0x20).
  std::int64_t readyOriginalCount() const;
  std::int64_t needsReviewCount() const;
  InvoiceCurrencyTotals currencyTotals() const;
  // Any filter away from the state resetFilters() makes (a new model has
  // one: "This Month"); a search text of spaces counts.
  bool hasActiveFilters() const;
  // Filters are on, nothing is visible, yet the library has invoices.
  bool filtersHideAllInvoices() const;
  // The closed period of a date filter in the invoice calendar; none for
  // "All Time" (and whenever the calendar cannot give one).
  std::optional<InvoiceDateRange> dateInterval(InvoiceDateFilter filter) const;
  // The first page's request for the current state (what reload() sends).
  wire::InvoicesListRequest firstPageRequest() const;
  // The import's one-line summary (filled with the import).
  QString importSummary() const;

  // --- The library list --------------------------------------------------------
  // The first page under the current filters. Never fails to its caller.
  Task<void> reload();
  // The next page, appended. A failure becomes statusMessage.
  Task<void> loadMoreInvoices();
  // Every remaining page, then every visible invoice selected (unless a page
  // failed or a reload started meanwhile).
  Task<void> selectAllInvoices();

  // --- Selection ---------------------------------------------------------------
  // The members of ids that are visible.
  Task<void> setSelectedInvoiceIDs(QSet<QString> ids);
  Task<void> toggleInvoiceSelection(QString id);
  // Shows the invoice's detail (nothing when it already shows).
  Task<void> selectInvoice(QString id);
  // Keeps the selection within the visible invoices.
  Task<void> refreshSelectionForVisibleInvoices();

  // --- Search and filters (InvoiceModelFilters.cpp) ------------------------------
  // The search field's write: stores the text, then (when it changed and no
  // import runs) replaces the pending search reload with one 250 ms later.
  void setSearchText(QString text);
  // The range is used only with custom, widened to whole days.
  Task<void> setDateFilter(InvoiceDateFilter filter, std::optional<InvoiceDateRange> customRange = std::nullopt);
  Task<void> setOriginalFilter(InvoiceOriginalFilter filter);
  Task<void> setNeedsReviewOnly(bool only);
  // Any source clears the account filter.
  Task<void> setSourceFilter(InvoiceSourceFilter source);
  // An account implies the mail source; none means every account.
  Task<void> setAccountFilter(std::optional<QString> accountID);
  Task<void> setPartyFilter(QSet<QString> keys, InvoicePartyRole role);
  // Every filter to its reset value ("All Time", no search), then a reload.
  Task<void> resetFilters();

  // --- Detail, review and corrections (InvoiceModelDetail.cpp) -------------------
  // Selects the invoice and shows its detail; a reply counts only while the
  // same id is selected.
  Task<void> loadDetail(QString invoiceID);
  // The first visible invoice's detail; with none visible, clears the
  // selection and the detail.
  Task<void> selectFirstVisibleInvoice();
  // Marks the shown invoice "reviewed", then reloads (nothing while an update
  // or detail load runs, or while its amount is unrecognised).
  Task<void> confirmReview();
  // Stores the corrected fields of the selected invoice, then reloads; true
  // when the core stored them.
  Task<bool> saveFields(InvoiceEditableFields fields);

  // --- Archive folder and first load (InvoiceModelArchive.cpp) -------------------
  // Archives originals into the folder (none: archiving off); kept in the
  // user defaults once the core took it.
  Task<void> setArchiveFolder(std::optional<QString> absolutePath);
  // The workspace's first load; does nothing unless the library was never loaded.
  Task<void> loadArchiveSettings();
  // The stored archive folder, back in use.
  void restoreArchiveFolder();

  // --- Mailbox scans and events (InvoiceModelScans.cpp) ---------------------------
  // A scan of the accounts (none: all) over received dates [start, end].
  Task<void> startScan(std::optional<QStringList> accountIDs, QDateTime start, QDateTime end);
  // "pause", "resume", "cancel", "retryFailedRanges", "retryFailedCandidates".
  Task<void> controlScan(QString action);
  // The status line of a run under the current view's counts.
  QString scanStatusText(const wire::InvoicesScanStatusResponse& status) const;
  // Follows the core's last run when it is unfinished or left failures.
  Task<void> restoreScanStatus();
  // The name of a core event; returns at once.
  void handleCoreEvent(const QString& name);
  // After a list load: the last scan text again while it is still shown.
  void refreshHistoricalScanMessage();

  // --- Originals (InvoiceModelOriginals.cpp) ---------------------------------------
  // Asks the provider for the shown invoice's originals (its mail named a link).
  Task<void> fetchOriginal();
  // The invoices' originals as one package written to destinationFile; the
  // core's reply, none when nothing was written.
  Task<std::optional<wire::InvoiceExportResponse>> downloadOriginals(std::vector<QString> ids,
                                                                     QString destinationFile);
  // Writes the shown invoice's original (its primary document, else its
  // first, else its own source) to destination, replacing a file there; the
  // bytes written. Throws InvoiceModelError when there is none, and the
  // exporter's error unchanged; touches no state.
  Task<qint64> saveOriginal(QString destination);

  // --- Import of local files (InvoiceModelImport.cpp) --------------------------------
  // Imports the files (absolute paths, at most 128) one after the other, a
  // row per file or archive member in importResults; nothing while an
  // import runs.
  Task<void> importDocuments(QStringList paths);
  // Imports the failed rows' files again (an archive only for its failed
  // members); the other rows stay on top.
  Task<void> retryFailedImports();
  // The import banner's dismissal: empties importResults unless an import runs.
  void clearImportResults();

 private:
  Task<void> runImport(std::vector<InvoiceImportRequest> requests);
  // The list written as one: invoices, then visibleInvoices sharing it.
  void showInvoices(InvoiceSummaryList invoices, bool alwaysNotify);
  // selectedInvoiceIDs cut to the visible ids, always told.
  void narrowSelectionToVisible();
  // Each visible invoice's position by id, made again only when the visible
  // list is another one (the ids in a list are unique: a page drops repeats).
  const std::unordered_map<std::string, std::size_t>& visiblePositions(
      const SharedValue<InvoiceSummaryList>& visible) const;
  Task<void> delayedSearchReload();
  Task<void> delayedEventReload();
  Task<void> refreshScanStatus(QString runID, bool finishIfTerminal);
  Task<void> finishScan(wire::InvoicesScanStatusResponse status);
  void startScanPolling(QString runID);
  Task<void> pollScanStatus(QString runID);
  std::int64_t nowMs() const;

  std::shared_ptr<const InvoiceRepository> repository_;
  std::shared_ptr<AttachmentExporting> exporter_;
  Clock* clock_;
  UserDefaults* defaults_;
  std::optional<std::int64_t> referenceDate_;

  TaskSlot searchReloadTask_;
  std::optional<std::string> nextPageCursor_;
  // The ids in `invoices`: a further page drops the rows it repeats.
  std::unordered_set<std::string> loadedInvoiceIDs_;
  std::int64_t listGeneration_ = 0;
  std::optional<QString> archiveFolderURL_;
  std::optional<wire::InvoicesListRequest> lastPageRequest_;
  TaskSlot eventReloadTask_;
  TaskSlot scanPollTask_;
  std::optional<QString> lastHistoricalScanMessage_;
  mutable SharedValue<InvoiceSummaryList> positionedInvoices_;
  mutable std::unordered_map<std::string, std::size_t> visiblePositions_;
};

}  // namespace pimo::ui
