// The small values the invoice model and the invoice workspace share: the
// files of an import and the rows of its outcome, the library's filters by
// source, party, date and original, a closed date range, and the model's own
// error.
//
//   InvoiceSourceFilter source = InvoiceSourceFilter::mail;
//   source.rawValue();                                  // "mail"
//   InvoiceDateFilter::fromRawValue("lastMonth");       // lastMonth; "LastMonth" gives none
//   for (InvoiceDateFilter filter : InvoiceDateFilter::allCases()) menu.add(filter.title());
//
// Each enumeration is a value with a nested case list, so a case is written
// InvoiceDateFilter::custom and compares with ==; its raw value is its
// identity. Titles are the localised texts whose English wording is the key.
#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace pimo::ui {

// One file handed to the import; an archive's members to take, or all.
struct InvoiceImportRequest {
  QString filePath{};  // absolute
  std::optional<QStringList> onlyFilenames{};
  bool operator==(const InvoiceImportRequest&) const = default;
};

// One row of an import's outcome. Every row gets a fresh id, also when the
// same file is imported again.
struct InvoiceImportResult {
  QUuid id = QUuid::createUuid();
  QString filePath{};  // the file the row comes from; a retry imports it again
  QString filename{};  // the file's name, or an archive member's
  std::optional<QString> invoiceId{};
  QString outcome{};  // "inserted", "supplemented", "duplicate", "failed"
  bool needsReview = false;
  std::optional<QString> errorMessage{};  // failed rows only
  bool isArchiveMember = false;
  // "Added", "Original Added", "Already Exists", or "Import Failed" for any
  // other outcome (compared exactly).
  QString outcomeTitle() const;
  bool operator==(const InvoiceImportResult&) const = default;
};

// The case of an enumeration whose raw value is the text of `raw` (exact),
// or none.
template <class Enumeration>
std::optional<Enumeration> caseWithRawValue(const QString& raw) {
  for (Enumeration value : Enumeration::allCases())
    if (value.rawValue() == raw) return value;
  return std::nullopt;
}

// Where invoices came from: "all", "mail", "manual".
class InvoiceSourceFilter {
 public:
  enum Case { all, mail, manual };
  constexpr InvoiceSourceFilter(Case value = all) : case_(value) {}
  static constexpr std::array<InvoiceSourceFilter, 3> allCases() { return {all, mail, manual}; }
  static std::optional<InvoiceSourceFilter> fromRawValue(const QString& raw) {
    return caseWithRawValue<InvoiceSourceFilter>(raw);
  }
  constexpr Case which() const { return case_; }
  QString rawValue() const;
  // "All Sources", "Collected from Mail", "File Import".
  QString title() const;
  constexpr bool operator==(const InvoiceSourceFilter&) const = default;

 private:
  Case case_;
};

// The seller's and the buyer's side of an invoice.
class InvoicePartyRole {
 public:
  enum Case { issuer, buyer };
  constexpr InvoicePartyRole(Case value = issuer) : case_(value) {}
  static constexpr std::array<InvoicePartyRole, 2> allCases() { return {issuer, buyer}; }
  constexpr Case which() const { return case_; }
  QString title() const;     // "Seller", "Buyer"
  QString allTitle() const;  // "All Sellers", "All Buyers"
  // "issuer", "buyer": the word of identifiers and command lines.
  QString identifierWord() const;
  constexpr bool operator==(const InvoicePartyRole&) const = default;

 private:
  Case case_;
};

// The library's period, in menu order.
class InvoiceDateFilter {
 public:
  enum Case { currentMonth, lastMonth, lastThreeMonths, currentYear, allTime, custom };
  constexpr InvoiceDateFilter(Case value = currentMonth) : case_(value) {}
  static constexpr std::array<InvoiceDateFilter, 6> allCases() {
    return {currentMonth, lastMonth, lastThreeMonths, currentYear, allTime, custom};
  }
  static std::optional<InvoiceDateFilter> fromRawValue(const QString& raw) {
    return caseWithRawValue<InvoiceDateFilter>(raw);
  }
  constexpr Case which() const { return case_; }
  QString rawValue() const;  // the case's name
  // "This Month", "Last Month", "Last 3 Months", "This Year", "All Time",
  // "Custom Range…" (U+2026).
  QString title() const;
  constexpr bool operator==(const InvoiceDateFilter&) const = default;

 private:
  Case case_;
};

// Whether the original document is stored.
class InvoiceOriginalFilter {
 public:
  enum Case { all, ready, missingOriginal };
  constexpr InvoiceOriginalFilter(Case value = all) : case_(value) {}
  static constexpr std::array<InvoiceOriginalFilter, 3> allCases() { return {all, ready, missingOriginal}; }
  static std::optional<InvoiceOriginalFilter> fromRawValue(const QString& raw) {
    return caseWithRawValue<InvoiceOriginalFilter>(raw);
  }
  constexpr Case which() const { return case_; }
  QString rawValue() const;  // the case's name
  // The list request's "originalState": "all", "ready", "missing".
  std::string originalState() const;
  QString title() const;  // "All Status", "Original Ready", "Missing Original"
  constexpr bool operator==(const InvoiceOriginalFilter&) const = default;

 private:
  Case case_;
};

inline size_t qHash(InvoiceSourceFilter value, size_t seed = 0) noexcept { return ::qHash(int(value.which()), seed); }
inline size_t qHash(InvoicePartyRole value, size_t seed = 0) noexcept { return ::qHash(int(value.which()), seed); }
inline size_t qHash(InvoiceDateFilter value, size_t seed = 0) noexcept { return ::qHash(int(value.which()), seed); }
inline size_t qHash(InvoiceOriginalFilter value, size_t seed = 0) noexcept {
  return ::qHash(int(value.which()), seed);
}

// A closed range of instants in epoch milliseconds: both ends belong to it.
struct InvoiceDateRange {
  std::int64_t lowerMs = 0;
  std::int64_t upperMs = 0;
  bool operator==(const InvoiceDateRange&) const = default;
};

// The invoice model's own failures.
class InvoiceModelError : public std::exception {
 public:
  enum Case { fileTooLarge, missingSourceDocument, nothingToDownload, invalidScanRange };
  explicit InvoiceModelError(Case which);
  Case which() const { return case_; }
  // The localised sentence a view shows.
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }
  bool operator==(const InvoiceModelError& other) const { return case_ == other.case_; }

 private:
  Case case_;
  std::string what_;
};

}  // namespace pimo::ui
