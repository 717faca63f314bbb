// The choices and the pure rules of the mailbox scan sheet and the package
// export sheet: which invoices go into a package, which received-time range
// a scan covers, when a scan may start or be retried, what the progress of a
// running scan reads, the rows of the candidate emails that failed, the
// package's figures and the name it is saved under.
//
//   InvoiceScanPreset preset = InvoiceScanPreset::twelveMonths;
//   InvoiceScanPreset::fromRawValue("thisYear");      // thisYear; "ThisYear" gives none
//   InvoiceScanRange range = scanDateRange(preset, from, through, clock.wallNow());
//   label->setText(scanRangeText(range));             // "Mar 31, 2025 – Mar 31, 2026"
//   InvoiceScanStage stage = scanStage(*model.activeScan());
//
// Scan ranges are taken in the computer's own calendar and zone (not the
// invoice calendar of InvoiceDates.h); the package name's date is the UTC
// date. Everything here is a function of its arguments; texts are the
// localised ones whose English wording is the key.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/invoices/InvoiceSummaryList.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/InvoiceCommands.h"

namespace pimo::ui {

// Which invoices go into a package: the library's current results or the
// user's selection among them.
class InvoicePackageScope {
 public:
  enum Case { currentResults, selection };
  constexpr InvoicePackageScope(Case value = currentResults) : case_(value) {}
  static constexpr std::array<InvoicePackageScope, 2> allCases() { return {currentResults, selection}; }
  static std::optional<InvoicePackageScope> fromRawValue(const QString& raw) {
    return caseWithRawValue<InvoicePackageScope>(raw);
  }
  constexpr Case which() const { return case_; }
  QString rawValue() const;  // "currentResults", "selection"
  // "Current Results", "Selected Invoices"
  QString title() const;
  constexpr bool operator==(const InvoicePackageScope&) const = default;

 private:
  Case case_;
};

// The received-time range of a mailbox scan.
class InvoiceScanPreset {
 public:
  enum Case { threeMonths, twelveMonths, twentyFourMonths, thisYear, custom };
  constexpr InvoiceScanPreset(Case value = twelveMonths) : case_(value) {}
  static constexpr std::array<InvoiceScanPreset, 5> allCases() {
    return {threeMonths, twelveMonths, twentyFourMonths, thisYear, custom};
  }
  static std::optional<InvoiceScanPreset> fromRawValue(const QString& raw) {
    return caseWithRawValue<InvoiceScanPreset>(raw);
  }
  constexpr Case which() const { return case_; }
  QString rawValue() const;  // the case's name
  // "Last 3 Months", "Last 12 Months", "Last 24 Months", "This Year",
  // "Custom Range".
  QString title() const;
  constexpr bool operator==(const InvoiceScanPreset&) const = default;

 private:
  Case case_;
};

// Equal cases hash equally: the hash is that of the raw value.
inline size_t qHash(InvoicePackageScope value, size_t seed = 0) noexcept { return ::qHash(value.rawValue(), seed); }
inline size_t qHash(InvoiceScanPreset value, size_t seed = 0) noexcept { return ::qHash(value.rawValue(), seed); }

// ---- the scan range ------------------------------------------------------------------------

struct InvoiceScanRange {
  QDateTime start;
  QDateTime end;
  bool operator==(const InvoiceScanRange&) const = default;
};

// The range a preset stands for at `now`, in the computer's calendar and
// zone: the months back by calendar arithmetic keeping the time of day (the
// day moved back into a shorter month), the start of the year, or for
// custom the start of the "From" day to the midnight that ends the "Through"
// day. Whatever the calendar cannot form falls back to now (the chosen end
// for custom).
InvoiceScanRange scanDateRange(InvoiceScanPreset preset, const QDateTime& customStart, const QDateTime& customEnd,
                               const QDateTime& now);
// Both ends as abbreviated dates of the locale, in the computer's zone,
// joined by " – " (U+2013), start first as given.
QString scanRangeText(const InvoiceScanRange& range, const QLocale& locale = QLocale());
// The custom range's first day one year before now (now when that cannot be
// formed).
QDateTime defaultCustomScanStart(const QDateTime& now);

// ---- when a scan may start or be retried ---------------------------------------------------

// "completed", "completed_with_errors", "cancelled", "failed", exactly; any
// other status (paused among them) means the run goes on.
bool isFinishedScanStatus(std::string_view status);
// A record is present and its status is not a finished one.
bool isScanRunning(const std::optional<wire::InvoicesScanStatusResponse>& scan);
// preset custom with its start later than its end.
bool hasInvalidScanDateRange(InvoiceScanPreset preset, const QDateTime& customStart, const QDateTime& customEnd);
// Accounts present, no scan under way, and for custom a start not after
// the end (equal dates allowed).
bool canStartScan(const std::vector<wire::MailAccount>& accounts, bool isScanning, InvoiceScanPreset preset,
                  const QDateTime& customStart, const QDateTime& customEnd);
// "completed_with_errors" with a failed shard, not ended by "AUTH_REQUIRED".
bool canRetryFailedRanges(const std::optional<wire::InvoicesScanStatusResponse>& scan);
// Failed candidates listed, not ended by "AUTH_REQUIRED" (any status).
bool canRetryFailedCandidates(const std::optional<wire::InvoicesScanStatusResponse>& scan);

// ---- the account choice -------------------------------------------------------------------

// The name of an account: its display name, else its address.
QString scanAccountTitle(const wire::MailAccount& account);
// "All Connected Accounts" for none or an id no account has; else the
// first matching account's title.
QString selectedAccountTitle(const std::vector<wire::MailAccount>& accounts, const std::optional<QString>& accountID);
// "Search this mailbox only" with an id, "Search every connected mailbox"
// without one.
QString selectedAccountSubtitle(const std::optional<QString>& accountID);

// ---- a running scan ---------------------------------------------------------------------------

enum class InvoiceScanStageTone { success, warning };

// What the progress section shows for one record.
struct InvoiceScanStage {
  QString title;          // "Scan Paused", "Processing Candidate Emails", "Scanning Mailboxes"
  QString subtitle;       // remaining candidates, or "Time segment 3 of 12"
  QString badgeTitle;     // by phase; "Scan Progress" for any other
  QString badgeSymbol;    // "pause.fill" while paused, else "bolt.fill"
  InvoiceScanStageTone badgeTone = InvoiceScanStageTone::success;
  bool isIndeterminate = false;  // phase "processing"
  double fraction = 0;           // completed over total shards, within [0, 1]
  QString controlTitle;          // "Resume" while paused, else "Pause"
  QString controlSymbol;         // "play.fill", "pause.fill"
  QString controlAction;         // "resume", "pause"
  bool operator==(const InvoiceScanStage&) const = default;
};
InvoiceScanStage scanStage(const wire::InvoicesScanStatusResponse& scan);
// 0 without a record or without shards; else completed over total, at most 1.
double scanProgressFraction(const std::optional<wire::InvoicesScanStatusResponse>& scan);

struct InvoiceScanCounter {
  QString label;  // "Checked", "Candidates", "Recognized", "Ranges Failed", "Emails Failed"
  std::int64_t value = 0;
  bool isWarning = false;  // the two failure counters
  bool operator==(const InvoiceScanCounter&) const = default;
};
// The first three always; the failure counters only from 1.
std::vector<InvoiceScanCounter> scanCounters(const wire::InvoicesScanStatusResponse& scan);

// One failed candidate email, by its position in the record's list.
struct InvoiceCandidateRow {
  int position = 0;
  QString title;   // the subject, or "Untitled email"
  QString detail;  // the sender, or the message id
  QString accountID;
  std::optional<QString> threadID;  // "Open Email" only with one
  // "invoices.failedCandidate.<position>"
  QString openIdentifier() const;
  bool operator==(const InvoiceCandidateRow&) const = default;
};
std::vector<InvoiceCandidateRow> candidateRows(const wire::InvoicesScanStatusResponse& scan);

// ---- the package --------------------------------------------------------------------------

// The selection with the scope on selection, else the visible invoices.
const InvoiceSummaryList& packageInvoices(InvoicePackageScope scope, const InvoiceSummaryList& visible,
                                          const InvoiceSummaryList& selectedVisible);
std::int64_t readyCount(const InvoiceSummaryList& invoices);
std::int64_t missingCount(const InvoiceSummaryList& invoices);
// Where a sheet starts: the selection when any visible invoice is selected.
InvoicePackageScope startingPackageScope(const InvoiceSummaryList& selectedVisible);
// "Pimo-Invoices-" + the UTC date (yyyy-MM-dd) + ".zip".
QString suggestedPackageFileName(const QDateTime& now);

}  // namespace pimo::ui
