// The thread list's pure texts: the summary and count texts, the category
// raw texts, folder presentation, row previews and accessibility texts, mail
// dates, the main-content and footer choices.
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailFolderPresentation.h"
#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/Localization.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace wire = pimo::wire;

namespace textstest {

// Calls the pure text and choice functions of the mail thread list with hand-built inputs, so no
// mailbox model or widget takes part. The table-driven tests pair a _data slot, which fills typed
// columns, with the slot of the same base name, which fetches one row and compares. The other
// tests run their checks in sequence, and several keep changing one input object, so a check can
// depend on the assignments above it. The two builders here make one folder's counts and the
// status line's inputs, and leave the fields they do not take at their defaults.
wire::MailFolderStat stat(std::string folder, std::int64_t total, std::int64_t unread,
                          std::optional<std::int64_t> messages = std::nullopt,
                          std::optional<std::int64_t> remote = std::nullopt) {
  wire::MailFolderStat s;
  s.folder = std::move(folder);
  s.total = total;
  s.unread = unread;
  s.messageTotal = messages;
  s.remoteMessageTotal = remote;
  return s;
}

// The folder asked about need not have an entry in the stats. The loaded counts matter in just
// that case, as the rows below without an entry show.
ListStatusInputs status(QString folder, std::vector<wire::MailFolderStat> stats, std::int64_t loaded = 0,
                        std::int64_t loadedUnread = 0) {
  ListStatusInputs in;
  in.folder = std::move(folder);
  in.folderStats = std::move(stats);
  in.loadedThreadCount = loaded;
  in.loadedUnreadCount = loadedUnread;
  return in;
}

}  // namespace textstest

using namespace textstest;
using OptionalStatus = std::optional<QString>;
// Test columns carry their values in a QVariant, so the custom column types need a metatype. The
// macro specializes a Qt template, so it stands outside the test's namespace and class and before
// the first use.
Q_DECLARE_METATYPE(ListStatusInputs)
Q_DECLARE_METATYPE(OptionalStatus)
Q_DECLARE_METATYPE(MailboxRecoveryInputs)
Q_DECLARE_METATYPE(OlderMailFooterState)
Q_DECLARE_METATYPE(ThreadListContentInputs)
Q_DECLARE_METATYPE(ThreadListContent)

class ThreadListTextsTest : public QObject {
  Q_OBJECT

  Q_SLOT void statusLine_data() {
    // A row streams its values in column order and with exactly the column's type. That is why the
    // expected texts are wrapped in OptionalStatus: a bare QString would not match the column.
    QTest::addColumn<ListStatusInputs>("inputs");
    QTest::addColumn<OptionalStatus>("expected");
    const QString loadedOf = tr("%lld conversations · %lld of %lld messages loaded · %lld unread");
    const QString messages = tr("%lld conversations · %lld messages · %lld unread");
    const QString plain = tr("%lld conversations · %lld unread");
    // 300 of the server's 1000 messages are stored, so the long form applies: "120 conversations ·
    // 300 of 1000 messages loaded · 7 unread".
    QTest::newRow("inbox, part of the server loaded")
        << status("inbox", {stat("inbox", 120, 7, 300, 1000)}) << OptionalStatus(format(loadedOf, 120, 300, 1000, 7));
    // With 300 stored and 300 on the server the "of" part goes, and the messages are given as one
    // number.
    QTest::newRow("inbox, all of the server loaded")
        << status("inbox", {stat("inbox", 120, 7, 300, 300)}) << OptionalStatus(format(messages, 120, 300, 7));
    // The server's unread count, 9, takes the place of the stored 7; the other numbers stay.
    auto remoteUnread = stat("inbox", 120, 7, 300, 300);
    remoteUnread.remoteUnreadTotal = 9;
    QTest::newRow("inbox, the server's unread count")
        << status("inbox", {remoteUnread}) << OptionalStatus(format(messages, 120, 300, 9));
    // The unread folder has no entry of its own and reads the inbox's. Its 12 unread serve as both
    // the conversation count and the unread count, while the message totals and the 5 loaded
    // threads are left out.
    QTest::newRow("unread folder, the inbox entry")
        << status("unread", {stat("inbox", 40, 12, 90, 1000)}, 5, 5) << OptionalStatus(format(plain, 12, 12));
    // Without an inbox entry the 5 loaded threads fill both places. The loaded unread count of 2
    // is not used, since each thread of this folder counts as unread.
    QTest::newRow("unread folder, no entry") << status("unread", {}, 5, 2) << OptionalStatus(format(plain, 5, 5));
    // The inbox entry does not stand in for the archive's, so the loaded counts, 30 and 4, are
    // shown.
    QTest::newRow("no entry, 30 loaded, 4 unread")
        << status("archive", {stat("inbox", 1, 1)}, 30, 4) << OptionalStatus(format(plain, 30, 4));
    // The server reports 99 messages against 25 stored, yet the text keeps the plain message
    // count: outside the inbox the server total is not brought in.
    QTest::newRow("another folder ignores the server total")
        << status("archive", {stat("archive", 10, 2, 25, 99)}) << OptionalStatus(format(messages, 10, 25, 2));
    // Both flags are set, so this row fixes the order of the two: syncing is reported before
    // importing.
    auto syncing = status("inbox", {});
    syncing.isSyncing = true;
    syncing.isLoadingMore = true;
    QTest::newRow("syncing wins") << syncing << OptionalStatus(tr("Checking for new mail…"));
    auto importing = status("inbox", {});
    importing.isLoadingMore = true;
    QTest::newRow("importing") << importing << OptionalStatus(tr("Importing older mail…"));
    // No line at all is an empty optional, which is not the same as an empty text.
    auto searching = status("inbox", {});
    searching.hasSearchQuery = true;
    QTest::newRow("a search has none") << searching << OptionalStatus();
    auto category = status("inbox", {});
    category.category = MailListCategory::starred;
    QTest::newRow("a category has none") << category << OptionalStatus();
  }
  Q_SLOT void statusLine() {
    QFETCH(ListStatusInputs, inputs);
    QFETCH(OptionalStatus, expected);
    QCOMPARE(listStatusLine(inputs), expected);
  }

  Q_SLOT void countText() {
    // One input object runs through the whole test and each step keeps what the earlier ones set.
    // The order of the steps therefore shows which input outranks which.
    ListCountInputs in;
    in.folder = QStringLiteral("inbox");
    in.folderStats = {stat("inbox", 120, 7)};
    in.loadedThreadCount = 20;
    QCOMPARE(listCountText(in), QStringLiteral("120 conversations"));
    in.isLoadingMore = true;
    QCOMPARE(listCountText(in), QStringLiteral("120 conversations · Importing older mail"));
    // isLoadingMore is still set here, so syncing replaces the import suffix and is not added to
    // it.
    in.isSyncing = true;
    QCOMPARE(listCountText(in), QStringLiteral("120 conversations · Syncing"));
    // The unread folder takes the inbox's 7 unread, neither its total of 120 nor the 20 loaded
    // threads.
    in.folder = QStringLiteral("unread");
    in.isSyncing = in.isLoadingMore = false;
    QCOMPARE(listCountText(in), QStringLiteral("7 conversations"));
    // With no stats left, the count falls back to the 20 loaded threads.
    in.folderStats.clear();
    QCOMPARE(listCountText(in), QStringLiteral("20 conversations"));
    // A category counts its own threads: 12, where the folder alone would still give 20.
    in.category = MailListCategory::unread;
    in.categoryThreadCount = 12;
    QCOMPARE(listCountText(in), QStringLiteral("12 conversations"));
    in.selectedCount = 2;
    QCOMPARE(listCountText(in), QStringLiteral("2 selected"));
    // Two selected during a search: the matches.
    in.hasSearchQuery = true;
    in.searchResultCount = 5;
    QCOMPARE(listCountText(in), QStringLiteral("5 matches"));
  }

  Q_SLOT void categories() {
    // The three lists are filled in the order of allMailListCategories, so the comparisons fix
    // that order as well as the texts.
    QStringList titles, symbols, ids;
    for (MailListCategory c : allMailListCategories()) {
      titles << mailListCategoryTitle(c);
      symbols << mailListCategorySymbol(c);
      ids << mailListCategoryIdentifier(c);
    }
    QCOMPARE(titles, (QStringList{"Unread", "Starred", "Attachments", "Newsletters", "All"}));
    QCOMPARE(symbols, (QStringList{"envelope.badge", "star", "paperclip", "megaphone", "tray.full"}));
    QCOMPARE(ids.first(), QStringLiteral("mail.category.unread"));
    // Raw values have to match exactly: a capital letter or the singular gives no category.
    for (const char* raw : {"Unread", "newsletter", ""}) QCOMPARE(mailListCategoryFromRawValue(raw), std::nullopt);
    QCOMPARE(mailListCategoryFromRawValue("newsletters"), std::optional(MailListCategory::newsletters));
  }

  Q_SLOT void folderPresentation() {
    // A known folder keeps its own title, whatever display name comes with it.
    const MailFolderPresentation inbox("inbox", QStringLiteral("Posteingang"));
    QCOMPARE(inbox.title, QStringLiteral("Inbox"));
    QCOMPARE(inbox.systemImage, QStringLiteral("tray.full"));
    QCOMPARE(inbox.sortOrder, 0);
    // Symbol and sort order are looked up by the exact id. "INBOX" gets the general folder symbol
    // and the order 100 of unknown folders, though its title still reads "Inbox".
    const MailFolderPresentation upper("INBOX", std::nullopt);
    QCOMPARE(upper.title, QStringLiteral("Inbox"));
    QCOMPARE(upper.systemImage, QStringLiteral("folder"));
    QCOMPARE(upper.sortOrder, 100);
    // The id "spam" is the known one and is shown as Junk. The id "junk" is not known and sorts at
    // 100 with the other unknown folders.
    const MailFolderPresentation spam("spam", std::nullopt);
    QCOMPARE(spam.title, QStringLiteral("Junk"));
    QCOMPARE(spam.sortOrder, 5);
    QCOMPARE(MailFolderPresentation("junk", std::nullopt).sortOrder, 100);
    // An empty display name still counts as a given one and is used as it is. Only std::nullopt
    // makes the title come from the id, as "old receipts" does below.
    QCOMPARE(MailFolderPresentation("imap:Work", QString()).title, QString());
    QCOMPARE(MailFolderPresentation("old receipts", std::nullopt).title, QStringLiteral("Old Receipts"));
    // By name "a" would come first; the sort order is compared before the name.
    QVERIFY(folderPresentationComesBefore(MailFolderPresentation("trash", std::nullopt),
                                          MailFolderPresentation("a", std::nullopt)));
    // The second argument tells that all accounts are shown, which turns the inbox's title into
    // "All Inboxes". A title passed as the first argument outranks that, as the last check shows.
    QCOMPARE(listTitle(std::nullopt, true, "inbox", {}), QStringLiteral("All Inboxes"));
    QCOMPARE(listTitle(std::nullopt, false, "inbox", {}), QStringLiteral("Inbox"));
    // The title of an unknown folder comes from the display name in its stats entry.
    auto named = stat("imap:Work", 1, 0);
    named.displayName = "Work";
    QCOMPARE(listTitle(std::nullopt, false, "imap:Work", {named}), QStringLiteral("Work"));
    QCOMPARE(listTitle(QStringLiteral("Receipts"), true, "inbox", {}), QStringLiteral("Receipts"));
  }

  Q_SLOT void rowTexts() {
    // The limit is 160 characters and includes the last one: a text of exactly 160 is neither cut
    // nor given an ellipsis.
    const QString exact(160, QLatin1Char('a'));
    QCOMPARE(mailRowPreviewText(exact, QString()), exact);
    // The cut at 160 falls just behind the letters, on white space. That space goes before the
    // ellipsis is added, which leaves 159 letters and U+2026.
    const QString longer = QString(159, QLatin1Char('b')) + QStringLiteral("  c");
    QCOMPARE(mailRowPreviewText(longer, QString()), QString(159, QLatin1Char('b')) + QChar(0x2026));
    // Characters as a person sees them: 161 flags are cut after 160.
    QString flags;
    // A flag is two code points, each a surrogate pair, so it takes four UTF-16 units. 160 flags
    // are 640 units; a limit counted in units would have cut after 40 flags.
    for (int i = 0; i < 161; ++i) flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    QCOMPARE(mailRowPreviewText(flags, QString()), flags.left(160 * 4) + QChar(0x2026));
    // The tags go, the entity becomes a plain space, and the script's content is dropped together
    // with its tags.
    QCOMPARE(mailRowPreviewText(QStringLiteral("<p>Hi&nbsp;<b>Ann</b></p><script>x()</script>"), QString()),
             QStringLiteral("Hi Ann"));
    // A message whose body is not stored yet has its subject as the snippet:
    // no preview then (never the subject twice), the body's text once stored.
    QCOMPARE(mailRowPreviewText(QStringLiteral("Quarterly invoice"), QStringLiteral("Quarterly invoice")), QString());
    // Snippet and subject are compared with white space evened out, so the extra blanks do not
    // make them differ.
    QCOMPARE(mailRowPreviewText(QStringLiteral("Quarterly invoice"), QStringLiteral("  Quarterly  invoice ")),
             QString());
    // A snippet that only starts with the subject says more than it does and is kept whole.
    QCOMPARE(mailRowPreviewText(QStringLiteral("Quarterly invoice attached"), QStringLiteral("Quarterly invoice")),
             QStringLiteral("Quarterly invoice attached"));

    // The parts are joined with commas. A part that is empty or only white space is left out with
    // its comma, as the next two checks show.
    QCOMPARE(threadRowAccessibilityLabel("Ann Sender", "Weekly report", "The numbers"),
             QStringLiteral("Ann Sender, Weekly report, The numbers"));
    QCOMPARE(threadRowAccessibilityLabel("", "Weekly report", ""), QStringLiteral("Weekly report"));
    QCOMPARE(threadRowAccessibilityLabel("Ann", "   ", "x"), QStringLiteral("Ann, x"));
    // The order read aloud is unread state, account, date. A null account text adds nothing, just
    // like a missing one.
    QCOMPARE(threadRowAccessibilityValue("Yesterday", true, QStringLiteral("ann@example.com")),
             QStringLiteral("Unread, Account: ann@example.com, Yesterday"));
    QCOMPARE(threadRowAccessibilityValue("Mar 3", false, QString()), QStringLiteral("Mar 3"));
    QCOMPARE(threadRowAccessibilityValue("", false, std::nullopt), QString());

    wire::MailThreadSummary thread;
    // The address stands in for the name until a sender is set. The avatar seed stays the address
    // afterwards, so here a name does not change it.
    thread.senderEmail = "ann@example.com";
    QCOMPARE(threadRowDisplayName(thread), QStringLiteral("ann@example.com"));
    thread.sender = "Ann";
    QCOMPARE(threadRowDisplayName(thread), QStringLiteral("Ann"));
    QCOMPARE(threadRowAvatarSeed(thread), QStringLiteral("ann@example.com"));
    QCOMPARE(mailRowSubjectText(""), QStringLiteral("No Subject"));
    // Only an empty subject gets the placeholder; blanks are passed through, unlike in the
    // accessibility label.
    QCOMPARE(mailRowSubjectText("  "), QStringLiteral("  "));
    wire::MailAccount account;
    account.identity = "ann@example.com";
    QCOMPARE(accountRowName(account), QStringLiteral("ann@example.com"));
    // An unset display name falls back to the identity, but one that is set and empty is kept, so
    // the row's name is then empty.
    account.displayName = "";
    QCOMPARE(accountRowName(account), QString());
  }

  Q_SLOT void dates() {
    // The same instant in every accepted form: 1714567890 seconds is 2024-05-01 12:51:30 UTC.
    const QDateTime seconds = QDateTime::fromSecsSinceEpoch(1714567890, QTimeZone::utc());
    QCOMPARE(parseMailDate("1714567890"), std::optional(seconds));
    // Surrounding white space is ignored, and the 13 digits are read as milliseconds:
    // 1714567890000 / 1000 gives the same second.
    QCOMPARE(parseMailDate(" 1714567890000\n"), std::optional(seconds));
    // The fraction survives parsing, so the comparison is in milliseconds: 250 past the second.
    QCOMPARE(parseMailDate("2024-05-01T12:51:30.250Z")->toMSecsSinceEpoch(), seconds.toMSecsSinceEpoch() + 250);
    QCOMPARE(parseMailDate("2024-05-01T12:51:30Z"), std::optional(seconds));
    QCOMPARE(parseMailDate("x"), std::nullopt);
    // A negative number is refused, not read as a time before 1970.
    QCOMPARE(parseMailDate("-5"), std::nullopt);
    QCOMPARE(parseMailDate(""), std::nullopt);

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The current time and the locale are passed in, so the texts depend on neither the real clock
    // nor the system's language.
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    // The time is ICU's short time, as the month and day are ICU's: one
    // locale data for the whole text (the reading pane shows the same).
    QCOMPARE(mailDateText(QDateTime(QDate(2026, 3, 10), QTime(9, 41)), now, english),
             QString::fromUtf8("9:41\u202fAM"));
    // From 23:00 to 15:00 the next day is 16 hours. A date of the day before is given in hours,
    // not as a clock time.
    QCOMPARE(mailDateText(QDateTime(QDate(2026, 3, 9), QTime(23, 0)), now, english), QStringLiteral("16 Hours Ago"));
    // A week back, the text is month and day; the year is added only when it differs from the
    // current one, as in the next check.
    QCOMPARE(mailDateText(QDateTime(QDate(2026, 3, 3), QTime(8, 0)), now, english), QStringLiteral("Mar 3"));
    QCOMPARE(mailDateText(QDateTime(QDate(2025, 3, 3), QTime(8, 0)), now, english), QStringLiteral("Mar 3, 2025"));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // The same two dates in Chinese: the relative text and the month form both follow the locale
    // argument.
    QCOMPARE(mailDateText(QDateTime(QDate(2026, 3, 9), QTime(23, 0)), now, chinese), QStringLiteral("16小时前"));
    QCOMPARE(mailDateText(QDateTime(QDate(2026, 3, 3), QTime(8, 0)), now, chinese), QStringLiteral("3月3日"));
  }

  Q_SLOT void content_data() {
    QTest::addColumn<ThreadListContentInputs>("inputs");
    QTest::addColumn<ThreadListContent>("expected");
    using C = ThreadListContent;
    using H = MailboxReceiveHealthState;
    // The rows fill the inputs by position: search, accounts, load state, category, receive
    // health, threads to show. A field added in between would shift the meaning of the values
    // after it.
    const auto loaded = MailboxLoadState::loaded();
    QTest::newRow("search wins") << ThreadListContentInputs{true, false, loaded, false, H::unknown, false} << C::search;
    QTest::newRow("no accounts") << ThreadListContentInputs{false, false, loaded, false, H::unknown, false}
                                 << C::noAccounts;
    // Loading is checked before the missing accounts, so the request to add one does not appear
    // while the load still runs.
    QTest::newRow("no accounts while loading")
        << ThreadListContentInputs{false, false, MailboxLoadState::loading(), false, H::unknown, false} << C::loading;
    QTest::newRow("failed") << ThreadListContentInputs{false, true, MailboxLoadState::failed("x"), false, H::unknown,
                                                       false}
                            << C::unavailable;
    // An empty mailbox is not called empty while the receive health is still loading. The next row
    // differs only in that health being loaded.
    QTest::newRow("checking") << ThreadListContentInputs{false, true, loaded, false, H::loading, false}
                              << C::checkingRecovery;
    QTest::newRow("empty") << ThreadListContentInputs{false, true, loaded, false, H::loaded, false} << C::emptyMailbox;
    QTest::newRow("empty category") << ThreadListContentInputs{false, true, loaded, true, H::loaded, false}
                                    << C::emptyCategory;
    // Threads to show outrank a failed load, a set category and a pending health check: what is
    // already there stays on screen.
    QTest::newRow("list") << ThreadListContentInputs{false, true, MailboxLoadState::failed("x"), true, H::loading, true}
                          << C::list;
  }
  Q_SLOT void content() {
    QFETCH(ThreadListContentInputs, inputs);
    QFETCH(ThreadListContent, expected);
    QCOMPARE(threadListContent(inputs), expected);
  }

  // The footer's state, its headline and its buttons (as read aloud).
  Q_SLOT void footer_data() {
    // One set of inputs is checked against three functions, so a row holds the state, the headline
    // and the button labels that belong together.
    QTest::addColumn<MailboxRecoveryInputs>("inputs");
    QTest::addColumn<OlderMailFooterState>("expected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("actions");
    using F = OlderMailFooterState;
    using H = MailboxReceiveHealthState;
    const QString none = QStringLiteral("Message recovery status is unavailable.");
    const QString complete = QStringLiteral("No more messages are currently available from this mail server.");
    // The values by position: more to load, two failure counts, receive health, recheck allowed,
    // loading now, error text.
    QTest::newRow("loading beats an error") << MailboxRecoveryInputs{true, 2, 3, H::loaded, true, true, "failed"}
                                            << F::importing << "Importing older mail…" << QStringList{};
    // The error text itself is the headline, and olderMailFooterActions lists no button for this
    // state.
    QTest::newRow("error") << MailboxRecoveryInputs{true, 2, 3, H::loaded, true, false, "failed"} << F::retry
                           << "failed" << QStringList{};
    // The 5 failures are still there, but as long as older mail can be loaded, going on with the
    // import is offered first.
    QTest::newRow("more beats failures") << MailboxRecoveryInputs{true, 2, 3, H::loaded, true, false, {}}
                                         << F::recentMailReady << "Recent mail is ready"
                                         << QStringList{"Continue Importing Older Mail"};
    // With nothing more to load, the two failure counts are added: 2 + 3 = 5.
    QTest::newRow("failures") << MailboxRecoveryInputs{false, 2, 3, H::loaded, true, false, {}} << F::needsRecovery
                              << "Messages need recovery: 5" << QStringList{"Retry Missing Messages"};
    // -4 counts as 0, so the sum is 0 and the footer is complete instead of needing recovery.
    QTest::newRow("negative totals count 0") << MailboxRecoveryInputs{false, -4, 0, H::loaded, true, false, {}}
                                             << F::complete << complete << QStringList{"Recheck Older Mail"};
    // Only the recheck flag differs from a complete footer: state and headline stay, the button
    // goes.
    QTest::newRow("all-Gmail scope: no recheck") << MailboxRecoveryInputs{false, 0, 0, H::loaded, false, false, {}}
                                                 << F::complete << complete << QStringList{};
    QTest::newRow("checking") << MailboxRecoveryInputs{false, 0, 0, H::loading, true, false, {}} << F::checkingRecovery
                              << "Checking message recovery…" << QStringList{};
    // A health that was never asked for and one that could not be had lead to the same footer,
    // with a button to ask.
    QTest::newRow("never asked") << MailboxRecoveryInputs{false, 0, 0, H::unknown, true, false, {}}
                                 << F::recoveryUnavailable << none << QStringList{"Check Recovery Status"};
    QTest::newRow("unavailable") << MailboxRecoveryInputs{false, 0, 0, H::unavailable, true, false, {}}
                                 << F::recoveryUnavailable << none << QStringList{"Check Recovery Status"};
  }
  Q_SLOT void footer() {
    QFETCH(MailboxRecoveryInputs, inputs);
    QFETCH(OlderMailFooterState, expected);
    QFETCH(QString, title);
    QFETCH(QStringList, actions);
    // All three functions take the same inputs, none the result of another, so each has to apply
    // the same order of cases.
    QCOMPARE(olderMailFooterState(inputs), expected);
    QCOMPARE(olderMailFooterTitle(inputs), title);
    QCOMPARE(olderMailFooterActions(inputs), actions);
  }

  Q_SLOT void recoveryAndCoverage() {
    using H = MailboxReceiveHealthState;
    QCOMPARE(recoveryCount({false, 2, 3, H::loaded, true, false, {}}), 5);
    // Each count is raised to 0 before adding: -2 and 3 give 3, not 1.
    QCOMPARE(recoveryCount({false, -2, 3, H::loaded, true, false, {}}), 3);
    // The empty mailbox: the first row wins; an all-Gmail scope offers no recheck.
    QCOMPARE(emptyMailboxState({true, 0, 3, H::loaded, true, false, {}}).actionIdentifier,
             QStringLiteral("mail.pagination.emptyMailbox.loadMore"));
    // The reasons are taken away one by one from here on: with nothing more to load the failures
    // decide, without failures the unknown health does, and only then the recheck of history.
    QCOMPARE(emptyMailboxState({false, 0, 3, H::loaded, true, false, {}}).actionIdentifier,
             QStringLiteral("mail.pagination.emptyMailbox.retryFailures"));
    QCOMPARE(emptyMailboxState({false, 0, 0, H::unknown, true, false, {}}).actionIdentifier,
             QStringLiteral("mail.pagination.emptyMailbox.retryHealth"));
    const auto gmailOnly = emptyMailboxState({false, 0, 0, H::loaded, false, false, {}});
    QCOMPARE(gmailOnly.message, QStringLiteral("This mailbox is empty."));
    QCOMPARE(gmailOnly.action, StateAction::none);
    QCOMPARE(emptyMailboxState({false, 0, 0, H::loaded, true, false, {}}).actionIdentifier,
             QStringLiteral("mail.pagination.emptyMailbox.retryHistory"));
    // The second argument tells whether more can be loaded. Without it an empty category has no
    // button; with it the button loads more.
    const auto category = emptyCategoryState(MailListCategory::attachments, false);
    QCOMPARE(category.title, QStringLiteral("Attachments"));
    QCOMPARE(category.symbol, QStringLiteral("paperclip"));
    QCOMPARE(category.action, StateAction::none);
    QCOMPARE(emptyCategoryState(MailListCategory::unread, true).actionIdentifier,
             QStringLiteral("mail.pagination.empty.loadMore"));

    using Pair = std::pair<std::int64_t, std::int64_t>;
    // The pair is the stored count and the server's count.
    QCOMPARE(inboxHistoryCoverage("inbox", {stat("inbox", 120, 7, 300, 1000)}), std::optional(Pair{300, 1000}));
    // Without a stored message total the conversation total, 120, takes its place.
    QCOMPARE(inboxHistoryCoverage("inbox", {stat("inbox", 120, 7, std::nullopt, 1000)}), std::optional(Pair{120, 1000}));
    // Nothing is returned when the stored count has reached the server's, when the server's is
    // unknown, or for a folder other than the inbox, as the next two checks show.
    QCOMPARE(inboxHistoryCoverage("inbox", {stat("inbox", 120, 7, 1000, 1000)}), std::nullopt);
    QCOMPARE(inboxHistoryCoverage("inbox", {stat("inbox", 120, 7, 300)}), std::nullopt);
    QCOMPARE(inboxHistoryCoverage("archive", {stat("archive", 120, 7, 300, 1000)}), std::nullopt);
    // The numbers are written without digit grouping: 1000, not 1,000.
    QCOMPARE(loadedMessagesText(300, 1000), QStringLiteral("300 of 1000 messages loaded"));
  }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included here, after
// the class.
PIMO_APP_TEST(ThreadListTextsTest)
#include "thread_list_texts_test.moc"
