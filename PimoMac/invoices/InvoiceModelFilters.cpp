// The library's filters: their periods in the invoice calendar, the first
// page's request they make, the operations that change them and the two
// answers the workspace picks its controls and empty state by.
#include <algorithm>
#include <string>
#include <vector>

#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The keys in code-point order: UTF-8 bytes sort that way.
std::vector<std::string> sortedKeys(const QSet<QString>& keys) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(keys.size()));
  for (const QString& key : keys) out.push_back(key.toStdString());
  // A QSet iterates in no defined order; sorting makes equal selections produce equal requests.
  std::sort(out.begin(), out.end());
  return out;
}

// A calendar interval [start, end) as a closed range.
InvoiceDateRange closedRange(std::int64_t start, std::int64_t end) { return {start, end - 1}; }

// Steps to the start of the next calendar day and back one millisecond, so no fixed day length is
// assumed.
std::int64_t endOfDay(const InvoiceCalendar& calendar, std::int64_t ms) {
  return calendar.addDays(calendar.startOfDay(ms), 1) - 1;
}

// From the start of the earlier bound's day to the end of the later one's.
InvoiceDateRange normalizedDayRange(const InvoiceCalendar& calendar, const InvoiceDateRange& range) {
  // The bounds may arrive in either order. minmax returns references into range, which outlives
  // both uses below.
  const auto [low, high] = std::minmax(range.lowerMs, range.upperMs);
  return {calendar.startOfDay(low), endOfDay(calendar, high)};
}

}  // namespace

// Gives the period as milliseconds with both ends included, or none for no date limit. The
// calendar yields the start of the following period, so closedRange() takes one off: a period from
// 1000 up to 2000 becomes 1000 to 1999. The clock is read once, so all bounds of one answer rest
// on the same moment.
std::optional<InvoiceDateRange> InvoiceModel::dateInterval(InvoiceDateFilter filter) const {
  const InvoiceCalendar calendar = invoiceCalendar();
  const std::int64_t now = nowMs();
  const std::int64_t monthStart = calendar.startOfMonth(now);
  const std::int64_t nextMonthStart = calendar.addMonths(monthStart, 1);
  switch (filter.which()) {
    case InvoiceDateFilter::currentMonth:
      return closedRange(monthStart, nextMonthStart);
    case InvoiceDateFilter::lastMonth: {
      // On 15 March this steps to 15 February, then to 1 February; the range ends one millisecond
      // before 1 March.
      const std::int64_t start = calendar.startOfMonth(calendar.addMonths(now, -1));
      return closedRange(start, calendar.addMonths(start, 1));
    }
    case InvoiceDateFilter::lastThreeMonths:
      // The running month counts as one of the three: in May the range goes from the start of
      // March to the end of May.
      return closedRange(calendar.addMonths(monthStart, -2), nextMonthStart);
    case InvoiceDateFilter::currentYear: {
      const std::int64_t start = calendar.startOfYear(now);
      return closedRange(start, calendar.addMonths(start, 12));
    }
    case InvoiceDateFilter::allTime:
      return std::nullopt;
    case InvoiceDateFilter::custom:
      // A custom filter can be stored without a range, as setDateFilter() accepts none; today then
      // stands in, so the choice never turns into an unlimited period.
      if (const auto range = customDateRange()) return range;
      return InvoiceDateRange{calendar.startOfDay(now), endOfDay(calendar, now)};
  }
  return std::nullopt;
}

wire::InvoicesListRequest InvoiceModel::firstPageRequest() const {
  wire::InvoicesListRequest request;
  request.pageSize = kPageSize;
  if (const auto account = selectedAccountID()) request.accountId = account->toStdString();
  // For all time there is no range and both bounds stay as the request was created.
  if (const auto range = dateInterval(dateFilter())) {
    request.issuedAfterMs = range->lowerMs;
    request.issuedBeforeMs = range->upperMs;
  }
  request.originalState = originalFilter().originalState();
  // Trimmed before it is cut, so leading spaces do not use up the allowed characters.
  request.query = firstCharacters(searchText().trimmed(), kMaxQueryCharacters).toStdString();
  request.sourceKind = selectedSource().rawValue().toStdString();
  request.issuerKeys = sortedKeys(selectedIssuerKeys());
  request.buyerKeys = sortedKeys(selectedBuyerKeys());
  request.needsReviewOnly = needsReviewOnly();
  request.includeFacets = true;
  return request;
}

bool InvoiceModel::hasActiveFilters() const {
  // Compares with the same values resetFilters() writes. The custom range is left out because it
  // has no effect until the date filter is custom.
  return needsReviewOnly() || selectedSource() != InvoiceSourceFilter::all || selectedAccountID().has_value() ||
         !selectedIssuerKeys().isEmpty() || !selectedBuyerKeys().isEmpty() ||
         dateFilter() != InvoiceDateFilter::allTime || originalFilter() != InvoiceOriginalFilter::all ||
         !searchText().isEmpty();
}

bool InvoiceModel::filtersHideAllInvoices() const {
  // An empty view alone is not enough: loaded invoices or party options must show that there is
  // something to hide. A library with neither gives false even with filters set.
  return hasActiveFilters() && sharedVisibleInvoices()->empty() &&
         (!sharedInvoices()->empty() || !issuerOptions().empty() || !buyerOptions().empty());
}

Task<void> InvoiceModel::setDateFilter(InvoiceDateFilter filter, std::optional<InvoiceDateRange> customRange) {
  std::optional<InvoiceDateRange> normalized;
  // Widened to whole days before the comparison below, so a new pick within the same days causes
  // no reload. Bounds of 3 May 14:00 and 1 May 09:00 become the start of 1 May to the last
  // millisecond of 3 May.
  if (customRange) normalized = normalizedDayRange(invoiceCalendar(), *customRange);
  if (filter == dateFilter()) {
    if (filter != InvoiceDateFilter::custom) co_return;
    if (customDateRange() == normalized) co_return;
  }
  {
    PropertyUpdateGroup group;
    storeDateFilter(filter);
    // Another period leaves the stored range for the next custom choice.
    if (filter == InvoiceDateFilter::custom) storeCustomDateRange(normalized);
  }
  co_await reload();
}

Task<void> InvoiceModel::setOriginalFilter(InvoiceOriginalFilter filter) {
  if (filter == originalFilter()) co_return;
  storeOriginalFilter(filter);
  co_await reload();
}

Task<void> InvoiceModel::setNeedsReviewOnly(bool only) {
  if (only == needsReviewOnly()) co_return;
  storeNeedsReviewOnly(only);
  co_await reload();
}

Task<void> InvoiceModel::setSourceFilter(InvoiceSourceFilter source) {
  {
    PropertyUpdateGroup group;
    // The account is dropped with every source choice, even a repeated one, so picking mail here
    // means mail from no particular account. There is no early return, so this reloads each time.
    storeSelectedSource(source);
    storeSelectedAccountID(std::nullopt);
  }
  co_await reload();
}

Task<void> InvoiceModel::setAccountFilter(std::optional<QString> accountID) {
  if (accountID == selectedAccountID()) co_return;
  {
    PropertyUpdateGroup group;
    storeSelectedAccountID(accountID);
    // An account only goes with the mail source, so choosing one moves the source there; clearing
    // the account leaves the source alone.
    if (accountID && selectedSource() != InvoiceSourceFilter::mail) storeSelectedSource(InvoiceSourceFilter::mail);
  }
  co_await reload();
}

Task<void> InvoiceModel::setPartyFilter(QSet<QString> keys, InvoicePartyRole role) {
  // Too many keys leave the earlier selection in place and nothing is reloaded; exactly
  // kMaxPartyKeys is still accepted.
  if (keys.size() > kMaxPartyKeys) {
    storeStatusMessage(tr("Select up to 100 parties."));
    co_return;
  }
  if (role == InvoicePartyRole::issuer)
    storeSelectedIssuerKeys(keys);
  else
    storeSelectedBuyerKeys(keys);
  co_await reload();
}

Task<void> InvoiceModel::resetFilters() {
  {
    // Stores the values directly instead of calling the setters, several of which would each start
    // a reload of their own; the one at the end covers them all.
    PropertyUpdateGroup group;
    storeSelectedAccountID(std::nullopt);
    storeSelectedSource(InvoiceSourceFilter::all);
    storeSelectedIssuerKeys({});
    storeSelectedBuyerKeys({});
    storeDateFilter(InvoiceDateFilter::allTime);
    storeCustomDateRange(std::nullopt);
    storeOriginalFilter(InvoiceOriginalFilter::all);
    storeNeedsReviewOnly(false);
  }
  // Written as the search field writes it, so a text that was there
  // schedules its own reload as well.
  setSearchText(QString());
  co_await reload();
}

}  // namespace pimo::ui
