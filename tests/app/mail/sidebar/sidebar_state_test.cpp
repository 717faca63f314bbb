// The sidebar's pure tables: the badges, the folder order and counts, the
// selection rules, the account dot, the Gmail test, the steps of showing a
// folder of an account, and the pinned searches' texts.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include "PimoMac/mail/MailSidebarState.h"
#include "PimoMac/support/UserDefaults.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
namespace wire = pimo::wire;

using OptionalCount = std::optional<qint64>;
// Each slot ending in _data fills a table, and Qt Test then runs the slot of the same name once
// for each row, where QFETCH reads the columns back. The values travel between the two by
// meta-type, so the types used as columns are declared here. An empty optional in an "expected"
// column means that no badge is shown, which is not the same as a count of 0.
Q_DECLARE_METATYPE(OptionalCount)
Q_DECLARE_METATYPE(pimo::ui::MailListCategory)
Q_DECLARE_METATYPE(pimo::ui::MacWorkspace)

namespace statetest {

// Leaving out `remote` means that there is no remote total, which differs from a total of 0: with
// 3 unread, inboxBadge expects 3 in the first case and no badge in the second.
wire::MailFolderStat folderStatOf(const std::string& folder, qint64 unread, std::optional<qint64> remote = std::nullopt,
                          std::optional<std::string> name = std::nullopt) {
  wire::MailFolderStat s;
  s.folder = folder;
  s.unread = unread;
  s.remoteUnreadTotal = remote;
  s.displayName = std::move(name);
  return s;
}

// Keeps the order of the rows, so that one comparison of the result checks the order, the presence
// and the number of the folders together.
QStringList folderIDs(const std::vector<AccountFolderRow>& rows) {
  QStringList ids;
  for (const auto& row : rows) ids << row.presentation.folderID;
  return ids;
}

}  // namespace statetest

using namespace statetest;

// The class has no fields and each slot builds its own input, so no test depends on another having
// run. The slots are private because Qt Test takes private slots as its test functions.
class SidebarStateTest : public QObject {
  Q_OBJECT

  Q_SLOT void inboxBadge_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("remote");  // -1: none
    QTest::addColumn<bool>("hasInbox");
    QTest::addColumn<OptionalCount>("expected");
    QTest::newRow("remote total wins") << 3 << 40 << true << OptionalCount(40);
    QTest::newRow("local without remote") << 3 << -1 << true << OptionalCount(3);
    // A remote total of 0 is still a total, so it replaces the local 3, and a count of zero gives
    // no badge.
    QTest::newRow("remote 0 hides a local count") << 3 << 0 << true << OptionalCount();
    QTest::newRow("zero") << 0 << -1 << true << OptionalCount();
    // Here the two 5s reach no entry: the list holds only "sent" with 9, and that count must not
    // be taken for the inbox.
    QTest::newRow("no inbox") << 5 << 5 << false << OptionalCount();
  }
  Q_SLOT void inboxBadge() {
    QFETCH(int, unread);
    QFETCH(int, remote);
    QFETCH(bool, hasInbox);
    QFETCH(OptionalCount, expected);
    // "sent" stands first with a count of its own, so taking the first entry instead of looking
    // for the inbox would give 9.
    MailFolderStatList stats{folderStatOf("sent", 9)};
    if (hasInbox) stats.push_back(folderStatOf("inbox", unread, remote < 0 ? std::nullopt : std::optional<qint64>(remote)));
    stats.push_back(folderStatOf("inbox", 77));  // only the first inbox counts
    // Without an inbox before it, the entry with 77 would itself be the first inbox and the "no
    // inbox" row would get 77, so it is taken off again.
    if (!hasInbox) stats.pop_back();
    QCOMPARE(inboxUnreadCount(stats), expected);
  }

  Q_SLOT void loadedPageBadges() {
    auto threads = threadsOf(json::array({summary("A", "1"), summary("A", "2"), summary("A", "3")}));
    // No thread has a flag yet, and a count of nothing is an empty optional, not 0.
    QCOMPARE(attachmentThreadCount(threads), OptionalCount());
    QCOMPARE(newsletterThreadCount(threads), OptionalCount());
    // The first and third of the three threads have an attachment and the second is a newsletter,
    // which gives the counts 2 and 1 below.
    threads[0].hasAttachment = threads[2].hasAttachment = true;
    threads[1].isNewsletter = true;
    QCOMPARE(attachmentThreadCount(threads), OptionalCount(2));
    QCOMPARE(newsletterThreadCount(threads), OptionalCount(1));
  }

  Q_SLOT void reminderCount() {
    // Declared before the defaults, so that it is destroyed after them and the directory outlives
    // the object that uses its file.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.conf"));
    // A fixed moment handed to each call keeps the result independent of the machine's clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QCOMPARE(pendingReminderCount(now, defaults), qint64(0));
    storeSnoozeEntry(mailThreadKey("A", "t1"), now.addSecs(3600), defaults);
    storeSnoozeEntry(mailThreadKey("A", "t2"), now.addSecs(-60), defaults);  // already back
    QCOMPARE(pendingReminderCount(now, defaults), qint64(1));
  }

  Q_SLOT void countTexts() {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(compactCountText(7, english), QStringLiteral("7"));
    QCOMPARE(compactCountText(1234, english), QStringLiteral("1.2K"));
    QCOMPARE(fullCountText(1234, english), QStringLiteral("1,234"));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Chinese shortens by ten thousands, not thousands: 12345 / 10000 is 1.2345, shown as 1.2万,
    // while 1234 in English is 1.234 thousands, shown as 1.2K.
    QCOMPARE(compactCountText(12345, chinese), QStringLiteral("1.2万"));
  }

  Q_SLOT void folderOrder() {
    FolderStatsByAccount byAccount;
    byAccount[QStringLiteral("A")] = {folderStatOf("Receipts", 0), folderStatOf("trash", 0), folderStatOf("INBOX", 2), folderStatOf("spam", 0),
                                      folderStatOf("archive", 0), folderStatOf("Archive 2024", 0), folderStatOf("drafts", 0),
                                      folderStatOf("sent", 0), folderStatOf("starred", 0), folderStatOf("inbox", 1)};
    byAccount[QStringLiteral("B")] = {folderStatOf("inbox", 0)};
    const auto rows = folderRows(byAccount, QStringLiteral("A"));
    // Seven known folders come first in a fixed order and the others follow by name. The match is
    // exact and minds the case, so "INBOX" and "Archive 2024" sort among the others and do not
    // join "inbox" and "archive".
    QCOMPARE(folderIDs(rows), (QStringList{"inbox", "starred", "sent", "drafts", "archive", "spam", "trash",
                                           "Archive 2024", "INBOX", "Receipts"}));
    // Index 5 is "spam" in the order above; its identifier stays "spam" and only the title
    // differs.
    QCOMPARE(rows[5].presentation.title, QStringLiteral("Junk"));
    // Rows of two accounts with the same folder are two rows.
    QCOMPARE(rows[0].id(), QStringLiteral("A.inbox"));
    QCOMPARE(folderRows(byAccount, QStringLiteral("B"))[0].id(), QStringLiteral("B.inbox"));
    // An account without an entry in the map gives no rows.
    QVERIFY(folderRows(byAccount, QStringLiteral("C")).empty());
    QVERIFY(hasTrashFolder(rows));
    QVERIFY(!hasTrashFolder(folderRows(byAccount, QStringLiteral("B"))));
  }

  Q_SLOT void folderCounts_data() {
    QTest::addColumn<int>("accounts");
    QTest::addColumn<QString>("selected");  // empty: none
    QTest::addColumn<QString>("folder");
    QTest::addColumn<OptionalCount>("expected");
    // The folder "inbox" has unread 2, remote 9; "INBOX" and "sent" unread 4.
    QTest::newRow("one account, all inboxes") << 1 << "" << "inbox" << OptionalCount(9);
    // The remote total of "sent" is 50, yet 4 is expected: only the folder "inbox" prefers the
    // remote total.
    QTest::newRow("one account, other folder") << 1 << "" << "sent" << OptionalCount(4);
    // With several accounts, an account's folders show counts only while that account is the
    // selected one; a single account needs no selection.
    QTest::newRow("two accounts, none selected") << 2 << "" << "inbox" << OptionalCount();
    QTest::newRow("two accounts, this one selected") << 2 << "A" << "inbox" << OptionalCount(9);
    QTest::newRow("two accounts, the other selected") << 2 << "B" << "sent" << OptionalCount();
    QTest::newRow("INBOX is an ordinary folder") << 1 << "" << "INBOX" << OptionalCount(4);
    QTest::newRow("zero") << 1 << "" << "drafts" << OptionalCount();
  }
  Q_SLOT void folderCounts() {
    QFETCH(int, accounts);
    QFETCH(QString, selected);
    QFETCH(QString, folder);
    QFETCH(OptionalCount, expected);
    FolderStatsByAccount byAccount;
    byAccount[QStringLiteral("A")] = {folderStatOf("inbox", 2, 9), folderStatOf("INBOX", 4, 50), folderStatOf("sent", 4, 50), folderStatOf("drafts", 0)};
    // B is only in the account list and has no folders, because the number of accounts and the
    // selection decide whether A's counts show.
    const MailAccountList list = accounts == 1 ? accountsOf({account("A")}) : accountsOf({account("A"), account("B")});
    const bool shows =
        showsFolderCounts(list, selected.isEmpty() ? std::nullopt : std::optional<QString>(selected), "A");
    // The comparison runs only on the row whose identifier matches, so a folder named in the table
    // has to be one of the four above.
    for (const auto& row : folderRows(byAccount, QStringLiteral("A")))
      if (row.presentation.folderID == folder) QCOMPARE(folderRowCount(row, shows), expected);
  }

  Q_SLOT void accountDots() {
    QCOMPARE(accountDotTone(0), AccountDotTone::accent);
    QCOMPARE(accountDotTone(1), AccountDotTone::error);
    QCOMPARE(accountDotTone(2), AccountDotTone::success);
    QCOMPARE(accountDotTone(3), AccountDotTone::warning);
    // The four tones repeat by position, so the fifth account has the tone of the first.
    QCOMPARE(accountDotTone(4), accountDotTone(0));
  }

  Q_SLOT void gmailAccounts_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("gmail");
    QTest::newRow("gmail") << "gmail" << true;
    QTest::newRow("GMAIL") << "GMAIL" << true;
    QTest::newRow("custom") << "custom" << false;
    QTest::newRow("googlemail") << "googlemail" << false;
    // The provider is compared whole and without regard to case, but it is not trimmed, so a
    // leading space makes it another provider.
    QTest::newRow("padded") << " gmail" << false;
  }
  Q_SLOT void gmailAccounts() {
    QFETCH(QString, provider);
    QFETCH(bool, gmail);
    QCOMPARE(isGmailAccount(decoded<wire::MailAccount>(account("A", provider.toStdString()))), gmail);
  }

  Q_SLOT void unifiedSelection_data() {
    QTest::addColumn<MacWorkspace>("workspace");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<MailListCategory>("category");
    QTest::addColumn<bool>("allInboxes");
    QTest::addColumn<bool>("attachments");
    QTest::addColumn<bool>("unread");
    const auto all = MailListCategory::all;
    QTest::newRow("all inboxes") << MacWorkspace::mail << "" << "inbox" << all << true << false << false;
    // The folder is still "inbox" here; only the category tells Attachments from All Inboxes, so
    // both have to match.
    QTest::newRow("after Attachments") << MacWorkspace::mail << "" << "inbox" << MailListCategory::attachments
                                       << false << true << false;
    QTest::newRow("unread") << MacWorkspace::mail << "" << "unread" << all << false << false << true;
    // Folder and category match All Inboxes, but a selected account rules out every unified entry.
    QTest::newRow("an account selected") << MacWorkspace::mail << "A" << "inbox" << all << false << false << false;
    QTest::newRow("invoices workspace") << MacWorkspace::invoices << "" << "inbox" << all << false << false << false;
  }
  Q_SLOT void unifiedSelection() {
    QFETCH(MacWorkspace, workspace);
    QFETCH(QString, account);
    QFETCH(QString, folder);
    QFETCH(MailListCategory, category);
    QFETCH(bool, allInboxes);
    QFETCH(bool, attachments);
    QFETCH(bool, unread);
    const SidebarSelection s{workspace, account.isEmpty() ? std::nullopt : std::optional<QString>(account), folder,
                             category};
    QCOMPARE(isUnifiedViewSelected(s, "inbox", MailListCategory::all), allInboxes);
    QCOMPARE(isUnifiedViewSelected(s, "inbox", MailListCategory::attachments), attachments);
    QCOMPARE(isUnifiedViewSelected(s, "unread", MailListCategory::all), unread);
    // No row of the table has the newsletters category, so this entry is unselected in each of
    // them.
    QVERIFY(!isUnifiedViewSelected(s, "inbox", MailListCategory::newsletters));
  }

  Q_SLOT void accountFolderSelection() {
    SidebarSelection s{MacWorkspace::mail, QStringLiteral("A"), labelFolderID("Label_7"), MailListCategory::all};
    QCOMPARE(labelFolderID("Label_7"), QStringLiteral("label:Label_7"));
    QVERIFY(isAccountFolderSelected(s, "A", "label:Label_7"));
    QVERIFY(!isAccountFolderSelected(s, "B", "label:Label_7"));
    // Account and folder still match; the workspace alone takes the selection away.
    s.workspace = MacWorkspace::invoices;
    QVERIFY(!isAccountFolderSelected(s, "A", "label:Label_7"));
    // With no account selected, "inbox" means the unified one, so A's own inbox row stays
    // unselected.
    s = {MacWorkspace::mail, std::nullopt, QStringLiteral("inbox"), MailListCategory::all};
    QVERIFY(!isAccountFolderSelected(s, "A", "inbox"));
  }

  Q_SLOT void showingAFolder_data() {
    QTest::addColumn<QString>("current");  // empty: none
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("selectAccount");
    QTest::addColumn<bool>("selectFolder");
    QTest::newRow("another account's folder") << "B" << "inbox" << "sent" << true << true;
    // Selecting an account already brings its inbox, so a second step would only load the same
    // folder again. For "sent" in the row above, the folder step has to follow.
    QTest::newRow("another account's inbox") << "B" << "sent" << "inbox" << true << false;
    QTest::newRow("from all inboxes") << "" << "inbox" << "label:L" << true << true;
    QTest::newRow("a folder of the current account") << "A" << "inbox" << "trash" << false << true;
    // Account and folder are both current, so neither step is taken.
    QTest::newRow("the folder already shown") << "A" << "trash" << "trash" << false << false;
  }
  Q_SLOT void showingAFolder() {
    QFETCH(QString, current);
    QFETCH(QString, shown);
    QFETCH(QString, folder);
    QFETCH(bool, selectAccount);
    QFETCH(bool, selectFolder);
    const auto steps = accountFolderSteps(current.isEmpty() ? std::nullopt : std::optional<QString>(current), shown,
                                          QStringLiteral("A"), folder);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(steps, (AccountFolderSteps{selectAccount, selectFolder}));
  }

  Q_SLOT void keysAndPinnedTexts() {
    QCOMPARE(accountsKey(accountsOf({account("A"), account("B")})), QStringLiteral("A|B"));
    QCOMPARE(accountsKey({}), QString());
    // Three stored searches: one pinned without a name, one not pinned, and one pinned without a
    // scope. The second is left out, so pinned[1] below is the third stored entry.
    const QString stored = QStringLiteral(
        R"([{"query":"from:ann","scope":"allAccounts","isPinned":true},)"
        R"({"query":"bills","scope":"currentAccount","name":"Bills","isPinned":false},)"
        R"({"query":"old style","name":"Old","isPinned":true}])");
    const auto pinned = pinnedSearches(stored);
    QCOMPARE(pinned.size(), std::size_t(2));
    QCOMPARE(pinnedSearchTitle(pinned[0]), QStringLiteral("from:ann"));
    QCOMPARE(pinnedSearchHelp(pinned[0]), QStringLiteral("from:ann \u00B7 All Accounts"));
    // A name, when there is one, is the title; without one the query is, as for pinned[0].
    QCOMPARE(pinnedSearchTitle(pinned[1]), QStringLiteral("Old"));
    // A missing scope does not drop the search; the text after the dot is just empty.
    QCOMPARE(pinnedSearchHelp(pinned[1]), QStringLiteral("old style \u00B7 "));
    // Text that cannot be parsed gives an empty list, the same as having no pinned search.
    QVERIFY(pinnedSearches(QStringLiteral("not json")).empty());
  }
};

PIMO_APP_TEST(SidebarStateTest)
#include "sidebar_state_test.moc"
