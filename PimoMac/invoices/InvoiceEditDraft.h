// The correction form's draft of one invoice: its fields as the texts the
// person sees and types, the one message of its first problem, and the
// corrected fields it stands for once it has none.
//
//   InvoiceEditDraft draft(detail);            // 12345 CNY -> totalAmount "123.45"
//   draft.totalAmount = "1,234.50";
//   draft.validationMessage();                 // none
//   draft.editableFields()->amountTotalMinor;  // 123450
//
// Amounts are read exactly (an integer decimal reader: an optional sign,
// digits, at most one point; never floating point) and scaled by the
// currency's exponent in the money table: 0 for JPY, KRW and TWD, 2 for
// every other code. A value past a signed 64-bit integer is invalid, more
// fraction digits than the currency has are invalid, never rounded. A
// currency is three ASCII letters, as the core takes them. Pure values.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

// Minor units as text: whole units for a currency without minor units,
// else the shortest exact decimal ("123.45", "123.4", "123", "-12.5").
QString minorUnitsText(std::int64_t minor, const QString& currency);
// An amount text in minor units: "," "￥" "¥" removed anywhere, trimmed;
// none when invalid (empty, no number, too many fraction digits, overflow).
std::optional<std::int64_t> parseMinorUnits(const QString& text, const QString& currency);
// A percent text ("13%", "%6.5") in basis points, 0 to 100 %; none when invalid.
std::optional<std::int64_t> parseTaxRateBasisPoints(const QString& text);
// "yyyy-MM-dd" (trimmed) as the first millisecond of that day in the
// invoice time zone; none when blank or not a real day in that form.
std::optional<std::int64_t> issueDateMilliseconds(const QString& text);

struct InvoiceEditDraft {
  QString issuer;
  QString issuerTaxId;
  QString buyer;
  QString buyerTaxId;
  QString invoiceNumber;
  QString invoiceCode;
  QString checkCode;
  QString issueDate;
  QString currency;
  QString totalAmount;
  QString taxAmount;
  QString amountBeforeTax;
  QString taxRate;
  // The total was not found when the invoice was read (flag 0x20).
  bool amountMissing = false;

  InvoiceEditDraft() = default;
  explicit InvoiceEditDraft(const wire::InvoiceDetail& detail);
  bool operator==(const InvoiceEditDraft&) const = default;

  // The first problem, in the form's order; none when the draft is valid.
  std::optional<QString> validationMessage() const;
  // The corrected fields; none while validationMessage() has a text.
  std::optional<InvoiceEditableFields> editableFields() const;
};

}  // namespace pimo::ui
