/*
 * Loads the invoice library page by page, keeps the selection within the visible rows, and delays
 * the reload that follows typing. A first page replaces the list, the cursor and the set of loaded
 * ids together; further pages reuse its request and append to it. Every first page raises
 * listGeneration_, and code that waited for a reply compares the number again before it touches
 * the list. Selection and the derived reads find rows through one id index, rebuilt when the
 * visible list is another one.
 */
#include "PimoMac/invoices/InvoiceModel.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <exception>

#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

InvoiceModel::InvoiceModel(InvoiceModelDependencies dependencies, QObject* parent)
    : QObject(parent),
      repository_(std::move(dependencies.repository)),
      exporter_(std::move(dependencies.exporter)),
      clock_(dependencies.clock),
      defaults_(dependencies.defaults),
      referenceDate_(dependencies.referenceDate) {
  Q_ASSERT(repository_ && clock_);
}

InvoiceModel::~InvoiceModel() = default;

UserDefaults& InvoiceModel::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

// A fixed reference date wins over the clock, so with one set every call gives the same instant.
std::int64_t InvoiceModel::nowMs() const {
  return referenceDate_ ? *referenceDate_ : clock_->wallNow().toMSecsSinceEpoch();
}

void InvoiceModel::assignImportResults(InvoiceImportResultList results) {
  // Compared before the store, because afterwards both sides would be equal in any case. An
  // unequal write already tells observers, so notify() is needed just for the equal one.
  const bool equal = results == m_importResults.value();
  storeImportResults(results);
  if (equal) m_importResults.notify();
}

void InvoiceModel::assignImportProgress(InvoiceImportProgress progress) {
  const bool equal = progress == m_importProgress.value();
  storeImportProgress(progress);
  if (equal) m_importProgress.notify();
}

// ---- derived reads -------------------------------------------------------------

InvoiceSummaryList InvoiceModel::selectedVisibleInvoices() const {
  const QSet<QString> selected = selectedInvoiceIDs();
  const SharedValue<InvoiceSummaryList> visible = sharedVisibleInvoices();
  std::vector<wire::InvoiceSummary> out;
  // With nothing selected the index is not built at all.
  if (selected.isEmpty()) return out;
  const auto& positions = visiblePositions(visible);
  std::vector<std::size_t> chosen;
  chosen.reserve(static_cast<std::size_t>(selected.size()));
  for (const QString& id : selected)
    if (const auto found = positions.find(id.toStdString()); found != positions.end()) chosen.push_back(found->second);
  // A QSet has no order of its own; sorting the positions brings back list order. Ids found at 7,
  // 2 and 5 are copied out as 2, 5, 7.
  std::sort(chosen.begin(), chosen.end());
  out.reserve(chosen.size());
  for (const std::size_t position : chosen) out.push_back((*visible)[position]);
  return out;
}

// The returned reference points at the one cached map, so a later call with a different list
// changes its content under the caller.
const std::unordered_map<std::string, std::size_t>& InvoiceModel::visiblePositions(
    const SharedValue<InvoiceSummaryList>& visible) const {
  // Tests whether it is the same shared list, not whether the rows are equal, so an unchanged list
  // costs no walk.
  if (!positionedInvoices_.sharesWith(visible)) {
    visiblePositions_.clear();
    visiblePositions_.reserve(visible->size());
    // try_emplace leaves an existing entry alone: should an id occur twice, its first position
    // stands.
    for (std::size_t i = 0; i < visible->size(); ++i) visiblePositions_.try_emplace((*visible)[i].invoiceId, i);
    positionedInvoices_ = visible;
  }
  return visiblePositions_;
}

std::int64_t InvoiceModel::readyOriginalCount() const {
  // The fallback below sees loaded pages only, so its count can grow as further pages arrive.
  if (const auto totals = libraryTotals()) return totals->originalReadyCount;
  const auto visible = sharedVisibleInvoices();
  return std::count_if(visible->begin(), visible->end(), [](const auto& i) { return i.hasOriginalDocument; });
}

std::int64_t InvoiceModel::needsReviewCount() const {
  if (const auto totals = libraryTotals()) return totals->needsReviewCount;
  const auto visible = sharedVisibleInvoices();
  return std::count_if(visible->begin(), visible->end(), [](const auto& i) { return i.needsReview(); });
}

InvoiceCurrencyTotals InvoiceModel::currencyTotals() const {
  InvoiceCurrencyTotals out;
  if (const auto totals = libraryTotals()) {
    // The core sends each currency once; a repeat would add up.
    for (const auto& amount : totals->amounts) out[QString::fromStdString(amount.currency)] += amount.amountTotalMinor;
    return out;
  }
  // Amounts are summed per currency in minor units, and operator[] starts a new currency at 0: EUR
  // rows of 1000 and 250 with a USD row of 500 give EUR 1250 and USD 500.
  for (const auto& invoice : *sharedVisibleInvoices())
    if (!invoice.totalNotRecognised()) out[QString::fromStdString(invoice.currency)] += invoice.amountTotalMinor;
  return out;
}

// ---- the library list ------------------------------------------------------------

void InvoiceModel::showInvoices(InvoiceSummaryList invoices, bool alwaysNotify) {
  // Groups both writes, so observers are not told of the new invoices while visibleInvoices still
  // holds the former list.
  PropertyUpdateGroup group;
  // Must come before the next line, which moves the list away.
  const bool equal = invoices == *m_invoices.value();
  setInvoices(std::move(invoices));
  if (equal && alwaysNotify) m_invoices.notify();
  // The visible list shares the loaded one.
  m_visibleInvoices.setValue(m_invoices.value());
}

void InvoiceModel::narrowSelectionToVisible() {
  const SharedValue<InvoiceSummaryList> list = sharedVisibleInvoices();
  const QSet<QString> current = selectedInvoiceIDs();
  QSet<QString> kept;
  if (!current.isEmpty()) {
    const auto& positions = visiblePositions(list);
    for (const QString& id : current)
      if (positions.contains(id.toStdString())) kept.insert(id);
  }
  const bool equal = kept == current;
  storeSelectedInvoiceIDs(kept);
  if (equal) m_selectedInvoiceIDs.notify();
}

Task<void> InvoiceModel::reload() {
  // With rows on screen the state is left as it is, so a refresh does not replace them with a
  // loading display.
  if (sharedInvoices()->empty()) storeLoadState(invoice_load_state::Loading{});
  // Taking a new number makes every reply still on its way stale, including that of a further
  // page.
  const std::int64_t generation = ++listGeneration_;
  const wire::InvoicesListRequest request = firstPageRequest();
  lastPageRequest_ = request;
  std::optional<wire::InvoicesListResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await repository_->list(request);
  } catch (...) {
    // Kept rather than handled here, so the generation check below covers failures too: a late
    // error cannot overwrite the state of a newer load.
    failure = std::current_exception();
  }
  // A newer first page decides, whether this one succeeded or failed.
  if (listGeneration_ != generation) co_return;
  if (failure) {
    storeLoadState(invoice_load_state::Failed{errorDescription(failure)});
    co_return;
  }
  {
    PropertyUpdateGroup group;
    // A reply without party options leaves the earlier ones in place, whereas missing totals do
    // clear the stored ones and switch the counts to the visible rows.
    if (reply->issuers) storeIssuerOptions(*reply->issuers);
    if (reply->buyers) storeBuyerOptions(*reply->buyers);
    storeLibraryTotals(reply->totals);
    nextPageCursor_ = reply->nextCursor;
    storeHasMoreInvoices(nextPageCursor_.has_value());
    // Filled before showInvoices, which moves the rows out of the reply.
    loadedInvoiceIDs_.clear();
    for (const auto& invoice : reply->invoices) loadedInvoiceIDs_.insert(invoice.invoiceId);
    showInvoices(std::move(reply->invoices), false);
    refreshHistoricalScanMessage();
    storeLoadState(invoice_load_state::Loaded{});
  }
  try {
    storeArchiveSettings(co_await repository_->settings());
  } catch (...) {
    // The settings keep their value; the list is what counts here.
  }
  // Read after the wait for the settings, as the selection may have changed meanwhile.
  const std::optional<QString> selected = selectedInvoiceID();
  const auto visible = sharedVisibleInvoices();
  const bool selectedIsVisible =
      selected && std::any_of(visible->begin(), visible->end(), [id = selected->toStdString()](const auto& invoice) {
        return invoice.invoiceId == id;
      });
  if (selectedIsVisible) {
    narrowSelectionToVisible();
    co_await loadDetail(*selected);
  } else {
    co_await selectFirstVisibleInvoice();
  }
}

Task<void> InvoiceModel::loadMoreInvoices() {
  // Leaves when a further page is already on its way, when the last page has been reached, or
  // before any first page.
  if (isLoadingMore() || !nextPageCursor_ || !lastPageRequest_) co_return;
  const std::int64_t generation = listGeneration_;
  storeIsLoadingMore(true);
  // Copies the first page's request instead of building a new one, because the cursor continues
  // that query even if a filter has changed since.
  wire::InvoicesListRequest request = *lastPageRequest_;
  request.cursor = nextPageCursor_;
  request.includeFacets = false;
  std::optional<wire::InvoicesListResponse> reply;
  try {
    reply = co_await repository_->list(request);
  } catch (...) {
    PropertyUpdateGroup group;
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    storeIsLoadingMore(false);
    co_return;
  }
  // A first page started during the wait, so these rows belong to a replaced list. The loading
  // flag must still be cleared, or no further page could be asked for.
  if (listGeneration_ != generation) {
    storeIsLoadingMore(false);
    co_return;
  }
  PropertyUpdateGroup group;
  // The new page alone is read: the loaded rows stay in their shared pages.
  std::vector<wire::InvoiceSummary> page;
  page.reserve(reply->invoices.size());
  // Two invoices of one reply with the same id are both kept.
  for (auto& invoice : reply->invoices)
    if (!loadedInvoiceIDs_.contains(invoice.invoiceId)) page.push_back(std::move(invoice));
  // Ids are entered after the whole page is filtered, which is what lets a repeated id within one
  // reply through, and before the rows are moved into the list.
  for (const auto& invoice : page) loadedInvoiceIDs_.insert(invoice.invoiceId);
  showInvoices(sharedInvoices()->appending(std::move(page)), true);
  // A cursor equal to the one sent would ask for the same page forever.
  nextPageCursor_ = reply->nextCursor == request.cursor ? std::nullopt : reply->nextCursor;
  storeHasMoreInvoices(nextPageCursor_.has_value());
  refreshHistoricalScanMessage();
  storeIsLoadingMore(false);
}

Task<void> InvoiceModel::selectAllInvoices() {
  const std::int64_t generation = listGeneration_;
  // If another call is already loading a page, the loop does not run and the check below leaves
  // the selection untouched.
  while (hasMoreInvoices() && !isLoadingMore()) {
    const std::optional<std::string> before = nextPageCursor_;
    co_await loadMoreInvoices();
    // A failed or dropped page leaves the cursor where it was.
    if (nextPageCursor_ == before) break;
  }
  // Selecting now would mark a partial list, or one that a reload has replaced, as everything.
  if (hasMoreInvoices() || listGeneration_ != generation) co_return;
  QSet<QString> all;
  for (const auto& invoice : *sharedVisibleInvoices()) all.insert(QString::fromStdString(invoice.invoiceId));
  co_await setSelectedInvoiceIDs(std::move(all));
}

// ---- selection -------------------------------------------------------------------

Task<void> InvoiceModel::setSelectedInvoiceIDs(QSet<QString> ids) {
  // Looked up by id, so a change of a few ids does not walk the whole list.
  QSet<QString> kept;
  if (!ids.isEmpty()) {
    const auto& positions = visiblePositions(sharedVisibleInvoices());
    for (const QString& id : ids)
      if (positions.contains(id.toStdString())) kept.insert(id);
  }
  storeSelectedInvoiceIDs(kept);
  co_return;
}

Task<void> InvoiceModel::toggleInvoiceSelection(QString id) {
  QSet<QString> ids = selectedInvoiceIDs();
  // remove() returns false when the id was not in the set, which is the case for adding it. An id
  // that is not visible is dropped again by setSelectedInvoiceIDs.
  if (!ids.remove(id)) ids.insert(id);
  co_await setSelectedInvoiceIDs(std::move(ids));
}

Task<void> InvoiceModel::selectInvoice(QString id) {
  // The detail must be there as well: after a failed load that left none, choosing the same
  // invoice again retries it.
  if (selectedInvoiceID() == id && detail()) co_return;
  co_await loadDetail(std::move(id));
}

Task<void> InvoiceModel::refreshSelectionForVisibleInvoices() {
  // The multiple selection is cut first; the single one is then kept if still visible, without
  // loading its detail again, or moved to the first visible invoice.
  narrowSelectionToVisible();
  const std::optional<QString> selected = selectedInvoiceID();
  if (selected) {
    const std::string id = selected->toStdString();
    const auto visible = sharedVisibleInvoices();
    if (std::any_of(visible->begin(), visible->end(), [&](const auto& invoice) { return invoice.invoiceId == id; }))
      co_return;
  }
  co_await selectFirstVisibleInvoice();
}

// ---- the search reload -------------------------------------------------------------

void InvoiceModel::setSearchText(QString text) {
  // Taken before the store, after which the texts would always match.
  const bool changed = text != searchText();
  storeSearchText(text);
  // During an import the text is still stored, but no reload is scheduled for it.
  if (!changed || isImporting()) return;
  auto start = [this] { return delayedSearchReload(); };
  (void)searchReloadTask_.start(start);
}

Task<void> InvoiceModel::delayedSearchReload() {
  // The model is this task's context: once it is gone the task never resumes.
  const CancellationToken token = co_await currentTaskToken();
  const bool elapsed = co_await clock_->sleepFor(kSearchReloadDelay, token);
  // A later keystroke replaces this task: "ac" followed by "acme" 100 ms later gives one reload,
  // 250 ms after "acme".
  if (!elapsed || token.isCancelled()) co_return;
  co_await reload();
}

}  // namespace pimo::ui
