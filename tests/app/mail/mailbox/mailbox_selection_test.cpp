// The mailbox model's commands and values over a scripted transport and a
// manual clock: "Get New Mail", the selection and what it derives, the Gmail
// sign-in rule, and the value types with their orderings (creation, the
// reload, mailbox switches, events and the account list:
// mailbox_model_test.cpp).
#include <QtCore/QSet>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_model_rig.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace mailboxtest;

// Runs mailbox commands against queued replies, then checks both the model's values and the
// requests that went out. A slot that needs a model builds its own Rig, so no model state passes
// from one slot to the next; the remaining slots call value types and free functions directly.
// Replies have to be queued before the command that uses them is finished. Slots ending in _data
// fill the rows that Qt Test feeds to the slot of the same name. Since private slots are run as
// tests, a helper added to this class must not be a slot.
class MailboxSelectionTest : public QObject {
  Q_OBJECT

  // Four accounts: three refreshes in flight; the fourth goes once the first
  // finished one has been taken in (after its reload).
  Q_SLOT void getNewMailRunsThreeAtATime() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B"), account("C"), account("D")}));
    // One reply serves all four accounts, each adding 1, which gives the "4 new messages
    // received." at the end. Its accountId "x" matches none of them, so the sum does not depend on
    // the ID in the report.
    json ok = {{"reports", json::array({{{"accountId", "x"}, {"ok", true}, {"inboxAdded", 1}}})}};
    std::map<std::string, std::shared_ptr<pimo::test::ScriptedGate>> gates;
    // A gate per account holds back that account's reply until it is opened, so the test decides
    // which refresh finishes first and can count the requests while none has finished.
    for (const char* id : {"A", "B", "C", "D"}) {
      gates[id] = rig.transport->makeGate();
      rig.reply(std::string("mail.refresh/") + id, ok, gates[id]);
    }
    // Reloads take a thread page and folder stats while the run is going on, so their replies are
    // queued up front; five sets leave one beyond a reload per account.
    for (int i = 0; i < 5; ++i) rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B", "C", "D"});
    // The run is kept in a variable rather than finished here, because it cannot end while the
    // gates are closed. The flag and the message are read straight after the call, so the command
    // must set both before it first waits.
    auto run = m.fetchNewMail();
    QVERIFY(m.isFetchingNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>("Checking for new mail…"));
    auto refreshes = [&] {
      std::size_t n = 0;
      // rfind with position 0 can match only at the start, which makes it a prefix test; the bool
      // then adds 0 or 1.
      for (auto& s : rig.transport->sent()) n += s.method.rfind("mail.refresh/", 0) == 0;
      return n;
    };
    QVERIFY(waitUntil([&] { return refreshes() == 3; }));
    // Reaching three is not proof of a limit, as a fourth request might be about to go out.
    // Settling first gives it the chance to show up before the exact count is taken.
    settle();
    QCOMPARE(refreshes(), std::size_t(3));
    QCOMPARE(rig.count("mail.refresh/D"), std::size_t(0));
    // B finishes while A and C are still held, so D's start hangs on whichever refresh ends first
    // and not on the first account in the list.
    gates["B"]->open();
    QVERIFY(waitUntil([&] { return rig.count("mail.refresh/D") == 1; }));
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));  // B's reload came first
    // Compared as raw bytes, so the key order and the two explicit false values are part of what
    // is checked.
    QCOMPARE(rig.sentOf("mail.refresh/D")[0].params, QByteArray(R"({"accountId":"D","bootstrap":false,"inboxOnly":false})"));
    // The remaining gates have to open before the run is finished, or it would wait for replies
    // that never arrive.
    for (const char* id : {"A", "C", "D"}) gates[id]->open();
    finish(std::move(run));
    QVERIFY(!m.isFetchingNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>("4 new messages received."));
    QVERIFY(!m.mailSyncStatusIsError() && !m.mailSyncStatusIsRecovering() && !m.mailSyncStatusIsWarning());
  }

  Q_SLOT void getNewMailOutcomes_data() {
    QTest::addColumn<QString>("a");  // "fail" for a failed command, else the reply
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("isRecovering");
    // Whether the message is gone after five seconds. In the rows below it goes for plain results
    // and stays for errors, recovery and warnings.
    QTest::addColumn<bool>("clears");
    const QString none = R"({"reports":[{"accountId":"A","ok":true,"inboxAdded":0}]})";
    // Two reports for the same account in one reply are both counted: 2 + 1 = 3.
    const QString three = R"({"reports":[{"accountId":"B","ok":true,"inboxAdded":2},{"accountId":"B","ok":true,"inboxAdded":1}]})";
    const QString negative = R"({"reports":[{"accountId":"B","ok":true,"inboxAdded":-4}]})";
    const QString auth = R"({"reports":[{"accountId":"B","ok":false,"recoveryCode":"authentication"}]})";
    const QString network = R"({"reports":[{"accountId":"B","ok":false,"recoveryCode":"network","retryable":true}]})";
    const QString warning = R"({"reports":[{"accountId":"B","ok":true,"warning":"folder x"}]})";
    QTest::newRow("nothing new") << none << none << "Mail is up to date." << false << false << true;
    QTest::newRow("three new") << none << three << "3 new messages received." << false << false << true;
    QTest::newRow("negative counts as 0") << none << negative << "Mail is up to date." << false << false << true;
    // One failure of each kind in the same run: the authentication failure makes the whole status
    // an error, and recovery is no longer shown. The message has one line per failed account in
    // account order, including the failed command that would count as recovering by itself.
    QTest::newRow("failed command and authentication")
        << "fail" << auth
        << "Alpha: Pimo couldn't reach the mail server.\nBeta: Sign in again to resume mail syncing." << true << false
        << false;
    // A command that throws is treated like a report with a retryable network failure: same text
    // and same flags as the next row.
    QTest::newRow("failed command alone")
        << "fail" << none << "Some accounts are reconnecting automatically. Available mail remains usable." << false
        << true << false;
    QTest::newRow("retryable network")
        << none << network << "Some accounts are reconnecting automatically. Available mail remains usable." << false
        << true << false;
    // The report is ok and merely carries a warning, so neither flag column is set; the folder
    // name in the warning does not reach the message.
    QTest::newRow("warning") << none << warning
                             << "Inbox is up to date, but some other folders need synchronization recovery." << false
                             << false << false;
  }
  Q_SLOT void getNewMailOutcomes() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, message);
    QFETCH(bool, isError);
    QFETCH(bool, isRecovering);
    QFETCH(bool, clears);
    Rig rig(true);
    auto& m = *rig.model;
    // The name " Beta\n" has white space around it so that the expected line "Beta: Sign in
    // again…" also proves that names are trimmed.
    m.setAccounts(accountsOf({account("A", "custom", "Alpha"), account("B", "custom", " Beta\n")}));
    auto queue = [&](const char* id, const QString& reply) {
      // "fail" makes the command itself throw, whereas the other replies arrive normally and may
      // report a failure inside their JSON. The model has to handle both ways of failing.
      if (reply == "fail")
        rig.transport->queueError(std::string("mail.refresh/") + id, std::make_exception_ptr(std::runtime_error("down")));
      else
        rig.reply(std::string("mail.refresh/") + id, json::parse(reply.toStdString()));
    };
    queue("A", a);
    queue("B", b);
    for (int i = 0; i < 3; ++i) rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B"});
    finish(m.fetchNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>(message));
    QCOMPARE(m.mailSyncStatusIsError(), isError);
    QCOMPARE(m.mailSyncStatusIsRecovering(), isRecovering);
    // The warning flag has no column of its own; it is expected exactly when the message is the
    // warning text.
    QCOMPARE(m.mailSyncStatusIsWarning(), message.startsWith("Inbox is up to date"));
    // Failed accounts are listed for errors and for recovery, but a warning leaves the list empty.
    QCOMPARE(m.mailSyncFailedAccountIDs().isEmpty(), !isError && !isRecovering);
    // Time moves only by these calls. 4999 ms keeps every message and one more millisecond removes
    // those that clear, which pins the limit at exactly 5000 ms. Settling lets work that has
    // become due run before the check.
    rig.clock.advance(4999ms);
    settle();
    QVERIFY(m.mailSyncStatusMessage());
    rig.clock.advance(1ms);
    settle();
    QCOMPARE(!m.mailSyncStatusMessage().has_value(), clears);
  }

  Q_SLOT void getNewMailDoesNothingWhileBusy() {
    Rig rig(true);
    auto& m = *rig.model;
    finish(m.fetchNewMail());  // no account in scope
    QVERIFY(!m.mailSyncStatusMessage());
    m.setAccounts(accountsOf({account("A")}));
    // Loading older threads blocks a fetch just as a fetch already under way does, so each flag is
    // set in turn with an account in scope that could otherwise be refreshed.
    m.setIsLoadingMoreThreads(true);
    finish(m.fetchNewMail());
    m.setIsLoadingMoreThreads(false);
    m.setIsFetchingNewMail(true);
    finish(m.fetchNewMail());
    // Settling first lets a request sent late show up; the empty list then covers all three calls
    // above.
    settle();
    QVERIFY(rig.transport->sent().empty());
    QVERIFY(!m.mailSyncStatusMessage());
  }

  Q_SLOT void multiSelection() {
    Rig rig;
    auto& m = *rig.model;
    m.setThreads(threadsOf(json::array({summary("A", "t1", true), summary("A", "t2"), summary("B", "t3", false, true)})));
    // Only keys not on the page: the detail is reset.
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    // The key of Z shares the thread ID t1 with a listed thread of A, so a match on the thread ID
    // alone would wrongly keep it. Keys are matched as account and thread together.
    finish(m.updateThreadSelection({key("A", "gone"), key("Z", "t1")}));
    QVERIFY(m.selectedThreadSelectionIDs().isEmpty());
    QVERIFY(!m.selectedThreadKey());

    finish(m.updateThreadSelection({key("A", "t1")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    // The focus moves to the key that the previous selection did not have: t3 here. Further down
    // it is t2, which stands in the middle of the new keys, so the last position does not decide.
    finish(m.updateThreadSelection({key("A", "t1"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("B", "t3")));  // the added one
    // A change of the request ID stands for a detail load. The spy starts after earlier loads, and
    // the count is taken again as a baseline before the step that must load nothing.
    QSignalSpy detail(&m, &MailboxModel::detailRequestIDChanged);
    finish(m.updateThreadSelection({key("A", "t1"), key("A", "t2"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t2")));
    // Deselecting the focused thread among others keeps it, loads nothing.
    const int loads = detail.count();
    // The focused t2 leaves the selection while t1 and t3 stay. The focus remains on t2, so code
    // must not assume that the focused thread is one of the selected ones.
    finish(m.updateThreadSelection({key("A", "t1"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t2")));
    QCOMPARE(detail.count(), loads);
    // The two flags of each entry come from the thread's summary on the page: t1 was built with
    // true and no fourth argument, t3 with false and true.
    const auto selections = m.selectedThreadSelections();
    QCOMPARE(selections.size(), std::size_t(2));
    QCOMPARE(selections[0], (MailThreadSelection{"A", "t1", true, false}));
    QCOMPARE(selections[1], (MailThreadSelection{"B", "t3", false, true}));
    QVERIFY(!m.batchLabelAccountID());  // two accounts
  }

  Q_SLOT void derivedValues() {
    Rig rig;
    auto& m = *rig.model;
    QVERIFY(!m.activeSelectionAccountID());
    QVERIFY(!m.selectedThreadIsUnread());
    m.setAccounts(accountsOf({account("G", "GMail"), account("I")}));
    // With nothing selected or focused, the first account is used; without accounts, as above,
    // there is no value.
    QCOMPARE(m.activeSelectionAccountID(), std::optional<QString>("G"));
    m.setThreads(threadsOf(json::array({summary("G", "t1", true), summary("I", "t2")})));
    m.setSelectedThreadSelectionIDs({key("G", "t1")});
    QCOMPARE(m.batchLabelAccountID(), std::optional<QString>("G"));
    m.setSelectedThreadSelectionIDs({key("I", "t2")});
    QVERIFY(!m.batchLabelAccountID());

    // The detail's labels count when the focused thread is not on the page.
    m.setSelectedThreadAccountID(QString("I"));
    m.setSelectedThreadID(QString("elsewhere"));
    QCOMPARE(m.activeSelectionAccountID(), std::optional<QString>("I"));
    pimo::wire::MailThreadDetail detail;
    // The two labels differ in case on purpose: "Unread" and "starred" must both be recognised.
    detail.labelIds = std::vector<std::string>{"Unread", "starred"};
    m.setThreadDetail(detail);
    QVERIFY(m.selectedThreadIsUnread() && m.selectedThreadIsStarred());
    // The summary wins over the detail.
    m.setSelectedThreadID(QString("t2"));
    QVERIFY(!m.selectedThreadIsUnread() && !m.selectedThreadIsStarred());

    // White space alone is no query, while " x " is one.
    m.setSearchText(" \n\t");
    QVERIFY(!m.hasSearchQuery());
    m.setSearchText(" x ");
    QVERIFY(m.hasSearchQuery());

    LabelsByAccount labels{{"G", {decoded<pimo::wire::MailLabel>(
                                     {{"accountId", "G"}, {"id", "L1"}, {"name", "Work"}, {"color", ""}, {"type", "user"}})}}};
    m.setLabelsByAccount(labels);
    m.setSelectedFolder("label:L1");
    QVERIFY(!m.selectedFolderTitle());  // all accounts
    m.setSelectedAccountID(QString("G"));
    QCOMPARE(m.selectedFolderTitle(), std::optional<QString>("Work"));
    m.setSelectedFolder("label:L2");
    QVERIFY(!m.selectedFolderTitle());
    m.setSelectedAccountID(QString("I"));
    m.setSelectedFolder("label:L1");
    QVERIFY(!m.selectedFolderTitle());  // an account without labels

    m.setSelectedFolder("imap:Work");
    // The display name is taken from the folder stats entry with the same full folder name, prefix
    // included. The inbox has no entry here, so it yields no name.
    m.setFolderStatsByAccount({{"I", {decoded<pimo::wire::MailFolderStat>(stat("imap:Work", 0, 0, {{"displayName", "Work"}}))}}});
    QCOMPARE(m.selectedFolderDisplayName(), std::optional<QString>("Work"));
    m.setSelectedFolder("inbox");
    QVERIFY(!m.selectedFolderDisplayName());
  }

  Q_SLOT void resetThreadDetailClearsTheFocus() {
    Rig rig;
    auto& m = *rig.model;
    // Every value checked below is first given something other than its reset value; one left out
    // here would pass the test without having been reset.
    m.setSelectedThreadSelectionIDs({key("A", "t1")});
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    m.setNotificationMessageID(QString("m1"));
    m.setThreadDetail(pimo::wire::MailThreadDetail{});
    m.setDetailErrorMessage(QString("x"));
    m.setIsLoadingDetail(true);
    m.setHasMoreThreadMessages(true);
    m.setNextThreadMessageOffset(20);
    m.setLoadingMessageBodyIDs({"m1"});
    m.setMessageBodyErrorByID({{"m1", "x"}});
    const QUuid before = m.detailRequestID();
    m.resetThreadDetail();
    QVERIFY(m.selectedThreadSelectionIDs().isEmpty() && !m.selectedThreadKey() && !m.notificationMessageID());
    QVERIFY(!m.threadDetail() && !m.detailErrorMessage() && !m.isLoadingDetail() && !m.hasMoreThreadMessages());
    QCOMPARE(m.nextThreadMessageOffset(), 0);
    QVERIFY(m.loadingMessageBodyIDs().isEmpty() && m.messageBodyErrorByID().empty());
    // The request ID must change too, so that a load started earlier can be told apart from the
    // state after the reset.
    QVERIFY(m.detailRequestID() != before);
  }

  // Two separate errors can ask for a sign-in: the sync error, which needs the status "error" and
  // the "auth:" prefix, and the draft error with certain codes. The rows vary one at a time, then
  // let them disagree.
  Q_SLOT void gmailSignIn_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QString>("draftError");
    QTest::addColumn<bool>("needs");
    // The leading space and the capitals in " AUTH:" must not keep the prefix from being
    // recognised.
    QTest::newRow("auth error") << "gmail" << "error" << " AUTH: token revoked" << "" << true;
    // The text is an authentication error, but it does not count while the status is not "error".
    QTest::newRow("not in error") << "gmail" << "ok" << "auth: x" << "" << false;
    QTest::newRow("api unavailable") << "Gmail" << "error" << "auth: gmail_api_unavailable" << "" << false;
    // The unavailable API silences the sync error, yet the draft code still asks for a sign-in by
    // itself. That code is also matched without regard to case or surrounding spaces.
    QTest::newRow("api unavailable, draft code") << "gmail" << "error" << "auth: GMAIL_API_UNAVAILABLE"
                                                 << " gmail_draft_authorization " << true;
    QTest::newRow("domain policy") << "gmail" << "error" << "auth: gmail_domain_policy_denied" << "" << false;
    QTest::newRow("scope missing") << "gmail" << "" << "" << "GMAIL_REQUIRED_SCOPE_MISSING" << true;
    // A draft code about something other than authorization asks for nothing, so the GMAIL_DRAFT_
    // prefix is not sufficient.
    QTest::newRow("other draft code") << "gmail" << "" << "" << "GMAIL_DRAFT_RATE_LIMITED" << false;
    // Both errors would count for Gmail; the provider rules them out.
    QTest::newRow("not gmail") << "custom" << "error" << "auth: x" << "GMAIL_DRAFT_AUTHENTICATION" << false;
  }
  Q_SLOT void gmailSignIn() {
    QFETCH(QString, provider);
    QFETCH(QString, status);
    QFETCH(QString, lastError);
    QFETCH(QString, draftError);
    QFETCH(bool, needs);
    MailAccountActivity activity{accountsOf({account("A", provider.toStdString())})[0], pimo::wire::AccountHealth{}};
    // An empty column leaves the optional field unset instead of storing an empty string, so the
    // draft-only rows run with no status and no sync error.
    if (!status.isEmpty()) activity.health->state.lastSyncStatus = status.toStdString();
    if (!lastError.isEmpty()) activity.health->state.lastSyncError = lastError.toStdString();
    if (!draftError.isEmpty()) activity.health->draftSyncError = draftError.toStdString();
    QCOMPARE(activity.needsGmailSignIn(), needs);
    // Without health there is nothing to judge by, so the answer is no in every row, including
    // those that needed a sign-in a moment ago.
    activity.health.reset();
    QVERIFY(!activity.needsGmailSignIn());
  }

  Q_SLOT void selectionsAndScopes() {
    // An unset flag is not the same as false: the two values are unequal although their id() is
    // the same. Code that wants one entry per thread has to compare id().
    const MailThreadSelection absent{"A", "t", std::nullopt, std::nullopt};
    const MailThreadSelection unreadFalse{"A", "t", false, std::nullopt};
    QVERIFY(absent != unreadFalse);
    QCOMPARE(absent.id(), unreadFalse.id());
    QCOMPARE(absent.id(), QString("A") + QChar(0x1F) + "t");
    // Hash and equality include the flags, so the set drops the repeated value and keeps the other
    // two.
    QSet<MailThreadSelection> set{absent, unreadFalse, absent};
    QCOMPARE(set.size(), 2);

    // The input must be a JSON string with the exact raw value. An unknown or empty value, other
    // capitals, a bare word that is not JSON and an array are each refused.
    for (const char* bad : {R"("legacy")", R"("")", R"("AllAccounts")", R"(allAccounts)", R"(["allAccounts"])"})
      QVERIFY2(!decodeMailSearchScope(bad), bad);
    QCOMPARE(decodeMailSearchScope(R"("allAccounts")"), std::optional(MailSearchScope::allAccounts));
    QCOMPARE(encodeMailSearchScope(MailSearchScope::currentAccount), QByteArray(R"("currentAccount")"));
    // This function takes the raw value without JSON quotes and is just as strict about case.
    QVERIFY(!mailSearchScopeFromRawValue("CurrentMailbox"));
    QCOMPARE(allMailSearchScopes().size(), std::size_t(3));
    QCOMPARE(mailSearchScopeTitle(MailSearchScope::currentMailbox), QString("Current Mailbox"));
    QCOMPARE(qHash(MailSearchScope::allAccounts), qHash(QString("allAccounts")));

    // Failed states compare their message as well, and a failure with an empty message still
    // differs from loaded, so the kind is compared and not just the text.
    QVERIFY(MailboxLoadState::failed("a") != MailboxLoadState::failed("b"));
    QCOMPARE(MailboxLoadState::loaded(), MailboxLoadState::loaded());
    QVERIFY(MailboxLoadState::failed("") != MailboxLoadState::loaded());

    // A key is refused without a separator, with an empty thread part and with an empty account
    // part.
    QVERIFY(!splitMailThreadKey("acct"));
    QVERIFY(!splitMailThreadKey(QString("acct") + QChar(0x1F)));
    QVERIFY(!splitMailThreadKey(QString(QChar(0x1F)) + "t"));
    // The split is at the first separator: a, b and c joined by U+001F give "a" and the rest, "b"
    // and "c" with their separator. A thread ID may therefore contain the separator, but an
    // account ID may not.
    const auto split = splitMailThreadKey(QString("a") + QChar(0x1F) + "b" + QChar(0x1F) + "c");
    QVERIFY(split && split->first == "a" && split->second == QString("b") + QChar(0x1F) + "c");

    // Moving to the inbox has no core action name, and that is told by an empty string, so a
    // caller has to check for it before using the name.
    QCOMPARE(MailboxBatchAction::of(MailboxBatchAction::Case::moveToInbox).coreActionName(), QString());
    QCOMPARE(MailboxBatchAction::applyLabel("L").coreActionName(), QString("applyLabel"));
    QCOMPARE(MailboxBatchAction::applyLabel("L").labelID(), std::optional<QString>("L"));
    QVERIFY(!MailboxBatchAction::of(MailboxBatchAction::Case::star).labelID());
    QVERIFY(MailboxBatchAction::applyLabel("L") != MailboxBatchAction::applyLabel("M"));
  }

  Q_SLOT void orderings() {
    // Text order: code points after NFC, not UTF-16 units.
    QVERIFY(pimo::textLess(QString(QChar(0xFFFD)), QString::fromUcs4(U"\U0001F600")));
    // In UTF-16 the emoji begins with the surrogate 0xD83D, which is below 0xFFFD and would sort
    // first. By code point 0x1F600 is the larger, so it comes second.
    QVERIFY(!pimo::textLess(QString::fromUcs4(U"\U0001F600"), QString(QChar(0xFFFD))));
    // "B" is 0x42 and "a" is 0x61: no case folding and no locale rules take part.
    QVERIFY(pimo::textLess("B", "a"));
    QVERIFY(!pimo::textLess(QString::fromUtf8("e\xCC\x81"), QString::fromUtf8("\xC3\xA9")));  // NFC equal
    // Checked in both directions, because in a strict ordering two values are equal when neither
    // is less than the other.
    QVERIFY(!pimo::textLess(QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("e\xCC\x81")));
    QVERIFY(pimo::textLess("ab", "abc"));

    const QDateTime at = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    // Three reminders share a time and are ordered by account, then thread. The fourth is one
    // second earlier and comes first in spite of having the last account and thread.
    std::vector<SnoozedMailReminder> reminders = {
        {"b", "a", at}, {"a", "z", at}, {"a", "b", at}, {"z", "z", at.addSecs(-1)}};
    std::stable_sort(reminders.begin(), reminders.end(), reminderComesBefore);
    QCOMPARE(reminders[0].id(), key("z", "z"));
    QCOMPARE(reminders[1].id(), key("a", "b"));
    QCOMPARE(reminders[2].id(), key("a", "z"));
    QCOMPARE(reminders[3].id(), key("b", "a"));

    auto hit = [](const char* account, const char* thread, std::int64_t ts) {
      ScopedMailSearchResult r;
      r.accountID = account;
      r.result.threadId = thread;
      r.result.internalTs = ts;
      return r;
    };
    // Newest first, so the hit with 9 leads although its account is z; the two with 5 fall back to
    // the account. They are listed as b, a because a stable sort would otherwise hide a missing
    // tie-break.
    std::vector<ScopedMailSearchResult> hits = {hit("b", "t", 5), hit("a", "t", 5), hit("z", "t", 9)};
    std::stable_sort(hits.begin(), hits.end(), searchResultComesBefore);
    QCOMPARE(hits[0].accountID, QString("z"));
    QCOMPARE(hits[1].accountID, QString("a"));
    QCOMPARE(hits[2].accountID, QString("b"));

    auto attachment = [](std::optional<std::string> message, std::string name, std::optional<std::string> id) {
      pimo::wire::MailAttachment a;
      a.messageId = std::move(message);
      a.filename = std::move(name);
      a.attachmentId = std::move(id);
      return a;
    };
    // Ordered by message ID, then file name, then attachment ID, with a missing ID ahead of any
    // present one. That puts z.pdf first despite its name, and the a.pdf without an ID before the
    // one with "2".
    std::vector<pimo::wire::MailAttachment> attachments = {
        attachment("m1", "a.pdf", "2"), attachment("m1", "a.pdf", std::nullopt), attachment(std::nullopt, "z.pdf", "1"),
        attachment("m0", "b.pdf", "1")};
    std::stable_sort(attachments.begin(), attachments.end(), attachmentComesBefore);
    QCOMPARE(attachments[0].filename, std::string("z.pdf"));
    QCOMPARE(attachments[1].messageId, std::optional<std::string>("m0"));
    QVERIFY(!attachments[2].attachmentId);
    QCOMPARE(attachments[3].attachmentId, std::optional<std::string>("2"));

    // Messages run oldest first, the opposite of search results: z with 1 leads, then a and b
    // share 2 and are ordered by ID.
    std::vector<pimo::wire::MailMessage> messages(3);
    messages[0].messageId = "b";
    messages[0].internalTs = 2;
    messages[1].messageId = "a";
    messages[1].internalTs = 2;
    messages[2].messageId = "z";
    messages[2].internalTs = 1;
    std::stable_sort(messages.begin(), messages.end(), messageComesBefore);
    QCOMPARE(messages[0].messageId + messages[1].messageId + messages[2].messageId, std::string("zab"));

    std::vector<pimo::wire::MailLabel> labels(4);
    labels[0].name = "inbox";
    labels[1].name = "Inbox";
    labels[2].name = "INBOX";
    labels[3].name = "Archive";
    // The IDs record the input positions, so the joined string shows the order. "3012" means
    // Archive first and the three spellings of inbox as they went in; plain code point order would
    // give "3210".
    for (int i = 0; i < 4; ++i) labels[i].id = std::to_string(i);
    std::stable_sort(labels.begin(), labels.end(), labelComesBefore);
    QCOMPARE(labels[0].id + labels[1].id + labels[2].id + labels[3].id, std::string("3012"));
  }

  // Each row holds the stats of two accounts for the same folder and the exact text expected for
  // the merged entry.
  Q_SLOT void folderCountsMerge_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("merged");
    // Each count is added by itself: unread 3 + 2 = 5, total 10 + 5 = 15, messageTotal 10 + 6 =
    // 16, remoteUnreadTotal 3 + 1 = 4.
    QTest::newRow("sums") << R"({"folder":"inbox","unread":3,"total":10,"messageTotal":10,"remoteUnreadTotal":3})"
                          << R"({"folder":"inbox","unread":2,"total":5,"messageTotal":6,"remoteUnreadTotal":1})"
                          << R"({"folder":"inbox","unread":5,"total":15,"messageTotal":16,"remoteUnreadTotal":4})";
    // The remote count disappears when one account does not have it, since a sum of 3 would look
    // complete while leaving that account out.
    QTest::newRow("one without remote unread")
        << R"({"folder":"inbox","unread":1,"total":1,"remoteUnreadTotal":3})" << R"({"folder":"inbox","unread":0,"total":1})"
        << R"({"folder":"inbox","unread":1,"total":2})";
    // The merged history is complete only if no account says otherwise: false beats true here, and
    // in the next row it also stands against an account that says nothing.
    QTest::newRow("false among true")
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":true})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})";
    QTest::newRow("false with none")
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})" << R"({"folder":"inbox","unread":0,"total":0})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})";
    // The first account has no display name, so the first one found is taken, here from the second
    // account.
    QTest::newRow("first display name kept")
        << R"({"folder":"inbox","unread":0,"total":0})" << R"({"folder":"inbox","displayName":"In","unread":0,"total":0})"
        << R"({"folder":"inbox","displayName":"In","unread":0,"total":0})";
  }
  Q_SLOT void folderCountsMerge() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, merged);
    // C has no stats at all and must neither add an entry nor make an optional field disappear
    // from the result.
    FolderStatsByAccount byAccount{
        {"A", {decoded<pimo::wire::MailFolderStat>(json::parse(a.toStdString()))}},
        {"B", {decoded<pimo::wire::MailFolderStat>(json::parse(b.toStdString()))}},
        {"C", {}}};
    const auto result = MailboxModel::mergedFolderStats(byAccount);
    QCOMPARE(result.size(), std::size_t(1));
    // Comparing the written text also checks that absent fields are left out instead of being
    // written as null or 0.
    QCOMPARE(QString::fromStdString(pimo::wire::toText(result[0])), merged);
  }

  Q_SLOT void accountTexts() {
    // The label is the trimmed name, else the identity, else a fixed text. White space alone
    // counts as empty at both steps, which is why the identity below is set to " ".
    QCOMPARE(displayLabel(accountsOf({account("A", "custom", "  Ada \n")})[0]), QString("Ada"));
    QCOMPARE(displayLabel(accountsOf({account("A", "custom", "  ")})[0]), QString("A@pimo.test"));
    auto nameless = accountsOf({account("A")})[0];
    nameless.identity = " ";
    QCOMPARE(displayLabel(nameless), QString("Mail account"));
    const auto ada = accountsOf({account("A", "custom", "Ada")})[0];
    // Codes are matched with their exact case, so "Network" gets the general text, as do an
    // unknown code and a missing one. A cancelled refresh reads like an interrupted connection.
    const std::pair<std::optional<std::string>, const char*> rows[] = {
        {"network", "Ada: The connection to the mail server was interrupted."},
        {"cancelled", "Ada: The connection to the mail server was interrupted."},
        {"authentication", "Ada: Sign in again to resume mail syncing."},
        {"rateLimited", "Ada: The mail server is temporarily limiting requests."},
        {"localStorage", "Ada: Pimo couldn't save the synchronized mail on this computer."},
        {"messageFormat", "Ada: One or more messages could not be processed safely."},
        {"providerChanged", "Ada: The mail server could not complete synchronization."},
        {"Network", "Ada: The mail server could not complete synchronization."},
        {std::nullopt, "Ada: The mail server could not complete synchronization."},
    };
    for (const auto& [code, text] : rows) {
      pimo::wire::MailRefreshReport report;
      report.recoveryCode = code;
      QCOMPARE(failureText(report, ada), QString(text));
    }
    QCOMPARE(MailRepositoryError::localCacheUnreadable("").description(),
             QString("The local mail cache could not be read: "));
    QVERIFY(MailRepositoryError::localCacheUnreadable("a") != MailRepositoryError::localCacheUnreadable("b"));
    QCOMPARE(MailRepositoryError::attachmentMetadataMissing().description(),
             QString("This attachment does not have enough provider metadata to download."));
  }

  Q_SLOT void supportedAndRemoteHistoryAccounts() {
    Rig rig;
    auto& m = *rig.model;
    // " Custom " is accepted, so the provider is compared trimmed and without regard to case; the
    // exchange account is left out, and the others keep their order.
    m.setAccounts(accountsOf({account("G", "gmail"), account("X", "exchange"), account("I", " Custom ")}));
    QCOMPARE(m.supportedAccountIDsInScope(), (QStringList{"G", "I"}));
    m.setSelectedFolder("unread");
    // The flags are stored under the inbox while the selected folder is "unread": that view has no
    // history of its own and goes by the inbox of each account.
    m.setRemoteHasMoreByAccount({{key("G", "inbox"), false}, {key("I", "inbox"), true}});
    QCOMPARE(m.remoteHistoryAccountIDs(), QStringList{"I"});
    m.setSelectedAccountID(QString("G"));
    QVERIFY(m.remoteHistoryAccountIDs().isEmpty());
    QCOMPARE(m.accountsInScope().size(), std::size_t(1));
  }

  // A folder opened with nothing cached and a server this run has not asked
  // about it: its history is fetched at once and the page shown again, as
  // "Check Server" does; not again once the server has answered, and never
  // for a folder that shows rows.
  Q_SLOT void aFolderOpenedEmptyAsksItsServerOnce() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // Each page shown takes one stats reply as well, so this is called once for each thread page
    // queued.
    auto statsOnce = [&] { rig.reply("mail.listFolderStats", stats("A", json::array({stat("sent", 0, 1)}))); };
    // Replies are queued in the order of the expected requests: the empty page, the server's
    // answer, then the page that now has a row.
    rig.reply("mail.listThreads", page(json::array(), {{"folder", "sent"}}));
    statsOnce();
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"folder", "sent"}, {"ok", true}, {"hasMore", false}});
    rig.reply("mail.listThreads", page(json::array({summary("A", "s1")}), {{"folder", "sent"}}));
    statsOnce();
    finish(m.selectAllAccountsFolder("sent"));
    settle();
    QCOMPARE(rig.count("mail.loadMore"), std::size_t(1));
    QCOMPARE(rig.sentOf("mail.loadMore")[0].params, QByteArray(R"({"accountId":"A","folder":"sent"})"));
    QCOMPARE(threadIDs(m), QStringList{"s1"});
    // The server answered hasMore false, so nothing further is offered for this folder.
    QVERIFY(!m.hasMoreThreads());

    // Drafts shows a row; Sent, now known to the server, is empty again.
    rig.reply("mail.listThreads", page(json::array({summary("A", "d1")}), {{"folder", "drafts"}}));
    statsOnce();
    finish(m.selectAllAccountsFolder("drafts"));
    rig.reply("mail.listThreads", page(json::array(), {{"folder", "sent"}}));
    statsOnce();
    finish(m.selectAllAccountsFolder("sent"));
    settle();
    // Still one request from the first visit. The server's earlier answer is remembered across the
    // change of folder, so the empty page is simply shown as it is.
    QCOMPARE(rig.count("mail.loadMore"), std::size_t(1));
    QVERIFY(m.threads().empty());
  }
};

// Q_OBJECT is used in a .cpp here, so the generated moc code is included below, after the class
// definition it depends on. Without that include the class's meta-object code would be missing
// when linking.
PIMO_APP_TEST(MailboxSelectionTest)
#include "mailbox_selection_test.moc"
