/*
 * Works out what the invoice sheets show and allow: the scan range, whether a scan may start or be
 * retried, the texts and counters of a running scan, and the contents and file name of a package.
 * These are functions of their arguments that keep no state between calls; the current time is
 * passed in as well, so equal input gives equal results apart from the time zone and language in
 * force. Scan records go in as received, and plain values come out for widgets to display. Raw
 * status and phase strings are interpreted here, which keeps that knowledge out of the widget
 * code.
 */
#include "PimoMac/invoices/InvoiceSheetChoices.h"

#include <QtCore/QDate>
#include <QtCore/QTime>

#include <algorithm>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// ---- the cases -------------------------------------------------------------------------------

QString InvoicePackageScope::rawValue() const {
  // There is no default, so a compiler that warns about unhandled enumerators can point out a new
  // case. The empty string after the switch is reached only by a value outside the enum.
  switch (case_) {
    case currentResults: return QStringLiteral("currentResults");
    case selection: return QStringLiteral("selection");
  }
  return {};
}

QString InvoicePackageScope::title() const {
  return case_ == currentResults ? tr("Current Results") : tr("Selected Invoices");
}

// These strings are identifiers and are not translated; title gives the text for the user.
QString InvoiceScanPreset::rawValue() const {
  switch (case_) {
    case threeMonths: return QStringLiteral("threeMonths");
    case twelveMonths: return QStringLiteral("twelveMonths");
    case twentyFourMonths: return QStringLiteral("twentyFourMonths");
    case thisYear: return QStringLiteral("thisYear");
    case custom: return QStringLiteral("custom");
  }
  return {};
}

QString InvoiceScanPreset::title() const {
  switch (case_) {
    case threeMonths: return tr("Last 3 Months");
    case twelveMonths: return tr("Last 12 Months");
    case twentyFourMonths: return tr("Last 24 Months");
    case thisYear: return tr("This Year");
    case custom: return tr("Custom Range");
  }
  return {};
}

// ---- the scan range ------------------------------------------------------------------------

namespace {

// Midnight starting a day of the computer's calendar; an invalid date-time
// when the day has no such instant the calendar can give.
QDateTime startOfLocalDay(QDate day) {
  if (!day.isValid()) return {};
  // Where a clock change skips midnight, Qt gives the first moment that exists on that day, such
  // as 01:00.
  return day.startOfDay(Qt::LocalTime);
}

// Keeps the time of day, and Qt falls back to the last day of a shorter month: three months before
// May 31, 2026 is February 28. If the result is invalid, now itself is used, which leaves an empty
// range instead of an invalid one.
QDateTime monthsBack(const QDateTime& now, int months) {
  const QDateTime back = now.addMonths(-months);
  return back.isValid() ? back : now;
}

}  // namespace

// The custom dates count only for the custom preset; the others end at now.
InvoiceScanRange scanDateRange(InvoiceScanPreset preset, const QDateTime& customStart, const QDateTime& customEnd,
                               const QDateTime& now) {
  // Converted first, because the year and month arithmetic below must follow the computer's
  // calendar and not the zone in which now was given.
  const QDateTime local = now.toLocalTime();
  switch (preset.which()) {
    case InvoiceScanPreset::threeMonths: return {monthsBack(local, 3), local};
    case InvoiceScanPreset::twelveMonths: return {monthsBack(local, 12), local};
    case InvoiceScanPreset::twentyFourMonths: return {monthsBack(local, 24), local};
    case InvoiceScanPreset::thisYear: {
      const QDateTime start = startOfLocalDay(QDate(local.date().year(), 1, 1));
      return {start.isValid() ? start : local, local};
    }
    case InvoiceScanPreset::custom: {
      // Whole days are meant, so the times of day are dropped after conversion to local time.
      // March 1 through March 31 becomes March 1 00:00 to April 1 00:00, which takes in all of the
      // last day.
      const QDateTime from = customStart.toLocalTime();
      const QDateTime through = customEnd.toLocalTime();
      QDateTime start = startOfLocalDay(from.date());
      // If the calendar gives no start of day, the chosen instant is used as it stands; the end
      // below does the same.
      if (!start.isValid()) start = from;
      QDateTime end = startOfLocalDay(through.date().addDays(1));
      if (!end.isValid()) end = through;
      return {start, end};
    }
  }
  return {local, local};
}

QString scanRangeText(const InvoiceScanRange& range, const QLocale& locale) {
  // The locale's long date without the weekday and with the month's short
  // name: "Mar 31, 2026", "2026年3月31日".
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  // The forms with a separator go first, because removing the bare weekday would leave its comma
  // behind. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and then "MMM d, yyyy"; a pattern with the
  // weekday attached directly is handled by the bare removal after the loop.
  for (const QString& weekday : {QStringLiteral("dddd, "), QStringLiteral(", dddd"), QStringLiteral("dddd ")})
    pattern.remove(weekday);
  pattern.remove(QStringLiteral("dddd"));
  pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  pattern = pattern.trimmed();
  const auto text = [&](const QDateTime& instant) { return locale.toString(instant.toLocalTime().date(), pattern); };
  return text(range.start) + QStringLiteral(" \u2013 ") + text(range.end);
}

QDateTime defaultCustomScanStart(const QDateTime& now) {
  const QDateTime back = now.toLocalTime().addYears(-1);
  return back.isValid() ? back : now;
}

// ---- when a scan may start or be retried ---------------------------------------------------

bool isFinishedScanStatus(std::string_view status) {
  static constexpr std::array<std::string_view, 4> kFinished{"completed", "completed_with_errors", "cancelled",
                                                             "failed"};
  return std::find(kFinished.begin(), kFinished.end(), status) != kFinished.end();
}

bool isScanRunning(const std::optional<wire::InvoicesScanStatusResponse>& scan) {
  return scan && !isFinishedScanStatus(scan->status);
}

bool hasInvalidScanDateRange(InvoiceScanPreset preset, const QDateTime& customStart, const QDateTime& customEnd) {
  // Equal date-times are valid, and custom dates in the wrong order do no harm while another
  // preset is chosen.
  return preset == InvoiceScanPreset::custom && customStart > customEnd;
}

bool canStartScan(const std::vector<wire::MailAccount>& accounts, bool isScanning, InvoiceScanPreset preset,
                  const QDateTime& customStart, const QDateTime& customEnd) {
  if (accounts.empty() || isScanning) return false;
  return !hasInvalidScanDateRange(preset, customStart, customEnd);
}

namespace {

// Such a scan is offered neither kind of retry.
bool endedByAuthentication(const wire::InvoicesScanStatusResponse& scan) {
  return scan.lastErrorCode && *scan.lastErrorCode == "AUTH_REQUIRED";
}

}  // namespace

// Only the status "completed_with_errors" qualifies; a scan that ended as "failed" or "cancelled"
// is refused even if it has failed segments.
bool canRetryFailedRanges(const std::optional<wire::InvoicesScanStatusResponse>& scan) {
  return scan && scan->status == "completed_with_errors" && scan->failedShardCount >= 1 &&
         !endedByAuthentication(*scan);
}

// Depends on the list of failed emails and not on the status, unlike the retry of ranges.
bool canRetryFailedCandidates(const std::optional<wire::InvoicesScanStatusResponse>& scan) {
  return scan && !scan->failedCandidateMessages.empty() && !endedByAuthentication(*scan);
}

// ---- the account choice -------------------------------------------------------------------

QString scanAccountTitle(const wire::MailAccount& account) {
  return QString::fromStdString(account.displayName ? *account.displayName : account.identity);
}

QString selectedAccountTitle(const std::vector<wire::MailAccount>& accounts, const std::optional<QString>& accountID) {
  if (accountID) {
    const std::string id = accountID->toStdString();
    for (const wire::MailAccount& account : accounts)
      if (account.accountId == id) return scanAccountTitle(account);
  }
  return tr("All Connected Accounts");
}

QString selectedAccountSubtitle(const std::optional<QString>& accountID) {
  return accountID ? tr("Search this mailbox only") : tr("Search every connected mailbox");
}

// ---- a running scan ---------------------------------------------------------------------------

double scanProgressFraction(const std::optional<wire::InvoicesScanStatusResponse>& scan) {
  // Without a record or a total there is nothing to divide by, and the bar stays at 0. Otherwise 3
  // of 8 segments give 0.375, and the clamp holds a count above the total at 1.
  if (!scan || scan->totalShards < 1) return 0;
  const double fraction = double(scan->completedShards) / double(scan->totalShards);
  return std::clamp(fraction, 0.0, 1.0);
}

// Status and phase are read separately: status decides the title, tone and control, phase the
// subtitle, badge title and kind of bar. A scan paused while processing is therefore titled "Scan
// Paused" but keeps the candidate subtitle and the busy bar.
InvoiceScanStage scanStage(const wire::InvoicesScanStatusResponse& scan) {
  const bool paused = scan.status == "paused";
  const bool processing = scan.phase == "processing";
  InvoiceScanStage stage;
  stage.title = paused ? tr("Scan Paused") : processing ? tr("Processing Candidate Emails") : tr("Scanning Mailboxes");
  stage.subtitle = processing ? format(tr("%lld candidate emails remaining"),
                                       static_cast<long long>(scan.failedCandidateMessages.size()))
                              : format(tr("Time segment %lld of %lld"), static_cast<long long>(scan.completedShards),
                                       static_cast<long long>(scan.totalShards));
  // A phase not named here gets the neutral "Scan Progress" instead of an empty badge.
  if (scan.phase == "enumerating")
    stage.badgeTitle = tr("Searching Mailboxes");
  else if (processing)
    stage.badgeTitle = tr("Processing Invoices");
  else if (scan.phase == "recognizing")
    stage.badgeTitle = tr("Recognizing Invoices");
  else if (scan.phase == "completed")
    stage.badgeTitle = tr("Completed");
  else
    stage.badgeTitle = tr("Scan Progress");
  stage.badgeSymbol = paused ? QStringLiteral("pause.fill") : QStringLiteral("bolt.fill");
  stage.badgeTone = paused ? InvoiceScanStageTone::warning : InvoiceScanStageTone::success;
  stage.isIndeterminate = processing;
  stage.fraction = processing ? 0 : scanProgressFraction(scan);
  stage.controlTitle = paused ? tr("Resume") : tr("Pause");
  stage.controlSymbol = paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
  // Passed to controlScan as it stands when the button is clicked, so it is not translated like
  // the title.
  stage.controlAction = paused ? QStringLiteral("resume") : QStringLiteral("pause");
  return stage;
}

// The first three counters are present even at zero, the failures only from one upward. With one
// failed segment and no failed email the result has four entries.
std::vector<InvoiceScanCounter> scanCounters(const wire::InvoicesScanStatusResponse& scan) {
  std::vector<InvoiceScanCounter> counters{{tr("Checked"), scan.examined, false},
                                           {tr("Candidates"), scan.candidates, false},
                                           {tr("Recognized"), scan.recognized, false}};
  if (scan.failedShardCount >= 1) counters.push_back({tr("Ranges Failed"), scan.failedShardCount, true});
  if (scan.failedMessageCount >= 1) counters.push_back({tr("Emails Failed"), scan.failedMessageCount, true});
  return counters;
}

QString InvoiceCandidateRow::openIdentifier() const {
  return QStringLiteral("invoices.failedCandidate.%1").arg(position);
}

std::vector<InvoiceCandidateRow> candidateRows(const wire::InvoicesScanStatusResponse& scan) {
  std::vector<InvoiceCandidateRow> rows;
  rows.reserve(scan.failedCandidateMessages.size());
  int position = 0;
  for (const wire::InvoicesFailedCandidateMessage& message : scan.failedCandidateMessages) {
    InvoiceCandidateRow row;
    // Counts from 0 in the order of the record, so it equals the row's index in the list and stays
    // unique even when two emails share a subject.
    row.position = position++;
    row.title = message.subject ? QString::fromStdString(*message.subject) : tr("Untitled email");
    row.detail = QString::fromStdString(message.sender ? *message.sender : message.messageId);
    row.accountID = QString::fromStdString(message.accountId);
    // Left unset when the email has no thread, which is what keeps the row from being opened.
    if (message.threadId) row.threadID = QString::fromStdString(*message.threadId);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the package --------------------------------------------------------------------------

const InvoiceSummaryList& packageInvoices(InvoicePackageScope scope, const InvoiceSummaryList& visible,
                                          const InvoiceSummaryList& selectedVisible) {
  return scope == InvoicePackageScope::selection ? selectedVisible : visible;
}

std::int64_t readyCount(const InvoiceSummaryList& invoices) {
  return std::count_if(invoices.begin(), invoices.end(),
                       [](const wire::InvoiceSummary& invoice) { return invoice.hasOriginalDocument; });
}

// The remainder after readyCount, so the two always add up to the size of the list: 5 invoices of
// which 3 have their document give 2.
std::int64_t missingCount(const InvoiceSummaryList& invoices) {
  return static_cast<std::int64_t>(invoices.size()) - readyCount(invoices);
}

InvoicePackageScope startingPackageScope(const InvoiceSummaryList& selectedVisible) {
  return selectedVisible.size() > 0 ? InvoicePackageScope::selection : InvoicePackageScope::currentResults;
}

// The date is that of UTC and can differ from the local one: 20:00 on March 31, 2026 at UTC−5
// gives "Pimo-Invoices-2026-04-01.zip".
QString suggestedPackageFileName(const QDateTime& now) {
  return QStringLiteral("Pimo-Invoices-") + now.toUTC().date().toString(QStringLiteral("yyyy-MM-dd")) +
         QStringLiteral(".zip");
}

}  // namespace pimo::ui
