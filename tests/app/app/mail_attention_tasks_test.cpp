// The tasks an account's health gives: which, in which order, with which
// counts, and their texts in English and Chinese.
#include <QtTest/QTest>

#include <functional>
#include <vector>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/Localization.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Each case starts from a healthy account, changes a few health fields and compares the derived
// tasks as one string, so kind, order and count are checked together. The last slot goes through
// the names and texts of the kinds, and switches the language and back again.
class MailAttentionTaskTest : public QObject {
  Q_OBJECT

  static MailAccountActivity activity(const std::string& provider) {
    // The baseline: sync on, last status "ok", no error and no failure counts set. The "all well"
    // row demands that it gives no task, so a task in another row comes from that row's own
    // change.
    MailAccountActivity a;
    a.account.accountId = "acct";
    a.account.provider = provider;
    a.account.identity = "ann@example.com";
    pimo::wire::AccountHealth health;
    health.accountId = "acct";
    health.profile.syncEnabled = true;
    health.state.lastSyncStatus = "ok";
    a.health = health;
    return a;
  }

  // Writes each task as its raw kind and count, such as "sync 2, receive 1". No tasks give an
  // empty string, which the rows without a task compare with.
  static QString describe(const std::vector<MailAttentionTask>& tasks) {
    QStringList parts;
    for (const auto& task : tasks) parts.append(MailAttentionTask::rawValue(task.kind) + QLatin1Char(' ') + QString::number(task.count));
    return parts.join(QStringLiteral(", "));
  }

  Q_SLOT void derivesTheTasksInOrder() {
    struct Case {
      const char* name;
      std::function<void(MailAccountActivity&)> setUp;
      const char* expected;
    };
    // Missing health still gives one sync task. The two draft code rows show that a transient code
    // is matched with its case: in upper case it gives nothing, in lower case it counts as an
    // ordinary draft error.
    const std::vector<Case> cases{
        {"no health", [](auto& a) { a.health.reset(); }, "sync 1"},
        {"all well", [](auto&) {}, ""},
        {"sync off", [](auto& a) {
           // The sync switch outranks everything else: three failed drafts and a sign-in error
           // would each give a task if it were on.
           a.health->profile.syncEnabled = false;
           a.health->failedDraftCount = 3;
           a.health->state.lastSyncStatus = "error";
           a.health->state.lastSyncError = "auth:expired";
         }, ""},
        {"sign-in beats five mailbox failures", [](auto& a) {
           // One sign-in error replaces the sync task, so the five mailbox failures do not show up
           // as "sync 5".
           a.health->state.lastSyncStatus = "error";
           a.health->state.lastSyncError = "AUTH:x";
           a.health->mailboxSyncFailureCount = 5;
         }, "authentication 1"},
        {"an unknown error", [](auto& a) {
           // With no mailbox failures counted, an error still has to show, so the count is 1 and
           // not 0.
           a.health->state.lastSyncStatus = "error";
           a.health->state.lastSyncError = "imap: odd";
         }, "sync 1"},
        {"three mailbox failures without an error", [](auto& a) { a.health->mailboxSyncFailureCount = 3; }, "sync 3"},
        {"one mailbox failure", [](auto& a) { a.health->mailboxSyncFailureCount = 1; }, "sync 1"},
        {"pending receive failures alone", [](auto& a) { a.health->pendingReceiveFailureCount = 4; }, ""},
        {"blocked downloads", [](auto& a) { a.health->blockedReceiveFailureCount = 2; }, "receive 2"},
        {"a transient draft code", [](auto& a) { a.health->draftSyncError = "GMAIL_DRAFT_RATE_LIMITED"; }, ""},
        {"the same code in lower case", [](auto& a) { a.health->draftSyncError = "gmail_draft_rate_limited"; }, "drafts 1"},
        {"failed and conflicted drafts", [](auto& a) {
           // The count is 1 conflicted + 1 failed = 2. The error text adds nothing once there are
           // drafts to count.
           a.health->conflictedDraftCount = 1;
           a.health->failedDraftCount = 1;
           a.health->draftSyncError = "ANYTHING";
         }, "drafts 2"},
        {"mail actions after drafts", [](auto& a) {
           // Server changes add up the same way, 2 + 1 = 3. The fields are set in another order
           // than the expected tasks, so the order comes from the derivation.
           a.health->conflictedModifyCount = 2;
           a.health->failedModifyCount = 1;
           a.health->failedDraftCount = 1;
           a.health->blockedReceiveFailureCount = 1;
           a.health->mailboxSyncFailureCount = 2;
         }, "sync 2, receive 1, drafts 1, serverChanges 3"},
    };
    for (const Case& c : cases) {
      // A new activity for each row keeps one row's changes out of the next.
      MailAccountActivity a = activity("custom");
      c.setUp(a);
      QVERIFY2(describe(MailAttentionTask::tasks(a)) == QString::fromLatin1(c.expected),
               qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), describe(MailAttentionTask::tasks(a)))));
    }
  }

  // A failure that recovers by itself makes no task (the mailbox model's
  // transient test decides which those are).
  Q_SLOT void aTransientSyncErrorMakesNoTask() {
    MailAccountActivity a = activity("custom");
    a.health->state.lastSyncStatus = "error";
    a.health->state.lastSyncError = "network: reset";
    // Unless the error is judged transient, a sync task would be the right answer, so the case is
    // skipped and not failed.
    if (!hasTransientError(*a.health)) QSKIP("the mailbox model does not yet judge transient errors");
    QCOMPARE(describe(MailAttentionTask::tasks(a)), QString());
  }

  Q_SLOT void gmailSignInComesFromTheMailboxRule() {
    MailAccountActivity a = activity("gmail");
    // One code gives two tasks: it asks for a sign-in and it is also a draft error. The last sync
    // status is still "ok", so the sign-in task does not depend on a failed sync.
    a.health->draftSyncError = "GMAIL_REQUIRED_SCOPE_MISSING";
    QVERIFY(a.needsGmailSignIn());
    QCOMPARE(describe(MailAttentionTask::tasks(a)), QStringLiteral("authentication 1, drafts 1"));
  }

  Q_SLOT void kindsAndTheirTexts() {
    using K = MailAttentionTask::Kind;
    // The English texts are compared before this slot installs a catalogue, so it counts on
    // English being in place when it starts.
    const struct {
      K kind;
      const char* raw;
      const char* title;
      const char* action;
    } table[] = {{K::authentication, "authentication", "Account Authorization", "Review Sign-in"},
                 {K::sync, "sync", "Mailbox Synchronization", "Review Mail Synchronization"},
                 {K::receive, "receive", "Message Recovery", "Review Undownloaded Messages"},
                 {K::drafts, "drafts", "Drafts Not Fully Synced", "View These Drafts"},
                 {K::serverChanges, "serverChanges", "Mail Actions Not Synced", "Check Mail Server"}};
    for (const auto& row : table) {
      QCOMPARE(MailAttentionTask::rawValue(row.kind), QString::fromLatin1(row.raw));
      QCOMPARE(MailAttentionTask::kindFromRawValue(QString::fromLatin1(row.raw)), std::optional<K>(row.kind));
      QCOMPARE(MailAttentionTask::title(row.kind), QString::fromLatin1(row.title));
      QCOMPARE(MailAttentionTask::actionTitle(row.kind), QString::fromLatin1(row.action));
      QVERIFY(!MailAttentionTask::detail(row.kind).isEmpty());
    }
    // Raw values are matched with their case; an unknown one gives no kind instead of a default.
    QCOMPARE(MailAttentionTask::kindFromRawValue(QStringLiteral("Sync")), std::nullopt);
    // The id is the raw kind alone; the count of 2 has no part in it.
    QCOMPARE((MailAttentionTask{K::drafts, 2}).id(), QStringLiteral("drafts"));

    QVERIFY(installCatalogue(Language::simplifiedChinese));
    // The rows hold the English texts, so a title or action left untranslated would compare equal
    // and fail here.
    for (const auto& row : table) {
      QVERIFY(MailAttentionTask::title(row.kind) != QString::fromLatin1(row.title));
      QVERIFY(MailAttentionTask::actionTitle(row.kind) != QString::fromLatin1(row.action));
    }
    QCOMPARE(MailAttentionTask::title(K::sync), QStringLiteral("邮箱同步"));
    // Puts English back, so that whatever reads texts next in this process does not get Chinese.
    QVERIFY(installCatalogue(Language::english));
  }
};

PIMO_APP_TEST(MailAttentionTaskTest)
#include "mail_attention_tasks_test.moc"
