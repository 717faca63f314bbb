// The workspace snapshot: resolving against what exists now, the strict
// load, and the exact stored form in the user defaults.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace snapshottest {

// Fills in the thread's account so the rows needn't: none without a thread, the named account when
// there is one, and "a1" when the snapshot covers all accounts. With no account and thread "t1",
// the thread belongs to "a1", which resolving() counts among the existing accounts.
MailWorkspaceSnapshot snapshot(MacWorkspace workspace, std::optional<QString> account, QString folder,
                               MailListCategory category, std::optional<QString> thread = std::nullopt) {
  std::optional<QString> threadAccount;
  // Has to be worked out before the return statement, which moves the account and the thread away.
  if (thread) threadAccount = account.value_or(QStringLiteral("a1"));
  return {workspace, std::move(account), std::move(folder), category, std::move(thread), std::move(threadAccount)};
}

// Uses the encoded JSON, so a failed comparison prints every stored field instead of only saying
// that two values differ.
QString described(const MailWorkspaceSnapshot& value) { return QString::fromUtf8(value.encoded()); }

}  // namespace snapshottest

using namespace snapshottest;
// Lets a snapshot be a column of test data, which Qt Test keeps by meta-type. The macro must stand
// outside any namespace.
Q_DECLARE_METATYPE(MailWorkspaceSnapshot)

class MailWorkspaceSnapshotTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Replaced by init(), so no test sees what another one stored.
  std::unique_ptr<UserDefaults> defaults_;
  const QString key_ = QString::fromLatin1(kMailWorkspaceSnapshotKey);

  // Qt Test calls this before each test function and again before each data row. The counter gives
  // every call its own file, d1.conf, d2.conf and so on.
  Q_SLOT void init() {
    static int file = 0;
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++file)));
  }

  // Each row holds a saved snapshot, the folder keys known now and the snapshot that should come
  // out. In these rows a category other than "all" survives only where the result is the inbox.
  Q_SLOT void resolving_data() {
    using W = MacWorkspace;
    using C = MailListCategory;
    QTest::addColumn<MailWorkspaceSnapshot>("saved");
    QTest::addColumn<QStringList>("folderKeys");
    QTest::addColumn<MailWorkspaceSnapshot>("expected");
    const QStringList known{"inbox", "archive", "label:L1"};
    // What the window knows when no account is named.
    const QStringList combined{"inbox", "unread", "starred"};
    // An account that is gone resets everything: the workspace goes back to mail, the folder to
    // the inbox, the category to all, and the thread is dropped.
    QTest::newRow("removed account, from invoices")
        << snapshot(W::invoices, "gone", "archive", C::unread, "t1") << known
        << snapshot(W::mail, std::nullopt, "inbox", C::all);
    // Only the category changes here. The starred folder, the invoices workspace and the thread
    // all stay.
    QTest::newRow("all accounts, starred") << snapshot(W::invoices, std::nullopt, "starred", C::unread, "t1") << combined
                                           << snapshot(W::invoices, std::nullopt, "starred", C::all, "t1");
    QTest::newRow("all accounts, inbox") << snapshot(W::mail, std::nullopt, "inbox", C::attachments, "t1") << combined
                                         << snapshot(W::mail, std::nullopt, "inbox", C::attachments, "t1");
    // The combined unread folder is accepted even though the set of known folders is empty.
    QTest::newRow("all accounts, unread") << snapshot(W::mail, std::nullopt, "unread", C::all) << QStringList{}
                                          << snapshot(W::mail, std::nullopt, "unread", C::all);
    // With no account named, "archive" is not among the folders, so the inbox replaces it. The
    // category and the thread are lost, but the workspace stays.
    QTest::newRow("all accounts, archive") << snapshot(W::invoices, std::nullopt, "archive", C::newsletters, "t1")
                                           << combined << snapshot(W::invoices, std::nullopt, "inbox", C::all);
    // Unlike the row before, an account is named here, so falling back to the inbox keeps both the
    // category and the thread.
    QTest::newRow("a label that vanished") << snapshot(W::mail, "a1", "label:L9", C::unread, "t1") << known
                                           << snapshot(W::mail, "a1", "inbox", C::unread, "t1");
    QTest::newRow("a known label") << snapshot(W::mail, "a1", "label:L1", C::unread, "t1") << known
                                   << snapshot(W::mail, "a1", "label:L1", C::all, "t1");
    // An empty set means the folders aren't known yet, not that the folder is missing. The saved
    // folder is therefore kept, and only the category is reset.
    QTest::newRow("folders not known yet") << snapshot(W::mail, "a1", "imap:Work", C::starred, "t1") << QStringList{}
                                           << snapshot(W::mail, "a1", "imap:Work", C::all, "t1");
    QTest::newRow("folders not known yet, inbox") << snapshot(W::invoices, "a1", "inbox", C::starred) << QStringList{}
                                                  << snapshot(W::invoices, "a1", "inbox", C::starred);
  }
  Q_SLOT void resolving() {
    QFETCH(MailWorkspaceSnapshot, saved);
    QFETCH(QStringList, folderKeys);
    QFETCH(MailWorkspaceSnapshot, expected);
    const QSet<QString> accounts{"a1", "a2"};
    const auto result = saved.resolved(accounts, QSet<QString>(folderKeys.begin(), folderKeys.end()));
    QCOMPARE(described(result), described(expected));
    // Checked apart from the text, so the equality operator is tested as well as the encoding.
    QVERIFY(result == expected);
  }

  // The stored form: compact JSON as data, keys in field order, the
  // optional ones left out when none; it loads back equal.
  Q_SLOT void theStoredFormIsExact() {
    const auto full = snapshot(MacWorkspace::invoices, "a1", "label:L1", MailListCategory::newsletters, "t1");
    full.save(*defaults_, key_);
    // The type matters because load() refuses the same JSON stored as a string.
    QCOMPARE(defaults_->storedValue(key_).typeId(), QMetaType::QByteArray);
    QCOMPARE(defaults_->data(key_),
             QByteArray(R"({"workspace":"invoices","accountID":"a1","folder":"label:L1","category":"newsletters",)"
                        R"("selectedThreadID":"t1","selectedThreadAccountID":"a1"})"));
    QCOMPARE(MailWorkspaceSnapshot::load(*defaults_, key_), std::optional(full));

    // With neither account nor thread, three keys are absent from the stored text: the account,
    // the thread and the thread's account.
    const auto allAccounts = snapshot(MacWorkspace::mail, std::nullopt, "unread", MailListCategory::all);
    allAccounts.save(*defaults_, key_);
    QCOMPARE(defaults_->data(key_), QByteArray(R"({"workspace":"mail","folder":"unread","category":"all"})"));
    // A second object on the same file while the first is still alive, so the saved value has to
    // be readable without the first being destroyed.
    UserDefaults reread(defaults_->filePath());  // the next launch
    QCOMPARE(MailWorkspaceSnapshot::load(reread, key_), std::optional(allAccounts));
  }

  // A snapshot loads whole or not at all: one bad field refuses the lot, and no default takes its
  // place.
  Q_SLOT void loadingIsStrict_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("loads");
    QTest::newRow("complete") << QByteArray(R"({"workspace":"mail","folder":"inbox","category":"starred"})") << true;
    // A null optional counts as absent, and a key the snapshot doesn't know is ignored.
    QTest::newRow("null optionals, unknown keys")
        << QByteArray(R"({"workspace":"mail","accountID":null,"folder":"inbox","category":"all","v":2})") << true;
    QTest::newRow("category outside the five")
        << QByteArray(R"({"workspace":"mail","folder":"inbox","category":"flagged"})") << false;
    QTest::newRow("category in capitals") << QByteArray(R"({"workspace":"mail","folder":"inbox","category":"All"})")
                                          << false;
    QTest::newRow("no folder") << QByteArray(R"({"workspace":"mail","category":"all"})") << false;
    QTest::newRow("no workspace") << QByteArray(R"({"folder":"inbox","category":"all"})") << false;
    QTest::newRow("unknown workspace") << QByteArray(R"({"workspace":"calendar","folder":"inbox","category":"all"})")
                                       << false;
    QTest::newRow("folder of another type") << QByteArray(R"({"workspace":"mail","folder":7,"category":"all"})")
                                            << false;
    // Null is accepted for the optional fields only; the folder is required.
    QTest::newRow("null folder") << QByteArray(R"({"workspace":"mail","folder":null,"category":"all"})") << false;
    // Being optional doesn't excuse a wrong type: a number as the account refuses the whole
    // snapshot.
    QTest::newRow("account of another type")
        << QByteArray(R"({"workspace":"mail","accountID":1,"folder":"inbox","category":"all"})") << false;
    QTest::newRow("thread of another type")
        << QByteArray(R"({"workspace":"mail","folder":"inbox","category":"all","selectedThreadID":["t"]})") << false;
    // The element would load by itself, but the top level must be an object.
    QTest::newRow("an array") << QByteArray(R"([{"workspace":"mail","folder":"inbox","category":"all"}])") << false;
    QTest::newRow("not JSON") << QByteArray(R"({"workspace":"mail",)") << false;
  }
  Q_SLOT void loadingIsStrict() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, loads);
    // Writes the bytes directly instead of through save(), which is how forms that save() wouldn't
    // produce get into the store.
    defaults_->setData(key_, stored);
    QCOMPARE(MailWorkspaceSnapshot::load(*defaults_, key_).has_value(), loads);
  }

  // First nothing is stored under the key, then a complete JSON text is stored as a string. Its
  // content would load as data, so the type alone is what refuses it.
  Q_SLOT void aValueThatIsNotDataDoesNotLoad() {
    QCOMPARE(MailWorkspaceSnapshot::load(*defaults_, key_), std::nullopt);
    defaults_->setString(key_, QStringLiteral(R"({"workspace":"mail","folder":"inbox","category":"all"})"));
    QCOMPARE(MailWorkspaceSnapshot::load(*defaults_, key_), std::nullopt);
  }

  // These texts are part of the stored form, so changing one would keep snapshots saved earlier
  // from loading.
  Q_SLOT void rawTextsRoundTrip() {
    for (auto workspace : {MacWorkspace::mail, MacWorkspace::invoices})
      QCOMPARE(macWorkspaceFromRawValue(macWorkspaceRawValue(workspace)), std::optional(workspace));
    QCOMPARE(macWorkspaceRawValue(MacWorkspace::invoices), QString("invoices"));
    QStringList raws;
    for (auto category : {MailListCategory::unread, MailListCategory::starred, MailListCategory::attachments,
                          MailListCategory::newsletters, MailListCategory::all}) {
      raws.push_back(mailListCategoryRawValue(category));
      QCOMPARE(mailListCategoryFromRawValue(raws.back()), std::optional(category));
    }
    QCOMPARE(raws, (QStringList{"unread", "starred", "attachments", "newsletters", "all"}));
    QCOMPARE(mailListCategoryFromRawValue(QString()), std::nullopt);
  }
};

PIMO_APP_TEST(MailWorkspaceSnapshotTest)
#include "mail_workspace_snapshot_test.moc"
