// The Drafts & Outbox window over a composer centre on the real core (in
// this process, its workers running) with a custom IMAP/SMTP account at the
// test peers: a draft saved in a composer and a send the SMTP peer refused
// reach the window; Retry of the failed item sends it once and the card
// turns "Sent". A send whose connection broke after the data is of unknown
// delivery: Check Sent finds no copy in Sent, says so, and the item stays
// unknown.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <memory>
#include <string>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/DraftsOutboxView.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/views/PimoOutboxButton.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo;
using namespace pimo::ui;

namespace draftsoutboxcoretest {

// Reloads the window's lists at most every half second while a wait polls.
struct Poller {
  QElapsedTimer since;
  void reload(DraftsOutboxView& view) {
    if (since.isValid() && since.elapsed() < 500) return;
    since.start();
    view.reload();
  }
};

QString statusOf(DraftsOutboxView& view, const QString& queueID) {
  auto* label = view.findChild<QLabel*>(QStringLiteral("outbox.status.") + queueID);
  return label ? label->text() : QString();
}

// The queue id of the outbox item with that subject once the window's card
// for it shows the state (empty if it never does), reloading meanwhile.
QString waitForCard(DraftsOutboxView& view, ComposerCenterModel& center, const std::string& subject,
                    const std::string& status, const QString& shown) {
  QString queueID;
  Poller poller;
  const bool found = pimo::test::waitUntil(
      [&] {
        for (const auto& item : center.outbox())
          if (item.subject == subject && item.status == status) queueID = QString::fromStdString(item.queueId);
        if (queueID.isEmpty()) poller.reload(view);
        return !queueID.isEmpty() && statusOf(view, queueID) == shown;
      },
      60000);
  return found ? queueID : QString();
}

// The texts the window's "Action failed" notice shows (none without one).
QStringList noticeTexts(DraftsOutboxView& view) {
  QStringList out;
  if (auto* notice = view.findChild<QWidget*>(QStringLiteral("draftsOutbox.actionError")))
    for (auto* label : notice->findChildren<QLabel*>()) out << label->text();
  return out;
}

QAbstractButton* buttonOf(QWidget* card, const QString& title) {
  for (auto* button : card->findChildren<PimoOutboxButton*>())
    if (button->text() == title) return button;
  return nullptr;
}

// Messages the SMTP peer holds with that subject.
int copiesAt(pimo::test::Peers& peers, const std::string& subject) {
  int copies = 0;
  for (const auto& message : peers.smtp_messages())
    if (message.data.find("\r\nSubject: " + subject + "\r\n") != std::string::npos) ++copies;
  return copies;
}

// A message sent from a composer of the centre to the user.
void sendFrom(ComposerCenterModel& center, const QString& accountID, const std::string& to,
              const std::string& subject, const char* body) {
  auto composer = center.makeComposer(ComposerSeed::blank(accountID));
  pimo::test::mailbox::finishCoreTask(composer->loadIdentities());
  composer->setToText(QString::fromStdString(to));
  composer->setSubject(QString::fromStdString(subject));
  composer->setBody(QString::fromUtf8(body));
  pimo::test::mailbox::finishCoreTask(composer->send());
}

}  // namespace draftsoutboxcoretest

using namespace draftsoutboxcoretest;

class DraftsOutboxCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ow1-core-XXXXXX"};
  pimo::test::PeerUser user_;
  QString accountID_;
  QString root_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    installCatalogue(Language::english);
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("ow1" + std::to_string(::getpid()));
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.drafts-outbox");
    root_ = data_.path() + "/io.tesmor.pimo";
    accountID_ = QString::fromStdString(pimo::test::mailbox::addSyncedAccount(*peers_, user_, root_));
    QVERIFY(!accountID_.isEmpty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void aRefusedSendIsRetriedOnce() {
    auto service = client::PimoCoreService::create(root_);
    QtClock clock;
    ComposerCenterModel center(std::make_shared<CoreComposerRepository>(client::CoreAPIClient(service)), clock);
    const std::string subject = "OW1 retried " + std::to_string(::getpid());

    // A draft written in a composer and saved.
    auto draft = center.makeComposer(ComposerSeed::blank(accountID_));
    draft->setToText(QString::fromStdString(user_.email));
    draft->setSubject(QStringLiteral("OW1 kept draft"));
    draft->setBody(QStringLiteral("Still writing."));
    pimo::test::mailbox::finishCoreTask(draft->saveDraft());

    // The peer refuses the message's DATA once: the item fails after one attempt.
    peers_->smtp_refuse("DATA", 554, "5.7.1 Refused by test");
    sendFrom(center, accountID_, user_.email, subject, "Sent again after a refusal.");

    std::vector<std::pair<QString, QVariant>> opened;
    DraftsOutboxView::Services services;
    services.openWindow = [&](const QString& id, const QVariant& value) { opened.emplace_back(id, value); };
    DraftsOutboxView view(&center, accountID_, true, std::move(services));
    view.resize(720, 560);
    view.show();
    QVERIFY(pimo::test::waitUntil([&] { return loadStateName(center.loadState()) == std::string("loaded"); }, 60000));
    // The window takes the lists in the event-loop turn after they changed.
    QVERIFY(pimo::test::waitUntil([&] { return view.findChild<QWidget*>(QStringLiteral("draft.") + draft->draftId()) != nullptr; }));
    const QString draftBadge =
        view.findChild<QLabel*>(QStringLiteral("draft.syncState.") + draft->draftId())->text();
    QVERIFY2(draftBadge == "On This Computer" || draftBadge == "Synced" || draftBadge == "Syncing Draft",
             qPrintable(draftBadge));

    view.setSection(DraftsOutboxView::Section::outbox);
    const QString queueID = waitForCard(view, center, subject, "failed", QStringLiteral("Failed"));
    QVERIFY(!queueID.isEmpty());
    QWidget* card = view.findChild<QWidget*>(QStringLiteral("outbox.") + queueID);
    QCOMPARE(card->findChild<QLabel*>("outbox.attempts")->text(), QString("Attempts: 1"));
    QVERIFY(card->findChild<QWidget*>("outbox.lastError"));

    QAbstractButton* retry = buttonOf(card, QStringLiteral("Retry"));
    QVERIFY(retry);
    retry->click();
    Poller poller;
    QVERIFY(pimo::test::waitUntil(
        [&] {
          if (!center.actionQueueId() && statusOf(view, queueID) != "Sent") poller.reload(view);
          return statusOf(view, queueID) == "Sent";
        },
        90000));
    QCOMPARE(copiesAt(*peers_, subject), 1);
    QCOMPARE(center.actionError(), std::nullopt);
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
  // The peer keeps the message but hangs up before its reply to the data:
  // no one knows whether it was delivered, and the core files no Sent copy.
  // Check Sent looks in Sent, finds nothing and says so in the notice; the
  // item stays unknown, offers no Retry, and nothing is sent again.
  Q_SLOT void checkSentWithoutACopyLeavesTheDeliveryUnknown() {
    auto service = client::PimoCoreService::create(root_);
    QtClock clock;
    ComposerCenterModel center(std::make_shared<CoreComposerRepository>(client::CoreAPIClient(service)), clock);
    const std::string subject = "OW1 unknown " + std::to_string(::getpid());

    QVERIFY(peers_->command({{"cmd", "smtp_switches"}, {"close_after_data", true}}).has_value());
    sendFrom(center, accountID_, user_.email, subject, "Did it arrive?");
    QVERIFY(peers_->command({{"cmd", "smtp_switches"}, {"close_after_data", false}}).has_value());
    QCOMPARE(copiesAt(*peers_, subject), 1);

    DraftsOutboxView view(&center, accountID_, true, DraftsOutboxView::Services{});
    view.resize(720, 560);
    view.show();
    view.setSection(DraftsOutboxView::Section::outbox);
    const QString queueID =
        waitForCard(view, center, subject, "deliveryUnknown", QStringLiteral("Delivery Unknown"));
    QVERIFY(!queueID.isEmpty());
    QWidget* card = view.findChild<QWidget*>(QStringLiteral("outbox.") + queueID);
    auto* warning = card->findChild<QWidget*>("outbox.deliveryWarning");
    QVERIFY(warning);
    QStringList warnings;
    for (auto* label : warning->findChildren<QLabel*>()) warnings << label->text();
    QVERIFY2(warnings.contains("Check Sent first. A missing copy does not prove the message was not delivered."),
             qPrintable(warnings.join('|')));
    QVERIFY(!buttonOf(card, QStringLiteral("Retry")));
    QAbstractButton* checkSent = buttonOf(card, QStringLiteral("Check Sent"));
    QVERIFY(checkSent);
    QVERIFY(noticeTexts(view).isEmpty());

    checkSent->click();
    const QString outcome = QStringLiteral("No matching Sent copy was found yet. Delivery is still unknown.");
    QVERIFY(pimo::test::waitUntil([&] { return !center.actionQueueId() && noticeTexts(view).contains(outcome); },
                                  60000));
    QCOMPARE(center.actionError(), std::optional<QString>(outcome));
    QVERIFY(noticeTexts(view).contains(QStringLiteral("Action failed")));
    QCOMPARE(statusOf(view, queueID), QString("Delivery Unknown"));
    card = view.findChild<QWidget*>(QStringLiteral("outbox.") + queueID);
    QVERIFY(buttonOf(card, QStringLiteral("Check Sent")));
    QVERIFY(buttonOf(card, QStringLiteral("Create New Draft…")));
    QCOMPARE(copiesAt(*peers_, subject), 1);
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(DraftsOutboxCoreTest)
#include "drafts_outbox_core_test.moc"
