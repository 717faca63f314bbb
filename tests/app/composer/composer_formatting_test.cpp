// The composer's formatting, templates and sheets offscreen over a scripted
// transport and a manual clock, with the templates in a temporary user
// defaults file: links as a person types them, the stored template list,
// the three sheets' rules (the schedule choices in a zone whose 09:00 is
// skipped once a year and repeated once), the formatting toolbar, quick
// replies on a formatted body, and two windows saving templates in turn.
#include <QtTest/QtTest>

#include <QtCore/QTemporaryDir>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>

#include "PimoMac/composer/ComposerTemplates.h"
#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/ComposerFormattingToolbar.h"
#include "PimoMac/views/ComposerIconChrome.h"
#include "PimoMac/views/InsertLinkSheet.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "PimoMac/views/SaveMessageTemplateSheet.h"
#include "PimoMac/views/ScheduleSendSheet.h"
#include "composer/composer_fixtures.h"
#include "composer/composer_window.h"

using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace pimo::test::composer::window;
using namespace std::chrono_literals;

namespace composerformattingtest {

// UTC+1, summer time UTC+2 from the last Sunday of March at 09:00 (so
// 09:00 to 10:00 does not exist that day) to the last Sunday of October at
// 10:00 (09:00 to 10:00 happens twice).
const QTimeZone& gapZone() {
  // In a POSIX zone rule the sign is reversed, so PIM-1 is UTC+1, and PIMS without an offset is
  // one hour ahead of it. M3.5.0 means month 3, last week, Sunday. The hour after the slash is in
  // the time in force before the change: on 29 March 2026 09:00 standard becomes 10:00 summer
  // time, which is 08:00 UTC, and on 25 October 10:00 summer time becomes 09:00 again.
  static const QTimeZone zone("PIM-1PIMS,M3.5.0/9,M10.5.0/10");
  return zone;
}
QDateTime local(int y, int m, int d, int h, int min, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s), gapZone());
}

// A user defaults file of its own for each test.
struct Defaults {
  // Declared before the defaults because their path is taken from it, and so also removed only
  // after they are gone.
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("io.tesmor.pimo.conf")};
  // The raw bytes, not parsed, so a test can tell a list that was left alone from one that was
  // read and written back.
  QByteArray stored() const { return defaults.data(kComposerTemplatesKey); }
};

// A fresh id on each call, so two templates with the same name are still different to a delete.
ComposerTemplate named(const QString& name) { return {QUuid::createUuid(), name, "S", "B", ""}; }

// Turns a menu into lines that can be compared: "-" for a plain separator, "[Title]" for a section
// heading and "Title >" for a submenu. Qt makes a section heading a separator with text, which is
// why separators are told apart first.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() && a->text().isEmpty())
      out << "-";
    else if (a->isSeparator())
      out << "[" + a->text() + "]";
    else if (a->menu())
      out << a->text() + " >";
    else
      out << a->text();
  }
  return out;
}

void trigger(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text && !a->isSeparator()) {
      // The loop ends right after this, because the action may have rebuilt the menu and removed
      // the other actions.
      a->trigger();
      settle();
      return;
    }
  // QFAIL returns from this helper only: the test is marked as failed, but its next lines still
  // run.
  QFAIL(qPrintable("no item " + text));
}

// The tests do not pop the menu up, so its contents are rebuilt by hand to match the stored
// templates. Fetch it again after a save or a delete instead of holding on to its actions.
QMenu* openedTemplatesMenu(Window& w) {
  auto* toolbar = w.view->formattingToolbar();
  toolbar->rebuildTemplatesMenu();
  return toolbar->templatesMenu();
}

// Positions count characters, with one for each paragraph break. From is the anchor and to is the
// caret: 6 and 11 in "Hello world" select "world", and two equal values only place the caret.
void select(QTextEdit* editor, int from, int to) {
  QTextCursor cursor(editor->document());
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  editor->setTextCursor(cursor);
}

}  // namespace composerformattingtest

using namespace composerformattingtest;

// Each test builds the defaults file, rig and windows it needs, so no test depends on what another
// one stored or on the order they run in.
class ComposerFormattingTest : public QObject {
  Q_OBJECT

  // Links as typed: a domain gets "https://", an address "mailto:", and
  // only web links with a host and mail links with one address pass.
  Q_SLOT void linksAsTyped() {
    struct Row {
      const char* typed;
      const char* url;  // "" for none
    };
    // A colon does not prove that there is a scheme: by the URL grammar "example.com" in
    // "example.com:8080/x" and "localhost" in "localhost:3000" could be one, yet both are hosts
    // with a port. The refused rows cover other schemes, a missing host or address, two addresses,
    // inner blanks and control characters.
    const Row rows[] = {
        {"example.com", "https://example.com"},
        {"  example.com/a?b=1  ", "https://example.com/a?b=1"},
        {"example.com:8080/x", "https://example.com:8080/x"},
        {"localhost:3000", "https://localhost:3000"},
        {"HTTPS://Example.com", "https://example.com"},
        {"http://pimo.test", "http://pimo.test"},
        {"https://", ""},
        {"http://", ""},
        {"ann@pimo.test", "mailto:ann@pimo.test"},
        {"MAILTO:ann@pimo.test", "mailto:ann@pimo.test"},
        {"mailto:ann@pimo.test?subject=Hi", "mailto:ann@pimo.test?subject=Hi"},
        {"mailto:", ""},
        {"mailto:nobody", ""},
        {"mailto:a@pimo.test,b@pimo.test", ""},
        {"JAVASCRIPT:alert(1)", ""},
        {"javascript://%0Aalert(1)", ""},
        {"file:///etc/passwd", ""},
        {"data:text/html,<b>x</b>", ""},
        {"ftp://pimo.test", ""},
        {"exam ple.com", ""},
        {"example.com/\x01", ""},
        {"   ", ""},
    };
    for (const Row& row : rows) {
      const std::optional<QUrl> url = normalizedLinkURL(QString::fromUtf8(row.typed));
      // A refused link has no value and becomes an empty string here, which is what "" in the
      // table stands for. An accepted one is compared in encoded form, with scheme and host in
      // lower case.
      const QString got = url ? url->toString(QUrl::FullyEncoded) : QString();
      QVERIFY2(got == QString::fromUtf8(row.url), qPrintable(QString(row.typed) + " gave " + got));
    }
  }

  // The stored form: compact, the five keys, the id in upper case; read
  // back in either case; one bad element reads as no templates at all.
  Q_SLOT void storedTemplateList() {
    const ComposerTemplate t{QUuid::fromString(QStringLiteral("6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b")), "Name",
                             "Subject", "Body", "<b>Body</b>"};
    const QByteArray bytes = encodeComposerTemplates({t});
    QVERIFY(!bytes.contains('\n') && !bytes.contains(": "));
    // QUuid prints lower case by itself, so the encoder has to change the case; comparing the
    // decoded list alone would not show it if that step were lost.
    QVERIFY(bytes.contains("\"id\":\"6F1C2A3E-4B5D-4E6F-8A9B-0C1D2E3F4A5B\""));
    QCOMPARE(decodeComposerTemplates(bytes), std::optional<ComposerTemplates>({t}));
    // One valid element without the brackets around it. The rows below damage copies of it, since
    // QByteArray::replace edits in place.
    const QByteArray good = R"({"id":"6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b","name":"n","subject":"","body":"","bodyHTML":""})";
    struct Row {
      const char* name;
      QByteArray bytes;
      int count;  // -1: unreadable
    };
    const Row rows[] = {
        {"lower-case id", "[" + good + "]", 1},
        {"an extra key", "[" + QByteArray(good).replace("}", ",\"x\":1}") + "]", 1},
        {"no bodyHTML", "[" + good + R"(,{"id":"6F1C2A3E-4B5D-4E6F-8A9B-0C1D2E3F4A5C","name":"m","subject":"","body":""}])", -1},
        {"a number for a name", "[" + QByteArray(good).replace("\"n\"", "1") + "]", -1},
        {"an id that is no UUID", "[" + QByteArray(good).replace("6f1c2a3e-", "") + "]", -1},
        {"not an array", good, -1},
        {"not JSON", "[{", -1},
        {"empty", "[]", 0},
    };
    for (const Row& row : rows) {
      const auto got = decodeComposerTemplates(row.bytes);
      // An empty list and an unreadable one are different results: "[]" gives a value with no
      // elements, and unreadable bytes give no value.
      QVERIFY2(row.count < 0 ? !got.has_value() : (got && got->size() == row.count), row.name);
    }
    // Unreadable stored bytes read as none and stay as they are.
    Defaults d;
    d.defaults.setData(kComposerTemplatesKey, rows[2].bytes);
    QVERIFY(loadComposerTemplates(d.defaults).isEmpty());
    // Loading must not write. If it stored the empty list it returned, bytes that cannot be read
    // would be lost for good.
    QCOMPARE(d.stored(), rows[2].bytes);
  }

  // Saving: trimmed names, replaced in any letter case, newest first, at
  // most 50; blank names write nothing; deleting by id.
  Q_SLOT void savingAndDeletingTemplates() {
    Defaults d;
    for (const char* blank : {"", "   ", " \n\t "}) saveComposerTemplate(d.defaults, blank, "S", "B", "");
    QVERIFY(!d.defaults.contains(kComposerTemplatesKey));
    // A stored name ending in a space (saves trim theirs).
    storeComposerTemplates({named("x ")}, d.defaults);
    saveComposerTemplate(d.defaults, "project", "Old", "old", "");
    // The typed name is trimmed and compared without regard to case, but the stored names are
    // taken as they are: "  Project " matches "project", while "x" does not match "x ".
    QVERIFY(matchesTemplateName({"project", "x "}, "  Project "));
    QVERIFY(!matchesTemplateName({"project", "x "}, "x"));
    ComposerTemplates list = saveComposerTemplate(d.defaults, "  Project ", "New", "new", "<p>new</p>");
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].name, QString("Project"));
    QCOMPARE(list[0].subject, QString("New"));
    QCOMPARE(list[1].name, QString("x "));  // "project" is gone
    list = saveComposerTemplate(d.defaults, "x", "X2", "x2", "");
    QCOMPARE(list.size(), 3);  // "x " is another name
    QCOMPARE(loadComposerTemplates(d.defaults), list);
    // 51 names keep the newest 50.
    for (int i = 0; i < 51; ++i) list = withTemplate(list, named(QString("t%1").arg(i)));
    QCOMPARE(list.size(), 50);
    QCOMPARE(list.front().name, QString("t50"));
    QCOMPARE(list.back().name, QString("t1"));
    storeComposerTemplates(list, d.defaults);
    // At the cap, a save under a new name pushes out the oldest one, here t1.
    list = saveComposerTemplate(d.defaults, "newest", "", "", "");
    QCOMPARE(list.size(), 50);
    QCOMPARE(list.back().name, QString("t2"));
    list = deleteComposerTemplate(d.defaults, list.front().id);
    QCOMPARE(list.size(), 49);
    QCOMPARE(list.front().name, QString("t50"));
    QCOMPARE(loadComposerTemplates(d.defaults), list);
  }

  // The quick choices in a zone with a 09:00 gap, the marks, and when
  // "Schedule Send" may run.
  Q_SLOT void scheduleChoices() {
    // The zone comes from a rule string that the time zone backend has to accept; without a valid
    // zone the local times below would mean nothing.
    QVERIFY(gapZone().isValid());
    using Choice = ScheduleSendSheet::Choice;
    struct Row {
      const char* name;
      QDateTime reference;
      QDateTime tomorrow;
      QDateTime monday;
    };
    // The next Monday is the first Monday 09:00 strictly after the reference: at 08:30 on a Monday
    // it is the same day, at 09:00:00 already a week later. The gap and repeat rows give tomorrow
    // in UTC, since a local 09:00 does not name one moment on those days: the expected 07:00 UTC
    // on 25 October is the first 09:00, and the second would be 08:00 UTC.
    const Row rows[] = {
        {"Sunday 10:00", local(2026, 3, 22, 10, 0), local(2026, 3, 23, 9, 0), local(2026, 3, 23, 9, 0)},
        {"Monday 08:30", local(2026, 3, 23, 8, 30), local(2026, 3, 24, 9, 0), local(2026, 3, 23, 9, 0)},
        {"Monday 09:00:00", local(2026, 3, 23, 9, 0), local(2026, 3, 24, 9, 0), local(2026, 3, 30, 9, 0)},
        {"23:30", local(2026, 3, 24, 23, 30), local(2026, 3, 25, 9, 0), local(2026, 3, 30, 9, 0)},
        // 09:00 does not exist on 29 March: the next existing time, 10:00 summer time.
        {"before the gap", local(2026, 3, 28, 10, 0), QDateTime(QDate(2026, 3, 29), QTime(8, 0), Qt::UTC),
         local(2026, 3, 30, 9, 0)},
        // 09:00 happens twice on 25 October: the first, still summer time.
        {"before the repeat", local(2026, 10, 24, 12, 0), QDateTime(QDate(2026, 10, 25), QTime(7, 0), Qt::UTC),
         local(2026, 10, 26, 9, 0)},
    };
    for (const Row& row : rows) {
      const QDateTime tomorrow = ScheduleSendSheet::tomorrowAtNine(row.reference, gapZone());
      const QDateTime monday = ScheduleSendSheet::nextMondayAtNine(row.reference, gapZone());
      QVERIFY2(tomorrow == row.tomorrow, qPrintable(QString(row.name) + ": " + tomorrow.toUTC().toString(Qt::ISODate)));
      QVERIFY2(monday == row.monday, qPrintable(QString(row.name) + ": " + monday.toUTC().toString(Qt::ISODate)));
    }
    QCOMPARE(ScheduleSendSheet::inOneHour(local(2026, 3, 24, 23, 30)), local(2026, 3, 25, 0, 30));

    // Sunday 10:00: choosing either marks both.
    ManualClock clock(local(2026, 3, 22, 10, 0).toUTC());
    // The sheet opens with a time one hour ahead, which is why the first card is marked before
    // anything is clicked.
    ScheduleSendSheet sheet(clock, clock.wallNow().addSecs(3600), gapZone());
    QDateTime chosen;
    int scheduled = 0;
    QDateTime bound;
    // This callback follows each change of the selection, while the one below runs only when the
    // user confirms; the checks keep the two values apart.
    sheet.setOnSelectionChange([&](const QDateTime& at) { bound = at; });
    sheet.setOnSchedule([&](const QDateTime& at) {
      chosen = at;
      ++scheduled;
    });
    sheet.show();
    settle();
    QVERIFY(sheet.isMarked(Choice::inOneHour) && sheet.card(Choice::inOneHour)->isChecked());
    QVERIFY(!sheet.isMarked(Choice::tomorrow) && !sheet.isMarked(Choice::monday));
    sheet.card(Choice::tomorrow)->click();
    QCOMPARE(bound, local(2026, 3, 23, 9, 0));
    // Marks are worked out from the selected time and not from the card that was clicked. On a
    // Sunday, tomorrow at nine and next Monday at nine are the same moment, so both cards light
    // up.
    QVERIFY(sheet.card(Choice::tomorrow)->isChecked() && sheet.card(Choice::monday)->isChecked());
    QVERIFY(!sheet.card(Choice::inOneHour)->isChecked());
    QCOMPARE(sheet.picker()->accessibleName(), QString("Delivery time"));
    QCOMPARE(sheet.picker()->minimumDateTime(), clock.wallNow().addSecs(60));
    // A card 59 s away is marked, 60 s is not.
    sheet.setSelection(local(2026, 3, 23, 9, 0, 59));
    QVERIFY(sheet.isMarked(Choice::monday));
    sheet.setSelection(local(2026, 3, 23, 9, 1, 0));
    QVERIFY(!sheet.isMarked(Choice::monday) && !sheet.card(Choice::monday)->isChecked());
    // 60 s ahead may be scheduled, 59 s may not; Return then does nothing.
    sheet.setSelection(clock.wallNow().addSecs(60));
    QVERIFY(sheet.canSchedule() && sheet.confirmButton()->isEnabled());
    // This time lies below the picker's minimum of 60 s ahead, and a QDateTimeEdit pulls such a
    // value up to its minimum. If the sheet took that value back, the selection would jump to 60 s
    // and sending would be allowed.
    sheet.setSelection(clock.wallNow().addSecs(59));
    QVERIFY(!sheet.canSchedule() && !sheet.confirmButton()->isEnabled());
    QCOMPARE(bound, clock.wallNow().addSecs(59));  // the picker's minimum does not move it
    // The key goes to the sheet and not to the disabled button, so the sheet has to check the time
    // itself before it schedules.
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(scheduled, 0);
    sheet.setSelection(clock.wallNow().addSecs(3600));
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(scheduled, 1);
    QCOMPARE(chosen, clock.wallNow().addSecs(3600));
    QCOMPARE(sheet.size(), QSize(540, 500));
  }

  // The name and link sheets' rules.
  Q_SLOT void templateAndLinkSheets() {
    SaveMessageTemplateSheet save("", {"project", "x "});
    save.show();
    settle();
    QCOMPARE(save.size(), QSize(520, 360));
    QCOMPARE(save.nameField()->placeholderText(), QString("e.g. Project follow-up"));
    struct NameRow {
      const char* typed;
      bool canSave;
      bool replaces;
    };
    // Neither "x" nor "x " replaces the stored "x ": the typed name is trimmed to "x", and the
    // stored one keeps its space.
    for (const NameRow& row : {NameRow{"", false, false}, NameRow{"  \n ", false, false},
                               NameRow{"  Project ", true, true}, NameRow{"x", true, false},
                               NameRow{"x ", true, false}, NameRow{"Other", true, false}}) {
      save.nameField()->setText(row.typed);
      QVERIFY2(save.confirmButton()->isEnabled() == row.canSave, row.typed);
      // isVisibleTo asks whether the notice would show whenever the sheet does, so the answer does
      // not depend on the state of the window itself.
      QVERIFY2(save.replaceNotice()->isVisibleTo(&save) == row.replaces, row.typed);
    }
    int saved = 0;
    save.setOnConfirm([&] { ++saved; });
    save.nameField()->setText(" ");
    QTest::keyClick(save.nameField(), Qt::Key_Return);
    QCOMPARE(saved, 0);
    save.nameField()->setText("Name");
    QTest::keyClick(save.nameField(), Qt::Key_Return);
    QCOMPARE(saved, 1);

    InsertLinkSheet link("https://");
    link.show();
    settle();
    QCOMPARE(link.size(), QSize(520, 320));
    QVERIFY(!link.confirmButton()->isEnabled());
    struct LinkRow {
      const char* typed;
      bool canInsert;
    };
    for (const LinkRow& row : {LinkRow{"HTTPS://", false}, LinkRow{" Http:// ", false}, LinkRow{"MailTo:", false},
                               LinkRow{"   ", false}, LinkRow{"https://a", true}, LinkRow{"example.com", true},
                               LinkRow{"mailto:ann@pimo.test", true}, LinkRow{"ftp://x", true}}) {
      link.field()->setText(row.typed);
      QVERIFY2(link.confirmButton()->isEnabled() == row.canInsert, row.typed);
      // The clear button follows the raw text, so it also shows for a prefix or for blanks that
      // cannot be inserted.
      QVERIFY(link.clearButton()->isVisibleTo(&link));
    }
    link.clearButton()->click();
    QCOMPARE(link.destination(), QString());
    QVERIFY(!link.clearButton()->isVisibleTo(&link) && !link.confirmButton()->isEnabled());
    int cancelled = 0;
    link.setOnCancel([&] { ++cancelled; });
    QTest::keyClick(link.field(), Qt::Key_Escape);
    QCOMPARE(cancelled, 1);
  }

  // The strip's items, their keys and the lock; styles on the body's
  // selection only; lists through the toolbar.
  Q_SLOT void toolbarItemsAndStyles() {
    Defaults d;
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c, json::array(), false, &d.defaults);
    auto* toolbar = w.view->formattingToolbar();
    QStringList titles;
    for (ComposerIconChrome* item : toolbar->items()) {
      titles << item->accessibleName();
      QVERIFY(item->toolTip().startsWith(item->accessibleName()));
      // An item that took the focus on a click would take it away from the body, and the toolbar
      // only styles the body while that was the last field focused.
      QCOMPARE(item->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(titles, (QStringList{"Bold", "Italic", "Underline", "Insert Link", "Bulleted List", "Numbered List",
                                  "Inline Image…", "Fonts", "Templates and Quick Replies"}));
    QCOMPARE(toolbar->height(), 40);

    RichTextComposerView* body = w.view->bodyEditor();
    body->setFocus();
    QTest::keyClicks(body, "Hello world");
    select(body, 6, 11);
    toolbar->item("Bold")->click();
    toolbar->item("Italic")->click();
    QTest::keyClick(body, Qt::Key_U, Qt::ControlModifier);
    // The editing context may still hold changes back from the composer, so they are flushed
    // before bodyHTML is read.
    w.view->editingContext()->flush();
    QTextCursor world(body->document());
    // QTextCursor::charFormat describes the character before the cursor: position 8 reads the "o"
    // of "world", and position 2 below reads the "e" of "Hello".
    world.setPosition(8);
    QCOMPARE(world.charFormat().fontWeight(), int(QFont::Bold));
    QVERIFY(world.charFormat().fontItalic() && world.charFormat().fontUnderline());
    QTextCursor hello(body->document());
    hello.setPosition(2);
    QVERIFY(hello.charFormat().fontWeight() != QFont::Bold);
    QVERIFY(c->bodyHTML().contains("<strong><em><u>world</u></em></strong>"));
    toolbar->item("Bold")->click();  // off again
    world.setPosition(8);
    QVERIFY(world.charFormat().fontWeight() != QFont::Bold);
    // With the subject last focused, styles leave the body alone.
    w.named<QLineEdit>("composer.subject")->setFocus();
    settle();
    select(body, 0, 5);
    toolbar->item("Bold")->click();
    hello.setPosition(2);
    QVERIFY(hello.charFormat().fontWeight() != QFont::Bold);

    // Lists rewrite the paragraphs of the selection.
    struct ListRow {
      const char* text;
      int from, to;
      const char* item;
      const char* result;
    };
    // A list button works on whole paragraphs, and a caret without a selection still picks its
    // own. In "a\nb\nc" position 3 is the end of "b", so "c" stays as it is. An empty paragraph in
    // between gets a number too. An old marker goes together with its indentation, "  12) x"
    // giving "• x", but a dash with no blank after it is ordinary text.
    const ListRow lists[] = {
        {"- item\nnext", 2, 2, "Numbered List", "1. item\nnext"},
        {"1. item\nnext", 2, 2, "Bulleted List", "• item\nnext"},
        {"a\nb\nc", 0, 3, "Numbered List", "1. a\n2. b\nc"},
        {"a\n\nb\nc", 0, 4, "Numbered List", "1. a\n2. \n3. b\nc"},
        {"  12) x", 0, 0, "Bulleted List", "• x"},
        {"-x", 0, 0, "Numbered List", "1. -x"},
    };
    for (const ListRow& row : lists) {
      // Each row starts from fresh plain text, so the list made by the row before has no effect on
      // it.
      body->setPlainText(row.text);
      select(body, row.from, row.to);
      toolbar->item(row.item)->click();
      QVERIFY2(body->toPlainText() == QString::fromUtf8(row.result), qPrintable(body->toPlainText()));
    }

    // Locked while a scheduled send waits, the templates menu too.
    c->setScheduledQueueID(QString("q1"));
    settle();
    // The body's formatting must not change while a queued send still refers to the message;
    // clearing the queue id below unlocks the items again.
    for (ComposerIconChrome* item : toolbar->items()) QVERIFY(!item->isEnabled());
    c->setScheduledQueueID(std::nullopt);
    settle();
    QVERIFY(toolbar->item("Templates and Quick Replies")->isEnabled());
  }

  // The HTML a message leaves with is a standard document: emphasis, links,
  // lists, fonts and sizes as any mail client reads them (a desktop alias
  // becomes its generic family, sizes are px), nothing of the toolkit's
  // own, the text escaped, the inserted image inline; read back, it gives
  // the same formatting.
  Q_SLOT void theSentHTMLIsAStandardDocument() {
    Defaults d;
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c, json::array(), false, &d.defaults);
    RichTextComposerView* body = w.view->bodyEditor();
    body->setFocus();
    QTest::keyClicks(body, "Hello world <script>");
    select(body, 6, 11);
    w.view->formattingToolbar()->item("Bold")->click();
    QTextCursor end(body->document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText("Read this");
    // "Hello world <script>" has 20 characters and the paragraph break takes position 20, so the
    // second line starts at 21 and this selects "Read".
    select(body, 21, 25);
    QVERIFY(body->applyLink("example.org"));
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    QTextCharFormat serif;
    serif.setFontFamilies({QStringLiteral("DejaVu Serif")});
    // 18 pt at 96 pixels to the inch is 18 × 96 / 72 = 24 px, the size looked for in the HTML
    // below.
    serif.setFontPointSize(18);
    end.insertText("Big serif", serif);
    QTextCharFormat alias;
    alias.setFontFamilies({QStringLiteral("Sans Serif")});
    alias.setFontPointSize(9.75);
    end.insertText(" small", alias);
    end.insertBlock();
    end.createList(QTextListFormat::ListDisc);
    // The empty format stops the first item from taking over the small alias font of the text
    // before it. The second item's insertBlock stays in the same list.
    end.insertText("first", QTextCharFormat());
    end.insertBlock();
    end.insertText("second");
    // The picture goes in at the editor's own caret, which still selects "Read"; the separate
    // cursor used for the text above does not move it.
    QTextCursor last = body->textCursor();
    last.movePosition(QTextCursor::End);
    body->setTextCursor(last);
    QImage red(8, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(body->insertImage(red));
    w.view->editingContext()->flush();

    const QString html = c->bodyHTML();
    QCOMPARE(html, body->exportHTML());
    QVERIFY2(html.startsWith("<!DOCTYPE html>"), qPrintable(html.left(80)));
    // Matches the toolkit's private properties and marker, the desktop font alias and any size in
    // points. The typed text must avoid these itself, since a body saying "18pt" would match as
    // well.
    const QRegularExpression toolkitOwn(QStringLiteral("-qt-|qrichtext|Sans Serif|\\d(\\.\\d+)?pt\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!toolkitOwn.match(html).hasMatch(), qPrintable(toolkitOwn.match(html).captured() + " in " + html));
    // The second list item is left unclosed in the expected text because the picture follows
    // "second" within the same item.
    for (const char* part : {"Hello <strong>world</strong> &lt;script&gt;", "<a href=\"https://example.org\">",
                             "font-family: 'DejaVu Serif', ", "font-size: 24px", "<ul><li>first</li><li>second",
                             "<img src=\"data:image/png;base64,", "<body>\n<div style=\"font-family: "})
      QVERIFY2(html.contains(QString::fromUtf8(part)), qPrintable(QString::fromUtf8(part) + " not in " + html));
    QVERIFY(!html.contains("file:"));

    QTextDocument read;
    read.setHtml(html);
    // Only the beginning is compared, as the picture adds one more character after "second".
    QVERIFY(read.toPlainText().startsWith("Hello world <script>\nRead this\nBig serif small\nfirst\nsecond"));
    QTextCursor at(&read);
    at.setPosition(8);
    QCOMPARE(at.charFormat().fontWeight(), int(QFont::Bold));
    at.setPosition(23);
    QCOMPARE(at.charFormat().anchorHref(), QStringLiteral("https://example.org"));
  }

  // A failed image and a link without a selection each say why; a link on
  // a selection gets its normalised address.
  Q_SLOT void imageAndLinkFailures() {
    Defaults d;
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c, json::array(), false, &d.defaults);
    QTemporaryDir dir;
    // The name looks like a picture but the content is text, so the failure comes from decoding
    // the file and not from its extension.
    QFile notAnImage(dir.filePath("notes.png"));
    QVERIFY(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a picture");
    notAnImage.close();
    w.view->formattingToolbar()->item("Inline Image…")->click();
    settle();
    auto* panel = w.window->findChild<QFileDialog*>("composer.imagePanel");
    QVERIFY(panel);
    QCOMPARE(panel->fileMode(), QFileDialog::ExistingFile);
    // Stands for the user's choice in the panel, so the test does not have to work its file list.
    Q_EMIT panel->fileSelected(notAnImage.fileName());
    panel->close();
    settle();
    QCOMPARE(w.view->formattingError(), std::optional<QString>("The selected image could not be inserted."));
    QMessageBox* alert = w.box("composer.formattingAlert");
    QVERIFY(alert && alert->text() == "Formatting Unavailable");
    click(alert, "OK");
    QVERIFY(!w.view->formattingError());

    RichTextComposerView* body = w.view->bodyEditor();
    body->setFocus();
    QTest::keyClicks(body, "Read this");
    w.view->setLinkText("old");
    w.view->formattingToolbar()->item("Insert Link")->click();
    settle();
    InsertLinkSheet* sheet = w.view->linkSheet();
    QVERIFY(sheet && sheet->isVisible() && w.view->isInsertingLink());
    QCOMPARE(sheet->destination(), QString("https://"));
    QVERIFY(!sheet->confirmButton()->isEnabled());
    // The address is valid, but typing left only a caret in the body, so applying the link fails
    // and the alert names both things it needs.
    sheet->field()->setText("example.com");
    sheet->confirmButton()->click();
    settle();
    QVERIFY(!w.view->isInsertingLink() && !w.view->linkSheet());
    QCOMPARE(w.box("composer.formattingAlert")->informativeText(),
             QString("Select some text and enter a valid web or email link."));
    click(w.box("composer.formattingAlert"), "OK");
    select(body, 5, 9);
    w.view->formattingToolbar()->beginInsertingLink();
    settle();
    w.view->linkSheet()->field()->setText("example.com");
    // Return in the field takes the same way as the button, and this time "this" is selected, so
    // the link is applied and no error remains.
    QTest::keyClick(w.view->linkSheet()->field(), Qt::Key_Return);
    settle();
    QVERIFY(!w.view->linkSheet() && !w.view->formattingError());
    w.view->editingContext()->flush();
    QVERIFY(c->bodyHTML().contains("href=\"https://example.com\""));
    // Escape, or closing the window, clears the flag.
    w.view->formattingToolbar()->beginInsertingLink();
    settle();
    w.view->linkSheet()->close();
    settle();
    QVERIFY(!w.view->isInsertingLink() && !w.view->linkSheet());
  }

  // Quick replies: a formatted body keeps its runs; a plain one follows
  // after an empty line; the menu's sections follow the stored templates.
  Q_SLOT void quickRepliesAndTemplatesMenu() {
    Defaults d;
    Rig rig;
    // The stored HTML uses <b>, and the body is written back with <strong>, so the check below
    // also shows that the bold run went through the editor and out again.
    auto c = rig.reopened(storedDraft("d1", {{"bodyText", "Bold start"}, {"bodyHtml", "<p><b>Bold</b> start</p>"}}));
    Window w(rig, c, json::array(), false, &d.defaults);
    QMenu* menu = openedTemplatesMenu(w);
    QCOMPARE(menuTexts(menu), (QStringList{"[Quick Replies]", "Thanks — received", "Approved", "Need more information",
                                           "-", "Save Current Message as Template…"}));
    trigger(menu, "Thanks — received");
    const QString reply = "Thanks — received. I’ll review this and follow up shortly.";
    QCOMPARE(c->body(), "Bold start\n\n" + reply);
    QVERIFY(c->bodyHTML().contains("<strong>Bold</strong>"));
    QVERIFY(c->bodyHTML().contains("Thanks — received."));
    QTextCursor bold(w.view->bodyEditor()->document());
    bold.setPosition(2);
    QCOMPARE(bold.charFormat().fontWeight(), int(QFont::Bold));

    auto plain = rig.reopened(storedDraft("d2", {{"bodyText", "Hi"}}));
    Window p(rig, plain, json::array(), false, &d.defaults);
    trigger(openedTemplatesMenu(p), "Approved");
    QCOMPARE(plain->body(), QString("Hi\n\nApproved. Please proceed."));
    // A body that was plain stays plain: adding a reply must not give it an HTML version.
    QCOMPARE(plain->bodyHTML(), QString());
    auto blank = rig.newComposer(ComposerSeed::blank("A"));
    Window b(rig, blank, json::array(), false, &d.defaults);
    // Blanks and line breaks alone count as an empty body, so the reply takes their place without
    // an empty line before it.
    blank->setBody("  \n ");
    trigger(openedTemplatesMenu(b), "Need more information");
    QCOMPARE(blank->body(), QString("Thanks. Could you share a little more information so I can help?"));

    // Saved templates: applied, listed and deleted.
    ComposerTemplates list = saveComposerTemplate(d.defaults, "Empty subject", "", "From template",
                                                  "<p>From <img src=\"file:///etc/hostname\">template</p>");
    list = saveComposerTemplate(d.defaults, "Follow-up", "Following up", "Text", "");
    menu = openedTemplatesMenu(p);
    // The list is newest first, which puts "Follow-up" above "Empty subject". Both were saved
    // straight to the defaults, so the rebuilt menu must read the store again.
    QCOMPARE(menuTexts(menu), (QStringList{"[Quick Replies]", "Thanks — received", "Approved", "Need more information",
                                           "[Saved Templates]", "Follow-up", "Empty subject", "Delete Template >", "-",
                                           "Save Current Message as Template…"}));
    // A template with an empty subject leaves the subject alone, while its body replaces the one
    // there.
    plain->setSubject("Mine");
    trigger(menu, "Empty subject");
    QCOMPARE(plain->subject(), QString("Mine"));
    QCOMPARE(plain->body(), QString("From template"));
    // The template's HTML refers to a picture on the local disk, and that reference must not get
    // into the body.
    QVERIFY(!p.view->bodyEditor()->exportHTML().contains("file:"));
    trigger(openedTemplatesMenu(p), "Follow-up");
    QCOMPARE(plain->subject(), QString("Following up"));
    QCOMPARE(plain->body(), QString("Text"));
    for (int i = 0; i < 2; ++i) {
      // Looked up again on each pass, because rebuilding after a delete may have replaced the
      // submenu.
      QMenu* remove = p.view->findChild<QMenu*>("composer.deleteTemplateMenu");
      QVERIFY(remove);
      QVERIFY(remove->actions().value(0)->property("destructive").toBool());
      trigger(remove, remove->actions().value(0)->text());
      menu = openedTemplatesMenu(p);
    }
    QVERIFY(!menuTexts(menu).contains("[Saved Templates]") && !menuTexts(menu).contains("Delete Template >"));
    // Deleting the last template stores an empty list and does not remove the key.
    QCOMPARE(d.stored(), QByteArray("[]"));
  }

  // The save sheet from the menu, and two windows saving in turn: the
  // second keeps what the first saved, and the first's menu shows both.
  Q_SLOT void savingFromTwoWindows() {
    Defaults d;
    Rig rig;
    auto first = rig.newComposer(ComposerSeed::blank("A"));
    auto second = rig.newComposer(ComposerSeed::blank("A"));
    Window one(rig, first, json::array(), false, &d.defaults);
    Window two(rig, second, json::array(), false, &d.defaults);
    QVERIFY(one.view->templates().isEmpty() && two.view->templates().isEmpty());
    first->setSubject("Weekly");
    trigger(openedTemplatesMenu(one), "Save Current Message as Template…");
    SaveMessageTemplateSheet* sheet = one.view->templateSheet();
    QVERIFY(sheet && sheet->isVisible() && one.view->isSavingTemplate());
    // The subject is offered as the name. The second window has an empty subject, so its sheet
    // opens with nothing to save under.
    QCOMPARE(sheet->name(), QString("Weekly"));
    QVERIFY(sheet->nameField()->hasFocus());
    sheet->nameField()->setText("  Weekly note ");
    sheet->confirmButton()->click();
    settle();
    QVERIFY(!one.view->isSavingTemplate() && !one.view->templateSheet());
    second->setSubject("");
    trigger(openedTemplatesMenu(two), "Save Current Message as Template…");
    QVERIFY(!two.view->templateSheet()->confirmButton()->isEnabled());
    two.view->templateSheet()->nameField()->setText("Other");
    QTest::keyClick(two.view->templateSheet()->nameField(), Qt::Key_Return);
    settle();
    QStringList stored;
    // Had the second window written back the list it held when it opened, "Weekly note" would be
    // lost; each save has to start from what is stored at that moment.
    for (const ComposerTemplate& t : loadComposerTemplates(d.defaults)) stored << t.name;
    QCOMPARE(stored, (QStringList{"Other", "Weekly note"}));
    QCOMPARE(one.view->templates().size(), 2);
    // A delete in the first window keeps what the second saved.
    one.view->deleteTemplate(one.view->templates().back().id);
    QCOMPARE(two.view->templates().size(), 1);
    QCOMPARE(two.view->templates().front().name, QString("Other"));
    // Cancel clears the flag.
    trigger(openedTemplatesMenu(two), "Save Current Message as Template…");
    two.view->templateSheet()->cancelButton()->click();
    settle();
    QVERIFY(!two.view->isSavingTemplate() && !two.view->templateSheet());
  }

  // "Schedule Send…" opens the sheet with "In 1 Hour" marked; Escape
  // clears it; confirming hands the time to the send.
  Q_SLOT void scheduleSheetFromTheWindow() {
    Defaults d;
    Rig rig;
    auto c = sendable(rig);
    Window w(rig, c, me(), false, &d.defaults);
    triggerMenuItem(w.named<QMenu>("composer.sendLaterMenu"), "Schedule Send…");
    ScheduleSendSheet* sheet = w.view->scheduleSheet();
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(sheet->card(ScheduleSendSheet::Choice::inOneHour)->isChecked());
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    QVERIFY(!w.view->isSchedulingSend() && !w.view->scheduleSheet());
    triggerMenuItem(w.named<QMenu>("composer.sendLaterMenu"), "Schedule Send…");
    // The manual clock stands still unless the test moves it, so the time worked out here equals
    // the sheet's to the millisecond.
    const qint64 due = rig.clock.wallNow().addSecs(3600).toMSecsSinceEpoch();
    // Both replies are queued before the click, because confirming starts the calls: the message
    // is enqueued and its draft deleted.
    rig.reply("send.enqueue", enqueuedReply(due));
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    w.view->scheduleSheet()->confirmButton()->click();
    QVERIFY(waitUntil([&] { return w.refreshed == 1; }));
    QVERIFY(!w.view->isSchedulingSend());
    QCOMPARE(rig.params("send.enqueue", 0)["scheduledAtMs"].get<qint64>(), due);
  }
};

PIMO_APP_TEST(ComposerFormattingTest)
#include "composer_formatting_test.moc"
