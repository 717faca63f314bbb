// The stored image permissions, and the privacy bar's texts and menu in
// each state.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>

#include "PimoMac/mail/RemoteContentTrustStore.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/RemoteContentPrivacyBar.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace Store = pimo::ui::RemoteContentTrustStore;

namespace {

// The tests read and write the raw stored text through this key, so they can check the document's
// exact form and not only what the store makes of it.
const QString kKey = QString::fromLatin1(Store::kImagePermissionsKey);
// A rule with neither a message id nor a subject still decodes, and it then covers every message
// of that sender in the account "acct".
const char* const kGoodRule = R"({"id":"7B0F4C2E-2D55-4B9A-9F7E-1C3A5B6D7E8F","accountID":"acct","senderEmail":"ann@example.org"})";

// The rules go in as raw text, so a caller can pass several joined by commas, or broken ones. The
// version is filled in first: a percent sign inside the rules is then no longer open to
// replacement.
QString documentWith(int version, const QString& rules) {
  return QStringLiteral("{\"version\":%1,\"rules\":[%2]}").arg(version).arg(rules);
}

// Flattens a menu so that one list comparison checks order, wording and enabled state together: a
// separator becomes a dash and a disabled entry gains " [off]".
QStringList menuTexts(const QMenu* menu) {
  QStringList out;
  for (QAction* action : menu->actions())
    out << (action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " [off]"));
  return out;
}

}  // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills the table
// for the slot of the same name, which then runs once for each row.
class RemoteContentTrustTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the defaults, so it is destroyed after them and the folder outlives the object
  // that stores into it.
  QTemporaryDir dir_;
  std::unique_ptr<UserDefaults> defaults_;

  // Runs before each test function and again before each data row.
  Q_SLOT void init() {
    // The file is named after the test function, so functions are kept apart, but the rows of one
    // function share a file. The loop below empties it for the next row.
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".conf"));
    for (const QString& key : defaults_->storedKeys()) defaults_->remove(key);
  }

  Q_SLOT void documentsDecodeWhole_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("rules");
    const QString good = QString::fromLatin1(kGoodRule);
    // The same rule is tried under three version numbers. Only 2 is read: an older document is not
    // converted and a newer one is not read in part.
    QTest::newRow("version 2") << documentWith(2, good) << 1;
    QTest::newRow("version 1") << documentWith(1, good) << 0;
    QTest::newRow("version 3") << documentWith(3, good) << 0;
    // The second rule has no id. That makes the whole document unreadable, so the good rule before
    // it is lost too and the count is 0, not 1.
    QTest::newRow("one malformed rule voids all") << documentWith(2, good + ",{\"accountID\":\"a\",\"senderEmail\":\"b@c\"}") << 0;
    QTest::newRow("an id that is no UUID") << documentWith(2, R"({"id":"nope","accountID":"a","senderEmail":"b@c"})") << 0;
    // This second rule has all its fields in the right form but an empty account. It decodes and
    // is then left out by itself, so the good one remains and the count is 1.
    QTest::newRow("an invalid rule is only skipped")
        << documentWith(2, good + R"(,{"id":"8B0F4C2E-2D55-4B9A-9F7E-1C3A5B6D7E8F","accountID":"","senderEmail":"b@c"})") << 1;
    QTest::newRow("empty text") << "" << 0;
    QTest::newRow("not JSON") << "{version" << 0;
  }
  Q_SLOT void documentsDecodeWhole() {
    QFETCH(QString, document);
    QFETCH(int, rules);
    // The cast is needed because QCOMPARE wants both sides of one type, and the table's column is
    // an int.
    QCOMPARE(int(Store::rules(document).size()), rules);
  }

  Q_SLOT void addressesAreValidated_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "ann@example.org" << true;
    QTest::newRow("accented local part") << QString::fromUtf8("jösé@example.org") << true;
    // Outer white space and capitals are accepted, since the address is trimmed before it is
    // checked. A space inside the address, as in "a b@c" below, is refused.
    QTest::newRow("trimmed") << "  Ann@Example.org \n" << true;
    QTest::newRow("no at") << "ann.example.org" << false;
    QTest::newRow("two at") << "a@b@c" << false;
    QTest::newRow("nothing before") << "@example.org" << false;
    QTest::newRow("nothing after") << "ann@" << false;
    // Each address has one @ with text on both sides, so the only ground for refusal is the single
    // forbidden character in it. The escaping touches the row's name alone; the address tested is
    // the raw one.
    for (const char* bad : {"a b@c", "a\tb@c", "<a@c", "a@c>", "a,b@c", "a;b@c", "a*b@c", "a\x01@c"})
      QTest::newRow(qPrintable(QStringLiteral("contains %1").arg(QString::fromLatin1(bad).toHtmlEscaped()))) << bad << false;
  }
  Q_SLOT void addressesAreValidated() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(Store::isValidSenderEmail(address), valid);
  }

  // The stored address has outer spaces and capitals and still matches the plain lower-case one.
  // The account gets no such treatment: "ACCT" does not match "acct", and an empty account matches
  // nothing.
  Q_SLOT void senderRulesMatchNormalisedAddressesOfTheirAccount() {
    const QString document = documentWith(
        2, R"({"id":"7B0F4C2E-2D55-4B9A-9F7E-1C3A5B6D7E8F","accountID":"acct","senderEmail":"  Ann@Example.ORG "})");
    QVERIFY(Store::isSenderAllowed("ann@example.org", "acct", document));
    QVERIFY(!Store::isSenderAllowed("ann@example.org", "ACCT", document));
    QVERIFY(!Store::isSenderAllowed("bob@example.org", "acct", document));
    QVERIFY(!Store::isSenderAllowed("ann@example.org", "", document));
  }

  Q_SLOT void permissionsAreAddedOnceAndRemovedApart() {
    // The last field is the review reason. It must be empty here, because a message with a reason
    // is refused a permission.
    const RemoteImageContext message{"acct", "Ann@Example.org", QString("m1"), std::nullopt};
    // Four calls leave two rules. The second sender call differs only in capitals and counts as
    // the same address, and the second message call repeats the first.
    Store::allowSender("Ann@Example.org", "acct", *defaults_);
    Store::allowSender("ann@example.org", "acct", *defaults_);
    Store::allowMessage(message, "Hello", *defaults_);
    Store::allowMessage(message, "Hello", *defaults_);
    const QString stored = defaults_->string(kKey);
    QVERIFY(stored.contains(QLatin1String("\"version\":2")));
    auto rules = Store::rules(stored);
    QCOMPARE(rules.size(), size_t(2));
    // Rules keep the order in which they were added: the sender's comes first, with its address in
    // lower case and no message id, then the message's.
    QCOMPARE(rules[0].senderEmail, QString("ann@example.org"));
    QVERIFY(!rules[0].messageID);
    QCOMPARE(rules[1].messageID, std::optional<QString>("m1"));
    QCOMPARE(rules[1].subject, std::optional<QString>("Hello"));
    // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters. QUuid writes it in
    // lower case, so the upper-case form found in the text below shows that the store writes
    // capitals.
    QCOMPARE(rules[0].id.toString(QUuid::WithoutBraces).toUpper().size(), 36);
    QVERIFY(stored.contains(rules[0].id.toString(QUuid::WithoutBraces).toUpper()));

    // Removing the sender's rule must leave the rule for the single message, though both name the
    // same address and account.
    Store::removeSenderRules("ANN@example.org", "acct", *defaults_);
    QVERIFY(!Store::isSenderAllowed("ann@example.org", "acct", defaults_->string(kKey)));
    QVERIFY(Store::isMessageAllowed(message, defaults_->string(kKey)));
    // The sender's rule is put back first, so that the next removal has something it must spare:
    // removing by message takes only the message's rule.
    Store::allowSender("ann@example.org", "acct", *defaults_);
    Store::removeRules(message, *defaults_);
    QVERIFY(!Store::isMessageAllowed(message, defaults_->string(kKey)));
    QVERIFY(Store::isSenderAllowed("ann@example.org", "acct", defaults_->string(kKey)));
    // Only the sender's rule is left by now, so taking the front one empties the list.
    Store::removeRule(Store::rules(defaults_->string(kKey)).front(), *defaults_);
    QVERIFY(Store::rules(defaults_->string(kKey)).empty());
  }

  // Each call breaks one condition: a review reason, a missing message id, an empty one, an empty
  // account, a malformed address and again an empty account. The key must stay absent, so a
  // refused call may not even write an empty document.
  Q_SLOT void refusedPermissionsStoreNothing() {
    Store::allowMessage({"acct", "ann@example.org", QString("m1"), QString("junk")}, "S", *defaults_);
    Store::allowMessage({"acct", "ann@example.org", std::nullopt, std::nullopt}, "S", *defaults_);
    Store::allowMessage({"acct", "ann@example.org", QString(""), std::nullopt}, "S", *defaults_);
    Store::allowMessage({"", "ann@example.org", QString("m1"), std::nullopt}, "S", *defaults_);
    Store::allowSender("not an address", "acct", *defaults_);
    Store::allowSender("ann@example.org", "", *defaults_);
    QVERIFY(!defaults_->contains(kKey));
  }

  Q_SLOT void longSubjectsKeepTheirFirst240Characters() {
    QString subject;
    // Even steps add one code unit and odd steps add two, a letter and its accent, which a reader
    // sees as one character. The 300 characters thus take 450 units.
    for (int i = 0; i < 300; ++i) subject += QString::fromUtf8(i % 2 ? "e\u0301" : "a");  // with combining accents
    Store::allowMessage({"acct", "ann@example.org", QString("m1"), std::nullopt}, subject, *defaults_);
    const auto rules = Store::rules(defaults_->string(kKey));
    QCOMPARE(rules.size(), size_t(1));
    // The first 240 characters are 120 of one unit and 120 of two, so 120 + 240 = 360 units.
    // Cutting after 240 units instead would keep only 160 characters.
    QCOMPARE(*rules[0].subject, subject.left(120 + 240));
  }

  // The document holds a good rule but has version 3, so it reads as having none. Removing a
  // sender who matches nothing still writes the result back, and the version 3 text is replaced by
  // an empty version 2 document.
  Q_SLOT void aMutationRewritesAnUnreadableDocument() {
    defaults_->setString(kKey, documentWith(3, QString::fromLatin1(kGoodRule)));
    Store::removeSenderRules("x@y", "acct", *defaults_);
    // The comparison is of the exact text: compact, with the keys in alphabetical order.
    QCOMPARE(defaults_->string(kKey), QStringLiteral("{\"rules\":[],\"version\":2}"));
  }

  Q_SLOT void theLegacyListIsReadOnly() {
    QVERIFY(Store::legacyTrustedSenders(*defaults_).isEmpty());
    // Four entries give two senders: the second equals the first once trimmed and lower-cased, and
    // the third is no address. The order of the rest is kept.
    defaults_->setString(QString::fromLatin1(Store::kLegacyTrustedSendersKey),
                         R"(["Ann@Example.org","ann@example.org ","not valid","bob@example.org"])");
    QCOMPARE(Store::legacyTrustedSenders(*defaults_), (QStringList{"ann@example.org", "bob@example.org"}));
    // An address in the old list grants nothing by itself, as permissions are looked up in the
    // other key's document, which is absent here.
    QVERIFY(!Store::isSenderAllowed("ann@example.org", "acct", defaults_->string(kKey)));
    // Valid JSON that is an object and not a list reads as no senders.
    defaults_->setString(QString::fromLatin1(Store::kLegacyTrustedSendersKey), R"({"a":1})");
    QVERIFY(Store::legacyTrustedSenders(*defaults_).isEmpty());
  }

  Q_SLOT void theBarSaysWhatItsStateIs_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("canMessage");
    QTest::addColumn<bool>("canSender");
    QTest::addColumn<bool>("senderTrusted");
    QTest::addColumn<bool>("messageAllowed");
    QTest::addColumn<QString>("reason");  // "-": none
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QStringList>("menu");
    // Both lines are disabled entries that only inform. The scope line closes the sender's part in
    // each row; the paused line follows it only when there is a review reason.
    const QString scope = QStringLiteral("Applies only to this receiving account. [off]");
    const QString paused = QStringLiteral("Saved permissions are paused for this message. [off]");
    QTest::newRow("blocked") << false << "ann@example.org" << true << true << false << false << "-"
                             << "Images blocked for privacy." << "eye.slash.fill"
                             << QStringList{"Load Images Once", "—", "Always Show Images in This Message", "—",
                                            "Always Load Images from ann@example.org", scope};
    // With both permissions stored, the two entries that would grant them turn into the ones that
    // take them back.
    QTest::newRow("loaded, both rules") << true << "ann@example.org" << true << true << true << true << "-"
                                        << "Images loaded — the sender may be notified." << "eye.fill"
                                        << QStringList{"Hide Images", "—", "Remove This Message’s Image Permission",
                                                       "—", "Stop Auto-loading from This Sender", scope};
    // No permission can be added to a junk message, but the entry that stops auto-loading stays
    // enabled, so a stored rule can still be removed while it is paused.
    QTest::newRow("junk") << false << "ann@example.org" << false << false << true << false << "junk"
                          << "Junk message: load images only if you recognize it." << "exclamationmark.shield"
                          << QStringList{"Load Images Once", "—", "Always Show Images in This Message [off]", "—",
                                         "Stop Auto-loading from This Sender", scope, paused};
    // A reason other than "junk" gets the general warning, and the reason's own text is not shown.
    QTest::newRow("another reason") << false << "ann@example.org" << false << false << false << false << "spf"
                                    << "Authentication concern: please confirm before loading images."
                                    << "exclamationmark.shield"
                                    << QStringList{"Load Images Once", "—", "Always Show Images in This Message [off]",
                                                   "—", "Always Load Images from ann@example.org [off]", scope, paused};
    QTest::newRow("invalid sender") << false << "nobody" << false << false << false << false << "-"
                                    << "Images blocked for privacy." << "eye.slash.fill"
                                    << QStringList{"Load Images Once", "—", "Always Show Images in This Message [off]",
                                                   "—", "Always Load Images from nobody [off]", scope};
    // A message without an id cannot have a rule of its own, yet its sender can. Only the
    // message's entry is off, and with no review reason there is no paused line.
    QTest::newRow("no message id") << false << "ann@example.org" << false << true << false << false << "-"
                                   << "Images blocked for privacy." << "eye.slash.fill"
                                   << QStringList{"Load Images Once", "—", "Always Show Images in This Message [off]",
                                                  "—", "Always Load Images from ann@example.org", scope};
  }
  Q_SLOT void theBarSaysWhatItsStateIs() {
    QFETCH(bool, loaded);
    QFETCH(QString, sender);
    QFETCH(bool, canMessage);
    QFETCH(bool, canSender);
    QFETCH(bool, senderTrusted);
    QFETCH(bool, messageAllowed);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    QFETCH(QString, symbol);
    QFETCH(QStringList, menu);
    PrivacyBarState state;
    state.imagesLoaded = loaded;
    state.senderEmail = sender;
    state.canAllowMessage = canMessage;
    state.canTrustSender = canSender;
    state.isSenderTrusted = senderTrusted;
    state.hasMessagePermission = messageAllowed;
    // The dash stands for no reason, so the optional is left empty; an empty string would be a
    // different state.
    if (reason != "-") state.reviewReason = reason;
    RemoteContentPrivacyBar bar(QStringLiteral("message.m1.htmlBody.remoteContent"));
    bar.setState(state);
    QCOMPARE(bar.statusText(), status);
    // The symbol is worked out from the state alone, without the widget, so it is compared apart
    // from the bar.
    QCOMPARE(privacyBarStatusSymbol(state), symbol);
    QCOMPARE(menuTexts(bar.permissionMenu()), menu);
    QCOMPARE(bar.accessibleName(), loaded ? QString("Remote images loaded") : QString("Remote images blocked"));
    // One button serves both states and its object name changes with its action, so code that
    // finds it by name must look it up again after a state change.
    QCOMPARE(bar.toggleButton()->objectName(),
             loaded ? QString("remoteContent.hideImages") : QString("remoteContent.loadOnce"));
    QCOMPARE(bar.toggleButton()->text(), loaded ? QString("Hide Images") : QString("Load Images Once"));
  }
};

PIMO_APP_TEST(RemoteContentTrustTest)
#include "remote_content_trust_test.moc"
