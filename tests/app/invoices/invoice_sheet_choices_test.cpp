// The rules of the scan and package sheets as values: the two enumerations,
// the scan range in the computer's zone across a clock change, when a scan
// may start or be retried, the stage table of a running scan, the rows of
// the failed candidates, the package's figures and its file name.
#include <QtTest/QtTest>

#include <QtCore/QSet>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "PimoMac/invoices/InvoiceSheetChoices.h"
#include "PimoMac/wire/WireCoding.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::invoices::json;
using pimo::test::invoices::scanStatus;
using pimo::test::invoices::summary;

namespace {

// Sets the time zone of the whole process, replacing any earlier value. tzset comes after setenv
// because it reads the variable. The test's cleanup takes the setting back.
void choicesZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// Without a time spec QDateTime means local time, so the instant depends on the zone in force.
// Call choicesZone first where the zone matters.
QDateTime localAt(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

// Builds a status reply as JSON and runs it through the wire decoder, so the functions under test
// get the type they get from a real reply. The extra object carries the keys a case sets for
// itself.
wire::InvoicesScanStatusResponse choicesScan(const std::string& status, json extra = json::object()) {
  return wire::decode<wire::InvoicesScanStatusResponse>(scanStatus("run-1", status, 0, std::move(extra))).value();
}

// An empty optional leaves its key out instead of writing a null. The account id is the same for
// every candidate, which is why the row test expects "acc-1".
json failedCandidate(const char* messageId, std::optional<const char*> thread, std::optional<const char*> subject,
               std::optional<const char*> sender) {
  json c = {{"accountId", "acc-1"}, {"messageId", messageId}, {"failureClass", "CANDIDATE_PROCESSING_FAILED"}};
  if (thread) c["threadId"] = *thread;
  if (subject) c["subject"] = *subject;
  if (sender) c["sender"] = *sender;
  return c;
}

// Without a name displayName stays unset, which lets the account test see the title fall back to
// the identity.
wire::MailAccount mailAccount(const char* id, const char* identity, std::optional<const char*> name = std::nullopt) {
  wire::MailAccount a;
  a.accountId = id;
  a.identity = identity;
  if (name) a.displayName = *name;
  return a;
}

// Makes one invoice per flag, with ids counted from "i0"; the flag says whether the original is
// there. For {true, false} that is "i0" with its original and "i1" without. Two lists built this
// way share ids, so they are told apart by size.
InvoiceSummaryList invoicesWithOriginals(std::initializer_list<bool> originals) {
  std::vector<wire::InvoiceSummary> list;
  int n = 0;
  for (bool original : originals)
    list.push_back(wire::decode<wire::InvoiceSummary>(summary("i" + std::to_string(n++), 0, 100, "CNY", original))
                       .value());
  return list;
}

}  // namespace

// Most tests walk a table of cases through free functions that take plain values, with no
// repository or window involved. Time is passed in as an argument, so results depend only on the
// arguments and the process's time zone, which a test sets itself where it matters.
class InvoiceSheetChoicesTest : public QObject {
  Q_OBJECT

 private:
  // Qt Test calls this after each test function, also when a check failed and the function
  // returned early, so a zone set in one test does not reach the next.
  Q_SLOT void cleanup() {
    ::unsetenv("TZ");
    ::tzset();
  }

  Q_SLOT void casesReadOnlyTheirExactRawValues() {
    // Each string is offered to both enumerations, so a name that belongs to one must also be
    // refused by the other.
    struct Case {
      const char* raw;
      std::optional<InvoiceScanPreset> preset;
      std::optional<InvoicePackageScope> scope;
    };
    // A different capital, a trailing space and the empty string all give no value: the names are
    // neither trimmed nor compared without regard to case.
    for (const Case& c : {Case{"twentyFourMonths", InvoiceScanPreset::twentyFourMonths, std::nullopt},
                          Case{"TwentyFourMonths", std::nullopt, std::nullopt},
                          Case{"twentyFourMonths ", std::nullopt, std::nullopt}, Case{"", std::nullopt, std::nullopt},
                          Case{"selection", std::nullopt, InvoicePackageScope::selection},
                          Case{"currentresults", std::nullopt, std::nullopt},
                          Case{"currentResults", std::nullopt, InvoicePackageScope::currentResults}}) {
      QCOMPARE(InvoiceScanPreset::fromRawValue(QString::fromUtf8(c.raw)), c.preset);
      QCOMPARE(InvoicePackageScope::fromRawValue(QString::fromUtf8(c.raw)), c.scope);
    }
    // Both lists are compared in order, so the sequence of allCases is fixed here along with the
    // names and titles.
    QStringList raws, titles;
    for (InvoiceScanPreset preset : InvoiceScanPreset::allCases()) {
      raws << preset.rawValue();
      titles << preset.title();
    }
    QCOMPARE(raws, (QStringList{"threeMonths", "twelveMonths", "twentyFourMonths", "thisYear", "custom"}));
    QCOMPARE(titles, (QStringList{"Last 3 Months", "Last 12 Months", "Last 24 Months", "This Year", "Custom Range"}));
    QCOMPARE(InvoicePackageScope::allCases().size(), std::size_t(2));
    // Together with the size of two, the first entry settles the order of both scopes.
    QCOMPARE(InvoicePackageScope::allCases().front(), InvoicePackageScope(InvoicePackageScope::currentResults));
    // Equal cases hash as their raw values do; a set tells the cases apart.
    QCOMPARE(qHash(InvoiceScanPreset(InvoiceScanPreset::thisYear), 7), qHash(QStringLiteral("thisYear"), 7));
    // Five cases go in and custom goes in a second time; the size stays 5 only if equal cases
    // compare and hash alike.
    QSet<InvoiceScanPreset> presets;
    for (InvoiceScanPreset preset : InvoiceScanPreset::allCases()) presets.insert(preset);
    presets.insert(InvoiceScanPreset::custom);
    QCOMPARE(presets.size(), 5);
  }

  // Calendar rules decide the ranges, not fixed numbers of days. Two more cases follow the table:
  // 31 May less three months is 28 February, as there is no 31st, and 23:30 UTC on 31 December
  // 2025 is 00:30 on 1 January in Berlin, so "this year" is already 2026.
  Q_SLOT void scanRangesFollowTheComputersCalendarAcrossAClockChange() {
    // Berlin moves from UTC+1 to UTC+2 on 29 March 2026.
    choicesZone("Europe/Berlin");
    const QDateTime now = localAt(2026, 3, 31, 10);
    // Two hours ahead of UTC shows that the zone took effect and that now lies after the change;
    // without that the cases below would prove nothing about it.
    QCOMPARE(now.offsetFromUtc(), 7200);
    struct Case {
      InvoiceScanPreset preset;
      QDateTime from, through;
      QDateTime start, end;
    };
    // Fills the dates that the fixed presets ignore. It lies years away from every expected
    // result, so a preset that used it would fail.
    const QDateTime any = localAt(2020, 1, 1);
    // Three months back from 31 March 10:00 is 31 December 10:00, which is at UTC+1 while now is
    // at UTC+2. The range is therefore 90 days less one hour, and subtracting whole days in
    // seconds would miss the expected start.
    for (const Case& c : {
             // The time of day stays 10:00 local on the other side of the change.
             Case{InvoiceScanPreset::threeMonths, any, any, localAt(2025, 12, 31, 10), now},
             Case{InvoiceScanPreset::twelveMonths, any, any, localAt(2025, 3, 31, 10), now},
             Case{InvoiceScanPreset::twentyFourMonths, any, any, localAt(2024, 3, 31, 10), now},
             Case{InvoiceScanPreset::thisYear, any, any, localAt(2026, 1, 1), now},
             // Whole days: the start of "From" to the midnight after "Through".
             Case{InvoiceScanPreset::custom, localAt(2026, 5, 5, 15, 30), localAt(2026, 5, 12, 9), localAt(2026, 5, 5),
                  localAt(2026, 5, 13)},
             // The day of the change is 23 hours long.
             Case{InvoiceScanPreset::custom, localAt(2026, 3, 29, 12), localAt(2026, 3, 29, 12), localAt(2026, 3, 29),
                  localAt(2026, 3, 30)},
             // A start after the end is kept as it is.
             Case{InvoiceScanPreset::custom, localAt(2026, 5, 12), localAt(2026, 5, 5), localAt(2026, 5, 12),
                  localAt(2026, 5, 6)},
         }) {
      const InvoiceScanRange range = scanDateRange(c.preset, c.from, c.through, now);
      QCOMPARE(range.start, c.start);
      QCOMPARE(range.end, c.end);
      QCOMPARE(range.start.toLocalTime().time(), c.start.time());
    }
    const InvoiceScanRange changeDay =
        scanDateRange(InvoiceScanPreset::custom, localAt(2026, 3, 29, 12), localAt(2026, 3, 29, 12), now);
    // secsTo counts elapsed time: midnight on the 29th is 23:00 UTC the evening before, and the
    // next midnight is 22:00 UTC, which leaves 23 hours.
    QCOMPARE(changeDay.start.secsTo(changeDay.end), 23 * 3600);
    // A shorter month takes its last day.
    QCOMPARE(scanDateRange(InvoiceScanPreset::threeMonths, any, any, localAt(2026, 5, 31, 10)).start,
             localAt(2026, 2, 28, 10));
    // An instant given in UTC is taken in the computer's zone.
    QCOMPARE(scanDateRange(InvoiceScanPreset::thisYear, any, any, QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::UTC))
                 .start,
             localAt(2026, 1, 1));

    // The strip: abbreviated dates of the locale joined by an en dash, the
    // end of a custom range as computed (the day after "Through").
    const InvoiceScanRange march =
        scanDateRange(InvoiceScanPreset::custom, localAt(2026, 3, 1), localAt(2026, 3, 31), now);
    // The locale is passed in, so the text does not depend on the settings of the machine.
    // "Through" was 31 March, and the computed end, the midnight after it, reads as 1 April.
    QCOMPARE(scanRangeText(march, QLocale(QLocale::English, QLocale::UnitedStates)),
             QStringLiteral("Mar 1, 2026 \u2013 Apr 1, 2026"));
    // Only the form of the dates follows the locale; the dash and the spaces around it stay.
    QCOMPARE(scanRangeText(march, QLocale(QLocale::Chinese, QLocale::China)),
             QStringLiteral("2026\u5e743\u67081\u65e5 \u2013 2026\u5e744\u67081\u65e5"));
  }

  // Starting and the range error are answered separately: missing accounts or a scan under way
  // prevent a start without reporting an error in the dates.
  Q_SLOT void scansStartOnlyWithAccountsIdleAndAnOrderedRange() {
    const std::vector<wire::MailAccount> one{mailAccount("acc-1", "a@example.com")};
    const QDateTime day = localAt(2026, 5, 5, 9);
    struct Case {
      bool hasAccounts, scanning;
      InvoiceScanPreset preset;
      QDateTime from, through;
      bool canStart, rangeError;
    };
    // The fixed presets ignore the two dates, so a reversed pair does not stop threeMonths. For
    // custom, equal dates are allowed, as the range covers whole days. The comparison is of
    // instants and not of days: one second too late is an error, though both lie on 5 May. A span
    // of six years is accepted.
    for (const Case& c : {Case{false, false, InvoiceScanPreset::twelveMonths, day, day, false, false},
                          Case{false, false, InvoiceScanPreset::custom, day, day, false, false},
                          Case{true, true, InvoiceScanPreset::thisYear, day, day, false, false},
                          Case{true, false, InvoiceScanPreset::threeMonths, day.addDays(3), day, true, false},
                          Case{true, false, InvoiceScanPreset::custom, day, day, true, false},
                          Case{true, false, InvoiceScanPreset::custom, day.addSecs(1), day, false, true},
                          Case{true, false, InvoiceScanPreset::custom, day, day.addYears(6), true, false}}) {
      // The two branches differ in value category, so the expression makes a temporary vector even
      // when it picks one; the const reference keeps it alive to the end of the loop body.
      const auto& accounts = c.hasAccounts ? one : std::vector<wire::MailAccount>{};
      QCOMPARE(canStartScan(accounts, c.scanning, c.preset, c.from, c.through), c.canStart);
      QCOMPARE(hasInvalidScanDateRange(c.preset, c.from, c.through), c.rangeError);
    }
  }

  // The two retries have separate conditions. In these cases ranges need the status
  // "completed_with_errors" and at least one failed shard, candidates need a non-empty list
  // whatever the status, and "AUTH_REQUIRED" rules out both.
  Q_SLOT void retriesApplyOnlyToFailuresOtherThanSignIn() {
    // json::array states the type outright, since bare braces leave the library to choose between
    // an array and an object.
    const json twoCandidates = json::array({failedCandidate("m1", "t1", "A", "a@x"), failedCandidate("m2", "t2", "B", "b@x")});
    struct Case {
      const char* status;
      json extra;
      bool ranges, candidates;
    };
    for (const Case& c :
         {Case{"completed_with_errors",
               {{"failedShardCount", 2}, {"failedCandidateMessages", twoCandidates}, {"lastErrorCode", "NETWORK"}},
               true, true},
          Case{"completed_with_errors",
               {{"failedShardCount", 2}, {"failedCandidateMessages", twoCandidates}, {"lastErrorCode", "AUTH_REQUIRED"}},
               false, false},
          Case{"completed", {{"failedCandidateMessages", json::array({failedCandidate("m1", "t1", "A", "a@x")})}}, false,
               true},
          Case{"completed_with_errors", {{"failedShardCount", 0}}, false, false},
          // No code counts as not "AUTH_REQUIRED"; a running scan's candidates too.
          Case{"completed_with_errors", {{"failedShardCount", 1}}, true, false},
          Case{"running", {{"failedShardCount", 1}, {"failedCandidateMessages", twoCandidates}}, false, true}}) {
      const std::optional<wire::InvoicesScanStatusResponse> scan = choicesScan(c.status, c.extra);
      QCOMPARE(canRetryFailedRanges(scan), c.ranges);
      QCOMPARE(canRetryFailedCandidates(scan), c.candidates);
    }
    // Before there is any scan, neither retry is offered.
    QVERIFY(!canRetryFailedRanges(std::nullopt));
    QVERIFY(!canRetryFailedCandidates(std::nullopt));
    // The finished statuses, exactly.
    for (const char* s : {"completed", "completed_with_errors", "cancelled", "failed"}) QVERIFY(isFinishedScanStatus(s));
    // A paused scan is not finished. Another capital, a trailing space and the empty string do not
    // match either.
    for (const char* s : {"paused", "queued", "running", "Completed", "completed ", ""}) QVERIFY(!isFinishedScanStatus(s));
  }

  // The title looks the id up among the accounts and takes the display name, or the identity if
  // there is none. The subtitle is given the id alone, so it depends only on whether one is
  // chosen: for "gone" the title falls back to all accounts while the subtitle still speaks of one
  // mailbox.
  Q_SLOT void theAccountChoiceNamesItsMailbox() {
    const std::vector<wire::MailAccount> accounts{mailAccount("acc-1", "a@example.com", "Work"),
                                                  mailAccount("acc-2", "b@example.com")};
    struct Case {
      std::optional<QString> id;
      const char* title;
      const char* subtitle;
    };
    for (const Case& c : {Case{std::nullopt, "All Connected Accounts", "Search every connected mailbox"},
                          Case{"acc-1", "Work", "Search this mailbox only"},
                          Case{"acc-2", "b@example.com", "Search this mailbox only"},
                          Case{"gone", "All Connected Accounts", "Search this mailbox only"}}) {
      QCOMPARE(selectedAccountTitle(accounts, c.id), QString::fromUtf8(c.title));
      QCOMPARE(selectedAccountSubtitle(c.id), QString::fromUtf8(c.subtitle));
    }
  }

  // Status decides whether the stage is paused, and with it the symbols, the tone and the control.
  // Phase decides the badge title, the kind of subtitle and whether progress can be measured. The
  // title uses both, with paused taking precedence over the phase.
  Q_SLOT void theStageTableReadsStatusAndPhaseApart() {
    struct Case {
      const char* status;
      json extra;
      const char* title;
      const char* subtitle;
      const char* badge;
      bool paused, indeterminate;
      double fraction;
    };
    // The second candidate has no thread and still counts towards the remaining two.
    const json twoLeft = json::array({failedCandidate("m1", "t1", "A", "a@x"), failedCandidate("m2", std::nullopt, "B", "b@x")});
    // The fraction is completed over total, held between 0 and 1: 3 of 12 gives 0.25, 15 of 12
    // gives 1, -1 of 4 gives 0, and a total of 0 gives 0 instead of a division. The subtitle
    // prints the counts as they came. An unknown or empty phase gets the badge "Scan Progress".
    for (const Case& c : {
             Case{"paused", {{"phase", "processing"}, {"failedCandidateMessages", twoLeft}}, "Scan Paused",
                  "2 candidate emails remaining", "Processing Invoices", true, true, 0},
             Case{"running", {{"phase", "enumerating"}, {"completedShards", 3}, {"totalShards", 12}},
                  "Scanning Mailboxes", "Time segment 3 of 12", "Searching Mailboxes", false, false, 0.25},
             Case{"running", {{"phase", "enumerating"}, {"completedShards", 2}, {"totalShards", 0}},
                  "Scanning Mailboxes", "Time segment 2 of 0", "Searching Mailboxes", false, false, 0},
             Case{"running", {{"phase", "recognizing"}, {"completedShards", 15}, {"totalShards", 12}},
                  "Scanning Mailboxes", "Time segment 15 of 12", "Recognizing Invoices", false, false, 1},
             Case{"queued", {{"phase", "completed"}, {"completedShards", 1}, {"totalShards", 4}}, "Scanning Mailboxes",
                  "Time segment 1 of 4", "Completed", false, false, 0.25},
             Case{"running", {{"phase", "processing"}}, "Processing Candidate Emails", "0 candidate emails remaining",
                  "Processing Invoices", false, true, 0},
             Case{"running", {{"phase", "mystery"}, {"completedShards", -1}, {"totalShards", 4}}, "Scanning Mailboxes",
                  "Time segment -1 of 4", "Scan Progress", false, false, 0},
             Case{"paused", {{"phase", ""}}, "Scan Paused", "Time segment 0 of 1", "Scan Progress", true, false, 0},
         }) {
      const InvoiceScanStage stage = scanStage(choicesScan(c.status, c.extra));
      QCOMPARE(stage.title, QString::fromUtf8(c.title));
      QCOMPARE(stage.subtitle, QString::fromUtf8(c.subtitle));
      QCOMPARE(stage.badgeTitle, QString::fromUtf8(c.badge));
      QCOMPARE(stage.badgeSymbol, c.paused ? QStringLiteral("pause.fill") : QStringLiteral("bolt.fill"));
      QCOMPARE(stage.badgeTone, c.paused ? InvoiceScanStageTone::warning : InvoiceScanStageTone::success);
      // The badge shows the present state and the control the step out of it, so "pause.fill" is
      // the badge of a paused scan but the control of a running one.
      QCOMPARE(stage.controlTitle, c.paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
      QCOMPARE(stage.controlSymbol, c.paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
      QCOMPARE(stage.controlAction, c.paused ? QStringLiteral("resume") : QStringLiteral("pause"));
      // Both values are checked, because a fraction of 0 alone does not tell a bar that has not
      // moved from one that cannot be measured.
      QCOMPARE(stage.isIndeterminate, c.indeterminate);
      QCOMPARE(stage.fraction, c.fraction);
    }
    // With no scan at all the progress is 0, so callers need no check of their own.
    QCOMPARE(scanProgressFraction(std::nullopt), 0.0);
    // One remaining candidate reads in the singular.
    const json one = json::array({failedCandidate("m1", "t1", "A", "a@x")});
    QCOMPARE(scanStage(choicesScan("running", {{"phase", "processing"}, {"failedCandidateMessages", one}})).subtitle,
             QStringLiteral("1 candidate email remaining"));
  }

  // The first three counters appear in every case here, even at zero; the two for failures join
  // them only when their count is above zero.
  Q_SLOT void countersShowFailuresOnlyFromOne() {
    // Reduces the counters to their labels, so that one comparison covers which are shown and in
    // what order.
    auto labels = [](const std::vector<InvoiceScanCounter>& counters) {
      QStringList out;
      for (const auto& counter : counters) out << counter.label;
      return out;
    };
    const auto emailsOnly = scanCounters(choicesScan(
        "running", {{"examined", 40}, {"candidates", 6}, {"recognized", 3}, {"failedShardCount", 0}, {"failedMessageCount", 2}}));
    QCOMPARE(labels(emailsOnly), (QStringList{"Checked", "Candidates", "Recognized", "Emails Failed"}));
    // The indexes below rely on the label check above: had a counter been missing, the test would
    // have returned there.
    QCOMPARE(emailsOnly[0].value, 40);
    QCOMPARE(emailsOnly[3].value, 2);
    QVERIFY(emailsOnly[3].isWarning && !emailsOnly[2].isWarning);
    // One is the smallest count that shows, and failed ranges come before failed emails.
    QCOMPARE(labels(scanCounters(choicesScan("running", {{"failedShardCount", 1}, {"failedMessageCount", 1}}))),
             (QStringList{"Checked", "Candidates", "Recognized", "Ranges Failed", "Emails Failed"}));
    // A negative count is hidden like a zero, so the condition is "greater than zero" and not
    // "other than zero".
    QCOMPARE(labels(scanCounters(choicesScan("running", {{"failedShardCount", -3}}))),
             (QStringList{"Checked", "Candidates", "Recognized"}));
  }

  // The three candidates each lack something else, to show the fallbacks: no subject gives
  // "Untitled email", and no sender puts the message id in the detail.
  Q_SLOT void candidateRowsKeepTheirPositions() {
    const auto rows = candidateRows(choicesScan(
        "completed", {{"failedCandidateMessages",
                       json::array({failedCandidate("m1", "t1", std::nullopt, "ann@example.com"),
                                    failedCandidate("m2", std::nullopt, "Receipt", std::nullopt),
                                    failedCandidate("<m3@x>", "t3", "<b>Invoice</b>", std::nullopt)})}}));
    // The size is checked first, as the rows are then read by index.
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0].title, QStringLiteral("Untitled email"));
    QCOMPARE(rows[0].detail, QStringLiteral("ann@example.com"));
    QCOMPARE(rows[1].detail, QStringLiteral("m2"));
    // A missing thread stays an empty optional and does not become an empty string, so a caller
    // can tell that there is no thread.
    QCOMPARE(rows[1].threadID, std::optional<QString>());
    // Markup in a subject is passed on character for character; the row neither strips nor escapes
    // it.
    QCOMPARE(rows[2].title, QStringLiteral("<b>Invoice</b>"));
    QCOMPARE(rows[2].detail, QStringLiteral("<m3@x>"));
    // The identifier is built from the row's position, counted from 0, and not from the message
    // id, so it changes if the rows are reordered.
    QCOMPARE(rows[0].openIdentifier(), QStringLiteral("invoices.failedCandidate.0"));
    QCOMPARE(rows[2].openIdentifier(), QStringLiteral("invoices.failedCandidate.2"));
    QCOMPARE(rows[2].threadID, std::optional<QString>("t3"));
    QCOMPARE(rows[2].accountID, QStringLiteral("acc-1"));
  }

  // Ready and missing split a list by whether the original is there, so they add up to its size:
  // three and two for the five visible invoices. An empty list gives 0 for both.
  Q_SLOT void thePackagesFiguresAndName() {
    const InvoiceSummaryList visible = invoicesWithOriginals({true, false, true, false, true});
    const InvoiceSummaryList selected = invoicesWithOriginals({true, false});
    const InvoiceSummaryList none;
    // The different sizes, five and two, show which list the scope picked.
    QCOMPARE(packageInvoices(InvoicePackageScope::currentResults, visible, selected).size(), std::size_t(5));
    QCOMPARE(packageInvoices(InvoicePackageScope::selection, visible, selected).size(), std::size_t(2));
    QCOMPARE(readyCount(visible), 3);
    QCOMPARE(missingCount(visible), 2);
    QCOMPARE(readyCount(none), 0);
    QCOMPARE(missingCount(none), 0);
    // The sheet opens on the selection if there is one, otherwise on the current results.
    QCOMPARE(startingPackageScope(selected), InvoicePackageScope(InvoicePackageScope::selection));
    QCOMPARE(startingPackageScope(none), InvoicePackageScope(InvoicePackageScope::currentResults));
    // 17:30 UTC on 4 March is already 5 March in UTC+8: the name keeps the UTC date.
    choicesZone("Asia/Shanghai");
    const QDateTime evening(QDate(2026, 3, 4), QTime(17, 30), Qt::UTC);
    // 17:30 UTC plus eight hours is 01:30 the next day. This makes sure the zone is in force, as
    // otherwise local and UTC dates would agree and the names below would prove nothing.
    QCOMPARE(evening.toLocalTime().date(), QDate(2026, 3, 5));
    QCOMPARE(suggestedPackageFileName(evening), QStringLiteral("Pimo-Invoices-2026-03-04.zip"));
    // The same instant in local form gives the same name, so the function converts to UTC itself
    // and does not take the date as handed in.
    QCOMPARE(suggestedPackageFileName(evening.toLocalTime()), QStringLiteral("Pimo-Invoices-2026-03-04.zip"));
  }
};

// The .moc include has to follow the class, since the generated code needs its full definition.
PIMO_APP_TEST(InvoiceSheetChoicesTest)
#include "invoice_sheet_choices_test.moc"
