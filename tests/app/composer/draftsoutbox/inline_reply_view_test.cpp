// The inline reply over a composer of a scripted transport and a manual
// clock: what the card shows in each state of its composer, the sender
// picker's entries, the review alert, and Send with its ten seconds to undo
// ending in "Message handed to Outbox for delivery." and Done.
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>

#include <QtGui/QStandardItemModel>

#include <chrono>
#include <functional>
#include <optional>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/composer/InlineReplyView.h"
#include "composer/composer_fixtures.h"
#include "harness/accessible_labels.h"
#include "harness/widget_images.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace std::chrono_literals;

namespace inlinereplyviewtest {

// Merges `extra` over the defaults, then drops the members that are null, so a caller passes
// nullptr to leave a member out: {"sendStatus", nullptr} decodes from a record with no sendStatus
// at all, not from one holding the default.
wire::MailIdentity usable(const std::string& id, json extra = json::object()) {
  json fields = {{"isPrimary", true}, {"sendStatus", "accountAddress"}};
  fields.update(extra);
  json record = identity(id, fields);
  for (auto it = record.begin(); it != record.end();) it = it->is_null() ? record.erase(it) : std::next(it);
  return decoded<wire::MailIdentity>(record);
}

// A reply that can send: a recipient, a subject, a body and its identity.
ComposerPointer sendable(Rig& rig, const std::string& body = "Thanks, see you then.") {
  auto c = rig.reopened(storedDraft("d1", {{"recipientsTo", {"ada@pimo.test"}},
                                           {"subject", "Re: Weekly report"},
                                           {"bodyText", body},
                                           {"sendIdempotencyKey", "compose_first"}}));
  c->setIdentities({usable("i1")});
  c->setFromIdentityId(QString("i1"));
  return c;
}

// Hosts one view and counts its callbacks. They capture `this`, so a Card has to stay where it was
// built for as long as its view lives. The view goes with the Card, which is how a test makes the
// reply disappear.
struct Card {
  std::unique_ptr<InlineReplyView> view;
  int outboxChanges = 0;
  int done = 0;
  int expanded = 0;
  explicit Card(ComposerPointer composer, QString address = "me@pimo.test") {
    InlineReplyView::Actions actions;
    actions.onOpenComposeWindow = [this] { ++expanded; };
    actions.onOutboxChanged = [this]() -> Task<void> {
      ++outboxChanges;
      co_return;
    };
    actions.onDone = [this] { ++done; };
    view = std::make_unique<InlineReplyView>(std::move(composer), std::move(address), std::move(actions));
    view->resize(560, 420);
    // A child of a hidden window reports isVisible() as false, so the visibility checks in the
    // tests need the view shown first.
    view->show();
    settle();
  }
  QString footer() const { return view->footerButton()->text(); }
  // Null when the view has no child of that name and type. The tests dereference the result
  // straight away, so object names in the view and here have to change together.
  template <typename T = QWidget>
  T* find(const char* name) const {
    return view->findChild<T*>(QString::fromLatin1(name));
  }
};

}  // namespace inlinereplyviewtest

using namespace inlinereplyviewtest;

// QtTest runs the private slots in the order declared, with initTestCase first; it installs the
// English catalogue that the literal texts compared below rely on. The other slots build their own
// Rig, so replies scripted in one cannot reach another.
class InlineReplyViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void initTestCase() { installCatalogue(Language::english); }

  Q_SLOT void whatEachStateShows() {
    // sendEnabled counts just where the button reads "Send"; on the "Undo Send" and "Done" rows
    // its false is not compared with anything.
    struct Row {
      const char* name;
      std::function<void(ComposerModel&)> prepare;
      bool editable;
      const char* button;
      bool sendEnabled;
      const char* warning;  // nullptr: none
    };
    // Two rows pin choices between rules: an unknown delivery blocks Send yet leaves the text
    // editable, and when an invalid address comes on top of it, the address warning is the one
    // shown.
    const Row rows[] = {
        {"composing", nullptr, true, "Send", true, nullptr},
        {"sending", [](ComposerModel& c) { c.setState(composer_state::Sending{}); }, false, "Send", false, nullptr},
        {"scheduled", [](ComposerModel& c) { c.setScheduledQueueID(QString("sq_1")); }, false, "Undo Send", false,
         nullptr},
        {"sent", [](ComposerModel& c) { c.setDidSend(true); }, false, "Done", false, nullptr},
        {"conflicted", [](ComposerModel& c) { c.setDraftSyncState(QString("conflicted")); }, false, "Send", false,
         nullptr},
        {"delivery unknown", [](ComposerModel& c) { c.setDeliveryUnknownQueueId(QString("sq_u")); }, true, "Send",
         false, "Delivery is unknown. Check Sent in Outbox before sending again."},
        {"invalid and unknown",
         [](ComposerModel& c) {
           c.setDeliveryUnknownQueueId(QString("sq_u"));
           c.setToText(QString("not an address"));
         },
         true, "Send", false, "Check these recipient addresses: not an address"},
        {"only white space", [](ComposerModel& c) { c.setBody(QString(" \n\t ")); }, true, "Send", false, nullptr},
        {"no identities", [](ComposerModel& c) { c.setIdentities({}); }, true, "Send", false, nullptr},
    };
    for (const Row& row : rows) {
      Rig rig;
      auto c = sendable(rig);
      // Applied before the card exists, so a row tests how a card first draws a state, not how it
      // follows a change. The composing row has an empty function, and calling that would throw
      // std::bad_function_call.
      if (row.prepare) row.prepare(*c);
      // An edited reply is saved as its card goes.
      if (c->isDirty()) rig.reply("drafts.upsert", upserted(2));
      Card card(c);
      QVERIFY2(card.view->body()->isEnabled() == row.editable, row.name);
      // A reply on its way out or sent is not moved into a window (whose
      // Send it could not use).
      const bool leaving = QString(row.button) == "Undo Send" || QString(row.button) == "Done";
      QVERIFY2(card.find("inlineReply.expand")->isVisible() == !leaving, row.name);
      QVERIFY2(card.footer() == QString::fromUtf8(row.button), row.name);
      if (QString(row.button) == "Send") QVERIFY2(card.view->footerButton()->isEnabled() == row.sendEnabled, row.name);
      auto* warning = card.find<QLabel>("inlineReply.warning");
      QVERIFY2(warning->isVisible() == (row.warning != nullptr), row.name);
      if (row.warning) QVERIFY2(warning->text() == QString::fromUtf8(row.warning), row.name);
      // With no identities there is nothing to pick, so that row looks for the plain address
      // label, where the others want the picker, enabled exactly when the body is. The row is
      // recognized by its name, so renaming it changes which check it gets.
      QVERIFY2(QString(row.name) == "no identities" ? card.find("inlineReply.address")->isVisible()
                                                    : card.view->fromPicker()->isVisible() &&
                                                          card.view->fromPicker()->isEnabled() == row.editable,
               row.name);
    }
    // Done closes the card through its host.
    Rig rig;
    auto c = sendable(rig);
    c->setDidSend(true);
    Card card(c);
    card.view->footerButton()->click();
    QCOMPARE(card.done, 1);
    QCOMPARE(card.find<QLabel>("inlineReply.address")->text(), QString("me@pimo.test"));
  }

  Q_SLOT void senderPickerAndNotice() {
    Rig rig;
    auto c = sendable(rig);
    // i2 has no sendStatus and is marked unverified, yet can still be chosen; i3 is restricted and
    // cannot; i4 cannot either, as its sendEnabled is false even though its status is
    // providerVerified.
    c->setIdentities({usable("i1"), usable("i2", {{"isPrimary", false}, {"sendStatus", nullptr}}),
                      usable("i3", {{"isPrimary", false}, {"sendStatus", "restricted"}}),
                      usable("i4", {{"isPrimary", false}, {"sendEnabled", false}, {"sendStatus", "providerVerified"}})});
    c->setIdentitySelectionMessage(QString("Choose a sending address."));
    c->setIdentityError(QString("Sending addresses could not be loaded. Retry before sending."));
    Card card(c);
    QComboBox* from = card.view->fromPicker();
    // A screen reader names the picker by its label, not by the chosen address.
    QCOMPARE(pimo::test::accessibleLabels(from), QStringList{"From"});
    QCOMPARE(from->count(), 4);
    QCOMPARE(from->itemText(0), QString("i1@pimo.test \u00B7 Account address"));
    QCOMPARE(from->itemText(1), QString("i2@pimo.test \u00B7 Sending not verified"));
    QCOMPARE(from->itemText(2), QString("i3@pimo.test \u00B7 Sending address was replaced"));
    // QComboBox has no enabled state per entry of its own; it is read from the items of the model
    // behind it, which has to be a QStandardItemModel.
    auto* items = qobject_cast<QStandardItemModel*>(from->model());
    QVERIFY(items->item(0)->isEnabled() && items->item(1)->isEnabled());
    QVERIFY(!items->item(2)->isEnabled() && !items->item(3)->isEnabled());
    QCOMPARE(from->currentIndex(), 0);
    // The selection message leads; Retry is still there for the error.
    QCOMPARE(card.find<QLabel>("inlineReply.identityNotice")->text(), QString("Choose a sending address."));
    QVERIFY(card.find("inlineReply.retryIdentities")->isVisible());
    // Scripted ahead of the click that asks for it. The answer holds one identity where four were
    // listed, so the count proves that the result of the retry replaced the old list.
    rig.reply("account.identities.list", {{"identities", json::array({identity("i1", {{"isPrimary", true}})})}});
    card.find<QAbstractButton>("inlineReply.retryIdentities")->click();
    QVERIFY(rig.waitFor("account.identities.list", 1));
    QVERIFY(waitUntil([&] { return c->identities().size() == 1; }));
    settle();
    QCOMPARE(from->count(), 1);
    QCOMPARE(card.find<QLabel>("inlineReply.to")->text(), QString("To: ada@pimo.test"));
    card.find<QAbstractButton>("inlineReply.expand")->click();
    QCOMPARE(card.expanded, 1);
  }

  Q_SLOT void reviewBeforeSending() {
    Rig rig;
    // This body makes Send stop for a review, where the default text of sendable() is sent without
    // one.
    auto c = sendable(rig, "The file is attached.");
    Card card(c);
    card.view->footerButton()->click();
    QMessageBox* box = card.view->reviewAlert();
    QVERIFY(box && card.view->pendingReview());
    QCOMPARE(box->text(), QString("Review Before Sending"));
    QCOMPARE(box->informativeText(), card.view->pendingReview()->warnings.join("\n\n"));
    box->reject();  // Keep Editing
    settle();
    QVERIFY(!card.view->pendingReview());
    QVERIFY(rig.transport->sent().empty());
    QVERIFY(card.view->body()->isEnabled());

    card.view->footerButton()->click();
    // Copied before the alert is answered, because pendingReview() is empty once a review has
    // ended, as the rejection above shows. The copy is compared at the end with the composer's own
    // review, to show that both are of the same message.
    const QString fingerprint = card.view->pendingReview()->fingerprint;
    const QDateTime due = rig.clock.wallNow().addSecs(10);
    rig.reply("send.enqueue", {{"queueId", "sq_r"}, {"status", "queued"}, {"accepted", true},
                               {"idempotencyKey", "k"}, {"eventHint", "send.enqueued"},
                               {"scheduledAtMs", due.toMSecsSinceEpoch()}});
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    for (QAbstractButton* b : card.view->reviewAlert()->buttons())
      if (b->text() == "Send Anyway") b->click();
    QVERIFY(rig.waitFor("send.enqueue", 1));
    QVERIFY(waitUntil([&] { return card.footer() == "Undo Send"; }));
    QCOMPARE(c->sendReview().fingerprint, fingerprint);
  }

  // Send schedules ten seconds ahead; Undo Send makes the reply editable
  // again; a second Send ends, 10.5 s later, handed to the Outbox.
  Q_SLOT void sendUndoAndHandOver() {
    Rig rig;
    auto c = sendable(rig);
    Card card(c);
    // A window may not become active offscreen, and without an active window nothing has focus, so
    // focus is demanded just when there is one.
    QVERIFY(card.view->body()->hasFocus() || !QApplication::activeWindow());
    card.view->body()->setPlainText("Thanks, see you at nine.");
    QCOMPARE(c->body(), QString("Thanks, see you at nine."));
    // The clock is manual and stands still until the test advances it, so the composer's ten
    // seconds give this very millisecond and the request can be compared exactly.
    QDateTime due = rig.clock.wallNow().addSecs(10);
    // The edit above left the draft unsaved, so this send has a save to answer as well; the second
    // send below follows no new edit and scripts none.
    rig.reply("drafts.upsert", upserted(2));
    rig.reply("send.enqueue", {{"queueId", "sq_1"}, {"status", "queued"}, {"accepted", true},
                               {"idempotencyKey", "k"}, {"eventHint", "send.enqueued"},
                               {"scheduledAtMs", due.toMSecsSinceEpoch()}});
    card.view->footerButton()->click();
    QVERIFY(rig.waitFor("send.enqueue", 1));
    QCOMPARE(rig.params("send.enqueue", 0)["scheduledAtMs"].get<std::int64_t>(), due.toMSecsSinceEpoch());
    QVERIFY(waitUntil([&] { return card.outboxChanges == 1; }));
    settle();
    QCOMPARE(card.footer(), QString("Undo Send"));
    QCOMPARE(card.view->footerButton()->objectName(), QString("inlineReply.undoSend"));
    QVERIFY(!card.view->body()->isEnabled() && !card.view->fromPicker()->isEnabled());
    rig.reply("send.undo", {{"queueId", "sq_1"}, {"status", "cancelled"}, {"draftId", "d1"}, {"created", false},
                            {"sendIdempotencyKey", "compose_second"}});
    card.view->footerButton()->click();
    // The count runs on from the first send: one change for scheduling, one more for the undo.
    QVERIFY(waitUntil([&] { return card.outboxChanges == 2; }));
    settle();
    QCOMPARE(card.footer(), QString("Send"));
    QVERIFY(card.view->body()->isEnabled());
    QCOMPARE(card.find<QLabel>("inlineReply.status")->text(),
             QString("Scheduled send cancelled. The message is editable again."));

    due = rig.clock.wallNow().addSecs(10);
    rig.reply("send.enqueue", {{"queueId", "sq_2"}, {"status", "queued"}, {"accepted", true},
                               {"idempotencyKey", "k2"}, {"eventHint", "send.enqueued"},
                               {"scheduledAtMs", due.toMSecsSinceEpoch()}});
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    card.view->footerButton()->click();
    QVERIFY(waitUntil([&] { return card.footer() == "Undo Send"; }));
    // The handover comes half a second after the ten seconds are up: at 10,499 ms the undo is
    // still offered, and 1 ms more reaches 10,500 ms, where it ends.
    rig.advance(10499ms);
    settle();
    QCOMPARE(card.footer(), QString("Undo Send"));
    rig.advance(1ms);
    QVERIFY(waitUntil([&] { return card.footer() == "Done"; }));
    QCOMPARE(card.find<QLabel>("inlineReply.status")->text(), QString("Message handed to Outbox for delivery."));
    const QString folder = qEnvironmentVariable("PIMO_TEST_ARTIFACTS") + QStringLiteral("/draftsoutbox");
    QDir().mkpath(folder);
    pimo::test::drawWidget(*card.view, PimoPalette::surface().color()).save(folder + QStringLiteral("/inline_reply_done.png"));
  }

  // Unsaved edits are saved when the card goes; none, nothing.
  Q_SLOT void disappearingSavesOnlyEdits() {
    Rig rig;
    auto c = sendable(rig);
    {
      // Unedited, this card is hidden and then destroyed at the end of the scope, so both ways of
      // going are covered before the count is checked.
      Card card(c);
      card.view->hide();
    }
    settle();
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(0));
    rig.reply("drafts.upsert", upserted(2));
    {
      // A new card over the same composer, this time edited and destroyed without being hidden
      // first. The save is awaited after the card is gone, so it must not depend on the view.
      Card card(c);
      card.view->body()->setPlainText("More");
    }
    QVERIFY(rig.waitFor("drafts.upsert", 1));
  }
};

// Registers the class as "inline_reply_view", the file name without _test.cpp. The moc include has
// to follow the class it describes.
PIMO_APP_TEST(InlineReplyViewTest)
#include "inline_reply_view_test.moc"
