// The recipients' address-book suggestions: the model over a fixture
// address book and the manual clock (the wait after typing, which entry is
// searched, stale results, the limit, the inserted text, no address book),
// the vCard reader and the vCard folder, and the composer window's seams
// (typing in To, the list's keys, the contacts menu).
#include <QtTest/QtTest>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVirtualObject>
#include <QtWidgets/QMenu>

#include <string>
#include <vector>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/composer/ContactsSource.h"
#include "PimoMac/composer/MailContactSuggestions.h"
#include "PimoMac/composer/VCardReader.h"
#include "PimoMac/views/ContactSuggestionList.h"
#include "PimoMac/views/RecipientTokenField.h"
#include "composer/composer_fixtures.h"
#include "composer/composer_window.h"
#include "composer/contacts_fixture.h"

using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace pimo::test::composer::window;
using namespace std::chrono_literals;

namespace contactsuggestionstest {

QStringList emails(const MailContactSuggestionList& list) {
  QStringList out;
  for (const auto& s : list) out << s.email;
  return out;
}

struct Book {
  ManualClock clock;
  std::shared_ptr<FixtureContacts> source = std::make_shared<FixtureContacts>(&clock);
  MailContactSuggestions model{source, clock};
  Book() {
    source->people = {person("Ann Lee", {"ann@pimo.test"}), person("Bob Stone", {"bob@pimo.test", "b.stone@work.test"}),
                      person("Joanna Annist", {"jo@pimo.test"}), person("", {"annex@pimo.test"})};
  }
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(bytes);
}

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// The Evolution Data Server as the source sees it on a private bus: the
// source registry (a work book, the personal book, a calendar, a switched
// off book) and the address book factory with its books.
class FakeEvolution : public QDBusVirtualObject {
 public:
  QMap<QString, QStringList> cards;  // by source UID
  bool failsContacts = false;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    QDBusMessage reply;
    auto source = [](const QString& uid, const QString& data) {
      return Interfaces{{"org.gnome.evolution.dataserver.Source", {{"UID", uid}, {"Data", data}}}};
    };
    if (member == "GetManagedObjects") {
      const QString base = "/org/gnome/evolution/dataserver/SourceManager/Source_";
      ManagedObjects objects{
          {QDBusObjectPath(base + "1"), source("work", "[Data Source]\nDisplayName=Work\nEnabled=true\n\n[Address Book]\n")},
          {QDBusObjectPath(base + "2"), source("system-address-book", "[Data Source]\nDisplayName=Personal\n[Address Book]\n")},
          {QDBusObjectPath(base + "3"), source("calendar", "[Data Source]\nDisplayName=Calendar\n[Calendar]\n")},
          {QDBusObjectPath(base + "4"), source("off", "[Data Source]\nEnabled=false\n[Address Book]\n")},
      };
      reply = message.createReply(QVariant::fromValue(objects));
    } else if (member == "OpenAddressBook") {
      const QString uid = message.arguments().value(0).toString();
      reply = message.createReply(
          QVariantList{"/org/gnome/evolution/dataserver/AddressBook/" + QString(uid).replace('-', '_'),
                       connection.baseService()});
    } else if (member == "GetContactList") {
      const QString uid = message.path().section('/', -1).replace('_', '-');
      reply = failsContacts ? message.createErrorReply("org.gnome.evolution.dataserver.Error", "backend gone")
                            : message.createReply(QVariant(cards.value(uid)));
    } else {
      reply = message.createReply(QStringList{});
    }
    connection.send(reply);
    return true;
  }
};

}  // namespace contactsuggestionstest

using namespace contactsuggestionstest;

class ContactSuggestionsTest : public QObject {
  Q_OBJECT

  // Typing "ann" a letter at a time fetches once, 150 ms after the last
  // key; one character clears at once and fetches nothing; only the entry
  // being typed is searched.
  Q_SLOT void typingWaitsForTheLastKey() {
    Book b;
    b.model.search("a");
    b.advance(100ms);
    b.model.search("an");
    b.advance(100ms);
    b.model.search("ann");
    b.advance(149ms);
    QCOMPARE(b.source->opens, 0);
    b.advance(1ms);
    QCOMPARE(b.source->opens, 1);
    QVERIFY(waitUntil([&] { return !b.model.suggestions().isEmpty(); }));
    // Name or address, case-folded, in the book's order.
    QCOMPARE(emails(b.model.suggestions()), (QStringList{"ann@pimo.test", "jo@pimo.test", "annex@pimo.test"}));
    QCOMPARE(b.model.suggestions().front().name, QString("Ann Lee"));

    const auto generation = b.model.searchGeneration();
    b.model.search("a");
    QVERIFY(b.model.suggestions().isEmpty());
    QCOMPARE(b.model.searchGeneration(), generation + 1);
    b.advance(1s);
    QCOMPARE(b.source->opens, 1);

    // Two finished addresses and a third being typed, with a quoted comma.
    b.model.search("x@pimo.test; \"Doe, Ann\" <d@pimo.test>\n  STO ");
    b.advance(150ms);
    QVERIFY(waitUntil([&] { return !b.model.suggestions().isEmpty(); }));
    QCOMPARE(emails(b.model.suggestions()), (QStringList{"bob@pimo.test", "b.stone@work.test"}));
  }

  // A slow search overtaken by a newer one never shows, also when it
  // finishes last; searchNow searches at once, with any entry.
  Q_SLOT void anOvertakenSearchNeverShows() {
    Book b;
    b.source->openDelays = {500ms, 0ms};
    Task<void> slow = b.model.searchNow("ann");
    settle();
    QCOMPARE(b.source->opens, 1);
    b.model.search("bo");
    b.advance(150ms);
    QVERIFY(waitUntil([&] { return !b.model.suggestions().isEmpty(); }));
    QCOMPARE(emails(b.model.suggestions()), (QStringList{"bob@pimo.test", "b.stone@work.test"}));
    b.advance(500ms);
    QVERIFY(waitUntil([&] { return slow.isFinished(); }));
    settle();
    QCOMPARE(b.source->opens, 2);
    QCOMPARE(emails(b.model.suggestions()), (QStringList{"bob@pimo.test", "b.stone@work.test"}));
  }

  // Twelve matching addresses give the first eight; an empty entry with
  // searchNow lists the first eight of the book; a person's three matching
  // addresses give three suggestions.
  Q_SLOT void atMostEight() {
    Book b;
    b.source->people.clear();
    for (int i = 0; i < 11; ++i) b.source->people.push_back(person(QString("Pat %1").arg(i), {QString("p%1@pimo.test").arg(i)}));
    b.source->people.insert(b.source->people.begin(), person("Pat Many", {"a@pimo.test", "b@pimo.test", "c@pimo.test"}));
    b.source->people.push_back(person("Other", {"o@pimo.test"}));
    Task<void> now = b.model.searchNow("pat");
    QVERIFY(waitUntil([&] { return now.isFinished(); }));
    const auto list = b.model.suggestions();
    QCOMPARE(list.size(), qsizetype(8));
    QCOMPARE(emails(list).mid(0, 4), (QStringList{"a@pimo.test", "b@pimo.test", "c@pimo.test", "p0@pimo.test"}));
    QCOMPARE(list[2].name, QString("Pat Many"));
    QCOMPARE(list[7].email, QString("p4@pimo.test"));
    Task<void> everyone = b.model.searchNow(", ");
    QVERIFY(waitUntil([&] { return everyone.isFinished(); }));
    QCOMPARE(b.model.suggestions().size(), qsizetype(8));
  }

  // No address book: access counts as not allowed; once one is there, it
  // is allowed again. One that fails part of the way gives nothing.
  Q_SLOT void noAddressBook() {
    Book b;
    b.source->reachable = false;
    Task<void> first = b.model.searchNow("ann");
    QVERIFY(waitUntil([&] { return first.isFinished(); }));
    QVERIFY(b.model.authorizationDenied());
    QVERIFY(b.model.suggestions().isEmpty());
    b.source->reachable = true;
    b.source->failsWhileReading = true;
    Task<void> second = b.model.searchNow("");
    QVERIFY(waitUntil([&] { return second.isFinished(); }));
    QVERIFY(!b.model.authorizationDenied());
    QVERIFY(b.model.suggestions().isEmpty());
  }

  // What a pick inserts: a name with specials as a quoted string, control
  // characters from the book removed, and the field still reads as the
  // same recipients.
  Q_SLOT void insertedText() {
    struct Row {
      const char* name;
      const char* email;
      const char* expected;
    };
    const Row rows[] = {
        {"Doe, Jane", "j@example.org", "\"Doe, Jane\" <j@example.org>"},
        {"", "j@example.org", "j@example.org"},
        {"Ann Lee", "ann@example.org", "Ann Lee <ann@example.org>"},
        {"J. R. Doe", "j@example.org", "\"J. R. Doe\" <j@example.org>"},
        {"Ann \"The, Boss\" Lee", "a@example.org", "\"Ann \\\"The, Boss\\\" Lee\" <a@example.org>"},
        {"Back\\slash", "a@example.org", "\"Back\\\\slash\" <a@example.org>"},
        {"Evil <x@attacker.test>", "a@example.org", "\"Evil <x@attacker.test>\" <a@example.org>"},
        {"Ann\r\nLee\t", "a@exa\nmple.org", "AnnLee <a@example.org>"},
    };
    for (const Row& row : rows) {
      const QString text = formattedAddress(QString::fromUtf8(row.name), QString::fromUtf8(row.email));
      QCOMPARE(text, QString::fromUtf8(row.expected));
      const QString field = chooseContact("first@pimo.test; par", text);
      QCOMPARE(parseRecipients(field), (QStringList{"first@pimo.test", text}));
      QVERIFY2(isValidMailAddress(text), row.expected);
    }
    // A name with a line feed loses it on the way from the book.
    Book b;
    b.source->people = {person("Ann\nLee", {"ann@pimo.test\n"})};
    Task<void> now = b.model.searchNow("ann");
    QVERIFY(waitUntil([&] { return now.isFinished(); }));
    QCOMPARE(b.model.suggestions(), (MailContactSuggestionList{{"AnnLee", "ann@pimo.test"}}));
  }

  // Recipient fields split at separators outside quotes only; a quote
  // escaped with a backslash does not end a quoted name.
  Q_SLOT void recipientsSplitOutsideQuotes() {
    struct Row {
      const char* text;
      QStringList want;
      const char* typing;
    };
    const Row rows[] = {
        {"\"Doe, Jane\" <j@x.test>, b@x.test", {"\"Doe, Jane\" <j@x.test>", "b@x.test"}, "b@x.test"},
        {"\"A \\\"x, y\\\" B\" <a@x.test>; c@x.test", {"\"A \\\"x, y\\\" B\" <a@x.test>", "c@x.test"}, "c@x.test"},
        {"\"Back\\\\\" <a@x.test>, d@x.test", {"\"Back\\\\\" <a@x.test>", "d@x.test"}, "d@x.test"},
        {"a@x.test;\n;, ", {"a@x.test"}, ""},
        {"a@x.test, \"Doe, J", {"a@x.test", "\"Doe, J"}, "\"Doe, J"},
    };
    for (const Row& row : rows) {
      QCOMPARE(parseRecipients(QString::fromUtf8(row.text)), row.want);
      QCOMPARE(recipientBeingTyped(QString::fromUtf8(row.text)), QString::fromUtf8(row.typing));
    }
  }

  Q_SLOT void vCardTable() {
    struct Row {
      const char* name;
      std::string bytes;
      std::vector<VCard> want;
    };
    const std::vector<Row> rows{
        {"3.0 with CRLF",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL;TYPE=INTERNET:ann@pimo.test\r\nEND:VCARD\r\n",
         {{"Ann Lee", "", {"ann@pimo.test"}}}},
        {"4.0, groups, parameters, lower case, several addresses",
         "begin:vcard\nversion:4.0\nfn:Bob Stone\nitem1.EMAIL;PREF=1:bob@pimo.test\nemail;type=\"work,x:y\":b@work.test\n"
         "EMAIL:  \nend:vcard\n",
         {{"Bob Stone", "", {"bob@pimo.test", "b@work.test"}}}},
        {"folded lines",
         "BEGIN:VCARD\r\nFN:Joanna \r\n Annist\r\nEMAIL:jo@pim\r\n\to.test\r\nEND:VCARD\r\n",
         {{"Joanna Annist", "", {"jo@pimo.test"}}}},
        {"escapes and the organisation",
         "BEGIN:VCARD\nFN:Doe\\, Jane\\nJr\nORG:Acme\\; Co;Sales\nEMAIL:j@x.test\nEND:VCARD\n",
         {{"Doe, Jane\nJr", "Acme; Co", {"j@x.test"}}}},
        {"two cards, text around them, a byte-order mark",
         "\xEF\xBB\xBFjunk\nBEGIN:VCARD\nORG:Only Org\nEMAIL:o@x.test\nEND:VCARD\nnoise: here\n"
         "BEGIN:VCARD\nFN:Second\nEND:VCARD\n",
         {{"", "Only Org", {"o@x.test"}}, {"Second", "", {}}}},
        {"a nested card and a card cut short",
         "BEGIN:VCARD\nFN:Outer\nAGENT:\nBEGIN:VCARD\nFN:Inner\nEMAIL:in@x.test\nEND:VCARD\nEMAIL:out@x.test\n"
         "END:VCARD\nBEGIN:VCARD\nFN:Cut\nEMAIL:cut@x.test",
         {{"Outer", "", {"out@x.test"}}, {"Cut", "", {"cut@x.test"}}}},
        {"no cards", "FN:Loose\nEMAIL:loose@x.test\n", {}},
    };
    for (const Row& row : rows) QVERIFY2(readVCards(row.bytes) == row.want, row.name);
  }

  // The folder: *.vcf files by name, others left alone, a changed file read
  // again; a missing folder is no address book.
  Q_SLOT void vCardFolder() {
    QTemporaryDir dir;
    writeFile(dir.filePath("b.vcf"), "BEGIN:VCARD\nFN:Bob Stone\nEMAIL:bob@pimo.test\nEND:VCARD\n");
    writeFile(dir.filePath("a.VCF"), "BEGIN:VCARD\nFN:Ann Lee\nEMAIL:ann@pimo.test\nEND:VCARD\n");
    writeFile(dir.filePath("c.txt"), "BEGIN:VCARD\nFN:Not Read\nEMAIL:no@pimo.test\nEND:VCARD\n");
    ManualClock clock;
    auto source = std::make_shared<VCardFolderSource>(dir.path());
    MailContactSuggestions model(source, clock);
    auto everyone = [&] {
      Task<void> now = model.searchNow("");
      return waitUntil([&] { return now.isFinished(); });
    };
    QVERIFY(everyone());
    QCOMPARE(emails(model.suggestions()), (QStringList{"ann@pimo.test", "bob@pimo.test"}));
    writeFile(dir.filePath("b.vcf"), "BEGIN:VCARD\nFN:Bob Stone\nEMAIL:bob@pimo.test\nEMAIL:stone@pimo.test\nEND:VCARD\n");
    QVERIFY(everyone());
    QCOMPARE(emails(model.suggestions()), (QStringList{"ann@pimo.test", "bob@pimo.test", "stone@pimo.test"}));

    MailContactSuggestions missing(std::make_shared<VCardFolderSource>(dir.filePath("none")), clock);
    Task<void> now = missing.searchNow("ann");
    QVERIFY(waitUntil([&] { return now.isFinished(); }));
    QVERIFY(missing.authorizationDenied());
  }

  // Evolution's address books over D-Bus when its services are on the bus
  // (the personal book first, the calendar and the switched-off book left
  // out), else the vCard folder; a book failing while being read gives an
  // empty list.
  Q_SLOT void evolutionAddressBooks() {
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
    QTemporaryDir dir;
    const QString busPath = dir.filePath("bus");
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + busPath});
    QVERIFY2(daemon.waitForStarted(20000), "dbus-daemon does not start");
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 20000);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QDBusConnection service = QDBusConnection::connectToBus(address, "evolution");
    QDBusConnection client = QDBusConnection::connectToBus(address, "client");
    QVERIFY(service.isConnected() && client.isConnected());
    QDir(dir.path()).mkdir("contacts");
    writeFile(dir.filePath("contacts/a.vcf"), "BEGIN:VCARD\nFN:File Person\nEMAIL:file@pimo.test\nEND:VCARD\n");

    ManualClock clock;
    MailContactSuggestions model(std::make_shared<SystemContactsSource>(client, dir.filePath("contacts")), clock);
    auto everyone = [&] {
      Task<void> now = model.searchNow("");
      return waitUntil([&] { return now.isFinished(); });
    };
    QVERIFY(everyone());
    QCOMPARE(emails(model.suggestions()), (QStringList{"file@pimo.test"}));

    FakeEvolution evolution;
    evolution.cards["work"] = {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Stone\r\nEMAIL:bob@pimo.test\r\nEND:VCARD\r\n"};
    evolution.cards["system-address-book"] = {
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@pimo.test\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Acme\r\nEMAIL:desk@acme.test\r\nEND:VCARD\r\n"};
    evolution.cards["off"] = {"BEGIN:VCARD\r\nFN:Off\r\nEMAIL:off@pimo.test\r\nEND:VCARD\r\n"};
    QVERIFY(service.registerVirtualObject("/org/gnome/evolution/dataserver", &evolution, QDBusConnection::SubPath));
    QVERIFY(service.registerService("org.gnome.evolution.dataserver.Sources5"));
    QVERIFY(service.registerService("org.gnome.evolution.dataserver.AddressBook10"));
    QVERIFY(everyone());
    QCOMPARE(emails(model.suggestions()), (QStringList{"ann@pimo.test", "desk@acme.test", "bob@pimo.test"}));
    QCOMPARE(model.suggestions()[1].name, QString("Acme"));
    QVERIFY(!model.authorizationDenied());

    evolution.failsContacts = true;
    QVERIFY(everyone());
    QVERIFY(model.suggestions().isEmpty());
    QVERIFY(!model.authorizationDenied());
    service.unregisterObject("/org/gnome/evolution/dataserver", QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus("evolution");
    QDBusConnection::disconnectFromBus("client");
    daemon.terminate();
    daemon.waitForFinished(5000);
  }

  // In the composer window: typing "bo" in To shows the list under it
  // after the wait; Down and Return pick the second row in place of the
  // entry being typed; Escape closes the list and leaves the window open;
  // the contacts menu searches at once and lists the suggestions.
  Q_SLOT void composerRecipientRows() {
    Rig rig;
    auto book = std::make_shared<FixtureContacts>(&rig.clock);
    book->people = {person("Bob Stone", {"bob@pimo.test", "b.stone@work.test"}), person("Ann Lee", {"ann@pimo.test"})};
    Window w(rig, rig.newComposer(ComposerSeed::blank("A")), me(), false, nullptr, book);
    auto* to = w.named<RecipientTokenField>("composer.to");
    auto* list = w.view->suggestionList();
    to->setFocus();
    QTest::keyClicks(to, "ann@pimo.test, bo");
    settle();
    QVERIFY(!list->isVisible());
    rig.clock.advance(150ms);
    QVERIFY(waitUntil([&] { return list->isVisible(); }));
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QString("Bob Stone <bob@pimo.test>"));
    QTest::keyClick(to, Qt::Key_Down);
    QTest::keyClick(to, Qt::Key_Return);
    settle();
    QCOMPARE(to->text(), QString("ann@pimo.test, Bob Stone <b.stone@work.test>"));
    QCOMPARE(w.composer->toText(), to->text());
    QVERIFY(!list->isVisible());
    rig.clock.advance(1s);
    settle();
    QVERIFY(!list->isVisible());

    QTest::keyClicks(to, ", an");
    rig.clock.advance(150ms);
    QVERIFY(waitUntil([&] { return list->isVisible(); }));
    QTest::keyClick(to, Qt::Key_Escape);
    settle();
    QVERIFY(!list->isVisible());
    QVERIFY(w.window->isVisible());
    QCOMPARE(to->text(), QString("ann@pimo.test, Bob Stone <b.stone@work.test>, an"));

    auto* menu = w.named<QMenu>("composer.to.contactsMenu");
    QVERIFY(menu);
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QVERIFY(waitUntil([&] { return w.view->contactSuggestions()->suggestions().size() == 1; }));
    settle();
    triggerMenuItem(menu, "Ann Lee <ann@pimo.test>");
    QCOMPARE(w.composer->toText(), QString("ann@pimo.test, Bob Stone <b.stone@work.test>, Ann Lee <ann@pimo.test>"));
    QVERIFY(w.view->contactSuggestions()->suggestions().isEmpty());
  }
};

PIMO_APP_TEST(ContactSuggestionsTest)
#include "contact_suggestions_test.moc"
