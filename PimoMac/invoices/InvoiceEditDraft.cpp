/*
 * Turns stored invoice integers into form texts and back, with no floating point on either path.
 * The draft is filled from a detail record through scaledText, and editableFields() returns
 * through scaledDecimal, the one digit reader behind both amounts and tax rates. Both directions
 * look up the currency's exponent in the same way, so a text has to be read with the currency it
 * was written for. validationMessage() gates editableFields() and uses the same parsers.
 */
#include "PimoMac/invoices/InvoiceEditDraft.h"

#include <limits>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/support/Localization.h"
#include "core/invoice/money.h"

namespace pimo::ui {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

int exponentOf(const QString& currency) {
  // Trimmed and capitalised here, so " cny" and "CNY" get the same exponent whichever caller
  // passes them.
  return invoice::money::exponent_for_code(currency.trimmed().toUpper().toStdString());
}

// text × 10^exponent read exactly: [+-] digits [. digits], at least one
// digit; none when it is no such number, keeps a fraction, or overflows.
std::optional<std::int64_t> scaledDecimal(const QString& text, int exponent) {
  qsizetype i = 0;
  bool negative = false;
  // A lone "-" or "+" is consumed here and then refused below, because no digit follows it.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  QString whole;
  QString fraction;
  bool point = false;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'.' && !point) {
      point = true;
    } else if (c >= u'0' && c <= u'9') {
      (point ? fraction : whole).append(c);
    } else {
      // A second point also ends here, as do spaces and digits outside ASCII; the loop below
      // relies on that when it subtracts u'0'.
      return std::nullopt;
    }
  }
  if (whole.isEmpty() && fraction.isEmpty()) return std::nullopt;
  while (fraction.endsWith(u'0')) fraction.chop(1);
  // Trailing zeros are already gone, so with exponent 2 "1.500" passes as "1.5" while "1.505" is
  // refused.
  if (fraction.size() > exponent) return std::nullopt;
  // Padding to the full exponent does the scaling: "1234.5" with exponent 2 becomes "1234" and
  // "50", read together as 123450.
  fraction = fraction.leftJustified(exponent, u'0');
  std::int64_t value = 0;
  for (const QChar c : whole + fraction) {
    const int digit = c.unicode() - u'0';
    // Tested before the multiplication, since signed overflow is undefined. The digits build up as
    // a positive number, so the accepted range is -kMax to kMax.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

QString scaledText(std::int64_t value, int exponent) {
  if (exponent <= 0) return QString::number(value);
  const bool negative = value < 0;
  // The magnitude as unsigned: the lowest value has no positive twin.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint64_t scale = 1;
  for (int i = 0; i < exponent; ++i) scale *= 10;
  // The padding keeps leading zeros: 12305 with exponent 2 leaves a remainder of 5, which must
  // become "05" to give "123.05" and not "123.5".
  QString fraction = QString::number(magnitude % scale).rightJustified(exponent, u'0');
  while (fraction.endsWith(u'0')) fraction.chop(1);
  QString text = QString::number(magnitude / scale);
  if (!fraction.isEmpty()) text += QLatin1Char('.') + fraction;
  return negative ? QLatin1Char('-') + text : text;
}

QString amountCleaned(QString text) {
  text = text.trimmed();
  // Commas go wherever they stand, with no check of the grouping: "12,34" reads as 1234.
  text.remove(u',');
  text.remove(QChar(0xFFE5));
  text.remove(QChar(0x00A5));
  return text;
}

// Checks the shape only, not whether such a currency exists. The caller trims first.
bool isCurrencyCode(const QString& trimmed) {
  if (trimmed.size() != 3) return false;
  for (const QChar c : trimmed)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  return true;
}

// Blank and invalid both come back as none, so a caller that must tell them apart has to validate
// beforehand.
std::optional<std::int64_t> optionalAmount(const QString& text, const QString& currency) {
  return isBlank(text) ? std::nullopt : parseMinorUnits(text, currency);
}

}  // namespace

QString minorUnitsText(std::int64_t minor, const QString& currency) { return scaledText(minor, exponentOf(currency)); }

std::optional<std::int64_t> parseMinorUnits(const QString& text, const QString& currency) {
  const QString cleaned = amountCleaned(text);
  if (cleaned.isEmpty()) return std::nullopt;
  return scaledDecimal(cleaned, exponentOf(currency));
}

std::optional<std::int64_t> parseTaxRateBasisPoints(const QString& text) {
  QString rate = text.trimmed();
  while (rate.startsWith(u'%')) rate.remove(0, 1);
  while (rate.endsWith(u'%')) rate.chop(1);
  // Two decimal places of a percent are exactly basis points: "6.5%" becomes 650, and "6.505" is
  // refused.
  const std::optional<std::int64_t> basisPoints = scaledDecimal(rate, 2);
  if (!basisPoints || *basisPoints < 0 || *basisPoints > 10'000) return std::nullopt;
  return basisPoints;
}

std::optional<std::int64_t> issueDateMilliseconds(const QString& text) {
  const QString day = text.trimmed();
  if (day.isEmpty()) return std::nullopt;
  return invoiceDayFormatter().parseDay(day);
}

InvoiceEditDraft::InvoiceEditDraft(const wire::InvoiceDetail& detail) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
  };
  issuer = text(detail.issuer);
  issuerTaxId = text(detail.issuerTaxId);
  buyer = text(detail.buyer);
  buyerTaxId = text(detail.buyerTaxId);
  invoiceNumber = text(detail.invoiceNumber);
  invoiceCode = text(detail.invoiceCode);
  checkCode = text(detail.checkCode);
  if (detail.issuedAtMs) issueDate = invoiceDayFormatter().dayText(*detail.issuedAtMs);
  // Set before the amounts below, which take their scale from this member.
  currency = QString::fromStdString(detail.currency);
  amountMissing = (detail.systemFlags & wire::kInvoiceFlagTotalNotRecognised) != 0;
  // A total that was not recognised stays blank instead of showing the stored number, so
  // validation asks for it.
  if (!amountMissing) totalAmount = minorUnitsText(detail.amountTotalMinor, currency);
  if (detail.amountTaxMinor) taxAmount = minorUnitsText(*detail.amountTaxMinor, currency);
  if (detail.amountExclTaxMinor) amountBeforeTax = minorUnitsText(*detail.amountExclTaxMinor, currency);
  if (detail.taxRateBp) taxRate = scaledText(*detail.taxRateBp, 2);
}

std::optional<QString> InvoiceEditDraft::validationMessage() const {
  // The currency comes first because the amounts below cannot be scaled without it.
  const QString code = currency.trimmed();
  if (!isCurrencyCode(code)) return tr("Enter a three-letter currency code.");
  if (amountMissing && isBlank(totalAmount)) return tr("Enter the total amount shown on the original invoice.");
  const std::optional<std::int64_t> total = parseMinorUnits(totalAmount, code);
  if (!total) return tr("Enter a valid total amount.");
  // Zero counts as an answer only when the total had been recognised.
  if (amountMissing && *total == 0) return tr("Enter the total amount shown on the original invoice.");
  if (!isBlank(taxAmount) && !parseMinorUnits(taxAmount, code)) return tr("Enter a valid tax amount or leave it blank.");
  if (!isBlank(amountBeforeTax) && !parseMinorUnits(amountBeforeTax, code))
    return tr("Enter a valid amount before tax or leave it blank.");
  if (!isBlank(issueDate) && !issueDateMilliseconds(issueDate)) return tr("Use YYYY-MM-DD for the issue date.");
  if (!isBlank(taxRate) && !parseTaxRateBasisPoints(taxRate)) return tr("Enter a tax rate between 0 and 100%.");
  return std::nullopt;
}

std::optional<InvoiceEditableFields> InvoiceEditDraft::editableFields() const {
  // Past this point a none from optionalAmount can only mean a blank field, and the value_or(0)
  // below never falls back to 0.
  if (validationMessage()) return std::nullopt;
  const QString code = currency.trimmed();
  InvoiceEditableFields fields;
  fields.currency = code.toUpper();
  fields.amountTotalMinor = parseMinorUnits(totalAmount, code).value_or(0);
  fields.amountTaxMinor = optionalAmount(taxAmount, code);
  fields.amountExclTaxMinor = optionalAmount(amountBeforeTax, code);
  fields.taxRateBp = isBlank(taxRate) ? std::nullopt : parseTaxRateBasisPoints(taxRate);
  // Needs no blank test of its own: a blank date already gives none.
  fields.issuedAtMs = issueDateMilliseconds(issueDate);
  fields.issuer = nonEmptyTrimmed(issuer);
  fields.issuerTaxId = nonEmptyTrimmed(issuerTaxId);
  fields.buyer = nonEmptyTrimmed(buyer);
  fields.buyerTaxId = nonEmptyTrimmed(buyerTaxId);
  fields.invoiceNumber = nonEmptyTrimmed(invoiceNumber);
  fields.invoiceCode = nonEmptyTrimmed(invoiceCode);
  fields.checkCode = nonEmptyTrimmed(checkCode);
  return fields;
}

}  // namespace pimo::ui
