// Mailbox scans for invoices and the core's invoice events.
//
// The model follows one run at a time, the one in activeScan: a start or a
// resume polls it every second (every two after a failed poll, giving up at
// the third failure in a row), reloading the list only when its recognised
// count moved and once when it ends. Invoice events coalesce into one
// reload 300 ms after the last, none while an import runs. Every wait is on
// the injected clock; the polling and reload tasks have the model as their
// context, so they end with it.
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// A status outside this list counts as still going on, "paused" as well as one unknown here, so
// polling continues for it.
bool isTerminalScanStatus(std::string_view status) {
  static constexpr std::array<std::string_view, 4> kTerminal = {"completed", "completed_with_errors", "cancelled",
                                                                "failed"};
  return std::find(kTerminal.begin(), kTerminal.end(), status) != kTerminal.end();
}

// Other action names never reach the core: controlScan returns without a message for them.
bool isScanControlAction(const QString& action) {
  static const QStringList kActions = {QStringLiteral("pause"), QStringLiteral("resume"), QStringLiteral("cancel"),
                                       QStringLiteral("retryFailedRanges"), QStringLiteral("retryFailedCandidates")};
  return kActions.contains(action);
}

bool isInvoiceEvent(const QString& name) {
  return name == QLatin1String("invoices.changed") || name == QLatin1String("invoices.scanChanged") ||
         name == QLatin1String("invoices.settings.changed");
}

// The zone the core reads received dates in: the computer's, "UTC" when it names none.
std::string scanTimeZone() {
  const QByteArray id = QTimeZone::systemTimeZoneId();
  return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

}  // namespace

// A code without a text of its own is returned unchanged, so it can still be read in the message.
// Only an absent code becomes the unknown error.
QString scanErrorText(std::optional<QString> code) {
  if (!code) return tr("Unknown scan error.");
  const QString& c = *code;
  if (c == QLatin1String("AUTH_REQUIRED")) return tr("Sign in to the affected mail account again.");
  if (c == QLatin1String("NETWORK") || c == QLatin1String("RATE_LIMITED") || c == QLatin1String("PROVIDER"))
    return tr("The mail provider was temporarily unavailable.");
  if (c == QLatin1String("CANDIDATE_LIMIT_REACHED"))
    return tr("The scan reached its 10,000-candidate safety limit; use a smaller date range.");
  if (c == QLatin1String("CANDIDATE_BODY_FETCH_FAILED") || c == QLatin1String("CANDIDATE_PROCESSING_FAILED") ||
      c == QLatin1String("original_document_materialization"))
    return tr("Some message bodies or original files could not be downloaded.");
  if (c == QLatin1String("DB")) return tr("The local invoice database could not finish the scan.");
  return c;
}

// The text depends on the model as well as on the status: the ready and missing counts come from
// the list as it is now. The same status can therefore read differently after a reload, which is
// why finishScan and refreshHistoricalScanMessage build it again.
QString InvoiceModel::scanStatusText(const wire::InvoicesScanStatusResponse& status) const {
  const std::int64_t ready = readyOriginalCount();
  const std::optional<wire::InvoiceListTotals> totals = libraryTotals();
  // Without library totals, the number of visible invoices stands in. A total of 12 with 9 ready
  // reads as 9 ready and 3 missing.
  const std::int64_t total =
      totals ? totals->totalCount : static_cast<std::int64_t>(sharedVisibleInvoices()->size());
  const QString view = format(tr("Current view originals: %lld ready, %lld missing."), ready, total - ready);
  const std::string_view s = status.status;
  // Only the phase "processing" has its own text; a queued run, or one in any other phase, reads
  // as searching unless it reports that phase.
  if (s == "queued" || s == "running")
    return status.phase == "processing" ? tr("Processing Invoices") : tr("Searching Mailboxes");
  if (s == "paused") return tr("Mailbox Scan Paused");
  if (s == "completed")
    return format(tr("Checked %lld messages and matched %lld invoice emails. %@"), status.examined, status.recognized,
                  view);
  if (s == "cancelled") return tr("Mailbox scan cancelled.");
  std::optional<QString> code;
  if (status.lastErrorCode) code = QString::fromStdString(*status.lastErrorCode);
  const QString issue = scanErrorText(code);
  if (s == "completed_with_errors") {
    // The two failure counts choose the text. No failed ranges and 3 failed emails give the text
    // on candidate emails, 2 ranges and no emails the one on time ranges, and 2 with 3 the text
    // naming both.
    if (status.failedShardCount < 1)
      return format(tr("Checked %lld messages and matched %lld invoice emails. %@ %lld candidate emails could not be processed. Retry Candidate Emails processes only those exact emails. Issue: %@"),
                    status.examined, status.recognized, view, status.failedMessageCount, issue);
    if (status.failedMessageCount < 1)
      return format(tr("Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not checked. Retry Failed Ranges checks only those ranges. Issue: %@"),
                    status.examined, status.recognized, view, status.failedShardCount, issue);
    return format(tr("Checked %lld messages and matched %lld invoice emails. %@ %lld mailbox time ranges were not checked, and %lld candidate emails could not be processed. Retry Failed Ranges checks only the incomplete ranges. Issue: %@"),
                  status.examined, status.recognized, view, status.failedShardCount, status.failedMessageCount, issue);
  }
  // Reached by "failed" and by any status not handled above.
  return format(tr("Mailbox scan stopped before it completed. Issue: %@"), issue);
}

// Checks the range before it looks for a running scan, so a bad range is reported even while one
// runs, whereas a second start with a good range is ignored silently.
Task<void> InvoiceModel::startScan(std::optional<QStringList> accountIDs, QDateTime start, QDateTime end) {
  const std::int64_t startMs = start.toMSecsSinceEpoch();
  const std::int64_t endMs = end.toMSecsSinceEpoch();
  const std::int64_t spanMs = endMs - startMs;
  // The limits are in seconds and the span in milliseconds, hence the factor of 1000. A span equal
  // to either limit is accepted.
  if (!start.isValid() || !end.isValid() || spanMs < kMinScanSpanSeconds * 1000 ||
      spanMs > kMaxScanSpanSeconds * 1000) {
    storeStatusMessage(InvoiceModelError(InvoiceModelError::invalidScanRange).description());
    co_return;
  }
  if (isScanning()) co_return;
  {
    PropertyUpdateGroup group;
    storeIsScanning(true);
    storeStatusMessage(std::nullopt);
  }
  wire::InvoicesScanRequest request;
  // An absent list leaves the field unset, while an empty list is sent as an empty list; the two
  // are not merged.
  if (accountIDs) {
    std::vector<std::string> ids;
    for (const QString& id : *accountIDs) ids.push_back(id.toStdString());
    request.accountIds = std::move(ids);
  }
  request.receivedAfterMs = startMs;
  request.receivedBeforeMs = endMs;
  request.timeZone = scanTimeZone();
  wire::InvoicesScanResponse reply;
  try {
    reply = co_await repository_->scan(std::move(request));
  } catch (...) {
    PropertyUpdateGroup group;
    storeIsScanning(false);
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    co_return;
  }
  // Without a run id there is nothing to poll, so the flag has to fall here, or isScanning would
  // block later starts.
  if (!reply.runId) {
    PropertyUpdateGroup group;
    storeIsScanning(false);
    storeStatusMessage(tr("The mailbox scan could not be started."));
    co_return;
  }
  const QString runID = QString::fromStdString(*reply.runId);
  // Passes false because the branch below decides between finishing and polling; with true, a run
  // that had already ended would be finished twice.
  co_await refreshScanStatus(runID, false);
  const std::optional<wire::InvoicesScanStatusResponse> active = activeScan();
  if (active && isTerminalScanStatus(active->status))
    co_await finishScan(*active);
  else
    startScanPolling(runID);
}

// A failed request changes only the status message; activeScan and the scanning flag keep their
// values. With finishIfTerminal the end of a run is handled here, otherwise that is left to the
// caller.
Task<void> InvoiceModel::refreshScanStatus(QString runID, bool finishIfTerminal) {
  wire::InvoicesScanStatusResponse reply;
  try {
    reply = co_await repository_->scanStatus(runID);
  } catch (...) {
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    co_return;
  }
  const bool terminal = isTerminalScanStatus(reply.status);
  {
    PropertyUpdateGroup group;
    storeActiveScan(reply);
    // A paused run is not terminal, so it keeps the flag set.
    storeIsScanning(!terminal);
  }
  if (finishIfTerminal && terminal) co_await finishScan(std::move(reply));
}

// Writes the text twice: at once, so that the result shows without waiting for the reload, and
// again afterwards, because the reload can change the counts of originals in it.
Task<void> InvoiceModel::finishScan(wire::InvoicesScanStatusResponse status) {
  {
    PropertyUpdateGroup group;
    storeIsScanning(false);
    const QString text = scanStatusText(status);
    // Remembered so that refreshHistoricalScanMessage can recognise its own text in the status
    // line later.
    lastHistoricalScanMessage_ = text;
    storeStatusMessage(text);
  }
  co_await reload();
  const QString text = scanStatusText(status);
  lastHistoricalScanMessage_ = text;
  storeStatusMessage(text);
}

// Brings the counts in a finished scan's message up to date. It does so only while the status
// still shows exactly the text last written for the scan, so a newer message about something else
// is left alone.
void InvoiceModel::refreshHistoricalScanMessage() {
  const std::optional<wire::InvoicesScanStatusResponse> active = activeScan();
  if (!active || !lastHistoricalScanMessage_ || statusMessage() != lastHistoricalScanMessage_) return;
  const QString text = scanStatusText(*active);
  lastHistoricalScanMessage_ = text;
  storeStatusMessage(text);
}

void InvoiceModel::startScanPolling(QString runID) {
  // The coroutine takes the id by value and so keeps its own copy after this lambda is gone.
  auto start = [this, runID] { return pollScanStatus(runID); };
  (void)scanPollTask_.start(start);
}

Task<void> InvoiceModel::pollScanStatus(QString runID) {
  // The model is this task's context: once it is gone the task never resumes.
  const CancellationToken token = co_await currentTaskToken();
  QPointer<InvoiceModel> self(this);
  const std::optional<wire::InvoicesScanStatusResponse> initial = activeScan();
  // Starts from the count already stored, so a first poll with the same number causes no reload.
  std::int64_t lastRecognized = initial ? initial->recognized : 0;
  int failures = 0;
  while (self && !token.isCancelled()) {
    std::optional<wire::InvoicesScanStatusResponse> reply;
    std::exception_ptr failure;
    try {
      reply = co_await repository_->scanStatus(runID);
    } catch (...) {
      failure = std::current_exception();
    }
    // Both conditions are checked again after each await and before any member is touched, since
    // the model may have gone or the task been cancelled meanwhile.
    if (!self || token.isCancelled()) co_return;
    std::chrono::milliseconds wait = kScanPollInterval;
    if (failure) {
      // Below the limit a failure stays silent and only lengthens the wait. At the limit polling
      // ends, and the flag falls together with the message.
      if (++failures >= kScanPollFailureLimit) {
        PropertyUpdateGroup group;
        storeIsScanning(false);
        storeStatusMessage(invoiceErrorMessage(failure));
        co_return;
      }
      wait = kScanPollRetryInterval;
    } else {
      const bool terminal = isTerminalScanStatus(reply->status);
      {
        PropertyUpdateGroup group;
        storeActiveScan(*reply);
        storeIsScanning(!terminal);
      }
      // With 5 as the last count, a reply of 7 reloads the list and 7 becomes the new mark;
      // another 7 then reloads nothing.
      if (reply->recognized != lastRecognized) {
        co_await reload();
        if (!self || token.isCancelled()) co_return;
        if (terminal) {
          co_await finishScan(std::move(*reply));
          co_return;
        }
        lastRecognized = reply->recognized;
      } else if (terminal) {
        co_await finishScan(std::move(*reply));
        co_return;
      } else {
        failures = 0;
      }
    }
    // A false result means the wait was cut short, and the task ends without another request.
    if (!co_await clock_->sleepFor(wait, token)) co_return;
  }
}

// Asks for the status without a run id. A failure here is not shown, as the user did not start
// anything.
Task<void> InvoiceModel::restoreScanStatus() {
  wire::InvoicesScanStatusResponse reply;
  try {
    reply = co_await repository_->scanStatus(std::nullopt);
  } catch (...) {
    co_return;
  }
  if (!isTerminalScanStatus(reply.status)) {
    // A run that is still going is followed again as after startScan, with its id taken from the
    // reply.
    const QString runID = QString::fromStdString(reply.runId);
    {
      PropertyUpdateGroup group;
      storeActiveScan(reply);
      storeIsScanning(true);
    }
    startScanPolling(runID);
    co_return;
  }
  // An ended run is brought back only if something in it can be retried. A plain "completed"
  // leaves the status line untouched, while a "cancelled" run with a failed candidate message is
  // shown.
  const bool leftFailures =
      (reply.status == "completed_with_errors" && (reply.failedShardCount > 0 || reply.failedMessageCount > 0)) ||
      !reply.failedCandidateMessages.empty();
  if (!leftFailures) co_return;
  // Stored before finishing because controlScan takes the run id for a retry from activeScan.
  storeActiveScan(reply);
  co_await finishScan(std::move(reply));
}

// Needs a run in activeScan. Pausing does no more than send the action and refresh the status;
// resuming and retrying start polling again, and cancelling stops it.
Task<void> InvoiceModel::controlScan(QString action) {
  const std::optional<wire::InvoicesScanStatusResponse> active = activeScan();
  if (!active || !isScanControlAction(action)) co_return;
  const QString runID = QString::fromStdString(active->runId);
  try {
    (void)co_await repository_->scanControl(runID, action);
  } catch (...) {
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    co_return;
  }
  co_await refreshScanStatus(runID, false);
  if (action == QLatin1String("resume") || action == QLatin1String("retryFailedRanges") ||
      action == QLatin1String("retryFailedCandidates")) {
    // The refresh just before may have cleared the flag, because a run to be retried can still
    // report its old terminal status.
    PropertyUpdateGroup group;
    storeIsScanning(true);
    if (action == QLatin1String("retryFailedRanges"))
      storeStatusMessage(tr("Retrying only the mailbox time ranges that did not finish."));
    else if (action == QLatin1String("retryFailedCandidates"))
      storeStatusMessage(tr("Retrying only the candidate emails that failed."));
    startScanPolling(runID);
  } else if (action == QLatin1String("cancel")) {
    // Polling is stopped before the flag is cleared, so that a later poll does not set it again.
    scanPollTask_.cancel();
    PropertyUpdateGroup group;
    storeIsScanning(false);
    storeStatusMessage(tr("Mailbox scan cancelled."));
  }
}

// A scan event does two things: it refreshes the followed run, finishing it if it has ended, and
// then schedules a list reload like the other invoice events.
void InvoiceModel::handleCoreEvent(const QString& name) {
  if (!isInvoiceEvent(name)) return;
  if (name == QLatin1String("invoices.scanChanged")) {
    if (const std::optional<wire::InvoicesScanStatusResponse> active = activeScan())
      (void)refreshScanStatus(QString::fromStdString(active->runId), true);
  }
  // Only the reload is skipped during an import; the scan status above has been refreshed all the
  // same.
  if (isImporting()) return;
  auto start = [this] { return delayedEventReload(); };
  (void)eventReloadTask_.start(start);
}

Task<void> InvoiceModel::delayedEventReload() {
  const CancellationToken token = co_await currentTaskToken();
  const bool elapsed = co_await clock_->sleepFor(kEventReloadDelay, token);
  // The token is checked as well as the result, since a cancellation can come after the wait has
  // elapsed but before this coroutine resumes.
  if (!elapsed || token.isCancelled()) co_return;
  co_await reload();
}

}  // namespace pimo::ui
