#pragma once

// The short texts of the invoice library's filters: the account scope, the
// date and status chips' labels, the summary line of the empty states, and
// the party filter's names, selection label and search. Pure functions of the
// invoice model's observed filter state and the accounts the workspace holds.

#include <QtCore/QSet>
#include <QtCore/QString>

#include <vector>

#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

class InvoiceModel;

using InvoiceMailAccounts = std::vector<wire::MailAccount>;

// The selected account's display name (even an empty one) or identity; "All
// Accounts" without a selection or when the id names no listed account.
QString accountScopeTitle(const InvoiceModel& model, const InvoiceMailAccounts& accounts);
// A custom filter with a range: the range as an interval; otherwise the
// filter's title.
QString dateFilterLabel(const InvoiceModel& model);
QString statusFilterLabel(const InvoiceModel& model);
// Account scope · date · status [· Search: text].
QString filterSummaryText(const InvoiceModel& model, const InvoiceMailAccounts& accounts);
// The source menu's label: the account's name while one is chosen, else the
// source's title.
QString accountScopeMenuLabel(const InvoiceModel& model, const InvoiceMailAccounts& accounts);

// From the first instant of the month that holds `nowMs` to its last
// millisecond, in the invoice calendar.
InvoiceDateRange currentMonthRange(std::int64_t nowMs);

// The trimmed name, else the trimmed tax ID, else "Unrecognized Party".
QString partyDisplayName(const wire::InvoicePartyOption& option);
// "All Sellers"/"All Buyers", the one selected party's name, or "%lld parties
// selected".
QString partySelectionLabel(const std::vector<wire::InvoicePartyOption>& options, const QSet<QString>& selected,
                            InvoicePartyRole role);
// The options whose display name, else tax ID, holds the trimmed search text
// (case-insensitive), in the given order; every option for a blank search.
std::vector<wire::InvoicePartyOption> filteredPartyOptions(const std::vector<wire::InvoicePartyOption>& options,
                                                           const QString& searchText);

}  // namespace pimo::ui
