/*
 * Turns the invoice model's filter state into short display strings, read afresh on each call. The
 * summary line is put together from the scope, date and status labels, so it cannot disagree with
 * the single labels. The party selection label and the party search share one display name, so a
 * party is found by the text it is shown with. Nothing is kept between calls but the interval
 * formatter.
 */
#include "PimoMac/invoices/InvoiceFilterTexts.h"

#include <QtCore/QStringList>

#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString text(const std::string& value) { return QString::fromStdString(value); }

// The pointer points into the caller's vector, so it holds only while that vector is alive and
// unchanged. Null means no selection or an id that matches no listed account.
const wire::MailAccount* selectedAccount(const InvoiceModel& model, const InvoiceMailAccounts& accounts) {
  const std::optional<QString>& id = model.selectedAccountID();
  if (!id) return nullptr;
  for (const wire::MailAccount& account : accounts)
    if (text(account.accountId) == *id) return &account;
  return nullptr;
}

QString accountName(const wire::MailAccount& account) {
  return account.displayName ? text(*account.displayName) : text(account.identity);
}

// Made once, on first use, and kept for the rest of the process.
const InvoiceDateIntervalFormatter& intervalFormatter() {
  static const InvoiceDateIntervalFormatter formatter = invoiceDateIntervalFormatter();
  return formatter;
}

}  // namespace

QString accountScopeTitle(const InvoiceModel& model, const InvoiceMailAccounts& accounts) {
  if (const wire::MailAccount* account = selectedAccount(model, accounts)) return accountName(*account);
  return tr("All Accounts");
}

QString dateFilterLabel(const InvoiceModel& model) {
  const InvoiceDateFilter filter = model.dateFilter();
  if (filter == InvoiceDateFilter::custom)
    if (const std::optional<InvoiceDateRange> range = model.dateInterval(filter))
      return intervalFormatter().format(range->lowerMs, range->upperMs);
  return filter.title();
}

// With review-only on, the filter "all" gives just "Needs Review", while another filter gives its
// own title, the separator and "Needs Review".
QString statusFilterLabel(const InvoiceModel& model) {
  const InvoiceOriginalFilter filter = model.originalFilter();
  if (!model.needsReviewOnly()) return filter.title();
  if (filter == InvoiceOriginalFilter::all) return tr("Needs Review");
  return filter.title() + kSeparator + tr("Needs Review");
}

QString filterSummaryText(const InvoiceModel& model, const InvoiceMailAccounts& accounts) {
  QStringList parts{accountScopeTitle(model, accounts), dateFilterLabel(model), statusFilterLabel(model)};
  const QString search = model.searchText().trimmed();
  // A search of nothing but spaces adds no part, since the text is trimmed before the test.
  if (!search.isEmpty()) parts.append(format(tr("Search: %@"), search));
  return parts.join(kSeparator);
}

QString accountScopeMenuLabel(const InvoiceModel& model, const InvoiceMailAccounts& accounts) {
  // The test is on the id, not on a match: an id that names no listed account shows "All
  // Accounts", not the source's title.
  if (model.selectedAccountID()) return accountScopeTitle(model, accounts);
  return model.selectedSource().title();
}

InvoiceDateRange currentMonthRange(std::int64_t nowMs) {
  const InvoiceCalendar calendar = invoiceCalendar();
  const std::int64_t start = calendar.startOfMonth(nowMs);
  return {start, calendar.addMonths(start, 1) - 1};
}

QString partyDisplayName(const wire::InvoicePartyOption& option) {
  if (option.name) {
    const QString name = text(*option.name).trimmed();
    // A name of blanks counts as missing and falls through to the tax ID.
    if (!name.isEmpty()) return name;
  }
  if (option.taxId) {
    const QString taxId = text(*option.taxId).trimmed();
    if (!taxId.isEmpty()) return taxId;
  }
  return tr("Unrecognized Party");
}

QString partySelectionLabel(const std::vector<wire::InvoicePartyOption>& options, const QSet<QString>& selected,
                            InvoicePartyRole role) {
  if (selected.isEmpty()) return role.allTitle();
  // One selected key that is not among the options finds no name here and falls through to the
  // count text.
  if (selected.size() == 1)
    for (const wire::InvoicePartyOption& option : options)
      if (selected.contains(text(option.key))) return partyDisplayName(option);
  return format(tr("%lld parties selected"), static_cast<long long>(selected.size()));
}

std::vector<wire::InvoicePartyOption> filteredPartyOptions(const std::vector<wire::InvoicePartyOption>& options,
                                                           const QString& searchText) {
  const QString needle = searchText.trimmed();
  if (needle.isEmpty()) return options;
  std::vector<wire::InvoicePartyOption> out;
  for (const wire::InvoicePartyOption& option : options) {
    // The tax ID is matched even when the option shows a name. An option with neither is found by
    // its "Unrecognized Party" text.
    if (partyDisplayName(option).contains(needle, Qt::CaseInsensitive) ||
        text(option.taxId.value_or(std::string())).contains(needle, Qt::CaseInsensitive))
      out.push_back(option);
  }
  return out;
}

}  // namespace pimo::ui
