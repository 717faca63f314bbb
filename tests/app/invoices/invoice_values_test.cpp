// The invoice workspace's small values: the enumerations and their raw
// values, the import rows' titles, the invoice dates in UTC+8 whatever the
// computer's zone, and the failure texts.
#include <QtTest/QtTest>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include "support/ScriptedTransport.h"
#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::invoices::msAt;

namespace {

// Builds the error without throwing it, since invoiceErrorMessage takes an exception_ptr. The
// domain code is fixed, so table rows differ only in provider code and debug message; std::nullopt
// leaves that field absent rather than empty.
std::exception_ptr coreFailure(std::optional<std::string> provider, std::optional<std::string> debug) {
  wire::CoreErrorBody body;
  body.domainCode = "INVOICE";
  body.providerCode = std::move(provider);
  body.debugMessage = std::move(debug);
  return std::make_exception_ptr(wire::CoreAPIError::coreError(std::move(body)));
}

// The final 1 lets setenv overwrite the zone of an earlier call, and tzset makes the C library
// reread TZ. The change holds for the whole process, not just for the calling test.
void setZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

}  // namespace

class InvoiceValuesTest : public QObject {
  Q_OBJECT

 private:
  // QtTest runs a slot of this name after each test function, even when a failed check returned
  // early, so a zone set in a loop cannot reach the next test. With TZ unset, the C library goes
  // back to the system's own zone.
  Q_SLOT void cleanup() {
    ::unsetenv("TZ");
    ::tzset();
  }

  Q_SLOT void enumerationsReadTheirExactRawValues() {
    QCOMPARE(InvoiceSourceFilter::fromRawValue("manual"), std::optional<InvoiceSourceFilter>(InvoiceSourceFilter::manual));
    // A capital letter is enough to miss, and an unknown string gives an empty optional rather
    // than some default filter.
    QCOMPARE(InvoiceSourceFilter::fromRawValue("Mail"), std::optional<InvoiceSourceFilter>());
    QCOMPARE(InvoiceDateFilter::fromRawValue("lastThreeMonths"),
             std::optional<InvoiceDateFilter>(InvoiceDateFilter::lastThreeMonths));
    // One case is titled "This Month", yet this spelling is not a raw value: raw strings cannot be
    // inferred from titles.
    QCOMPARE(InvoiceDateFilter::fromRawValue("thisMonth"), std::optional<InvoiceDateFilter>());
    QCOMPARE(InvoiceOriginalFilter::fromRawValue("missingOriginal"),
             std::optional<InvoiceOriginalFilter>(InvoiceOriginalFilter::missingOriginal));
    // "missing" is what originalState() returns for missingOriginal, as checked below; it is not
    // accepted as the raw value of that case.
    QCOMPARE(InvoiceOriginalFilter::fromRawValue("missing"), std::optional<InvoiceOriginalFilter>());
    QStringList titles;
    // Collecting from allCases() pins the order and the number of cases along with their titles,
    // so adding or moving one fails here.
    for (InvoiceDateFilter filter : InvoiceDateFilter::allCases()) titles << filter.title();
    QCOMPARE(titles, (QStringList{"This Month", "Last Month", "Last 3 Months", "This Year", "All Time",
                                  QStringLiteral("Custom Range\u2026")}));
    QCOMPARE(InvoiceOriginalFilter(InvoiceOriginalFilter::missingOriginal).originalState(), std::string("missing"));
    QCOMPARE(InvoiceOriginalFilter(InvoiceOriginalFilter::missingOriginal).title(), QStringLiteral("Missing Original"));
    QCOMPARE(InvoiceSourceFilter(InvoiceSourceFilter::mail).title(), QStringLiteral("Collected from Mail"));
    QCOMPARE(InvoicePartyRole(InvoicePartyRole::buyer).allTitle(), QStringLiteral("All Buyers"));
    QCOMPARE(InvoicePartyRole(InvoicePartyRole::issuer).identifierWord(), QStringLiteral("issuer"));
  }

  Q_SLOT void importRowsAreTitledByTheirExactOutcome() {
    // The last two rows show the fallback: a wrongly cased or empty outcome is titled as a
    // failure, not left blank.
    const std::pair<const char*, const char*> rows[] = {{"inserted", "Added"},
                                                        {"supplemented", "Original Added"},
                                                        {"duplicate", "Already Exists"},
                                                        {"failed", "Import Failed"},
                                                        {"Inserted", "Import Failed"},
                                                        {"", "Import Failed"}};
    for (const auto& [outcome, title] : rows) {
      InvoiceImportResult row;
      row.outcome = QString::fromUtf8(outcome);
      QCOMPARE(row.outcomeTitle(), QString::fromUtf8(title));
    }
    // Rows of the same file still differ.
    const InvoiceImportResult a{.filePath = "/tmp/a.pdf"}, b{.filePath = "/tmp/a.pdf"};
    // Neither initializer sets an id, so each row must get its own on construction; the path
    // cannot tell two imports of one file apart.
    QVERIFY(a.id != b.id);
    QVERIFY(!a.id.isNull());
  }

  Q_SLOT void invoiceDaysAreThoseOfUtcPlusEight() {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The month title and the range formatter are called without a locale, while the texts
    // expected below are English.
    QLocale::setDefault(english);
    // POSIX zone strings count westwards, so the signs look reversed: EST5 is UTC-5, CST-8 is
    // UTC+8 and <+14>-14 is UTC+14. The computer is thus behind, level with and ahead of the
    // invoice zone.
    for (const char* zone : {"EST5", "CST-8", "<+14>-14", "UTC0"}) {
      setZone(zone);
      // 16:00 UTC plus eight hours is 00:00 on April 1, the first millisecond of both a day and a
      // month. One millisecond less must therefore change the day, the month and their texts.
      const std::int64_t april = msAt("2025-03-31T16:00:00.000Z");
      const InvoiceCalendar calendar = invoiceCalendar();
      QCOMPARE(calendar.date(april), QDate(2025, 4, 1));
      QCOMPARE(calendar.date(april - 1), QDate(2025, 3, 31));
      // A time before the epoch: 23:59:59.999 UTC on December 31, 1969 is already 07:59:59.999 on
      // January 1 in UTC+8.
      QCOMPARE(calendar.date(-1), QDate(1970, 1, 1));
      QCOMPARE(invoiceDateText(april, english), QStringLiteral("Apr 1, 2025"));
      QCOMPARE(invoiceDateText(april - 1, english), QStringLiteral("Mar 31, 2025"));
      QCOMPARE(invoiceMonthTitle(april), QStringLiteral("April 2025"));
      QCOMPARE(invoiceMonthTitle(april - 1), QStringLiteral("March 2025"));
      QCOMPARE(invoiceDayFormatter().dayText(april), QStringLiteral("2025-04-01"));
      QCOMPARE(invoiceDayFormatter().parseDay("2025-04-01"), std::optional<std::int64_t>(april));
      QCOMPARE(calendar.startOfMonth(april + 5), april);
      // February 2025 has no 31st, so the day is clamped to the 28th while the noon time is kept.
      QCOMPARE(calendar.addMonths(msAt("2025-03-31T12:00:00+08:00"), -1), msAt("2025-02-28T12:00:00+08:00"));
      // A range of days, both ends in the invoice zone.
      const QString range = invoiceDateIntervalFormatter().format(april, msAt("2025-04-05T23:59:59.999+08:00"));
      // Only the parts are checked, leaving the separator and layout open. "Mar" would appear if
      // the start were read in UTC, where it still falls on March 31.
      QVERIFY2(range.contains(QLatin1String("Apr")) && range.contains(QLatin1String("1")) &&
                   range.contains(QLatin1String("5")) && !range.contains(QLatin1String("Mar")),
               qPrintable(range));
    }
    QLocale::setDefault(QLocale::c());
  }

  Q_SLOT void theDayFormIsStrict() {
    // Rows fail for different reasons: 2025-02-30 has the right shape but names no real day,
    // 2025-4-1 lacks the zero padding, and the row in Arabic-Indic digits shows that only ASCII
    // digits count. Surrounding spaces are not trimmed.
    const std::pair<const char*, bool> rows[] = {
        {"2025-02-28", true},  {"2024-02-29", true},   {"2025-02-30", false}, {"2025-13-01", false},
        {"2025-4-1", false},   {" 2025-04-01", false}, {"2025-04-01 ", false}, {"2025/04/01", false},
        {"٢٠٢٥-٠٤-٠١", false}, {"", false},           {"20250401", false}};
    for (const auto& [text, valid] : rows)
      QVERIFY2(invoiceDayFormatter().parseDay(QString::fromUtf8(text)).has_value() == valid, text);
    // A parsed day is its midnight in UTC+8, here 16:00 UTC on February 28.
    QCOMPARE(invoiceDayFormatter().parseDay("2024-02-29"), std::optional<std::int64_t>(msAt("2024-02-29T00:00:00+08:00")));
  }

  Q_SLOT void failureTextsKnowTheInvoiceCodes() {
    const QString freeSpace =
        QStringLiteral("There is not enough free space to save originals. Free some space and Pimo will retry.");
    const QString expired = QStringLiteral(
        "The invoice link expired or requires provider access. Open the source email to request a fresh original.");
    struct Row {
      // An exception_ptr lets one table hold unrelated error types, including a plain
      // std::runtime_error.
      std::exception_ptr error;
      QString text;
    };
    // The first row carries two known codes: DISK_SPACE_LOW, found inside a longer debug message,
    // wins over the provider code. With "busy" as the message, the same provider code gets its own
    // text. Errors without an invoice code fall back to the text they carry themselves.
    const Row rows[] = {
        {coreFailure("INVOICE_RATE_LIMITED", "write failed: DISK_SPACE_LOW (28)"), freeSpace},
        {coreFailure(std::nullopt, "DISK_SPACE_LOW"), freeSpace},
        {coreFailure("INVOICE_LINK_EXPIRED", std::nullopt), expired},
        {coreFailure("INVOICE_RATE_LIMITED", "busy"),
         QStringLiteral("The invoice provider is busy. Pimo will automatically retry later.")},
        {coreFailure("INVOICE_INVALID_ORIGINAL", std::nullopt),
         QStringLiteral("The provider did not return a valid original. Open the source email or import the original "
                        "file.")},
        {coreFailure("REMOTE_ORIGINAL_FETCH_FAILED", std::nullopt),
         QStringLiteral("The invoice provider is temporarily unavailable. Pimo will automatically retry.")},
        // Codes are exact; the rest reads as its kind.
        {coreFailure("invoice_rate_limited", "slow down"), pimo::test::kCoreFailureText},
        {coreFailure("disk_space_low", "disk_space_low"), pimo::test::kCoreFailureText},
        {std::make_exception_ptr(wire::CoreAPIError::missingResponseData()),
         wire::CoreAPIError::missingResponseData().description()},
        {std::make_exception_ptr(InvoiceModelError(InvoiceModelError::nothingToDownload)),
         QStringLiteral("There are no invoices to download.")},
        {std::make_exception_ptr(AttachmentExportError::failed("The file could not be written.")),
         QStringLiteral("The file could not be written.")},
        {std::make_exception_ptr(std::runtime_error("cannot read /tmp/x.pdf")), QStringLiteral("cannot read /tmp/x.pdf")},
    };
    for (const Row& row : rows) QCOMPARE(invoiceErrorMessage(row.error), row.text);
  }
};

PIMO_APP_TEST(InvoiceValuesTest)
#include "invoice_values_test.moc"
