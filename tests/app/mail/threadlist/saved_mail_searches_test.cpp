// The saved mail searches: the stored text read as records or as the older
// list of texts, what is written back, the list operations over a real
// user-defaults file, and the labels.
#include <QtTest/QSignalSpy>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/UserDefaults.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;

using SearchList = std::vector<SavedMailSearch>;
// QTest keeps table cells by metatype, so both column types used below, the list and the single
// record, are declared to Qt here, outside any namespace as the macro requires.
Q_DECLARE_METATYPE(SearchList)
Q_DECLARE_METATYPE(pimo::ui::SavedMailSearch)

namespace savedtest {

// The separator that the tests expect between the four parts of an id: query, scope, account and
// folder.
const QChar US = QChar(0x1F);

// Left out, the scope is allAccounts; a legacy record, which has no scope at all, needs an
// explicit std::nullopt.
SavedMailSearch entry(QString query, std::optional<MailSearchScope> scope = MailSearchScope::allAccounts,
                      std::optional<QString> account = std::nullopt, std::optional<QString> folder = std::nullopt,
                      std::optional<QString> name = std::nullopt, bool pinned = false) {
  // Filled by position. Account, folder and name share one type, so swapping two of them would
  // still compile and quietly change every expectation.
  return {std::move(query), scope, std::move(account), std::move(folder), std::move(name), pinned};
}

QStringList queries(const SearchList& list) {
  QStringList out;
  for (const auto& s : list) out << s.query;
  return out;
}

// A user-defaults file of its own and the list over it.
struct Store {
  // The order of the three members matters: each is built from the one before it, and destruction
  // in reverse removes the directory last.
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("d.conf")};
  SavedMailSearches saved{defaults};
};

}  // namespace savedtest

using namespace savedtest;

// QtTest runs the private slots as tests; a slot ending in _data supplies the rows for the slot of
// the same name. Each block in operations() builds its own Store, so no stored list carries over
// to the next.
class SavedMailSearchesTest : public QObject {
  Q_OBJECT

  Q_SLOT void decodeList_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<SearchList>("expected");
    // Unusable text gives the same result as an empty array: an empty list, with no separate sign
    // of failure.
    QTest::newRow("empty array") << "[]" << SearchList{};
    QTest::newRow("not JSON") << "{oops" << SearchList{};
    QTest::newRow("an object") << R"({"query":"a"})" << SearchList{};
    QTest::newRow("texts: legacy entries, untrimmed, repeats kept")
        << R"(["a"," b ","a"])" << SearchList{entry("a", std::nullopt), entry(" b ", std::nullopt), entry("a", std::nullopt)};
    QTest::newRow("mixed texts and records") << R"(["a",{"query":"b","isPinned":false}])" << SearchList{};
    // Four records in, two out: the blank one goes, the second " x" repeats the first one's id and
    // loses its name and pin, and "x" stays because the leading space makes it a different id.
    QTest::newRow("records: blank dropped, first id wins, kept untrimmed")
        << R"([{"query":" \n"},{"query":" x","scope":"allAccounts","name":"first"},)"
           R"({"query":" x","scope":"allAccounts","name":"second","isPinned":true},{"query":"x","scope":"allAccounts"}])"
        << SearchList{entry(" x", MailSearchScope::allAccounts, std::nullopt, std::nullopt, QString("first")),
                      entry("x")};
    // A null scope gives a record without a scope, like a legacy entry, and a null pin reads as
    // false. Compare the unknown scope below, which yields nothing.
    QTest::newRow("null values read as absent; other keys ignored")
        << R"([{"query":"q","scope":null,"accountID":null,"folder":null,"name":null,"isPinned":null,"extra":3}])"
        << SearchList{entry("q", std::nullopt)};
    QTest::newRow("every field")
        << R"([{"isPinned":true,"folder":"inbox","accountID":"A","name":"Bills","scope":"currentMailbox","query":"bill"}])"
        << SearchList{entry("bill", MailSearchScope::currentMailbox, QString("A"), QString("inbox"), QString("Bills"), true)};
    QTest::newRow("an unknown scope fails the record path")
        << R"([{"query":"a","scope":"everywhere"}])" << SearchList{};
    QTest::newRow("a wrong type fails the record path") << R"([{"query":"a","isPinned":"yes"}])" << SearchList{};
    QTest::newRow("a missing query fails the record path") << R"([{"name":"a"}])" << SearchList{};
  }
  Q_SLOT void decodeList() {
    QFETCH(QString, stored);
    QFETCH(SearchList, expected);
    QCOMPARE(SavedMailSearch::decodeList(stored), expected);
  }

  Q_SLOT void idsAndWrites() {
    const auto legacy = SavedMailSearch::decodeList(R"(["a","b"])");
    QCOMPARE(legacy.size(), std::size_t(2));
    // The missing scope is written as "legacy", and the missing account and folder leave empty
    // parts, so the separators remain.
    QCOMPARE(legacy[0].id(), QString("a") + US + "legacy" + US + US);
    // The absent scope is left out while isPinned is written even when false. Legacy texts thus
    // become records but still have no scope.
    QCOMPARE(SavedMailSearch::encodeList(legacy), QString(R"([{"query":"a","isPinned":false},{"query":"b","isPinned":false}])"));
    const auto full = entry("bill", MailSearchScope::currentMailbox, QString("A"), QString("inbox"), QString("N"), true);
    QCOMPARE(full.id(), QString("bill") + US + "currentMailbox" + US + "A" + US + "inbox");
    // The text is compared exactly, so the order of the keys counts here, although decodeList
    // accepts them in another order.
    QCOMPARE(full.toJsonText(),
             QString(R"({"query":"bill","scope":"currentMailbox","accountID":"A","folder":"inbox","name":"N","isPinned":true})"));
    QCOMPARE(SavedMailSearch::fromJsonText(full.toJsonText()), std::optional(full));
    // Name and pin are not part of the id.
    auto renamed = full;
    // A rename or a pin therefore still refers to the same saved search, while comparing whole
    // records does see the change.
    renamed.name = QString("Other");
    renamed.isPinned = false;
    QCOMPARE(renamed.id(), full.id());
    QVERIFY(renamed != full);
    // A hand-edited list of 30 records reads as its first 20.
    QString many = "[";
    for (int i = 0; i < 30; ++i) many += QString(R"(%1{"query":"q%2"})").arg(i ? "," : "").arg(i);
    many += "]";
    const auto capped = SavedMailSearch::decodeList(many);
    QCOMPARE(capped.size(), std::size_t(20));
    // The cap keeps the front of the list: q0 to q19 stay, q20 to q29 go.
    QCOMPARE(capped.back().query, QString("q19"));
  }

  Q_SLOT void operations() {
    {  // missing key: "[]", nothing listed; a blank query saves nothing
      Store store;
      Rig rig;
      QCOMPARE(store.saved.storedText(), QString("[]"));
      QVERIFY(store.saved.savedSearches().empty());
      rig.model->startSearch("  \n ");
      store.saved.saveCurrentSearch(*rig.model, true);
      // The key itself must be absent: storedText() gives "[]" for a missing key too, so it could
      // not show that nothing was written.
      QVERIFY(!store.defaults.contains(SavedMailSearches::kDefaultsKey));
      rig.model->startSearch(QString());
    }
    {  // what a save stores per scope; saving again keeps name and pin at the front
      Store store;
      Rig rig;
      auto& m = *rig.model;
      m.setAccounts(accountsOf({account("A")}));
      m.setSelectedAccountID(QString("A"));
      m.setSelectedFolder("archive");
      QSignalSpy changed(&store.saved, &SavedMailSearches::changed);
      m.startSearch(" bill ");
      store.saved.saveCurrentSearch(m, false);
      // The spaces around " bill " are gone by the time it is stored, whereas decodeList leaves
      // stored text untrimmed.
      QCOMPARE(store.saved.savedSearches(), SearchList{entry("bill", MailSearchScope::currentMailbox, QString("A"),
                                                             QString("archive"))});
      QCOMPARE(changed.count(), 1);
      m.storeSearchScope(MailSearchScope::currentAccount);
      store.saved.saveCurrentSearch(m, false);
      m.storeSearchScope(MailSearchScope::allAccounts);
      store.saved.saveCurrentSearch(m, false);
      // Three scopes give three ids, so nothing is replaced and the latest save stands first. Only
      // the mailbox search stores a folder, and the all-accounts search stores no account either.
      QCOMPARE(store.saved.savedSearches(),
               (SearchList{entry("bill"), entry("bill", MailSearchScope::currentAccount, QString("A")),
                           entry("bill", MailSearchScope::currentMailbox, QString("A"), QString("archive"))}));
      const auto mailboxEntry = store.saved.savedSearches()[2];
      QVERIFY(store.saved.commitSavedSearchRename(mailboxEntry, "  Bills "));
      // A blank name is refused and the earlier one stays, as the check for "Bills" below shows.
      QVERIFY(!store.saved.commitSavedSearchRename(mailboxEntry, " \n"));
      // The list is read again because mailboxEntry is a copy taken before the rename and has no
      // name.
      store.saved.toggleSavedSearchPin(store.saved.savedSearches()[2]);
      // Pinned first now; then saving the mailbox search again without pin keeps name and pin.
      QCOMPARE(queries(store.saved.savedSearches()), (QStringList{"bill", "bill", "bill"}));
      QCOMPARE(store.saved.savedSearches()[0].name, std::optional<QString>("Bills"));
      m.storeSearchScope(MailSearchScope::allAccounts);
      store.saved.saveCurrentSearch(m, true);  // pins the all-accounts entry
      m.storeSearchScope(MailSearchScope::currentMailbox);
      store.saved.saveCurrentSearch(m, false);  // never unpins
      const auto list = store.saved.savedSearches();
      QCOMPARE(list.size(), std::size_t(3));
      // The save for all accounts put that entry first, then the pinned mailbox entry, then the
      // account entry. Saving the mailbox search moved it back to the front, name and pin intact.
      QCOMPARE(list[0], entry("bill", MailSearchScope::currentMailbox, QString("A"), QString("archive"), QString("Bills"), true));
      QCOMPARE(list[1], entry("bill", MailSearchScope::allAccounts, std::nullopt, std::nullopt, std::nullopt, true));
      QCOMPARE(list[2].scope, std::optional(MailSearchScope::currentAccount));
      store.saved.deleteSavedSearch(list[1]);
      QCOMPARE(store.saved.savedSearches().size(), std::size_t(2));
      store.saved.clearSavedSearches();
      QCOMPARE(store.saved.storedText(), QString("[]"));
      m.startSearch(QString());
    }
    {  // 20 stored: the new one, then the pinned, then the unpinned; the last dropped
      Store store;
      Rig rig;
      SearchList twenty;
      for (int i = 0; i < 20; ++i)
        twenty.push_back(entry(QString("q%1").arg(i), MailSearchScope::allAccounts, std::nullopt, std::nullopt,
                               std::nullopt, i == 5 || i == 19));
      store.saved.saveSavedSearches(twenty);
      rig.model->storeSearchScope(MailSearchScope::allAccounts);
      rig.model->startSearch("new");
      store.saved.saveCurrentSearch(*rig.model, false);
      const auto text = store.saved.storedText();
      // The stored text is decoded directly, since savedSearches() lists pinned entries first and
      // would hide that the unpinned "new" is stored ahead of them.
      const auto stored = SavedMailSearch::decodeList(text);
      QStringList expected{"new", "q5", "q19"};
      // One new, two pinned and 18 unpinned entries make 21, one over the cap. q18 is the last
      // unpinned one and drops out, while q19 survives through its pin.
      for (int i = 0; i < 18; ++i)
        if (i != 5) expected << QString("q%1").arg(i);
      QCOMPARE(queries(stored), expected);
      QVERIFY(!text.contains("null"));
      rig.model->startSearch(QString());
    }
    {  // the legacy list is written back as records, in the order shown before the write
      Store store;
      store.defaults.setString(SavedMailSearches::kDefaultsKey, R"(["a","b"])");
      store.saved.toggleSavedSearchPin(store.saved.savedSearches()[1]);
      // Pinning "b" changes its flag but not its stored place; the pinned-first order arises on
      // reading.
      QCOMPARE(store.saved.storedText(), QString(R"([{"query":"a","isPinned":false},{"query":"b","isPinned":true}])"));
    }
  }

  Q_SLOT void labels_data() {
    QTest::addColumn<SavedMailSearch>("search");
    QTest::addColumn<QString>("label");
    QTest::newRow("pinned, named, connected account")
        << entry("bill", MailSearchScope::currentMailbox, QString("ann"), QString("inbox"), QString("Bills"), true)
        << "★ Bills · Current Mailbox · ann@pimo.test";
    QTest::newRow("disconnected account")
        << entry("bill", MailSearchScope::currentAccount, QString("gone"), std::nullopt, QString("Bills"))
        << "Bills · Current Account";
    // The account is connected here, so it is the scope alone that keeps its address out of the
    // label.
    QTest::newRow("all accounts ignores a stored account")
        << entry("bill", MailSearchScope::allAccounts, QString("ann")) << "bill · All Accounts";
    // Without a scope the label shows neither scope nor account, only the star and the query.
    QTest::newRow("legacy") << entry("bill", std::nullopt, QString("ann"), std::nullopt, std::nullopt, true)
                            << "★ bill";
  }
  Q_SLOT void labels() {
    QFETCH(SavedMailSearch, search);
    QFETCH(QString, label);
    // Only "ann" is connected, which is why the row with "gone" expects no address.
    QCOMPARE(savedSearchLabel(search, accountsOf({account("ann")})), label);
    // Qt takes a single & in a menu title as the mark of a shortcut letter; doubled, it is shown
    // as a plain &.
    QCOMPARE(menuTitle("Tom & Jerry &x"), QString("Tom && Jerry &&x"));
  }
};

PIMO_APP_TEST(SavedMailSearchesTest)
#include "saved_mail_searches_test.moc"
