// The attention preferences over a temporary defaults file: the stored form,
// VIP marking, the filtering of arrivals, the reading of the core's
// notification targets, and unreadable stored data kept aside.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::wire::JSONValue;

namespace {

// One key holds the map of all accounts as JSON; copies of unreadable data use the same key with a
// ".corrupt-" suffix.
const QString kKey = QStringLiteral("mail.attention.accounts.v1");

// Builds one target as the core sends it. A null sender leaves the field out altogether, while any
// other value, even a number, is stored as given.
JSONValue attentionTarget(const char* thread, const char* message, JSONValue sender) {
  JSONValue::Object object{{"threadId", thread}, {"messageId", message}};
  if (!std::holds_alternative<JSONValue::Null>(sender.value)) object["senderEmail"] = std::move(sender);
  return object;
}

// Lists the set-aside copies by key, so a test can check both how many there are and what they are
// called.
QStringList corruptKeys(const UserDefaults& defaults) {
  QStringList keys;
  for (const QString& key : defaults.storedKeys())
    if (key.startsWith(kKey + QStringLiteral(".corrupt-"))) keys.append(key);
  return keys;
}

}  // namespace

// Each test gets a new folder and defaults file from init, so nothing stored by one test reaches
// the next. A store reads its data when built, which is why tests write the raw value first and
// create the store afterwards.
class MailAttentionStoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<UserDefaults> defaults_;
  // Its time does not move by itself, so a test can work out the exact key under which unreadable
  // data is set aside.
  ManualClock clock_;

  Q_SLOT void init() {
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pimo-attention-XXXXXX"));
    QVERIFY(folder_->isValid());
    defaults_ = std::make_unique<UserDefaults>(folder_->filePath(QStringLiteral("defaults.conf")));
  }
  // The defaults go before the folder, so the file's owner is gone by the time the folder is
  // deleted.
  Q_SLOT void cleanup() {
    defaults_.reset();
    folder_.reset();
  }

  // Asking about an unknown account yields a default value without adding an entry to the map or
  // writing the key.
  Q_SLOT void unknownAccountReadsEmptyAndAddsNothing() {
    MailAttentionStore store(*defaults_, &clock_);
    QCOMPARE(store.preferences(QStringLiteral("acct")), MailAttentionAccount{});
    QVERIFY(store.accounts().empty());
    QVERIFY(!defaults_->contains(kKey));
  }

  Q_SLOT void vipMarkingTrimsLowerCasesAndSaves() {
    MailAttentionStore store(*defaults_, &clock_);
    const QString account = QStringLiteral("acct");
    // Trimming leaves nothing of this address, so the call ends before it touches the map or the
    // file.
    store.setVIP(true, "   \t\n", account);
    QVERIFY(!defaults_->contains(kKey));  // a blank address saves nothing
    QVERIFY(store.accounts().empty());

    store.setVIP(true, " Boss@Example.COM\n", account);
    QCOMPARE(store.preferences(account).vipSenders, std::set<std::string>{"boss@example.com"});
    // The change starts from the stored account because setPreferences replaces it whole; a new
    // value with only vipOnly set would lose the VIP just marked.
    MailAttentionAccount prefs = store.preferences(account);
    prefs.vipOnly = true;
    store.setPreferences(prefs, account);
    // The first sender differs from the stored address in case alone and must still count as the
    // VIP.
    const std::vector<MailNotificationArrival> arrivals{{"t1", "m1", "BOSS@example.com"}, {"t2", "m2", "other@x.org"}};
    const auto kept = store.notifiableArrivals(arrivals, account);
    QCOMPARE(kept.size(), size_t(1));
    QCOMPARE(kept[0].messageId, std::string("m1"));

    // Unmarking an address that is no VIP still saves (the stored value is rewritten).
    defaults_->remove(kKey);
    // The key was removed just before, so finding it again proves a write, made from the map the
    // store holds in memory.
    store.setVIP(false, "nobody@x.org", account);
    QVERIFY(defaults_->contains(kKey));

    // The stored form reads back whole in a new store.
    MailAttentionStore again(*defaults_, &clock_);
    QCOMPARE(again.accounts(), store.accounts());
    const auto json = nlohmann::json::parse(defaults_->data(kKey).toStdString());
    // The set of senders is stored as a JSON list, and mutedThreads stays an object even with no
    // entries.
    QVERIFY(json["acct"]["vipSenders"] == nlohmann::json::array({"boss@example.com"}));
    QVERIFY(json["acct"]["mutedThreads"].is_object());
    QVERIFY(json["acct"]["vipOnly"] == nlohmann::json(true));
  }

  Q_SLOT void filteringKeepsOrderAndAppliesMutesBeforeVIPs_data() {
    QTest::addColumn<bool>("vipOnly");
    QTest::addColumn<QStringList>("vips");
    QTest::addColumn<QStringList>("muted");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("no preferences keep all") << false << QStringList{} << QStringList{} << QStringList{"m1", "m2", "m3"};
    QTest::newRow("a muted thread drops its mail") << false << QStringList{} << QStringList{"t2"} << QStringList{"m1", "m3"};
    // An empty VIP list does not switch the filter off: with vipOnly set, no sender qualifies.
    QTest::newRow("VIP only without VIPs drops all") << true << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("VIP only keeps the VIP") << true << QStringList{"vip@x.org"} << QStringList{} << QStringList{"m1", "m3"};
    // The VIP wrote in t1 and t3; muting t1 removes m1 although its sender qualifies, which leaves
    // m3.
    QTest::newRow("muted beats VIP") << true << QStringList{"vip@x.org"} << QStringList{"t1"} << QStringList{"m3"};
  }
  Q_SLOT void filteringKeepsOrderAndAppliesMutesBeforeVIPs() {
    QFETCH(bool, vipOnly);
    QFETCH(QStringList, vips);
    QFETCH(QStringList, muted);
    QFETCH(QStringList, kept);
    MailAttentionStore store(*defaults_, &clock_);
    MailAttentionAccount prefs;
    prefs.vipOnly = vipOnly;
    for (const QString& vip : vips) prefs.vipSenders.insert(vip.toStdString());
    // Mutes are looked up by thread id; the subject is only the value stored beside it.
    for (const QString& thread : muted) prefs.mutedThreads[thread.toStdString()] = "Subject";
    store.setPreferences(prefs, QStringLiteral("acct"));
    // The first sender has spaces and capitals around the same address as the third, so the VIP
    // rows need the filter to normalise arrivals too.
    const std::vector<MailNotificationArrival> arrivals{
        {"t1", "m1", " VIP@x.org "}, {"t2", "m2", "other@x.org"}, {"t3", "m3", "vip@x.org"}};
    QStringList got;
    for (const auto& arrival : store.notifiableArrivals(arrivals, QStringLiteral("acct")))
      got.append(QString::fromStdString(arrival.messageId));
    QCOMPARE(got, kept);
    // Preferences belong to one account: "other" has none, so all three arrivals pass in every
    // row.
    QCOMPARE(store.notifiableArrivals(arrivals, QStringLiteral("other")).size(), size_t(3));
  }

  Q_SLOT void readsTheCoresNotificationTargets() {
    // Anything but an array reads as no arrivals, with no error raised.
    QVERIFY(MailNotificationArrival::arrivals(JSONValue("x")).empty());
    QVERIFY(MailNotificationArrival::arrivals(JSONValue(JSONValue::Object{})).empty());
    // Eight entries come down to three. The second m1 is dropped as a repeat, and entries with an
    // empty or non-text id, or that are no object, are skipped. The skipped entry for m2 must not
    // mark that id as seen, or the valid one after it would be lost. A missing or numeric sender
    // only empties that field.
    const JSONValue targets(JSONValue::Array{
        attentionTarget("t1", "m1", "a@x.org"),
        attentionTarget("t1", "m1", "duplicate@x.org"),  // the first of a message id wins
        attentionTarget("", "m2", "a@x.org"),            // skipped, m2 not yet seen
        attentionTarget("t2", "m2", nullptr),            // no sender: ""
        attentionTarget("t3", "m3", 42),                 // a number: ""
        attentionTarget("t4", "", "a@x.org"),
        JSONValue("not an object"),
        JSONValue(JSONValue::Object{{"threadId", 7}, {"messageId", "m5"}}),
    });
    const auto arrivals = MailNotificationArrival::arrivals(targets);
    const std::vector<MailNotificationArrival> expected{{"t1", "m1", "a@x.org"}, {"t2", "m2", ""}, {"t3", "m3", ""}};
    QVERIFY(arrivals == expected);
  }

  Q_SLOT void targetIsWrittenWithACapitalD() {
    const MailNotificationTarget target{"acct", {{"t1", "m1", "a@x.org"}}};
    const auto json = nlohmann::json::parse(pimo::wire::toText(target));
    // The key is spelled accountID in the stored text, and decoding requires that spelling: the
    // accountId form below is refused as a whole.
    QVERIFY(json["accountID"] == nlohmann::json("acct"));
    QVERIFY(pimo::wire::decode<MailNotificationTarget>(json).has_value());
    const auto lower = nlohmann::json::parse(R"({"accountId":"acct","arrivals":[]})");
    QVERIFY(!pimo::wire::decode<MailNotificationTarget>(lower).has_value());
  }

  Q_SLOT void unreadableDataStartsEmptyAndIsKeptAside_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("not JSON") << QByteArray("{\"acct\":{\"vipSend");
    // Account a is complete and only b lacks a field, yet the whole map is refused; no partial
    // result is kept.
    QTest::newRow("an account lacks vipOnly")
        << QByteArray(R"({"a":{"vipSenders":[],"mutedThreads":{},"vipOnly":false},"b":{"vipSenders":["x@y"],"mutedThreads":{}}})");
    QTest::newRow("vipSenders not a list") << QByteArray(R"({"a":{"vipSenders":"x","mutedThreads":{},"vipOnly":true}})");
    // This is valid JSON, so the row tests the shape check and not the parser.
    QTest::newRow("not an object") << QByteArray("[]");
  }
  Q_SLOT void unreadableDataStartsEmptyAndIsKeptAside() {
    QFETCH(QByteArray, stored);
    // Both keys are written before the store exists, because building it is what reads the data
    // and sets the unreadable bytes aside.
    defaults_->setData(kKey + QStringLiteral(".corrupt-1"), "an older copy");
    defaults_->setData(kKey, stored);
    MailAttentionStore store(*defaults_, &clock_);
    QVERIFY(store.accounts().empty());
    QCOMPARE(store.preferences(QStringLiteral("a")), MailAttentionAccount{});
    // The suffix is the clock's time in milliseconds, which the test can recompute exactly.
    const QString aside = kKey + QStringLiteral(".corrupt-") + QString::number(clock_.wallNow().toMSecsSinceEpoch());
    QCOMPARE(corruptKeys(*defaults_), QStringList{aside});  // one copy: the newer replaced the older
    QCOMPARE(defaults_->data(aside), stored);

    // The next save writes the map it holds; the copy stays.
    store.setVIP(true, "v@x.org", QStringLiteral("a"));
    // The damaged value under the main key has been replaced with a readable map, and the later
    // save has not touched the copy.
    QVERIFY(MailAttentionStore::decodeAccounts(defaults_->data(kKey)).has_value());
    QCOMPARE(defaults_->data(aside), stored);
  }

  // The counterpart to the unreadable rows: a complete value is taken over field by field, and no
  // copy is set aside.
  Q_SLOT void readableDataKeepsNoCopy() {
    defaults_->setData(kKey, R"({"a":{"vipSenders":["v@x.org"],"mutedThreads":{"t":"Hi"},"vipOnly":true}})");
    MailAttentionStore store(*defaults_, &clock_);
    const MailAttentionAccount prefs = store.preferences(QStringLiteral("a"));
    QCOMPARE(prefs.vipSenders, std::set<std::string>{"v@x.org"});
    QCOMPARE(prefs.mutedThreads.at("t"), std::string("Hi"));
    QVERIFY(prefs.vipOnly);
    QVERIFY(corruptKeys(*defaults_).isEmpty());
  }
};

PIMO_APP_TEST(MailAttentionStoreTest)
#include "mail_attention_store_test.moc"
