/*
 * Supplies the texts of the invoice records: raw values that identify a case, titles looked up
 * through tr for display, and the word a list request carries for the original's state. Each
 * method works from the stored case or outcome alone, so no order of calls matters. The raw values
 * also serve the way back, since the header's caseWithRawValue finds a case by comparing against
 * them.
 */
#include "PimoMac/invoices/InvoiceLibraryRecords.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

QString InvoiceImportResult::outcomeTitle() const {
  if (outcome == QLatin1String("inserted")) return tr("Added");
  if (outcome == QLatin1String("supplemented")) return tr("Original Added");
  if (outcome == QLatin1String("duplicate")) return tr("Already Exists");
  return tr("Import Failed");
}

// A changed spelling here also changes what fromRawValue accepts: it walks allCases() and returns
// the first exact match, so "mail" gives mail and "Mail" gives none.
QString InvoiceSourceFilter::rawValue() const {
  switch (case_) {
    case all: return QStringLiteral("all");
    case mail: return QStringLiteral("mail");
    case manual: return QStringLiteral("manual");
  }
  return {};
}

QString InvoiceSourceFilter::title() const {
  switch (case_) {
    case all: return tr("All Sources");
    case mail: return tr("Collected from Mail");
    case manual: return tr("File Import");
  }
  return {};
}

QString InvoicePartyRole::title() const { return case_ == issuer ? tr("Seller") : tr("Buyer"); }
QString InvoicePartyRole::allTitle() const { return case_ == issuer ? tr("All Sellers") : tr("All Buyers"); }
QString InvoicePartyRole::identifierWord() const {
  return case_ == issuer ? QStringLiteral("issuer") : QStringLiteral("buyer");
}

QString InvoiceDateFilter::rawValue() const {
  switch (case_) {
    case currentMonth: return QStringLiteral("currentMonth");
    case lastMonth: return QStringLiteral("lastMonth");
    case lastThreeMonths: return QStringLiteral("lastThreeMonths");
    case currentYear: return QStringLiteral("currentYear");
    case allTime: return QStringLiteral("allTime");
    case custom: return QStringLiteral("custom");
  }
  return {};
}

QString InvoiceDateFilter::title() const {
  switch (case_) {
    case currentMonth: return tr("This Month");
    case lastMonth: return tr("Last Month");
    case lastThreeMonths: return tr("Last 3 Months");
    case currentYear: return tr("This Year");
    case allTime: return tr("All Time");
    case custom: return tr("Custom Range…");
  }
  return {};
}

QString InvoiceOriginalFilter::rawValue() const {
  switch (case_) {
    case all: return QStringLiteral("all");
    case ready: return QStringLiteral("ready");
    case missingOriginal: return QStringLiteral("missingOriginal");
  }
  return {};
}

// Not interchangeable with rawValue(): missingOriginal becomes "missing" here. A value outside the
// listed cases falls back to "all" instead of an empty text.
std::string InvoiceOriginalFilter::originalState() const {
  switch (case_) {
    case all: return "all";
    case ready: return "ready";
    case missingOriginal: return "missing";
  }
  return "all";
}

QString InvoiceOriginalFilter::title() const {
  switch (case_) {
    case all: return tr("All Status");
    case ready: return tr("Original Ready");
    case missingOriginal: return tr("Missing Original");
  }
  return {};
}

// case_ is declared before what_ and so is initialised first, which matters because description()
// reads it while what_ is built. what() keeps the wording made here; description() looks its text
// up at each call.
InvoiceModelError::InvoiceModelError(Case which) : case_(which), what_(description().toStdString()) {}

QString InvoiceModelError::description() const {
  switch (case_) {
    case fileTooLarge: return tr("Invoice files must be 20 MB or smaller.");
    case missingSourceDocument: return tr("This invoice does not have a local source document.");
    case nothingToDownload: return tr("There are no invoices to download.");
    case invalidScanRange: return tr("Choose a mailbox range between one day and five years.");
  }
  return {};
}

}  // namespace pimo::ui
