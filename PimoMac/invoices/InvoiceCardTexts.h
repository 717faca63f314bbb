// The texts an invoice shows wherever it appears: its category (worked out
// here from the provider kind and the issuer: the records carry none), the
// display text of an amount, and the texts of a library card and of its
// spoken summary.
//
//   invoiceCategoryTitle(invoiceCategory(u"Railway-12306", std::nullopt));   // "Rail"
//   invoiceAmountText(u"cny", 12345, false);     // "CN¥123.45" in en_US, "¥123.45" in zh_CN
//   invoiceAmountText(u"TWD", 150, false);       // "NT$150": TWD has no minor units
//   invoiceAmountText(u"CNY", 0, true);          // "Pending extraction"
//   const InvoiceCardTexts texts = invoiceCardTexts(summary, QLocale());
//   invoiceAccessibilitySummary(summary);        // "Acme, Apr 1, 2025, CN¥12.00, Original Ready"
//
// Texts that come from mail (issuer, buyer, number) are returned as they
// are, to be shown as plain text. Functions of their arguments, the current
// locale and the loaded catalogue, without state of their own (the amount's
// ICU formatters are kept per thread); called on the GUI thread.
#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

// In their fixed order; the title is the English text (and catalogue key).
enum class InvoiceCategory {
  rent,              // "Rent"
  hotel,             // "Hotel"
  flight,            // "Flight"
  rail,              // "Rail"
  taxi,              // "Taxi"
  dining,            // "Dining"
  officeSupplies,    // "Office Supplies"
  softwareServices,  // "Software & Services"
  communications,    // "Communications"
  logistics,         // "Logistics"
  utilities,         // "Utilities"
  medical,           // "Medical"
  education,         // "Education"
  shopping,          // "Shopping"
  travel,            // "Travel"
  other,             // "Other"
};
inline constexpr int kInvoiceCategoryCount = 16;

// The first rule that matches: the issuer's keyword lists (airline, then
// the 12306 railway key or the rail list, hotel, rent, taxi, dining, office,
// telecom, logistics, utilities, medical, education, software), then the
// provider kind alone (didi, ctrip, the software vendors, the shops), else
// other. Both are lower-cased by Unicode's rules, whatever the locale, and
// every "-" of the kind becomes "_".
InvoiceCategory invoiceCategory(QStringView providerKind, const std::optional<QString>& issuer);
InvoiceCategory invoiceCategory(const wire::InvoiceSummary& invoice);
// The translated title.
QString invoiceCategoryTitle(InvoiceCategory category);
// The English title (the catalogue key).
const char* invoiceCategoryKey(InvoiceCategory category);

// Whether text holds any of the keywords; the list is walked in order and
// the first hit ends the walk. An empty list holds none.
bool containsAnyKeyword(QStringView text, std::span<const std::u16string_view> keywords);

// "Pending extraction" while the amount is missing. Otherwise the amount in
// the currency's own units (divided by ten to the power of the code's
// exponent in the money table: 0 for JPY, KRW and TWD, 2 for the rest) in
// the current locale's currency format of the upper-cased code. A code ICU
// cannot format (anything but three ASCII letters) gives the code as it was
// passed, a blank and the minor units.
QString invoiceAmountText(QStringView currency, std::int64_t amountMinor, bool amountMissing);

// What a library card shows, in its order.
struct InvoiceCardTexts {
  QString issuer;     // or "Unknown Issuer"
  QString buyer;      // or "Unrecognized Party"
  QString amount;     // invoiceAmountText with the missing-amount bit (32)
  QString number;     // or "—"
  QString category;   // the category's title
  QString date;       // invoiceDateText in the locale, or "—"
  QStringList sources;  // a chip per source kind: "File Import" for "manual", else "Collected from Mail"
  QStringList formats;  // "Image" for "image", else the format upper-cased
  bool hasOriginal = false;
  bool needsReview = false;
};
InvoiceCardTexts invoiceCardTexts(const wire::InvoiceSummary& invoice, const QLocale& locale);

// The source kinds of an invoice: its sourceKinds, or "mail" when it has an
// account and "manual" when it has none.
QStringList invoiceSourceKinds(const wire::InvoiceSummary& invoice);
QString invoiceSourceTitle(const QString& kind);
QString invoiceFormatLabel(const QString& format);

// The card's spoken summary: the issuer (or "Unknown Issuer"; an empty one
// is left out), the date, the amount (never "Pending extraction"), "Original
// Ready" or "Missing Original", and "Needs Review" when it does; the present
// ones joined by ", ".
QString invoiceAccessibilitySummary(const wire::InvoiceSummary& invoice);

}  // namespace pimo::ui
