// The Drafts & Outbox window over a composer centre fed by a scripted
// transport and a manual clock: the badge, conflict and action tables, the
// counts of the account filter, the loading and failure states, the section
// keys, the conflict confirmation and the replacement warning, the single
// running action, the card that turns Undo Send into Cancel when its time
// comes, the window's root rebuilt by a new request, and a draft opened twice.
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <optional>
#include <string>

#include "support/ScriptedTransport.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/composer/DraftsOutboxCards.h"
#include "PimoMac/composer/DraftsOutboxView.h"
#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoOutboxButton.h"
#include "composer/composer_fixtures.h"
#include "harness/widget_images.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace std::chrono_literals;

namespace draftsoutboxviewtest {

// Keeps a picture of the widget among the test artifacts, to look at.
void keepImage(QWidget* widget, const char* name) {
  // Neither mkpath nor save is checked for success, so a picture that cannot be written does not
  // fail the test that asked for it.
  const QString folder = qEnvironmentVariable("PIMO_TEST_ARTIFACTS") + QStringLiteral("/draftsoutbox");
  QDir().mkpath(folder);
  pimo::test::drawWidget(*widget, pimo::ui::PimoPalette::windowBackground().color())
      .save(folder + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral(".png"));
}

// One call of the view's openWindow service, as the view made it. For the id "composer" the value
// holds the UUID under which the centre keeps that composer, so a test can pass it on to
// center.composer().
struct Opened {
  QString id;
  QVariant value;
};

// The view over the rig's centre, its lists answered once.
struct Window {
  // Held by reference, so the rig has to outlive this struct. The tests declare their Rig before
  // their Window for that reason: locals are destroyed in reverse order.
  Rig& rig;
  // Filled by the openWindow lambda below, which captures this; a Window therefore has to stay
  // where it was built and must not be moved.
  std::vector<Opened> opened;
  // Declared last so that it is destroyed first, while the vector its openWindow service writes to
  // and the rig's centre still exist.
  std::unique_ptr<DraftsOutboxView> view;

  // Both replies are queued before the view is shown, because appearing is what makes it ask for
  // the lists. When the constructor is done the lists are answered and the cards can be looked up,
  // so a test can start with find().
  Window(Rig& r, json draftRows, json outboxRows, std::optional<QString> filter = QString("A")) : rig(r) {
    rig.reply("drafts.list", draftList(std::move(draftRows)));
    rig.reply("send.list", outboxList(std::move(outboxRows)));
    DraftsOutboxView::Services services;
    // Records the request instead of opening a real window; a test then reads which window was
    // asked for, and with what value.
    services.openWindow = [this](const QString& id, const QVariant& value) { opened.push_back({id, value}); };
    view = std::make_unique<DraftsOutboxView>(&rig.center, std::move(filter), true, std::move(services));
    view->resize(720, 560);
    view->show();
    // This waits for the centre's state, which changes before the widgets do. The settle() after
    // it gives the view the event-loop turn in which it builds the cards from the new lists.
    QVERIFY(waitUntil([&] { return loadStateName(rig.center.loadState()) == std::string("loaded"); }));
    settle();
  }
  template <typename T = QWidget>
  T* find(const QString& name) const {
    // findChild searches the whole tree below the view and gives null when nothing has that name
    // and type, so the tests use !w.find(...) to check that a widget is absent.
    return view->findChild<T*>(name);
  }
  // The buttons of an outbox card, by their titles.
  QStringList buttonsOf(const QString& queueID) const {
    // The titles come in the order the buttons are found in the card. The list stays empty both
    // for a card without actions and for a queue id that has no card.
    QStringList out;
    if (QWidget* card = find(QStringLiteral("outbox.") + queueID))
      for (auto* button : card->findChildren<PimoOutboxButton*>()) out << button->text();
    return out;
  }
};

}  // namespace draftsoutboxviewtest

using namespace draftsoutboxviewtest;

// Qt Test runs these private slots in the order of their declaration, after initTestCase has
// installed the English catalogue that the literal texts below are compared with. A slot that
// needs a centre builds its own Rig, so scripted replies, call counts and the manual clock do not
// carry over from one test to the next.
class DraftsOutboxViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void initTestCase() { installCatalogue(Language::english); }

  // Calls the two badge functions directly, without a window: each row gives a state string and
  // expects the exact text, symbol and tint. The state in a failure message tells which row broke.
  Q_SLOT void badgeAndStateTables() {
    struct Row {
      const char* state;
      const char* text;
      const char* symbol;
      // Points at the palette's own colour object, so a row says which palette role is meant
      // rather than repeating a light or dark value.
      const PimoColor* tint;
    };
    // The first five states have badges of their own. The last four rows share "On This Computer":
    // delete_queued, the empty string and the capitalised "Synced" end there just as local_only
    // does, so the match on a state is exact to the letter.
    const Row drafts[] = {
        {"queued", "Syncing Draft", "arrow.triangle.2.circlepath", &PimoPalette::accent()},
        {"synced", "Synced", "checkmark.icloud", &PimoPalette::success().text},
        {"outcome_unknown", "Checking Draft Sync", "questionmark.icloud", &PimoPalette::warning().text},
        {"conflicted", "Draft Needs Review", "exclamationmark.arrow.triangle.2.circlepath", &PimoPalette::error().text},
        {"permanent_failure", "Draft Sync Failed", "exclamationmark.icloud", &PimoPalette::error().text},
        {"local_only", "On This Computer", "laptopcomputer", &PimoPalette::secondaryText()},
        {"delete_queued", "On This Computer", "laptopcomputer", &PimoPalette::secondaryText()},
        {"Synced", "On This Computer", "laptopcomputer", &PimoPalette::secondaryText()},
        {"", "On This Computer", "laptopcomputer", &PimoPalette::secondaryText()},
    };
    for (const Row& row : drafts) {
      const DraftsOutboxBadge badge = draftSyncBadge(QString::fromUtf8(row.state));
      QVERIFY2(badge == (DraftsOutboxBadge{row.text, row.symbol, row.tint}), row.state);
      // Comparing the symbol's name cannot show that an icon of that name can be drawn; this
      // catches a badge whose symbol the icon set lacks.
      QVERIFY2(SymbolIcon::exists(badge.symbol), row.symbol);
    }
    // An unlisted status is handled differently here than for drafts: "held_for_review" keeps its
    // raw text as the badge's text, so a status the table does not know stays readable instead of
    // being shown as some known one.
    const Row outbox[] = {
        {"queued", "Queued", "clock", &PimoPalette::accent()},
        {"sending", "Sending", "clock", &PimoPalette::accent()},
        {"failed", "Failed", "exclamationmark.circle.fill", &PimoPalette::error().text},
        {"deliveryUnknown", "Delivery Unknown", "questionmark.circle.fill", &PimoPalette::warning().text},
        {"sent", "Sent", "checkmark.circle.fill", &PimoPalette::success().text},
        {"cancelled", "Cancelled", "xmark.circle", &PimoPalette::secondaryText()},
        // Case counts: the capital falls to the status text, "clock" and the accent.
        {"Sent", "Sent", "clock", &PimoPalette::accent()},
        {"held_for_review", "held_for_review", "clock", &PimoPalette::accent()},
    };
    for (const Row& row : outbox) {
      const DraftsOutboxBadge badge = outboxStateBadge(QString::fromUtf8(row.state));
      QVERIFY2(badge == (DraftsOutboxBadge{row.text, row.symbol, row.tint}), row.state);
      QVERIFY2(SymbolIcon::exists(badge.symbol), row.symbol);
    }
  }

  // Two tables over plain functions: the label that tells which side of a conflict a draft is,
  // then the texts of the confirmation for each kind of conflict and choice, checked against the
  // bar that offers those choices.
  Q_SLOT void conflictLabelsAndConfirmations() {
    struct Side {
      // The conflict fields given to storedDraft for this row; an empty object stands for a draft
      // without a conflict.
      json extra;
      const char* label;  // nullptr: none
      const char* symbol;
    };
    // The kind is looked at before the role: remote_deleted gives "Deleted from Mail Provider" for
    // the local side and for no role at all. content_changed has no label of its own, so without a
    // role there is none. A role written "Local" still reads as this computer's, unlike the badge
    // states, where a capital changes the result.
    const Side sides[] = {
        {{{"conflictKind", "mailbox_generation_changed"}, {"conflictRole", "remote"}}, "Drafts Mailbox Reset",
         "exclamationmark.arrow.triangle.2.circlepath"},
        {{{"conflictKind", "remote_deleted"}, {"conflictRole", "local"}}, "Deleted from Mail Provider", "trash"},
        {{{"conflictKind", "remote_deleted"}}, "Deleted from Mail Provider", "trash"},
        {json::object(), nullptr, nullptr},
        {{{"conflictKind", "content_changed"}}, nullptr, nullptr},
        {{{"conflictRole", "remote"}}, "Mail Provider Version", "icloud"},
        {{{"conflictRole", "local"}}, "This Computer Version", "desktopcomputer"},
        {{{"conflictRole", "Local"}}, "This Computer Version", "desktopcomputer"},
    };
    for (const Side& side : sides) {
      const auto label = conflictSideLabel(decoded<wire::ComposerDraft>(storedDraft("d", side.extra)));
      // The row's JSON names it in a failure message, since rows that expect no label have no text
      // to print.
      const std::string name = side.extra.dump();
      // Rows without a label stop here; the comparison below builds a text from side.label, which
      // must not be null there.
      if (!side.label) {
        QVERIFY2(!label, name.c_str());
        continue;
      }
      QVERIFY2(label && *label == (ConflictSideLabel{side.label, side.symbol}), name.c_str());
    }

    struct Row {
      const char* kind;  // nullptr: none
      const char* resolution;
      const char* title;
      const char* confirm;
      bool destructive;
    };
    // What counts as destructive depends on the kind as well as the choice. Giving up the local
    // copy is destructive in each row that does so, while keepLocal is destructive only for
    // content_changed, where it overwrites the provider's version; for the other two kinds it
    // makes or restores a copy.
    const Row rows[] = {
        {"mailbox_generation_changed", "keepLocal", "Create a New Provider Copy?", "Create New Provider Copy", false},
        {"mailbox_generation_changed", "useRemote", "Discard This Computer’s Copy?", "Discard This Computer’s Copy", true},
        {"remote_deleted", "keepLocal", "Restore This Draft?", "Restore to Mail Provider", false},
        {"remote_deleted", "useRemote", "Discard This Computer’s Draft?", "Discard This Computer’s Draft", true},
        {"content_changed", "keepLocal", "Replace the Mail Provider Version?", "Keep This Computer’s Version", true},
        {nullptr, "useRemote", "Use the Mail Provider Version?", "Use Mail Provider Version", true},
        // Any choice but "keepLocal" gives the provider's version.
        {nullptr, "discard", "Use the Mail Provider Version?", "Use Mail Provider Version", true},
    };
    for (const Row& row : rows) {
      json extra = {{"conflictGroupId", "g"}, {"conflictRole", "local"}};
      // A null kind leaves the field out, so the decoded draft has no conflict kind. A null char
      // pointer could not be stored in the JSON anyway.
      if (row.kind) extra["conflictKind"] = row.kind;
      const PendingConflictResolution pending{decoded<wire::ComposerDraft>(storedDraft("d", extra)), row.resolution};
      const ConflictConfirmation texts = conflictConfirmation(pending);
      QVERIFY2(texts.title == QString::fromUtf8(row.title), row.title);
      QVERIFY2(texts.confirm == QString::fromUtf8(row.confirm), row.title);
      QVERIFY2(texts.destructive == row.destructive, row.title);
      QVERIFY2(!texts.message.isEmpty(), row.title);
      // The bar offers the same two choices.
      const ConflictBarTexts bar =
          conflictBarTexts(row.kind ? std::optional<std::string>(row.kind) : std::nullopt);
      // The button in the bar and the one that confirms must carry the same words: for
      // remote_deleted with keepLocal both say "Restore to Mail Provider". The "discard" row is
      // checked against giveUp, because just the exact text "keepLocal" picks the other side.
      QVERIFY2((QString(row.resolution) == "keepLocal" ? bar.keep : bar.giveUp) == texts.confirm, row.title);
    }
    // With nothing pending there is a neutral title, an empty message, no confirming text and
    // nothing destructive.
    QCOMPARE(conflictConfirmation(std::nullopt),
             (ConflictConfirmation{"Resolve Draft Conflict", QString(), std::nullopt, false}));
  }

  // outboxActions is given the item and the current time in milliseconds and returns the actions
  // in the order in which the card lays out its buttons. The vectors are compared whole, so a
  // swapped order fails as much as a missing action.
  Q_SLOT void actionSlots() {
    using A = OutboxAction;
    // Chosen to test the boundary: an item scheduled for 2000 is still ahead, one scheduled for
    // exactly 1000 is already due and gives Cancel instead of Undo Send.
    const std::int64_t now = 1000;
    struct Row {
      const char* name;
      json item;
      std::vector<A> actions;
    };
    // Undo Send needs three things at once: the status "queued", a time still ahead and canCancel.
    // Drop the time or let the status become "sending" and it is Cancel; drop canCancel and there
    // is no action. An existing replacement draft wins over creating one, and creating one wins
    // over Retry. canReconcile gives Check Sent, or Save Sent Copy at the stage sent_copy_pending,
    // and can stand beside Retry.
    const Row rows[] = {
        {"queued in the future, cancellable", outboxRecord("q", "queued", {{"scheduledAtMs", 2000}, {"canCancel", true}}),
         {A::undoSend}},
        {"queued in the future, not cancellable", outboxRecord("q", "queued", {{"scheduledAtMs", 2000}}), {}},
        {"queued, due, cancellable", outboxRecord("q", "queued", {{"scheduledAtMs", 1000}, {"canCancel", true}}), {A::cancel}},
        {"queued without a time", outboxRecord("q", "queued", {{"canCancel", true}}), {A::cancel}},
        {"sending, scheduled later", outboxRecord("q", "sending", {{"scheduledAtMs", 2000}, {"canCancel", true}}), {A::cancel}},
        {"replacement beats creating and retrying",
         outboxRecord("q", "deliveryUnknown",
              {{"replacementDraftId", "r"}, {"canCreateReplacementDraft", true}, {"canRetry", true}}),
         {A::openNewDraft}},
        {"creating beats retrying", outboxRecord("q", "deliveryUnknown", {{"canCreateReplacementDraft", true}, {"canRetry", true}}),
         {A::createReplacementDraft}},
        {"check sent and retry", outboxRecord("q", "failed", {{"canReconcile", true}, {"canRetry", true}}),
         {A::checkSent, A::retry}},
        {"sent copy pending", outboxRecord("q", "sent", {{"canReconcile", true}, {"deliveryStage", "sent_copy_pending"}}),
         {A::saveSentCopy}},
        {"nothing allowed", outboxRecord("q", "sent"), {}},
    };
    for (const Row& row : rows)
      QVERIFY2(outboxActions(decoded<wire::OutboxItem>(row.item), now) == row.actions, row.name);
    // The title ends in an ellipsis because a click asks for confirmation first. The button inside
    // that confirmation reads "Create New Draft" without it, and outboxCards tells the two apart
    // by this.
    QCOMPARE(outboxActionLook(A::createReplacementDraft).title, QString("Create New Draft…"));
    QCOMPARE(outboxActionLook(A::createReplacementDraft).objectName, QString("outbox.createReplacementDraft"));
    QCOMPARE(outboxActionLook(A::undoSend).objectName, QString("outbox.undoSend"));
    // Primary is the filled look tested in outboxButtonLooks; Cancel and the two actions that lead
    // to a new draft take the quieter secondary one.
    for (A action : {A::undoSend, A::checkSent, A::saveSentCopy, A::retry}) QVERIFY(outboxActionLook(action).primary);
    for (A action : {A::cancel, A::openNewDraft, A::createReplacementDraft}) QVERIFY(!outboxActionLook(action).primary);
  }

  // Counts are of the visible items; a draft without an account shows only
  // when no account is chosen.
  Q_SLOT void countsFollowTheAccountFilter() {
    // a1 names no account and is counted under "A", the fixture's default; b1 belongs to B, and
    // the last draft's account is an explicit null.
    const json draftRows = json::array({storedDraft("a1", {{"subject", "Mine"}, {"recipientsTo", {"x@p.test", "y@p.test"}}}),
                                        storedDraft("b1", {{"accountId", "B"}}),
                                        storedDraft("none", {{"accountId", nullptr}})});
    // q1 has failed and still needs attention, so it counts; q2 is already sent and belongs to B,
    // which is why the row for B expects one draft but an Outbox count of 0.
    const json outboxRows = json::array({outboxRecord("q1", "failed"), outboxRecord("q2", "sent", {{"accountId", "B"}})});
    struct Row {
      std::optional<QString> filter;
      long long drafts;
      long long outbox;
    };
    // q2 was sent: it is listed, but the Outbox no longer counts it.
    for (const Row& row : {Row{QString("A"), 1, 1}, Row{std::nullopt, 3, 1}, Row{QString("B"), 1, 0},
                           Row{QString("C"), 0, 0}}) {
      // Each filter gets a fresh rig that answers with the same full lists, so the narrowing under
      // test happens on this side of the transport. Without a filter the counts are 3 drafts and 1
      // outbox item; for A they are a1 and q1; for C nothing is left.
      Rig rig;
      Window w(rig, draftRows, outboxRows, row.filter);
      auto* draftsButton = static_cast<SectionSwitchButton*>(w.view->sectionButton(DraftsOutboxView::Section::drafts));
      auto* outboxButton = static_cast<SectionSwitchButton*>(w.view->sectionButton(DraftsOutboxView::Section::outbox));
      QCOMPARE(draftsButton->count(), row.drafts);
      QCOMPARE(outboxButton->count(), row.outbox);
      // The selected section is announced through the accessible description; the other button's
      // description is empty rather than saying that it is not selected.
      QCOMPARE(draftsButton->accessibleDescription(), QString("Selected"));
      QCOMPARE(outboxButton->accessibleDescription(), QString());
      QCOMPARE(draftsButton->accessibleName(), QString("Drafts"));
      // The counts a person reads on the switcher are the sections' values
      // for a screen reader; each section is pressed as it is clicked.
      for (auto [button, count] : {std::pair{draftsButton, row.drafts}, std::pair{outboxButton, row.outbox}}) {
        // Qt keeps and owns the interface it returns here, so the test does not delete it.
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        QVERIFY(node && node->valueInterface());
        // The count has to be offered both as a number through the value interface and as text,
        // since assistive technology may read either one.
        QCOMPARE(node->valueInterface()->currentValue().toLongLong(), static_cast<long long>(count));
        QCOMPARE(node->text(QAccessible::Value), QString::number(count));
        QCOMPARE(node->text(QAccessible::Name), button->accessibleName());
        QVERIFY(node->actionInterface() &&
                node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
      }
      // Reached by the row for C alone: an account without drafts shows the empty state, not a
      // blank list.
      if (row.drafts == 0) {
        QCOMPARE(w.find<QLabel>("draftsOutbox.emptyTitle")->text(), QString("No Drafts"));
        QCOMPARE(w.find<QLabel>("draftsOutbox.emptyMessage")->text(), QString("Start writing and Pimo will save it here."));
      }
      // Presses the section through the accessibility action rather than the mouse; it has to
      // switch sections just as a click does.
      QAccessible::queryAccessibleInterface(outboxButton)->actionInterface()->doAction(
          QAccessibleActionInterface::pressAction());
      pimo::test::drainEvents();
      QCOMPARE(outboxButton->accessibleDescription(), QString("Selected"));
    }
    // The loop checked the counts; this part checks what the cards say, with the filter A, so a1
    // is the one draft shown.
    Rig rig;
    Window w(rig, draftRows, outboxRows, QString("A"));
    QWidget* card = w.find("draft.a1");
    QVERIFY(card);
    QCOMPARE(card->findChild<QLabel*>("draft.subject")->text(), QString("Mine"));
    QCOMPARE(card->findChild<QLabel*>("draft.recipients")->text(), QString("x@p.test, y@p.test"));
    QCOMPARE(w.find<QLabel>("draft.syncState.a1")->text(), QString("On This Computer"));
    QCOMPARE(w.find<QLabel>("draft.syncState.a1")->accessibleName(), QString("On This Computer"));
    // The section's contents follow the centre's next lists.
    rig.reply("drafts.list", draftList(json::array({storedDraft("a2", {{"syncState", "synced"}})})));
    rig.reply("send.list", outboxList(json::array()));
    // The replies above have to be queued first, since reload() asks for both lists. Card a1 must
    // disappear and a2 take its place.
    finish(rig.center.reload(QString("A")));
    settle();
    QVERIFY(!w.find("draft.a1"));
    QCOMPARE(w.find<QLabel>("draft.syncState.a2")->text(), QString("Synced"));
    // a2 was stored without a subject or recipients, so its card falls back to the placeholder
    // texts.
    QCOMPARE(w.find("draft.a2")->findChild<QLabel*>("draft.subject")->text(), QString("No Subject"));
    QCOMPARE(w.find("draft.a2")->findChild<QLabel*>("draft.recipients")->text(), QString("No Recipient"));
  }

  Q_SLOT void loadingFailureAndKeys() {
    Rig rig;
    // The reply to drafts.list is held until the gate opens, which keeps the first load running
    // long enough to look at the placeholder and to switch sections meanwhile.
    auto gate = rig.transport->makeGate();
    rig.reply("drafts.list", draftList(json::array()), gate);
    rig.reply("send.list", outboxList(json::array()));
    // The view sits in a window of its own here because its section also sets the title of that
    // window. The window is declared after the rig and so is destroyed, with the view it owns,
    // before the centre.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new DraftsOutboxView(&rig.center, QString("A"), true, {}, &window);
    column->addWidget(view);
    window.resize(720, 560);
    window.show();
    window.activateWindow();
    // Qt delivers window shortcuts in the active window, so the key presses wait until this one is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    settle();
    QCOMPARE(window.windowTitle(), QString("Drafts"));
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
    settle();
    QCOMPARE(view->section(), DraftsOutboxView::Section::outbox);
    QCOMPARE(window.windowTitle(), QString("Outbox"));
    // Loading with nothing to show: the placeholder, in Outbox too.
    QCOMPARE(view->contentKind(), QString("loading"));
    QVERIFY(view->findChild<PimoLoadingState*>());
    // Neither a bare 1 nor Alt+1 may switch the section; the same key with Control does so below.
    QTest::keyClick(view, Qt::Key_1);
    QTest::keyClick(view, Qt::Key_1, Qt::AltModifier);
    settle();
    QCOMPARE(view->section(), DraftsOutboxView::Section::outbox);
    QTest::keyClick(view, Qt::Key_1, Qt::ControlModifier);
    settle();
    QCOMPARE(view->section(), DraftsOutboxView::Section::drafts);
    // Lets the first load finish. Its lists are empty, yet the content is now "drafts", the
    // section's empty state, and no longer the loading placeholder.
    gate->open();
    QVERIFY(waitUntil([&] { return view->contentKind() == "drafts"; }));

    // A reload that finds something shown keeps it on screen.
    rig.reply("drafts.list", draftList(json::array({storedDraft("d1")})));
    rig.reply("send.list", outboxList(json::array()));
    finish(rig.center.reload(QString("A")));
    settle();
    // Holds back the third load while d1 is on the screen. In the first load, with nothing to
    // show, the content was "loading"; here it has to stay "drafts" with d1 still visible.
    auto slow = rig.transport->makeGate();
    rig.reply("drafts.list", draftList(json::array()), slow);
    rig.reply("send.list", outboxList(json::array()));
    // The task is kept and finished after the gate opens; finishing it here would wait for a reply
    // that the gate still holds back.
    Task<void> again = rig.center.reload(QString("A"));
    settle();
    QCOMPARE(view->contentKind(), QString("drafts"));
    QVERIFY(view->findChild<QWidget*>("draft.d1"));
    slow->open();
    finish(std::move(again));

    // The gated reload has left both lists empty, so the failure arrives with nothing on display
    // and takes over the content area. The markup in the error is there for the check of the text
    // format below.
    rig.failCore("drafts.list", "STORAGE", "<b>busy</b>");
    rig.reply("send.list", outboxList(json::array()));
    view->reloadButton()->click();
    QVERIFY(waitUntil([&] { return view->contentKind() == "failed"; }));
    auto* failure = view->findChild<PimoStateView*>();
    QCOMPARE(failure->title(), QString("Local Mailbox Unavailable"));
    QCOMPARE(failure->messageLabel()->text(), pimo::test::kCoreFailureText);
    // Plain text keeps a message that contains tags from being rendered as rich text.
    QCOMPARE(failure->messageLabel()->textFormat(), Qt::PlainText);
    rig.reply("drafts.list", draftList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    // The failure's own button loads again, so the replies for that load are queued before the
    // click.
    failure->actionButton()->click();
    QVERIFY(waitUntil([&] { return view->contentKind() == "drafts"; }));
    // Five loads: the first one, the one that brought d1, the gated one, the failed one and the
    // retry. Switching sections in between asked for nothing.
    QCOMPARE(rig.count("drafts.list"), std::size_t(5));
    keepImage(&window, "drafts_outbox_empty_drafts");
  }

  // The Undo Send of a message waiting for its time turns into Cancel when
  // the time comes; core texts show as plain text.
  Q_SLOT void outboxCards() {
    Rig rig;
    // Taken from the manual clock, so t + 10000 lies ten seconds ahead of the time the view sees,
    // however long the test really runs.
    const std::int64_t t = rig.clock.wallNow().toMSecsSinceEpoch();
    // q1 waits for its time and has an empty subject and recipient. q2 has an unknown delivery, an
    // error containing markup and two allowed actions. q3 is sent but still carries a future time
    // and an empty error, neither of which may appear on its card.
    Window w(rig, json::array(),
             json::array({outboxRecord("q1", "queued", {{"scheduledAtMs", t + 10000}, {"canCancel", true}, {"subject", ""},
                                                {"recipient", ""}}),
                          outboxRecord("q2", "deliveryUnknown", {{"lastError", "<i>554</i> refused"}, {"attemptCount", 3},
                                                         {"canCreateReplacementDraft", true}, {"canReconcile", true}}),
                          outboxRecord("q3", "sent", {{"scheduledAtMs", t + 10000}, {"lastError", ""}})}));
    w.view->setSection(DraftsOutboxView::Section::outbox);
    settle();
    QCOMPARE(w.buttonsOf("q1"), QStringList{"Undo Send"});
    QVERIFY(w.find("outbox.q1")->findChild<QAbstractButton*>("outbox.undoSend"));
    QVERIFY(w.find("outbox.q1")->findChild<QLabel*>("outbox.scheduledAt"));
    QCOMPARE(w.find("outbox.q1")->findChild<QLabel*>("outbox.subject")->text(), QString("No Subject"));
    QCOMPARE(w.find("outbox.q1")->findChild<QLabel*>("outbox.recipient")->text(), QString("No Recipient"));
    QCOMPARE(w.find("outbox.q1")->findChild<QLabel*>("outbox.attempts")->text(), QString("Attempts: 0"));
    QCOMPARE(w.find<QLabel>("outbox.status.q2")->text(), QString("Delivery Unknown"));
    auto* error = w.find("outbox.q2")->findChild<TintedBox*>("outbox.lastError");
    // The tags are part of the expected text: what the server said is shown letter for letter.
    QCOMPARE(error->label()->text(), QString("<i>554</i> refused"));
    QCOMPARE(error->label()->textFormat(), Qt::PlainText);
    // The user can select the error with the mouse, for instance to copy it into a report.
    QVERIFY(error->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(w.find("outbox.q2")->findChild<QWidget*>("outbox.deliveryWarning"));
    QCOMPARE(w.buttonsOf("q2"), (QStringList{"Check Sent", "Create New Draft…"}));
    QCOMPARE(w.find("outbox.q2")->findChild<QLabel*>("outbox.attempts")->text(), QString("Attempts: 3"));
    QVERIFY(!w.find("outbox.q3")->findChild<QWidget*>("outbox.lastError"));
    QVERIFY(!w.find("outbox.q3")->findChild<QWidget*>("outbox.scheduledAt"));
    keepImage(w.view.get(), "drafts_outbox_outbox");
    // One millisecond short of the scheduled time, so the item is still ahead and Undo Send stays.
    // The next advance reaches t + 10000 exactly, which already counts as due, as in the row of
    // actionSlots where both times are 1000.
    rig.advance(9999ms);
    QCOMPARE(w.buttonsOf("q1"), QStringList{"Undo Send"});
    rig.advance(1ms);
    QVERIFY(waitUntil([&] { return w.buttonsOf("q1") == QStringList{"Cancel"}; }));
    QCOMPARE(rig.count("send.list"), std::size_t(1));  // no reload needed

    // Keep Checking Sent makes nothing; Create New Draft opens its composer.
    w.find("outbox.q2")->findChild<QAbstractButton*>("outbox.createReplacementDraft")->click();
    // The click has sent nothing so far: the view keeps the item as pending while its confirmation
    // is open, and dropping that box has to clear it again.
    QVERIFY(w.view->pendingReplacementItem());
    QMessageBox* box = w.view->confirmation();
    QCOMPARE(box->text(), QString("Delivery May Already Have Succeeded"));
    QPushButton* create = nullptr;
    // The else branch makes this a check of the whole box: a button that is neither the
    // destructive "Create New Draft" nor the rejecting "Keep Checking Sent" fails the test.
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == "Create New Draft") {
        QCOMPARE(box->buttonRole(b), QMessageBox::DestructiveRole);
        create = static_cast<QPushButton*>(b);
      } else {
        QCOMPARE(b->text(), QString("Keep Checking Sent"));
        QCOMPARE(box->buttonRole(b), QMessageBox::RejectRole);
      }
    }
    // Rejecting must clear the pending item and leave the count of send.resolveUnknown at zero.
    box->reject();
    settle();
    QVERIFY(!w.view->pendingReplacementItem());
    QCOMPARE(rig.count("send.resolveUnknown"), std::size_t(0));
    w.find("outbox.q2")->findChild<QAbstractButton*>("outbox.createReplacementDraft")->click();
    // The replies follow the whole path of a confirmed replacement: the core makes the draft
    // "made", the centre fetches it, then both lists are loaded again. They are queued before the
    // click that starts this.
    rig.reply("send.resolveUnknown", {{"queueId", "q2"}, {"status", "deliveryUnknown"},
                                      {"decision", "createReplacementDraft"}, {"draftId", "made"},
                                      {"created", true}, {"resolvedAtMs", 1}});
    rig.reply("drafts.get", {{"draft", storedDraft("made", {{"sourceUnknownQueueId", "q2"}})}});
    rig.reply("drafts.list", draftList(json::array()));
    rig.reply("send.list", outboxList(json::array()));
    // The button is looked up again in the box that is open now; the one found earlier belonged to
    // the box that was rejected.
    for (QAbstractButton* b : w.view->confirmation()->buttons())
      if (b->text() == "Create New Draft") create = static_cast<QPushButton*>(b);
    create->click();
    QVERIFY(waitUntil([&] { return !w.opened.empty(); }));
    QCOMPARE(w.opened[0].id, QString("composer"));
    // The value handed to openWindow has to be the id of a composer the centre already holds, or
    // the composer window would have nothing to show.
    QVERIFY(rig.center.composer(w.opened[0].value.toUuid()));
  }

  // While one action runs every button is disabled and only its card shows
  // the indicator; a failure shows in the notice over both sections.
  Q_SLOT void oneActionAtATimeAndTheNotice() {
    Rig rig;
    Window w(rig, json::array(),
             json::array({outboxRecord("q1", "failed", {{"canRetry", true}, {"attemptCount", 1}}),
                          outboxRecord("q2", "failed", {{"canRetry", true}})}));
    w.view->setSection(DraftsOutboxView::Section::outbox);
    settle();
    // Holds back the answer to Retry so that the state in between, with its disabled buttons and
    // the indicator, can be looked at.
    auto gate = rig.transport->makeGate();
    rig.transport->queueReply("send.retry",
                              pimo::test::ScriptedTransport::errorReply({{"domainCode", "SMTP"}, {"displayKey", "x"},
                                                             {"retryable", true}, {"debugMessage", "<b>554</b>"}}),
                              gate);
    rig.reply("drafts.list", draftList(json::array()));
    // The lists are loaded again even though the retry fails. q1 goes from 1 attempt to 2 here, so
    // the later check for "Attempts: 2" proves that the reload happened and reached the card.
    rig.reply("send.list", outboxList(json::array({outboxRecord("q1", "failed", {{"canRetry", true}, {"attemptCount", 2}}),
                                              outboxRecord("q2", "failed", {{"canRetry", true}})})));
    // canRetry is the one action q1 allows, so the first outbox button found in its card is Retry.
    w.find("outbox.q1")->findChild<PimoOutboxButton*>()->click();
    settle();
    // The buttons of q2 are disabled as well, although its own item is idle: the centre runs a
    // single action at a time.
    for (const char* id : {"outbox.q1", "outbox.q2"})
      for (auto* button : w.find(id)->findChildren<PimoOutboxButton*>()) QVERIFY2(!button->isEnabled(), id);
    QVERIFY(w.find("outbox.q1")->findChild<QProgressBar*>("outbox.progress"));
    QVERIFY(!w.find("outbox.q2")->findChild<QProgressBar*>("outbox.progress"));
    gate->open();
    QVERIFY(waitUntil([&] { return w.view->notice() != nullptr; }));
    // The notice can appear before the reloaded lists have reached the cards, so the view gets
    // another turn before the attempts are read.
    settle();
    QCOMPARE(w.view->notice()->title(), QString("Action failed"));
    auto* message = w.view->notice()->findChild<QLabel*>("message");
    QCOMPARE(message->text(), pimo::test::kCoreFailureText);
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QVERIFY(w.find("outbox.q1")->findChild<PimoOutboxButton*>()->isEnabled());
    QCOMPARE(w.find("outbox.q1")->findChild<QLabel*>("outbox.attempts")->text(), QString("Attempts: 2"));
    // The notice belongs to the view and not to a section, so it has to stay visible after the
    // switch to Drafts.
    w.view->setSection(DraftsOutboxView::Section::drafts);
    settle();
    QVERIFY(w.view->notice() && w.view->notice()->isVisible());
    // The notice's button dismisses it by clearing the centre's actionError, which the notice
    // reflects; both are checked.
    w.view->notice()->actionButton()->click();
    settle();
    QCOMPARE(rig.center.actionError(), std::nullopt);
    QVERIFY(!w.view->notice());
  }

  // The lists are asked for once, as the view first appears: shown in a
  // window that is not, it waits for the window; hidden and shown again, it
  // asks nothing.
  Q_SLOT void theListsAreAskedForOnceAsTheViewAppears() {
    Rig rig;
    rig.reply("drafts.list", draftList(json::array({storedDraft("d1")})));
    rig.reply("send.list", outboxList(json::array()));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new DraftsOutboxView(&rig.center, QString("A"), true, {}, &window);
    column->addWidget(view);
    // Showing a child of a hidden window just marks it to appear with that window. Nothing is on
    // the screen yet, so no list may be requested and the state stays "idle".
    view->show();
    settle();
    QCOMPARE(rig.count("drafts.list"), std::size_t(0));
    QVERIFY(loadStateName(rig.center.loadState()) == std::string("idle"));
    window.resize(720, 560);
    window.show();
    QVERIFY(waitUntil([&] { return view->findChild<QWidget*>("draft.d1") != nullptr; }));
    // Hiding and showing sends the view another show event, this time in a visible window. The
    // count must stay at 1, so the first appearance has to be remembered.
    view->hide();
    view->show();
    settle();
    QCOMPARE(rig.count("drafts.list"), std::size_t(1));
  }

  // Before its first paint the window makes only the cards of the first
  // screen; these already cover it, and the screen ahead comes after the
  // paint, below what shows: no card that was painted moves, and the
  // keyboard goes through the cards in the list's order.
  Q_SLOT void theFirstScreenOfCardsBeforeTheFirstPaint() {
    // Sixty drafts are far more than a window 560 pixels high can show. Draft 1 also has a
    // conflict, which adds a bar to its card and two more stops for the Tab key.
    json list = json::array();
    for (int i = 0; i < 60; ++i) {
      json extra = {{"subject", "Draft " + std::to_string(i)}};
      if (i == 1) extra.update({{"conflictGroupId", "g1"}, {"conflictRole", "local"}, {"conflictKind", "content_changed"}});
      list.push_back(storedDraft("d" + std::to_string(i), extra));
    }
    // An event filter for the whole application that takes a snapshot at the first paint of a
    // draft card: how many cards existed, how high the viewport was and where each card lay. built
    // stays at -1 until then, which also makes it fire once.
    struct FirstPaint : QObject {
      int built = -1;
      int viewportHeight = 0;
      std::vector<QRect> cards;  // in the column, as painted
      bool eventFilter(QObject* object, QEvent* event) override {
        if (built < 0 && event->type() == QEvent::Paint && object->objectName().startsWith("draftCard.")) {
          // Climbs from the painted card to the column that holds it, as the card need not be the
          // column's direct child.
          QObject* up = object->parent();
          while (up && !qobject_cast<LazyCardColumn*>(up)) up = up->parent();
          auto* column = qobject_cast<LazyCardColumn*>(up);
          built = column->builtCount();
          viewportHeight = column->viewport()->height();
          // The rectangles are copied, because the column goes on building cards and the test
          // compares their later positions with these.
          for (int i = 0; i < built; ++i) cards.push_back(column->card(i)->geometry());
        }
        // False lets the event go on to its widget; the filter watches and takes nothing away.
        return false;
      }
    } first;
    // Installed before the Window is built, since its constructor shows the view and waits for the
    // lists: the first paint happens in there. Afterwards it would be too late to see it.
    qApp->installEventFilter(&first);
    Rig rig;
    Window w(rig, list, json::array());
    qApp->removeEventFilter(&first);
    auto* column = w.find<LazyCardColumn>("draftsOutbox.draftList");
    QVERIFY(column);
    // If no card was painted, built is still -1 and cards is empty; the checks below read its last
    // entries and must not be reached.
    QVERIFY2(first.built > 0, "no card was painted");
    // The first screen is covered (no gap under the last card made) ...
    QVERIFY2(first.cards.back().bottom() >= first.viewportHeight, qPrintable(QString::number(first.cards.back().bottom())));
    // ... by no more than the cards it needs.
    QVERIFY2(first.cards[first.built - 2].bottom() < first.viewportHeight, qPrintable(QString::number(first.built)));
    // The screen ahead follows, and what was painted stays where it was.
    QVERIFY2(column->builtCount() > first.built, qPrintable(QString::number(column->builtCount())));
    // The column stays lazy: even with the screen ahead it has built fewer than all 60 cards.
    QVERIFY(column->builtCount() < 60);
    for (int i = 0; i < first.built; ++i) QCOMPARE(column->card(i)->geometry(), first.cards[i]);
    // Tab goes from card to card in the list's order, the conflict bar's
    // buttons after their card.
    QStringList order;
    // The focus chain is a ring through the widgets of the window, so the walk picks out the cards
    // and the conflict buttons by name and ends when it meets d0 again. The limit on the steps
    // ends it should d0 never come round.
    QWidget* at = w.find("draft.d0");
    for (int steps = 0; at && steps < 3000; ++steps, at = at->nextInFocusChain()) {
      const QString name = at->objectName();
      if (name.startsWith("draft.d") || name == "draft.keepLocal" || name == "draft.useRemote") order << name;
      if (order.size() > 1 && name == "draft.d0") break;
    }
    // Draft 1 is the one with a conflict, so its two buttons stand between d1 and d2. The list
    // closes with d0 a second time, because the walk records it before it stops.
    QStringList expected{"draft.d0", "draft.d1", "draft.keepLocal", "draft.useRemote"};
    for (int i = 2; i < column->builtCount(); ++i) expected << QStringLiteral("draft.d%1").arg(i);
    expected << "draft.d0";
    QCOMPARE(order, expected);
  }

  Q_SLOT void conflictBarAndConfirmation() {
    Rig rig;
    // l1 and r1 are the two sides of one conflict, g1, of the kind remote_deleted; l2 is the local
    // side of another, g2, which has no kind.
    const json group = {{"conflictGroupId", "g1"}, {"conflictKind", "remote_deleted"}};
    json local = group, remote = group;
    local["conflictRole"] = "local";
    remote["conflictRole"] = "remote";
    json other = {{"conflictGroupId", "g2"}, {"conflictRole", "local"}};
    const json list = json::array({storedDraft("l1", local), storedDraft("r1", remote), storedDraft("l2", other)});
    Window w(rig, list, json::array());
    // The bar with the choices hangs on the local side of a conflict. The remote card r1 gets a
    // label but no bar, so the same choice is not offered twice.
    QVERIFY(w.find("draft.conflictBar.l1"));
    QVERIFY(!w.find("draft.conflictBar.r1"));
    QVERIFY(w.find("draft.conflictBar.l2"));
    QCOMPARE(w.find("draftCard.r1")->findChild<QLabel*>("draft.conflictSide")->text(),
             QString("Deleted from Mail Provider"));
    QCOMPARE(w.find("draftCard.l2")->findChild<QLabel*>("draft.conflictSide")->text(), QString("This Computer Version"));

    // Cancel sends nothing.
    w.find("draft.conflictBar.l1")->findChild<QAbstractButton*>("draft.useRemote")->click();
    // The choice is kept as pending until the box is answered. The title checked next is the one
    // conflictConfirmation gives for remote_deleted with useRemote.
    QCOMPARE(w.view->pendingConflictResolution()->resolution, QString("useRemote"));
    QCOMPARE(w.view->confirmation()->text(), QString("Discard This Computer’s Draft?"));
    w.view->confirmation()->reject();
    settle();
    QVERIFY(!w.view->pendingConflictResolution());
    QCOMPARE(rig.count("drafts.resolveConflict"), std::size_t(0));

    // Holds back the reply so that the disabled bars and the indicator can be seen while the
    // resolution runs.
    auto gate = rig.transport->makeGate();
    rig.reply("drafts.resolveConflict",
              {{"draftId", "l1"}, {"resolution", "keepLocal"}, {"localRevision", 2}, {"syncState", "queued"}}, gate);
    // The same list comes back after the resolution, conflict included, so the bar of l1 still
    // exists at the end and can be checked for being enabled again.
    rig.reply("drafts.list", draftList(list));
    rig.reply("send.list", outboxList(json::array()));
    w.find("draft.conflictBar.l1")->findChild<QAbstractButton*>("draft.keepLocal")->click();
    QMessageBox* box = w.view->confirmation();
    QCOMPARE(box->text(), QString("Restore This Draft?"));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) != QMessageBox::RejectRole) confirm = b;
    // Restoring a deleted draft loses nothing, so the confirming button has the accepting role and
    // not the destructive one.
    QCOMPARE(box->buttonRole(confirm), QMessageBox::AcceptRole);
    confirm->click();
    QVERIFY(rig.waitFor("drafts.resolveConflict", 1));
    settle();
    // Compared as a whole, so the request carries the draft, its conflict group and the choice,
    // and no further field.
    QVERIFY(rig.params("drafts.resolveConflict", 0) ==
            json({{"draftId", "l1"}, {"conflictGroupId", "g1"}, {"resolution", "keepLocal"}}));
    // Both bars are disabled although they belong to different conflicts; the progress indicator
    // alone tells which of them is being resolved.
    QVERIFY(!w.find("draft.conflictBar.l1")->isEnabled());
    QVERIFY(!w.find("draft.conflictBar.l2")->isEnabled());
    QVERIFY(w.find("draft.conflictBar.l1")->findChild<QProgressBar*>("draft.progress"));
    QVERIFY(!w.find("draft.conflictBar.l2")->findChild<QProgressBar*>("draft.progress"));
    keepImage(w.view.get(), "drafts_outbox_conflict");
    gate->open();
    // actionDraftId is set while the resolution runs, and its clearing marks the end; the view
    // then needs a turn to enable the bars.
    QVERIFY(waitUntil([&] { return !rig.center.actionDraftId(); }));
    settle();
    QVERIFY(w.find("draft.conflictBar.l1")->isEnabled());
  }

  // A second click on a draft brings the one composer back instead of a
  // second one saving against the same revision.
  Q_SLOT void openingADraftTwiceReusesItsComposer() {
    Rig rig;
    Window w(rig, json::array({storedDraft("d1", {{"subject", "Plan"}})}), json::array());
    auto* button = w.find<QAbstractButton>("draft.d1");
    QCOMPARE(button->accessibleName(), QString("Plan"));
    button->click();
    button->click();
    // Each click asks for the window again, which lets the window already open come to the front.
    // What must not differ is the UUID: both calls name the same composer, and the centre holds
    // just one.
    QCOMPARE(w.opened.size(), std::size_t(2));
    QCOMPARE(w.opened[0].id, QString("composer"));
    QCOMPARE(w.opened[1].value.toUuid(), w.opened[0].value.toUuid());
    QCOMPARE(rig.center.activeComposers().size(), std::size_t(1));
    QCOMPARE(rig.center.composer(w.opened[0].value.toUuid())->subject(), QString("Plan"));
  }

  // A new request builds the view afresh: Drafts again, the open
  // confirmation gone without sending, the lists reloaded.
  Q_SLOT void aNewRequestRebuildsTheWindow() {
    Rig rig;
    DraftsOutboxNavigation navigation;
    QProperty<bool> ready(true);
    DraftsOutboxWindowServices services;
    // The account in view supplies the filter as long as no request has been made, which is why
    // the first view below filters by A.
    services.center = [&] { return &rig.center; };
    services.accountInView = [] { return std::optional<QString>("A"); };
    const json list = json::array({storedDraft("l1", {{"conflictGroupId", "g"}, {"conflictRole", "local"}})});
    rig.reply("drafts.list", draftList(list));
    rig.reply("send.list", outboxList(json::array()));
    // Declared after the navigation, the property and the rig, to which it holds pointers or
    // references, so it is destroyed before them.
    DraftsOutboxWindowRootView root(&navigation, &ready, std::move(services));
    root.resize(720, 560);
    root.show();
    QVERIFY(waitUntil([&] { return root.draftsOutboxView() && root.findChild<QWidget*>("draft.l1"); }));
    QCOMPARE(root.draftsOutboxView()->accountFilter(), std::optional<QString>("A"));
    // Leaves a conflict confirmation open and then moves to the Outbox: two pieces of state that a
    // rebuilt view must not inherit.
    root.findChild<QAbstractButton*>("draft.useRemote")->click();
    QVERIFY(root.draftsOutboxView()->confirmation());
    root.draftsOutboxView()->setSection(DraftsOutboxView::Section::outbox);
    rig.reply("drafts.list", draftList(list));
    rig.reply("send.list", outboxList(json::array()));
    navigation.setRequest(DraftsOutboxNavigation::Request::make(QString("A")));
    // A second request for the drafts shows that the new view has appeared and loads for itself,
    // although the account is the same as before.
    QVERIFY(waitUntil([&] { return rig.count("drafts.list") == 2; }));
    settle();
    // Asked for anew, because the request has replaced the view that was there before.
    DraftsOutboxView* view = root.draftsOutboxView();
    QCOMPARE(view->section(), DraftsOutboxView::Section::drafts);
    QVERIFY(!view->confirmation());
    QVERIFY(!view->pendingConflictResolution());
    QCOMPARE(rig.count("drafts.resolveConflict"), std::size_t(0));
    // A request for every account.
    rig.reply("drafts.list", draftList(list));
    rig.reply("send.list", outboxList(json::array()));
    navigation.setRequest(DraftsOutboxNavigation::Request::make(std::nullopt));
    QVERIFY(waitUntil([&] { return rig.count("drafts.list") == 3; }));
    // A request that names no account means all of them; it does not fall back to the account in
    // view, which is still A.
    QCOMPARE(root.draftsOutboxView()->accountFilter(), std::nullopt);
    // Index 2 is the third load. Without a filter the call has empty parameters instead of an
    // account set to null.
    QCOMPARE(QString::fromStdString(rig.params("drafts.list", 2).dump()), QString("{}"));
  }

  Q_SLOT void outboxButtonLooks() {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      // The override is shared by the whole application, so it is taken back after the loop;
      // otherwise later widgets would keep the dark scheme.
      Appearance::instance().override(scheme);
      PimoOutboxButton primary("Retry", "arrow.clockwise", PimoOutboxButton::Look::primary);
      PimoOutboxButton secondary("Cancel", "xmark", PimoOutboxButton::Look::secondary);
      QCOMPARE(primary.fillColor(), PimoPalette::inverseFill().color(scheme));
      QCOMPARE(primary.textColor(), PimoPalette::inverseText().color(scheme));
      QCOMPARE(secondary.fillColor(), PimoPalette::subtleFill().color(scheme));
      QCOMPARE(secondary.textColor(), PimoPalette::secondaryText().color(scheme));
      primary.setDown(true);
      secondary.setDown(true);
      // Pressing changes the opacity of the fill, to 0.82 for primary and 0.72 for secondary, and
      // leaves the primary button's text colour as it was.
      QCOMPARE(primary.fillColor().alphaF(), PimoPalette::inverseFill().color(0.82).alphaF());
      QCOMPARE(secondary.fillColor().alphaF(), PimoPalette::subtleFill().color(0.72).alphaF());
      QCOMPARE(primary.textColor(), PimoPalette::inverseText().color(scheme));
      // Released before it is disabled, so that the pressed look does not mix into the colours
      // checked next.
      primary.setDown(false);
      primary.setEnabled(false);
      // Disabled primary: the enabled secondary's fill, told apart by its text.
      QCOMPARE(primary.fillColor(), PimoPalette::subtleFill().color(scheme));
      QCOMPARE(primary.textColor(), PimoPalette::tertiaryText().color(scheme));
      QVERIFY(primary.sizeHint().height() >= 30);
      QCOMPARE(primary.accessibleName(), QString("Retry"));
    }
    Appearance::instance().override(std::nullopt);
  }
};

// Because the class with Q_OBJECT is defined in a .cpp file, the moc output has to be included
// after it for its meta-object code to be compiled.
PIMO_APP_TEST(DraftsOutboxViewTest)
#include "drafts_outbox_view_test.moc"
