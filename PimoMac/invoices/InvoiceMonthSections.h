// The invoice library in month sections, newest month first: the visible
// invoices grouped by the month of their issue time in the invoice calendar
// (UTC+8, whatever the computer's zone), each section newest invoice first,
// the undated ones in a last "No Date" section.
//
//   const auto sections = invoiceMonthSections(*model.sharedVisibleInvoices(), clock.wallNow().toMSecsSinceEpoch());
//   sections[0].id;              // "2026-3"
//   sections[0].title;           // "This Month", "January 2026", …, "No Date"
//   sections[0].invoices[0];     // a pointer into the list grouped
//
// A section holds pointers to the rows of the list it was built from: they
// stay valid while that list (or a list sharing its pages) is held. One
// pass over the list builds the groups; each group is sorted stably by
// issuedAtMs, largest first (an absent time counts as the smallest), so
// equal times keep the list's order; the sections are sorted by sortKey,
// largest first. GUI thread (titles come from the catalogue and the
// locale).
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <limits>
#include <vector>

#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceSummaryList.h"
#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

// The year and month of an issue time in the invoice calendar; both the
// smallest 64-bit value for an invoice without one.
struct InvoiceMonthKey {
  static constexpr qint64 kUndated = std::numeric_limits<qint64>::min();
  qint64 year = kUndated;
  qint64 month = kUndated;

  bool isUndated() const { return year == kUndated && month == kUndated; }
  // year × 100 + month; the smallest 64-bit value when undated.
  qint64 sortKey() const { return isUndated() ? kUndated : year * 100 + month; }
  // "2026-3"; both numbers of the undated key as they are.
  QString id() const;
  bool operator==(const InvoiceMonthKey&) const = default;
};

InvoiceMonthKey monthKey(const wire::InvoiceSummary& invoice, const InvoiceCalendar& calendar);
InvoiceMonthKey monthKey(const wire::InvoiceSummary& invoice);

// "No Date" for the undated key, "This Month" for the month holding nowMs
// in the calendar, else invoiceMonthTitle of the month's first day.
QString invoiceMonthSectionTitle(InvoiceMonthKey key, qint64 nowMs, const InvoiceCalendar& calendar);

struct InvoiceMonthSection {
  QString id;
  QString title;
  std::vector<const wire::InvoiceSummary*> invoices;
  qint64 sortKey = InvoiceMonthKey::kUndated;
  InvoiceMonthKey key;
};

// Invoice A comes before B in a section (issuedAtMs larger; absent smallest).
inline qint64 invoiceSectionTime(const wire::InvoiceSummary& invoice) {
  return invoice.issuedAtMs.value_or(InvoiceMonthKey::kUndated);
}

std::vector<InvoiceMonthSection> invoiceMonthSections(const std::vector<wire::InvoiceSummary>& invoices, qint64 nowMs);
std::vector<InvoiceMonthSection> invoiceMonthSections(const InvoiceSummaryList& invoices, qint64 nowMs);
// The rows from first to last of a list (a page appended to it).
std::vector<InvoiceMonthSection> invoiceMonthSections(InvoiceSummaryList::const_iterator first,
                                                      InvoiceSummaryList::const_iterator last, qint64 nowMs);

}  // namespace pimo::ui
