// The list appearance: its value, the rules that build it from the stored
// defaults, the bindable that follows them, and the Settings card.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include <memory>

#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/mail/MailListAppearanceSettings.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

// isVisibleTo(root) asks whether a label would show if root were shown, so this works on a card
// that was never put on screen. Labels that were hidden explicitly are left out.
QStringList labelTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) texts << label->text();
  return texts;
}

QStringList itemTexts(QComboBox* box) {
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
  return texts;
}

}  // namespace

// Every test starts from an empty settings file and reaches it through defaults_. The value, the
// source and the card are separate readers of that one store, so the tests change a key on one
// side and look for the result on the other.
class MailListAppearanceTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_{QStringLiteral("/tmp/w3-appearance-XXXXXX")};
  // Incremented before use, so the first file lies in directory "1". Qt Test calls init before
  // each data row as well as each test, so no row sees what an earlier row stored.
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;

  Q_SLOT void init() {
    // A fresh io.tesmor.pimo.conf of the test's own.
    QDir(dir_.filePath(QString::number(++fileNumber_))).mkpath(".");
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("%1/io.tesmor.pimo.conf").arg(fileNumber_)));
  }
  Q_SLOT void cleanup() {
    // Events still queued are delivered while the defaults object exists. Resetting it first could
    // let a late event reach a destroyed store.
    drainEvents();
    defaults_.reset();
  }

  Q_SLOT void densities() {
    // The order matters beyond this test: the card's picker lists the densities the same way, and
    // a later test picks compact by index 1.
    QCOMPARE(allMailListDensities(), (std::vector{MailListDensity::comfortable, MailListDensity::compact}));
    QCOMPARE(mailListDensityRawValue(MailListDensity::compact), QString("compact"));
    QCOMPARE(mailListDensityTitle(MailListDensity::comfortable), QString("Comfortable"));
    QCOMPARE(mailListDensityFromRawValue("comfortable"), std::optional(MailListDensity::comfortable));
    // Raw values are matched by exact case, so "Compact" gives no value instead of compact.
    QVERIFY(!mailListDensityFromRawValue("Compact"));
  }

  Q_SLOT void fromDefaults_data() {
    QTest::addColumn<QString>("density");  // "-": not stored
    QTest::addColumn<int>("lines");        // -99: not stored
    // A stored line count may really be -1, as the last row has it, which is why "not stored"
    // needs a different marker in the lines column than here.
    QTest::addColumn<int>("avatars");      // -1: not stored
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("previewLines");
    QTest::addColumn<bool>("showsAvatars");
    QTest::newRow("nothing stored") << "-" << -99 << -1 << false << 1 << true;
    QTest::newRow("compact") << "compact" << 0 << 0 << true << 0 << false;
    QTest::newRow("an unknown density") << "dense" << 2 << 1 << false << 2 << true;
    QTest::newRow("case matters") << "Compact" << 1 << 1 << false << 1 << true;
    QTest::newRow("an empty density") << "" << 1 << 1 << false << 1 << true;
    // Line counts are clamped to 0 through 2: 5 becomes 2 and, in the next row, -1 becomes 0. They
    // do not fall back to the default of 1.
    QTest::newRow("too many lines") << "-" << 5 << -1 << false << 2 << true;
    QTest::newRow("negative lines") << "-" << -1 << -1 << false << 0 << true;
  }
  Q_SLOT void fromDefaults() {
    QFETCH(QString, density);
    QFETCH(int, lines);
    QFETCH(int, avatars);
    // The marker values skip the write, which leaves the key absent. An empty density is not a
    // marker: it is stored, and then treated like an unknown one.
    if (density != "-") defaults_->setString(mail_list_appearance_keys::density, density);
    if (lines != -99) defaults_->setInt64(mail_list_appearance_keys::previewLines, lines);
    if (avatars >= 0) defaults_->setBoolean(mail_list_appearance_keys::showAvatars, avatars == 1);
    const MailListAppearance look = MailListAppearance::fromDefaults(*defaults_);
    QFETCH(bool, compact);
    QFETCH(int, previewLines);
    QFETCH(bool, showsAvatars);
    QCOMPARE(look.density, compact ? MailListDensity::compact : MailListDensity::comfortable);
    QCOMPARE(look.previewLines, previewLines);
    QCOMPARE(look.showsAvatars, showsAvatars);
  }

  Q_SLOT void equality() {
    MailListAppearance other;
    QVERIFY(MailListAppearance() == other);
    // A difference in a single field is enough to make two appearances unequal.
    other.showsAvatars = false;
    QVERIFY(!(MailListAppearance() == other));
  }

  Q_SLOT void theSourceFollowsTheKeys() {
    MailListAppearanceSource source(*defaults_);
    QCOMPARE(source.appearance(), MailListAppearance());
    int changes = 0;
    connect(&source, &MailListAppearanceSource::appearanceChanged, this, [&changes] { ++changes; });
    defaults_->setInt64(mail_list_appearance_keys::previewLines, 2);
    // Read straight after the write, with no event loop in between: the source has to be up to
    // date by the time the setter returns.
    QCOMPARE(source.appearance().previewLines, 2);
    defaults_->setString("mail.savedSearches", "[]");  // another key changes nothing
    // 7 is clamped to 2, which is already the current value. The signal reports a changed
    // appearance, not a written key, so the count stays at 1.
    defaults_->setInt64(mail_list_appearance_keys::previewLines, 7);  // clamped: the same appearance
    QCOMPARE(changes, 1);
    // The registered defaults are those of the rules.
    QCOMPARE(defaults_->string(mail_list_appearance_keys::density), QString("comfortable"));
    // Clamping happens on reading only. The store keeps the 7 as it was written.
    QCOMPARE(defaults_->int64(mail_list_appearance_keys::previewLines), 7);
    QVERIFY(defaults_->boolean(mail_list_appearance_keys::showAvatars));
  }

  Q_SLOT void theCardWithNothingStored() {
    MailListAppearanceSettings card(*defaults_);
    QCOMPARE(card.objectName(), QString("settings.appearance"));
    QVERIFY(labelTexts(&card).contains("Mail List Appearance"));
    QVERIFY(labelTexts(&card).contains("List Density"));
    QVERIFY(labelTexts(&card).contains("Preview Lines"));
    QVERIFY(labelTexts(&card).contains("Changes apply immediately to mail and search results."));
    QCOMPARE(card.densityPicker()->objectName(), QString("settings.mail.density"));
    QCOMPARE(pimo::test::accessibleLabels(card.densityPicker()), QStringList{"List Density"});
    QCOMPARE(pimo::test::accessibleLabels(card.previewLinesPicker()), QStringList{"Preview Lines"});
    QCOMPARE(itemTexts(card.densityPicker()), (QStringList{"Comfortable", "Compact"}));
    QCOMPARE(itemTexts(card.previewLinesPicker()), (QStringList{"Hidden", "One Line", "Two Lines"}));
    QCOMPARE(card.densityPicker()->currentText(), QString("Comfortable"));
    QCOMPARE(card.previewLinesPicker()->currentText(), QString("One Line"));
    QCOMPARE(card.avatarsSwitch()->text(), QString("Show Sender Avatars"));
    QCOMPARE(card.avatarsSwitch()->objectName(), QString("settings.mail.avatars"));
    QVERIFY(card.avatarsSwitch()->isChecked());
    // The values shown above come from fallbacks. If the card stored them while filling its
    // controls, they would count as choices the person had made.
    QVERIFY(defaults_->storedKeys().isEmpty());  // showing writes nothing
  }

  Q_SLOT void choosingWritesAtOnceAndTheBindableFollows() {
    // Source and card are given nothing but the same defaults, so a choice on the card can reach
    // the source only through the stored key.
    MailListAppearanceSource source(*defaults_);
    MailListAppearanceSettings card(*defaults_);
    QComboBox* density = card.densityPicker();
    // Setting the index from code does not emit activated, which Qt keeps for user interaction.
    // The signal is therefore sent by hand after the index is in place.
    density->setCurrentIndex(1);
    Q_EMIT density->activated(1);  // what a person's choice emits
    QCOMPARE(defaults_->storedValue(mail_list_appearance_keys::density).toString(), QString("compact"));
    QCOMPARE(source.appearance().density, MailListDensity::compact);

    // The index equals the number of lines: 0 is Hidden and is stored as 0.
    card.previewLinesPicker()->setCurrentIndex(0);
    Q_EMIT card.previewLinesPicker()->activated(0);
    QCOMPARE(defaults_->int64(mail_list_appearance_keys::previewLines), 0);
    // click() acts like a real press and emits its own signals, so nothing is sent by hand here.
    // The switch starts checked, and one click turns it off.
    card.avatarsSwitch()->click();
    QCOMPARE(defaults_->storedValue(mail_list_appearance_keys::showAvatars).toString(), QString("false"));
    QCOMPARE(source.appearance(), (MailListAppearance{MailListDensity::compact, 0, false}));
  }

  Q_SLOT void aKeyWrittenElsewhereMovesTheCard() {
    MailListAppearanceSettings card(*defaults_);
    // The card has to apply the same rules as the value: 5 lines show as Two Lines, and the
    // unknown density shows as Comfortable.
    defaults_->setInt64(mail_list_appearance_keys::previewLines, 5);
    defaults_->setString(mail_list_appearance_keys::density, "dense");
    defaults_->setBoolean(mail_list_appearance_keys::showAvatars, false);
    drainEvents();
    QCOMPARE(card.previewLinesPicker()->currentText(), QString("Two Lines"));
    QCOMPARE(card.densityPicker()->currentText(), QString("Comfortable"));
    QVERIFY(!card.avatarsSwitch()->isChecked());
    // The card's own following wrote nothing back.
    QCOMPARE(defaults_->string(mail_list_appearance_keys::density), QString("dense"));
    QCOMPARE(defaults_->int64(mail_list_appearance_keys::previewLines), 5);
  }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
PIMO_APP_TEST(MailListAppearanceTest)
#include "mail_list_appearance_test.moc"
