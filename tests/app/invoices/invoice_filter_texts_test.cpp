// The filter texts of the invoice library over the invoice model (scripted
// transport, manual clock): the account scope, the chips' labels and the
// summary line; the party names, selection label and search; and the month
// calendar of the date popover with its pick states.
#include <QtTest/QtTest>

#include <functional>
#include <string>
#include <vector>

#include "PimoMac/invoices/InvoiceDateGrid.h"
#include "PimoMac/invoices/InvoiceFilterTexts.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;

namespace {

// An unset name and an empty one are different inputs here: unset falls back to the identity,
// while an empty string is shown as it is.
pimo::wire::MailAccount account(const char* id, const char* identity, std::optional<std::string> name) {
  pimo::wire::MailAccount out;
  out.accountId = id;
  out.identity = identity;
  out.displayName = std::move(name);
  return out;
}

// The count defaults to 1 because names, labels and search do not look at it. The braces fill the
// option by position, so the arguments must stay in the order key, name, tax id, count.
pimo::wire::InvoicePartyOption party(const char* key, std::optional<std::string> name,
                                     std::optional<std::string> taxId, std::int64_t count = 1) {
  return {key, std::move(name), std::move(taxId), count};
}

// Runs one filter operation of the model against an empty reply.
template <class Op>
void run(InvoiceRig& rig, Op op) {
  // The reply has to be scripted before op starts the request. op returns the model's task, which
  // finish() sees through, so a second run() starts from a settled model.
  rig.reply("invoices.list", listPage({}));
  finish(op(*rig.model));
}

// The order of the options is kept, so a comparison with the expected keys checks the order of a
// search result as well as its contents.
QStringList keysOf(const std::vector<pimo::wire::InvoicePartyOption>& options) {
  QStringList out;
  for (const auto& option : options) out << QString::fromStdString(option.key);
  return out;
}

// Starts from the app's calendar and replaces the locale and the first weekday. The fixed English
// locale makes the weekday letters and the blank counts independent of the machine that runs the
// test.
InvoiceCalendar calendarStartingOn(Qt::DayOfWeek first) {
  InvoiceCalendar calendar = invoiceCalendar();
  calendar.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  calendar.firstDayOfWeek = first;
  return calendar;
}

}  // namespace

// The text and calendar functions are tested without the filter bar: the first two tests put a
// model into a state and read its labels, the others pass plain values in.
class InvoiceFilterTextsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void labelsAndSummaryFollowTheModel() {
    // Three kinds of account: with a display name, without one, and with an empty one. The rows
    // below select them by id, and a fourth id, "gone", that is not in the list and so falls back
    // to "All Accounts".
    const InvoiceMailAccounts accounts = {account("work", "w@example.com", "Work"),
                                          account("bare", "bare@example.com", std::nullopt),
                                          account("blank", "blank@example.com", std::string())};
    using Change = std::function<void(InvoiceRig&)>;
    // change brings a fresh model into the state, and the four texts are what must then be read
    // from it. summary is the other three joined by " · ", with the search added when there is
    // one.
    struct Row {
      const char* what;
      Change change;
      QString scope, date, status, summary;
    };
    const std::vector<Row> rows = {
        {"reset values", [](InvoiceRig&) {}, "All Accounts", "This Month", "All Status",
         "All Accounts · This Month · All Status"},
        {"named account, all time, trimmed search",
         [](InvoiceRig& rig) {
           run(rig, [](InvoiceModel& m) { return m.setAccountFilter(QStringLiteral("work")); });
           run(rig, [](InvoiceModel& m) { return m.setDateFilter(InvoiceDateFilter::allTime); });
           // Setting the search text needs no run(): the labels read the text from the model
           // directly, and no request is awaited. The spaces around it are cut in the summary.
           rig.model->setSearchText(QStringLiteral("  fapiao "));
         },
         "Work", "All Time", "All Status", "Work · All Time · All Status · Search: fapiao"},
        {"account without display name",
         [](InvoiceRig& rig) { run(rig, [](InvoiceModel& m) { return m.setAccountFilter(QStringLiteral("bare")); }); },
         "bare@example.com", "This Month", "All Status", "bare@example.com · This Month · All Status"},
        {"empty display name is kept",
         [](InvoiceRig& rig) { run(rig, [](InvoiceModel& m) { return m.setAccountFilter(QStringLiteral("blank")); }); },
         "", "This Month", "All Status", " · This Month · All Status"},
        {"unknown account id",
         [](InvoiceRig& rig) { run(rig, [](InvoiceModel& m) { return m.setAccountFilter(QStringLiteral("gone")); }); },
         "All Accounts", "This Month", "All Status", "All Accounts · This Month · All Status"},
        {"needs review alone",
         [](InvoiceRig& rig) { run(rig, [](InvoiceModel& m) { return m.setNeedsReviewOnly(true); }); },
         "All Accounts", "This Month", "Needs Review", "All Accounts · This Month · Needs Review"},
        {"missing original with needs review",
         [](InvoiceRig& rig) {
           // Both filters are set, one after the other, and the label joins them. The row before
           // has the review filter alone, where "All Status" gives way to "Needs Review" instead
           // of standing beside it.
           run(rig, [](InvoiceModel& m) { return m.setOriginalFilter(InvoiceOriginalFilter::missingOriginal); });
           run(rig, [](InvoiceModel& m) { return m.setNeedsReviewOnly(true); });
         },
         "All Accounts", "This Month", "Missing Original · Needs Review",
         "All Accounts · This Month · Missing Original · Needs Review"},
        // The model gives a custom filter without a stored range the current
        // day, so the label is never the bare title with this model.
        {"custom without range",
         [](InvoiceRig& rig) { run(rig, [](InvoiceModel& m) { return m.setDateFilter(InvoiceDateFilter::custom); }); },
         "All Accounts", "Apr 15, 2025", "All Status", "All Accounts · Apr 15, 2025 · All Status"},
        {"blank search adds nothing",
         [](InvoiceRig& rig) { rig.model->setSearchText(QStringLiteral("   ")); }, "All Accounts", "This Month",
         "All Status", "All Accounts · This Month · All Status"},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      row.change(rig);
      QCOMPARE(accountScopeTitle(*rig.model, accounts), row.scope);
      QCOMPARE(dateFilterLabel(*rig.model), row.date);
      QCOMPARE(statusFilterLabel(*rig.model), row.status);
      // The message shows the row's name and the text actually produced, since a bare QVERIFY2
      // would report neither.
      QVERIFY2(filterSummaryText(*rig.model, accounts) == row.summary,
               qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(row.what), filterSummaryText(*rig.model, accounts))));
    }
  }

  Q_SLOT void customRangeLabelIsTheInterval() {
    InvoiceRig rig;
    const InvoiceDateRange range{msAt("2025-03-05T00:00:00+08:00"), msAt("2025-03-12T00:00:00+08:00")};
    run(rig, [&](InvoiceModel& m) { return m.setDateFilter(InvoiceDateFilter::custom, range); });
    // The expected label is formatted from the range the model stored, not from the one passed in,
    // because the model may adjust the ends: 12 March 00:00 becomes the end of that day in the
    // requests.
    const std::optional<InvoiceDateRange> stored = rig.model->dateInterval(InvoiceDateFilter::custom);
    QVERIFY(stored);
    QCOMPARE(dateFilterLabel(*rig.model), invoiceDateIntervalFormatter().format(stored->lowerMs, stored->upperMs));
    // Guards against both sides of the comparison above being the plain title of the custom
    // filter, which would mean that the range is not shown.
    QVERIFY(dateFilterLabel(*rig.model) != InvoiceDateFilter(InvoiceDateFilter::custom).title());
  }

  Q_SLOT void currentMonthRangeEndsAtTheMonthsLastMillisecond() {
    // Both ends are inclusive, so the upper one is a millisecond before 1 May 00:00. A request
    // with these bounds neither loses the evening of 30 April nor takes in the first invoice of
    // May.
    const InvoiceDateRange april = currentMonthRange(kMidApril);
    QCOMPARE(april.lowerMs, msAt("2025-04-01T00:00:00.000+08:00"));
    QCOMPARE(april.upperMs, msAt("2025-04-30T23:59:59.999+08:00"));
    // The last instant of a month in UTC+8 is already the next month there.
    const InvoiceDateRange may = currentMonthRange(msAt("2025-04-30T16:30:00Z"));
    // 16:30 UTC on 30 April is 00:30 on 1 May at UTC+8, so the month must be worked out in that
    // zone; by the UTC date the result would be April.
    QCOMPARE(may.lowerMs, msAt("2025-05-01T00:00:00.000+08:00"));
  }

  Q_SLOT void partyNamesLabelsAndSearch() {
    // The five cover the fallback for a name: a has one with spaces around it, b has a blank one
    // but a tax id, c has neither, d has an empty name and a blank tax id, and e has a plain name.
    const std::vector<pimo::wire::InvoicePartyOption> options = {
        party("a", "  Alpha Trading ", "91A"), party("b", "   ", " 91-BETA "), party("c", std::nullopt, std::nullopt),
        party("d", std::string(), std::string("  ")), party("e", "Beta Foods", std::nullopt)};
    struct NameRow {
      std::size_t index;
      QString name;
    };
    // The trimmed name comes first, then the trimmed tax id, then the fixed text. For b, "   "
    // trims to nothing, so " 91-BETA " is used and shown as "91-BETA"; for d both trim to nothing.
    for (const NameRow& row : std::vector<NameRow>{{0, "Alpha Trading"}, {1, "91-BETA"}, {2, "Unrecognized Party"},
                                                    {3, "Unrecognized Party"}, {4, "Beta Foods"}})
      QCOMPARE(partyDisplayName(options[row.index]), row.name);

    struct LabelRow {
      QSet<QString> selected;
      InvoicePartyRole role;
      QString label;
    };
    // One selected key shows that party's name, two or more show a number. A single key that is
    // not among the options has no name to show, so it is counted too and gives "1 parties
    // selected". The role matters just for the empty selection.
    for (const LabelRow& row : std::vector<LabelRow>{
             {{}, InvoicePartyRole::issuer, "All Sellers"},
             {{}, InvoicePartyRole::buyer, "All Buyers"},
             {{"b"}, InvoicePartyRole::issuer, "91-BETA"},
             {{"a", "e"}, InvoicePartyRole::issuer, "2 parties selected"},
             {{"missing"}, InvoicePartyRole::buyer, "1 parties selected"}})
      QCOMPARE(partySelectionLabel(options, row.selected, row.role), row.label);

    struct SearchRow {
      const char* search;
      QStringList keys;
    };
    // The search is trimmed, ignores case and looks at names and tax ids. " beta" finds b through
    // "91-BETA" and e through "Beta Foods"; "91a" finds a through its tax id "91A" but not b,
    // whose id goes on with a dash. "unrec" matches c and d by their fallback name.
    for (const SearchRow& row : std::vector<SearchRow>{{"", {"a", "b", "c", "d", "e"}},
                                                        {"   \n", {"a", "b", "c", "d", "e"}},
                                                        {" beta", {"b", "e"}},
                                                        {"91a", {"a"}},
                                                        {"unrec", {"c", "d"}},
                                                        {"zzqx", {}}})
      QVERIFY2(keysOf(filteredPartyOptions(options, QString::fromUtf8(row.search))) == row.keys, row.search);
  }

  Q_SLOT void dayGridOfMay2026() {
    // An instant in the middle of the month, with a time of day, shows that the grid depends on
    // the month alone: the days still begin at midnight on the 1st.
    const std::int64_t may = msAt("2026-05-17T09:00:00+08:00");
    struct Row {
      Qt::DayOfWeek first;
      int blanks;
      QString firstSymbol;
    };
    // 1 May 2026 is a Friday.
    for (const Row& row : std::vector<Row>{{Qt::Monday, 4, "M"}, {Qt::Sunday, 5, "S"}, {Qt::Friday, 0, "F"}}) {
      const InvoiceCalendar calendar = calendarStartingOn(row.first);
      const std::vector<std::int64_t> days = daysOfMonth(may, calendar);
      QCOMPARE(days.size(), std::size_t(31));
      QCOMPARE(days.front(), msAt("2026-05-01T00:00:00+08:00"));
      QCOMPARE(days.back(), msAt("2026-05-31T00:00:00+08:00"));
      // The blanks are the weekdays between the first column and the 1st. With Monday first,
      // Monday to Thursday come before the Friday, which makes 4; with Sunday first it is 5; with
      // Friday first the month starts in the first column.
      QCOMPARE(leadingBlankCount(days, calendar), row.blanks);
      const QStringList symbols = weekdaySymbols(calendar);
      QCOMPARE(symbols.size(), 7);
      QCOMPARE(symbols.front(), row.firstSymbol);
    }
    // A month opening on a Sunday with Monday first has the most blanks.
    QCOMPARE(leadingBlankCount(daysOfMonth(msAt("2026-03-10T00:00:00+08:00"), calendarStartingOn(Qt::Monday)),
                               calendarStartingOn(Qt::Monday)),
             6);
  }

  Q_SLOT void pickSequencesAndFilterRows() {
    const InvoiceCalendar calendar = calendarStartingOn(Qt::Monday);
    // The number is padded to two digits, so day(5) reads "2026-05-05"; without the padding the
    // text would not be a valid ISO date.
    auto day = [](int n) { return msAt(QStringLiteral("2026-05-%1T00:00:00+08:00").arg(n, 2, 10, QChar('0')).toUtf8().constData()); };
    const InvoiceDateRange april{msAt("2026-04-01T00:00:00+08:00"), msAt("2026-04-30T23:59:59.999+08:00")};
    // Stands in for the model's ranges, so the picker needs no clock here. Just lastMonth has
    // dates; the empty result for the other filters is what makes "All Time" and "Custom" leave
    // the draft's dates alone.
    auto ranges = [&](InvoiceDateFilter f) -> std::optional<InvoiceDateRange> {
      if (f == InvoiceDateFilter::lastMonth) return april;
      return std::nullopt;
    };
    {
      InvoiceDateDraft draft{InvoiceDateFilter::currentMonth, day(1), day(31) + 86'399'999};
      // The picker writes its changes into this draft, which the checks read after each tap, so
      // the draft must be declared before the picker and outlive it.
      InvoiceDatePicker picker(draft, ranges, calendar);
      picker.show();
      // The tap is at 01:00 on the 20th, 3,600,000 ms after midnight, and the draft must hold
      // midnight. The first tap sets start and end to the same day and waits for the end.
      picker.tapDay(day(20) + 3600'000);
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::custom, day(20), day(20)}));
      QVERIFY(picker.isPickingEnd());
      // The 5th is earlier than the waiting start, the 20th. It becomes the new start instead of
      // closing the range backwards, and the picker goes on waiting; the 12th then closes it as 5
      // to 12 May.
      picker.tapDay(day(5));
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::custom, day(5), day(5)}));
      QVERIFY(picker.isPickingEnd());
      picker.tapDay(day(12));
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::custom, day(5), day(12)}));
      QVERIFY(!picker.isPickingEnd());
      QCOMPARE(dayMark(day(5), draft, calendar), InvoiceDayMark::endpoint);
      // The 8th lies strictly between the ends. The 5th and the 12th themselves are endpoints, and
      // the 13th, one day past the end, has no mark.
      QCOMPARE(dayMark(day(8), draft, calendar), InvoiceDayMark::inside);
      QCOMPARE(dayMark(day(12), draft, calendar), InvoiceDayMark::endpoint);
      QCOMPARE(dayMark(day(13), draft, calendar), InvoiceDayMark::none);
    }
    {
      InvoiceDateDraft draft{InvoiceDateFilter::currentMonth, day(1), day(1)};
      InvoiceDatePicker picker(draft, ranges, calendar);
      picker.tapDay(day(9));
      // A second tap on the start day is not earlier than the start, so it closes the range as a
      // single day. Start and end are then the same cell, marked as an endpoint.
      picker.tapDay(day(9));
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::custom, day(9), day(9)}));
      QVERIFY(!picker.isPickingEnd());
      QCOMPARE(dayMark(day(9), draft, calendar), InvoiceDayMark::endpoint);
    }
    {
      InvoiceDateDraft draft{InvoiceDateFilter::currentMonth, day(3), day(7)};
      InvoiceDatePicker picker(draft, ranges, calendar);
      picker.nextMonth();
      picker.nextMonth();
      // The picker opened on the month of the draft's start, May, so two steps forward give July.
      // Paging alone leaves the draft as it was.
      QCOMPARE(picker.displayedMonth(), msAt("2026-07-01T00:00:00+08:00"));
      picker.tapDay(day(15));
      QVERIFY(picker.isPickingEnd());
      // "Last Month" turns the calendar to its first month and ends the pick.
      picker.chooseFilter(InvoiceDateFilter::lastMonth);
      // The preset takes over both ends from ranges() and drops the unfinished pick on 15 May, so
      // that the next tap starts a new range instead of ending the old one.
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::lastMonth, april.lowerMs, april.upperMs}));
      QCOMPARE(picker.displayedMonth(), april.lowerMs);
      QVERIFY(!picker.isPickingEnd());
      // The draft's end is 30 April 23:59:59.999 while the cell stands for 00:00 that day, so
      // marks have to be compared by calendar day, not by instant.
      QCOMPARE(dayMark(msAt("2026-04-30T00:00:00+08:00"), draft, calendar), InvoiceDayMark::endpoint);
      // "All Time" moves only the checkmark.
      picker.previousMonth();
      picker.chooseFilter(InvoiceDateFilter::allTime);
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::allTime, april.lowerMs, april.upperMs}));
      // The calendar stays on March, where previousMonth() had moved it, although the draft's
      // dates are in April. The same dates then carry over when "Custom" is chosen.
      QCOMPARE(picker.displayedMonth(), msAt("2026-03-01T00:00:00+08:00"));
      picker.chooseFilter(InvoiceDateFilter::custom);
      QCOMPARE(draft, (InvoiceDateDraft{InvoiceDateFilter::custom, april.lowerMs, april.upperMs}));
    }
  }
};

// As in the filter bar's test, the Q_OBJECT class lives in this source file, so its moc output is
// included at the end.
PIMO_APP_TEST(InvoiceFilterTextsTest)
#include "invoice_filter_texts_test.moc"
