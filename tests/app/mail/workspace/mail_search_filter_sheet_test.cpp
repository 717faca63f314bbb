// The search filter sheet: its state rules, then the sheet driven through
// its widgets as a person would (picker, typing, presets, Return, Escape).
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>
#include <optional>

#include "PimoMac/mail/MailSearchFilterSheet.h"
#include "PimoMac/mail/MailSearchFilters.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using Kind = MailSearchFilterKind;

namespace {

// The manual clock's day, in the time zone the tests run in.
QDate clockToday(const ManualClock& clock) { return clock.wallNow().toLocalTime().date(); }

// A sheet with what it hands its caller.
struct SheetRun {
  // Stays nullopt until the apply callback runs, so comparing it with a query also proves that
  // Apply went through.
  std::optional<QString> applied;
  int applies = 0;
  int cancels = 0;
  // Declared last, so it is destroyed first, while the fields its callbacks write to are still
  // alive.
  std::unique_ptr<MailSearchFilterSheet> sheet;

  // Both callbacks capture this, so a SheetRun has to stay where it was built; moving it would
  // leave the sheet writing into the old object. The clock is taken by reference and read again
  // later, so a test can advance it while the sheet is open.
  SheetRun(const QString& query, Kind kind, QStringList suggestions, const ManualClock& clock) {
    sheet = std::make_unique<MailSearchFilterSheet>(
        query, kind, std::move(suggestions),
        [this](const QString& next) {
          applied = next;
          ++applies;
        },
        [this] { ++cancels; }, clock);
    // Shown, made active and drained in this order because keyboard focus needs an active window,
    // and the focus and Return checks depend on it.
    sheet->show();
    QApplication::setActiveWindow(sheet.get());
    drainEvents();
  }
  // isVisibleTo asks whether the widget would show if the sheet did, so the answer reflects the
  // sheet's own hiding of rows and not the state of its window.
  bool shows(QWidget* widget) const { return widget->isVisibleTo(sheet.get()); }
  // Looks the row up by the raw value stored as item data, so the order and titles of the rows do
  // not matter here. An unknown value would give index -1 and clear the picker. Picking the row
  // already chosen emits no change signal.
  void choose(Kind kind) const {
    QComboBox* picker = sheet->kindPicker();
    picker->setCurrentIndex(picker->findData(mailSearchFilterKindRawValue(kind)));
    drainEvents();
  }
  // Replaces what the field holds: the old text is selected first, so the first key overwrites it.
  // Keys arrive one by one, so the sheet reacts to each partial text too. An empty text would send
  // no key and leave the old value in place.
  void type(const QString& text) const {
    QLineEdit* field = sheet->valueField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    drainEvents();
  }
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test it is named after. The first half drives MailSearchFilterSheetState directly with queries,
// values and dates; the second half reaches the same rules through a SheetRun.
class MailSearchFilterSheetTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ManualClock> clock_;

  // Runs before each test and each data row, so a clock advanced by one test does not shift today
  // for the next.
  Q_SLOT void init() { clock_ = std::make_unique<ManualClock>(); }
  // Lets events still queued by a sheet run out before the next test starts.
  Q_SLOT void cleanup() { drainEvents(); }

  // --- the state ------------------------------------------------------------

  Q_SLOT void opening_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDate>("date");  // null: the clock's today
    // The value ends at the space: the x after it is a separate search word and is not picked up.
    QTest::newRow("subject") << "subject:report x" << "subject" << "report" << QDate();
    QTest::newRow("the first of two") << "subject:first subject:second" << "subject" << "first" << QDate();
    // A date token fills both: value() keeps the text as written and date() the parsed day.
    QTest::newRow("after") << "after:2024-05-01" << "after" << "2024-05-01" << QDate(2024, 5, 1);
    // A token of the other date kind does not count, so the value is empty and the date falls back
    // to today.
    QTest::newRow("no after token") << "before:2024-05-01" << "after" << "" << QDate();
    // Read strictly: an impossible day opens at today, not at 1 March.
    QTest::newRow("an impossible day") << "after:2024-02-30" << "after" << "2024-02-30" << QDate();
    // The month and day need two digits. The text 2024-5-1 still comes back as the value, but the
    // date is today.
    QTest::newRow("a day not written in full") << "before:2024-5-1" << "before" << "2024-5-1" << QDate();
  }
  Q_SLOT void opening() {
    QFETCH(QString, query);
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QDate, date);
    // The raw value is dereferenced unchecked, so the kind in each row must be one that the lookup
    // knows.
    const MailSearchFilterSheetState state(query, *mailSearchFilterKindFromRawValue(kind), *clock_);
    QCOMPARE(state.value(), value);
    QCOMPARE(state.date(), date.isValid() ? date : clockToday(*clock_));
  }

  // prefill() reads the query the state was opened with, not the edits made since. So "edited" is
  // lost on the move to from, which finds billing, while to has no token and ends up empty.
  Q_SLOT void changingTheConditionFillsInFromTheOpeningQuery() {
    MailSearchFilterSheetState state("from:billing subject:report after:2024-06-01", Kind::subject, *clock_);
    state.setValue("edited");
    state.prefill(Kind::from);
    QCOMPARE(state.value(), QString("billing"));
    state.prefill(Kind::to);
    QCOMPARE(state.value(), QString());
    state.prefill(Kind::after);
    QCOMPARE(state.date(), QDate(2024, 6, 1));
    // Sets a day that is neither today nor in the query, so the next check can tell a reset to
    // today from a date left alone.
    state.setDate(QDate(2020, 1, 1));
    state.prefill(Kind::before);  // no before: token
    QCOMPARE(state.date(), clockToday(*clock_));
  }

  // The two outcomes are listed apart because a refusal may be silent: an empty value yields no
  // query and no message, while three spaces yield no query and a message.
  Q_SLOT void refusals_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("updated");  // "" : refused
    QTest::addColumn<bool>("message");
    // The new token goes after what the query already holds, with one space between.
    QTest::newRow("a value") << "x" << "from" << "billing" << QDate() << "x from:billing" << false;
    QTest::newRow("a double quote") << "" << "subject" << "a\"b" << QDate() << "" << true;
    QTest::newRow("an empty value") << "x" << "subject" << "" << QDate() << "" << false;
    QTest::newRow("spaces only") << "x" << "folder" << "   " << QDate() << "" << true;
    // The after date must be strictly earlier than the before date, so the same day on both sides
    // is refused.
    QTest::newRow("after not before the before date")
        << "before:2024-05-01" << "after" << "" << QDate(2024, 5, 1) << "" << true;
    // One day earlier is enough. The empty value does not matter for a date kind, and the before
    // token stays in front of the new one.
    QTest::newRow("an earlier after date") << "before:2024-05-01" << "after" << "" << QDate(2024, 4, 30)
                                           << "before:2024-05-01 after:2024-04-30" << false;
    // The same double quote would refuse a subject; a flag kind does not look at the value.
    QTest::newRow("unread ignores the hidden value") << "x" << "unread" << "\"" << QDate() << "x is:unread" << false;
  }
  Q_SLOT void refusals() {
    QFETCH(QString, query);
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QDate, date);
    QFETCH(QString, updated);
    QFETCH(bool, message);
    MailSearchFilterSheetState state(query, *mailSearchFilterKindFromRawValue(kind), *clock_);
    state.setValue(value);
    // Rows with a null date keep the date the state opened with.
    if (date.isValid()) state.setDate(date);
    // A refusal is nullopt and is folded into "" here, so a row cannot tell it from an accepted
    // but empty query.
    QCOMPARE(state.updatedQuery().value_or(QString()), updated);
    QCOMPARE(state.showsValidationMessage(), message);
  }

  // The offset is in days from the clock's today, not from the date last set. The clock starts on
  // 2026-01-05, so -30 gives 2025-12-06; then -7 gives 2025-12-29, where counting on from the
  // previous result would give 2025-11-29.
  Q_SLOT void presetsCountFromTheClocksToday() {
    MailSearchFilterSheetState state("", Kind::before, *clock_);
    state.setDate(-30);
    QCOMPARE(state.date(), QDate(2025, 12, 6));
    state.setDate(-7);
    QCOMPARE(state.date(), QDate(2025, 12, 29));
    // Today is read at the time of the call, so after a day has passed offset 0 gives the 6th.
    clock_->advance(std::chrono::hours(24));
    state.setDate(0);
    QCOMPARE(state.date(), QDate(2026, 1, 6));
  }

  // --- the sheet ------------------------------------------------------------

  Q_SLOT void theSheetsRows() {
    // The second address holds an ampersand, which Qt menus would otherwise take as the mark of a
    // shortcut letter.
    SheetRun run("from:billing", Kind::from, {"billing@example.com", "a&b@example.com"}, *clock_);
    MailSearchFilterSheet& sheet = *run.sheet;
    QCOMPARE(sheet.width(), 340);
    QCOMPARE(sheet.windowTitle(), QString("Search Filter"));
    QCOMPARE(pimo::test::accessibleLabels(sheet.kindPicker()), QStringList{"Condition"});
    QStringList titles;
    for (int i = 0; i < sheet.kindPicker()->count(); ++i) titles << sheet.kindPicker()->itemText(i);
    QCOMPARE(titles, (QStringList{"From Sender", "To Recipient", "Subject", "After Date", "Before Date",
                                  "Has Attachment", "Unread", "Starred", "Folder", "Gmail Label"}));
    QCOMPARE(sheet.valueField()->text(), QString("billing"));
    QVERIFY(run.shows(sheet.valueField()) && !run.shows(sheet.dateField()));
    QCOMPARE(QApplication::focusWidget(), sheet.valueField());
    // The menu lists the addresses verbatim and fills the value in.
    QVERIFY(run.shows(sheet.suggestionsMenu()));
    const auto items = sheet.suggestionsMenu()->menu()->actions();
    QCOMPARE(items.size(), 2);
    // A literal ampersand is doubled in a menu text, so the doubling is undone before comparing.
    QCOMPARE(items[1]->text().replace("&&", "&"), QString("a&b@example.com"));
    // Triggering the action runs its handler without opening the popup, which would wait for
    // input.
    items[0]->trigger();
    drainEvents();
    QCOMPARE(sheet.valueField()->text(), QString("billing@example.com"));
    QVERIFY(sheet.applyButton()->isDefault());

    run.choose(Kind::to);  // suggestions are for senders only
    QVERIFY(!run.shows(sheet.suggestionsMenu()));
    // The opening query has no to: token, so the address picked for the sender does not carry
    // over. The empty value disables Apply without a message.
    QCOMPARE(sheet.valueField()->text(), QString());
    QVERIFY(!sheet.applyButton()->isEnabled());
    QVERIFY(!run.shows(sheet.message()));

    run.choose(Kind::before);
    QVERIFY(run.shows(sheet.dateField()) && !run.shows(sheet.valueField()));
    // The order matters to the tests below, which press by index: 0 is today, 1 is 7 days ago and
    // 2 is 30 days ago.
    QCOMPARE(sheet.presetButtons().size(), 3);
    QCOMPARE(sheet.presetButtons()[2]->text(), QString("30 Days Ago"));
    QCOMPARE(fontPixelSize(sheet.presetButtons()[0]->font()), 11.0);

    run.choose(Kind::starred);  // a flag: nothing to fill in
    QVERIFY(!run.shows(sheet.dateField()) && !run.shows(sheet.valueField()));
    QVERIFY(sheet.applyButton()->isEnabled());
  }

  // The sheet as a person sees it, kept for people to look at: a sender
  // filter with suggestions, and a date filter the before date refuses.
  Q_SLOT void screenshots() {
    // The images go to the directory named by the variable, or to the temp directory. Nothing
    // compares their pixels, but save() returns false if the directory is missing, and that fails
    // the test.
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
    SheetRun sender("from:billing x", Kind::from, {"billing@example.com"}, *clock_);
    QVERIFY(sender.sheet->grab().save(artifacts + "/search_filter_from.png"));
    // With no after: token the date opens at today, 2026-01-05, which is later than 2026-01-01, so
    // the message shows without any input.
    SheetRun refused("before:2026-01-01", Kind::after, {}, *clock_);
    QVERIFY(refused.shows(refused.sheet->message()));
    QVERIFY(refused.sheet->grab().save(artifacts + "/search_filter_after_refused.png"));
  }

  // From is the one kind that offers suggestions, so an empty list is what hides the menu here.
  Q_SLOT void noSuggestionsNoMenu() {
    SheetRun run("", Kind::from, {}, *clock_);
    QVERIFY(!run.shows(run.sheet->suggestionsMenu()));
  }

  Q_SLOT void typingDrivesApplyAndTheMessage() {
    SheetRun run("x", Kind::subject, {}, *clock_);
    MailSearchFilterSheet& sheet = *run.sheet;
    // An untouched empty field blocks Apply but is not reported as a mistake.
    QVERIFY(!sheet.applyButton()->isEnabled() && !run.shows(sheet.message()));
    run.type("q\"r");
    QVERIFY(!sheet.applyButton()->isEnabled());
    QVERIFY(run.shows(sheet.message()));
    QCOMPARE(sheet.message()->text(),
             QString("Enter a value without quotes and choose an end date later than the start date."));
    // In the warning text colour.
    const QImage drawn = pimo::test::drawWidget(*sheet.message(), Qt::white);
    // Counts pixels of exactly this colour; smoothed glyph edges blend with the white, so one full
    // match is enough.
    QVERIFY(pimo::test::countExact(drawn, drawn.rect(), QColor(0x92, 0x40, 0x0E)) > 0);
    // Return in the field does nothing while refused.
    QTest::keyClick(sheet.valueField(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(run.applies, 0);
    run.type("quarterly report");
    QVERIFY(sheet.applyButton()->isEnabled() && !run.shows(sheet.message()));
    QTest::keyClick(sheet.valueField(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(run.applies, 1);  // once, not once per handler
    // A value with a space in it is wrapped in double quotes so that it stays one token.
    QCOMPARE(run.applied, std::optional<QString>("x subject:\"quarterly report\""));
  }

  Q_SLOT void datesThroughTheSheet() {
    SheetRun run("before:2024-05-01", Kind::after, {}, *clock_);
    MailSearchFilterSheet& sheet = *run.sheet;
    // Equal to the before date, so refused; the 1 April set next is earlier and clears the
    // message.
    sheet.dateField()->setDate(QDate(2024, 5, 1));
    drainEvents();
    QVERIFY(!sheet.applyButton()->isEnabled() && run.shows(sheet.message()));
    sheet.dateField()->setDate(QDate(2024, 4, 1));
    drainEvents();
    QVERIFY(sheet.applyButton()->isEnabled() && !run.shows(sheet.message()));
    // click() calls the handler directly, so the result can be read without draining events.
    sheet.applyButton()->click();
    QCOMPARE(run.applied, std::optional<QString>("before:2024-05-01 after:2024-04-01"));
  }

  // The clock moves two days after the sheet is built, so the buttons must read it when pressed: 5
  // January plus 48 hours gives 7 January. Pressing 7 days ago first moves the date away, so the
  // today button has a change to make.
  Q_SLOT void todayThenApply() {
    SheetRun run("", Kind::before, {}, *clock_);
    clock_->advance(std::chrono::hours(48));
    sheet(run).presetButtons()[1]->click();  // 7 days ago
    sheet(run).presetButtons()[0]->click();  // today
    QCOMPARE(sheet(run).dateField()->date(), QDate(2026, 1, 7));
    sheet(run).applyButton()->click();
    QCOMPARE(run.applied, std::optional<QString>("before:2026-01-07"));
  }

  Q_SLOT void unreadAppliesItsFlag() {
    SheetRun run("x", Kind::subject, {}, *clock_);
    run.type("hidden \" value");
    run.choose(Kind::unread);
    // click() does nothing on a disabled button, so a recorded query also shows that the quote
    // typed earlier no longer blocks Apply.
    sheet(run).applyButton()->click();
    QCOMPARE(run.applied, std::optional<QString>("x is:unread"));
  }

  // The keys go to the picker, so they must work from outside the value field. Cancelling just
  // raises a counter here and the run still owns the sheet, which is why the same sheet can be
  // used afterwards.
  Q_SLOT void escapeCancelsAndReturnAppliesOnlyWhenEnabled() {
    SheetRun run("", Kind::after, {}, *clock_);
    MailSearchFilterSheet& sheet = *run.sheet;
    sheet.kindPicker()->setFocus();
    QTest::keyClick(sheet.kindPicker(), Qt::Key_Escape);
    drainEvents();
    QCOMPARE(run.cancels, 1);
    QCOMPARE(run.applies, 0);

    run.choose(Kind::to);  // empty: Apply disabled
    sheet.kindPicker()->setFocus();
    QTest::keyClick(sheet.kindPicker(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(run.applies, 0);
    // A flag needs no value, so Apply is enabled at once and the same key now goes through.
    run.choose(Kind::attachment);
    sheet.kindPicker()->setFocus();
    QTest::keyClick(sheet.kindPicker(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(run.applies, 1);
    QCOMPARE(run.applied, std::optional<QString>("has:attachment"));
  }

  // A focused push button in a Qt dialog can claim Return for itself. Had the preset been pressed
  // before applying, the query would hold 2025-12-06.
  Q_SLOT void aPresetButtonDoesNotTakeReturn() {
    SheetRun run("", Kind::before, {}, *clock_);
    sheet(run).presetButtons()[2]->setFocus();
    QTest::keyClick(sheet(run).presetButtons()[2], Qt::Key_Return);
    drainEvents();
    // Return applied today's date; it did not press "30 Days Ago".
    QCOMPARE(run.applied, std::optional<QString>("before:2026-01-05"));
  }

 private:
  // Returns a reference that is valid while the run lives. Tests with a local variable called
  // sheet hide this helper.
  static MailSearchFilterSheet& sheet(SheetRun& run) { return *run.sheet; }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included below;
// without it the meta-object would be missing at link time.
PIMO_APP_TEST(MailSearchFilterSheetTest)
#include "mail_search_filter_sheet_test.moc"
