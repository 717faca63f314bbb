// The inline reply started from the reading pane's quick reply bar on the
// real core (in this process, its workers running) with a custom IMAP/SMTP
// account at the test peers: a conversation whose reply draft was kept
// gets that draft back inline, with no second draft; a conversation whose
// reply draft is in conflict with the provider's copy says so under the
// bar and makes nothing.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include <memory>
#include <string>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/InlineReplyView.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadQuickReplyBar.h"
#include "PimoMac/mail/ThreadReplyArea.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo;
using namespace pimo::ui;
using pimo::test::mailbox::finishCoreTask;

namespace inlinereplycoretest {

std::string seed(const std::string& to, const std::string& subject, const std::string& id, qint64 at) {
  const std::string date = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  return "From: Ann Lee <ann@pimo.test>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + id + "@pimo.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nCan you look at this?\r\n";
}

// The drafts the core keeps that answer the thread.
std::vector<wire::ComposerDraft> repliesTo(ComposerCenterModel& center, const QString& accountID,
                                           const std::string& threadID) {
  std::vector<wire::ComposerDraft> out;
  for (auto& draft : finishCoreTask(center.repository()->listDrafts(accountID.toStdString())).drafts)
    if (draft.inReplyToThreadId == threadID) out.push_back(draft);
  return out;
}

// The mailbox on the core, the pane over it and a composer centre.
struct Reader {
  std::shared_ptr<client::PimoCoreService> service;
  client::CoreAPIClient client;
  QtClock clock;
  QTemporaryDir config;
  UserDefaults defaults{config.filePath("pimo.conf")};
  MailAttentionStore attention{defaults};
  MailboxModel mailbox;
  ComposerCenterModel center;
  std::unique_ptr<ThreadDetailView> pane;

  explicit Reader(const QString& root)
      : service(client::PimoCoreService::create(root)),
        client(service),
        mailbox(CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock),
        center(std::make_shared<CoreComposerRepository>(client), clock) {
    finishCoreTask(mailbox.loadAccounts(false));
  }
  ~Reader() {
    pane.reset();
    finishCoreTask(service->prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
  }
  // Opens the thread with that subject; its detail.
  std::optional<wire::MailThreadDetail> open(const std::string& subject) {
    if (!pimo::test::waitUntil([&] { return !mailbox.threads().empty(); }, 60000)) return std::nullopt;
    for (const auto& summary : mailbox.threads())
      if (summary.subject == subject) {
        finishCoreTask(mailbox.selectThread(summary));
        const bool opened = pimo::test::waitUntil(
            [&] { return mailbox.threadDetail() && mailbox.threadDetail()->subject == subject; }, 60000);
        return opened ? mailbox.threadDetail() : std::nullopt;
      }
    return std::nullopt;
  }
  // A reply to the thread written in another centre (an earlier run) and
  // saved as a draft.
  ComposerPointer savedReply(ComposerCenterModel& earlier, const QString& accountID,
                             const wire::MailThreadDetail& detail, const QString& body) {
    ComposerPointer reply = finishCoreTask(earlier.startInlineReply(accountID, detail));
    reply->setBody(body);
    finishCoreTask(reply->saveDraft());
    return reply;
  }
  ThreadReplyArea* showPane() {
    ReadingPaneContext context;
    context.mailbox = &mailbox;
    context.clock = &clock;
    context.defaults = &defaults;
    context.attention = &attention;
    context.composerCenter = &center;
    pane = std::make_unique<ThreadDetailView>(context);
    pane->resize(820, 900);
    pane->show();
    pimo::test::waitUntil([&] { return pane->replyArea() && pane->replyArea()->quickReplyBar(); }, 30000);
    return pane->replyArea();
  }
};

}  // namespace inlinereplycoretest

using namespace inlinereplycoretest;

class InlineReplyCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/v5-reply-XXXXXX"};
  pimo::test::PeerUser user_;
  QString accountID_;
  QString root_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    installCatalogue(Language::english);
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("v5r" + std::to_string(::getpid()));
    const qint64 at = QDateTime::currentSecsSinceEpoch() - 3600;
    pimo::test::mailbox::appendToInbox(*peers_, user_, seed(user_.email, "V5 kept reply", "v5-kept", at), at);
    pimo::test::mailbox::appendToInbox(*peers_, user_, seed(user_.email, "V5 conflict", "v5-conflict", at + 60),
                                       at + 60);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.inline-reply");
    root_ = data_.path() + "/io.tesmor.pimo";
    accountID_ = QString::fromStdString(pimo::test::mailbox::addSyncedAccount(*peers_, user_, root_));
    QVERIFY(!accountID_.isEmpty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // A reply written before and kept as a draft (its composer long gone)
  // comes back inline on Reply; the core still holds one draft for the
  // thread after it is edited and saved again.
  Q_SLOT void reusesTheKeptReplyDraft() {
    Reader reader(root_);
    const auto detail = reader.open("V5 kept reply");
    QVERIFY(detail);
    {
      ComposerCenterModel earlier(reader.center.repository(), reader.clock);
      reader.savedReply(earlier, accountID_, *detail, QStringLiteral("Kept from before."));
    }
    QCOMPARE(repliesTo(reader.center, accountID_, detail->threadId).size(), std::size_t(1));

    ThreadReplyArea* area = reader.showPane();
    QVERIFY(area);
    area->quickReplyBar()->replyButton()->click();
    QVERIFY(pimo::test::waitUntil([&] { return area->inlineReply() != nullptr; }, 60000));
    QVERIFY(pimo::test::waitUntil([&] { return !reader.pane->isStartingInlineReply(); }, 60000));
    QCOMPARE(area->inlineReply()->body()->toPlainText(), QStringLiteral("Kept from before."));
    const auto kept = repliesTo(reader.center, accountID_, detail->threadId);
    QCOMPARE(kept.size(), std::size_t(1));
    QCOMPARE(reader.center.inlineReply(mailThreadKey(accountID_, QString::fromStdString(detail->threadId)))->draftId(),
             QString::fromStdString(kept[0].draftId));

    ComposerPointer reply = reader.center.inlineReply(mailThreadKey(accountID_, QString::fromStdString(detail->threadId)));
    reply->setBody(QStringLiteral("Kept from before. And a second line."));
    finishCoreTask(reply->saveDraft());
    const auto after = repliesTo(reader.center, accountID_, detail->threadId);
    QCOMPARE(after.size(), std::size_t(1));
    QCOMPARE(after[0].bodyText, std::string("Kept from before. And a second line."));
  }

  // The reply draft is synced to the provider's Drafts, the provider's copy
  // is removed there, then the draft is edited: the core marks it in
  // conflict. Reply then shows the conflict line and starts no reply.
  Q_SLOT void aConflictedReplyDraftStartsNothing() {
    Reader reader(root_);
    const auto detail = reader.open("V5 conflict");
    QVERIFY(detail);
    ComposerCenterModel earlier(reader.center.repository(), reader.clock);
    ComposerPointer draft = reader.savedReply(earlier, accountID_, *detail, QStringLiteral("Written here first."));
    auto stateOfReply = [&] {
      const auto drafts = repliesTo(reader.center, accountID_, detail->threadId);
      return drafts.size() == 1 ? drafts[0].syncState : std::string("count " + std::to_string(drafts.size()));
    };
    QVERIFY2(pimo::test::waitUntil([&] { return stateOfReply() == "synced"; }, 90000), stateOfReply().c_str());
    const auto removed = peers_->command(
        {{"cmd", "imap_sync_doveadm"}, {"args", {"expunge", "-u", user_.name, "mailbox", "Drafts", "all"}}});
    QVERIFY2(removed.has_value(), removed ? "" : removed.error().c_str());
    draft->setBody(QStringLiteral("Written here first, then changed."));
    finishCoreTask(draft->saveDraft());
    auto inConflict = [&] {
      for (const auto& d : repliesTo(reader.center, accountID_, detail->threadId))
        if (d.conflictRole || d.syncState == "conflicted") return true;
      return false;
    };
    QVERIFY2(pimo::test::waitUntil(inConflict, 90000), stateOfReply().c_str());
    const std::size_t draftsBefore = finishCoreTask(reader.center.repository()->listDrafts(std::nullopt)).drafts.size();

    ThreadReplyArea* area = reader.showPane();
    QVERIFY(area);
    area->quickReplyBar()->replyButton()->click();
    QVERIFY(pimo::test::waitUntil([&] { return !reader.pane->isStartingInlineReply(); }, 60000));
    pimo::test::drainEvents();
    const QString conflict =
        QStringLiteral("This conversation has a draft conflict. Review it in Drafts before starting another reply.");
    QCOMPARE(reader.pane->inlineReplyError(), std::optional<QString>(conflict));
    QVERIFY(area->errorLine()->isVisibleTo(reader.pane.get()));
    QCOMPARE(area->errorLine()->text(), conflict);
    QVERIFY(area->quickReplyBar() && !area->inlineReply());
    QVERIFY(reader.center.inlineReplies().isEmpty());
    QCOMPARE(finishCoreTask(reader.center.repository()->listDrafts(std::nullopt)).drafts.size(), draftsBefore);
  }
};

PIMO_APP_TEST(InlineReplyCoreTest)
#include "inline_reply_core_test.moc"
