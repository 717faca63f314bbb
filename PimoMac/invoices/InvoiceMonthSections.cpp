/*
 * Sorts invoices into sections by their month of issue, newest month first and newest invoice
 * first within each. The public overloads all pass their range to one template, which finds each
 * invoice's month key, collects the invoices under it, and then adds ids and titles and sorts.
 * Sections hold pointers to the caller's invoices, not copies, so the list must outlive them and
 * must not be changed meanwhile. Keys and titles use the same calendar and offset, so an invoice
 * and the current month are compared in one zone.
 */
#include "PimoMac/invoices/InvoiceMonthSections.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <unordered_map>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// Instants this far from 1970 (some 31,000 years) are read with plain
// arithmetic on the zone's fixed offset; beyond, through the calendar.
constexpr qint64 kArithmeticRangeMs = 1'000'000'000'000'000;

// The fixed offset of the calendar's zone, in milliseconds.
qint64 offsetMsOf(const InvoiceCalendar& calendar) {
  // Read at the 1970 epoch and applied to other instants, so the calendar's zone must not change
  // its offset during the year. A zone eight hours ahead of UTC gives 28,800,000.
  return qint64(calendar.timeZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))) * 1000;
}

InvoiceMonthKey keyAt(qint64 ms, qint64 offsetMs, const InvoiceCalendar& calendar) {
  if (ms > -kArithmeticRangeMs && ms < kArithmeticRangeMs) {
    using namespace std::chrono;
    // The offset is added first, so the day is the local one: 16:00 UTC on 31 January, eight hours
    // ahead, is already February. Rounding down matters before 1970, where -1 ms must fall on 31
    // December 1969 and not on 1 January.
    const year_month_day day{floor<days>(sys_time<milliseconds>(milliseconds(ms + offsetMs)))};
    return {static_cast<int>(day.year()), static_cast<unsigned>(day.month())};
  }
  const QDate day = calendar.date(ms);
  // Month 0 lies outside the range monthTitle accepts, so such a key can only be titled "No Date".
  if (!day.isValid()) return {0, 0};
  return {day.year(), day.month()};
}

// Month titles by locale and month: the pattern generator behind them costs
// far more than the grouping of a page.
QString monthTitle(InvoiceMonthKey key, const InvoiceCalendar& calendar) {
  using Key = std::tuple<QString, qint64, qint64>;
  // One cache per thread, so no lock is needed.
  thread_local std::map<Key, QString> titles;
  // The locale name is part of the key, so titles in one language are not served after a change to
  // another.
  Key cacheKey{QLocale().name(), key.year, key.month};
  if (auto found = titles.find(cacheKey); found != titles.end()) return found->second;
  // The key holds 64-bit numbers while QDate takes int, so the range is checked before the casts.
  const QDate first = key.year >= std::numeric_limits<int>::min() && key.year <= std::numeric_limits<int>::max() &&
                              key.month >= 1 && key.month <= 12
                          ? QDate(static_cast<int>(key.year), static_cast<int>(key.month), 1)
                          : QDate();
  QString title = first.isValid() ? invoiceMonthTitle(calendar.startOfDate(first)) : tr("No Date");
  // Keeps the cache bounded by emptying it whole. In one locale, 512 titles cover more than 42
  // years of months.
  if (titles.size() >= 512) titles.clear();
  titles.emplace(std::move(cacheKey), title);
  return title;
}

template <class Iterator>
std::vector<InvoiceMonthSection> group(Iterator first, Iterator end, qint64 nowMs) {
  const InvoiceCalendar calendar = invoiceCalendar();
  const qint64 offsetMs = offsetMsOf(calendar);
  std::vector<InvoiceMonthSection> sections;
  // The section of each sort key (one per month key: months run 1 to 12).
  std::unordered_map<qint64, std::size_t> sectionOf;
  std::size_t last = 0;
  bool hasLast = false;
  for (; first != end; ++first) {
    const wire::InvoiceSummary& invoice = *first;
    const InvoiceMonthKey key =
        invoice.issuedAtMs ? keyAt(*invoice.issuedAtMs, offsetMs, calendar) : InvoiceMonthKey{};
    // A list sorted by date meets the same month again and again.
    if (!hasLast || !(sections[last].key == key)) {
      // The size before the insertion is the index the new section will get; for a known month the
      // stored index comes back instead. Indexes are kept rather than pointers because push_back
      // may move the sections. For March, March, February, March the map is asked three times, as
      // the second invoice reuses `last`.
      const auto [at, added] = sectionOf.try_emplace(key.sortKey(), sections.size());
      if (added) {
        InvoiceMonthSection section;
        section.key = key;
        section.sortKey = key.sortKey();
        sections.push_back(std::move(section));
      }
      last = at->second;
      hasLast = true;
    }
    sections[last].invoices.push_back(&invoice);
  }
  // A strict comparison: invoices with equal times count as in order, and the stable sort keeps
  // them as the list had them.
  auto later = [](const wire::InvoiceSummary* a, const wire::InvoiceSummary* b) {
    return invoiceSectionTime(*a) > invoiceSectionTime(*b);
  };
  for (InvoiceMonthSection& section : sections) {
    section.id = section.key.id();
    section.title = invoiceMonthSectionTitle(section.key, nowMs, calendar);
    // Pages come from the core newest first: most groups are in order already.
    if (!std::is_sorted(section.invoices.begin(), section.invoices.end(), later))
      std::stable_sort(section.invoices.begin(), section.invoices.end(), later);
  }
  // Runs last because it makes the indexes in sectionOf invalid. Sort keys are unique here, so the
  // sort need not be stable.
  std::sort(sections.begin(), sections.end(),
            [](const InvoiceMonthSection& a, const InvoiceMonthSection& b) { return a.sortKey > b.sortKey; });
  return sections;
}

}  // namespace

// The month is not padded: March 2024 gives "2024-3".
QString InvoiceMonthKey::id() const { return QString::number(year) + QLatin1Char('-') + QString::number(month); }

// Uses the same calculation as the grouping, so the key matches that of the section the invoice
// lands in.
InvoiceMonthKey monthKey(const wire::InvoiceSummary& invoice, const InvoiceCalendar& calendar) {
  if (!invoice.issuedAtMs) return {};
  return keyAt(*invoice.issuedAtMs, offsetMsOf(calendar), calendar);
}

InvoiceMonthKey monthKey(const wire::InvoiceSummary& invoice) { return monthKey(invoice, invoiceCalendar()); }

// The undated case comes first. The current month is then recognised by comparing keys, so `nowMs`
// matters only down to its month.
QString invoiceMonthSectionTitle(InvoiceMonthKey key, qint64 nowMs, const InvoiceCalendar& calendar) {
  if (key.isUndated()) return tr("No Date");
  if (key == keyAt(nowMs, offsetMsOf(calendar), calendar)) return tr("This Month");
  return monthTitle(key, calendar);
}

std::vector<InvoiceMonthSection> invoiceMonthSections(const std::vector<wire::InvoiceSummary>& invoices, qint64 nowMs) {
  return group(invoices.begin(), invoices.end(), nowMs);
}

std::vector<InvoiceMonthSection> invoiceMonthSections(const InvoiceSummaryList& invoices, qint64 nowMs) {
  return group(invoices.begin(), invoices.end(), nowMs);
}

// Groups just a part of a list; the pointers in the sections still refer to the list behind the
// iterators.
std::vector<InvoiceMonthSection> invoiceMonthSections(InvoiceSummaryList::const_iterator first,
                                                      InvoiceSummaryList::const_iterator last, qint64 nowMs) {
  return group(first, last, nowMs);
}

}  // namespace pimo::ui
