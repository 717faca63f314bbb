/*
 * Checks a settings store kept in an INI file: values survive a reopen, a value of the wrong kind
 * reads as empty, registered defaults show through until something is stored, and changes are
 * signalled. The tests share one temporary directory but open stores under different file names,
 * so what one test writes does not reach another.
 */
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

class UserDefaultsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString path() const { return dir_.filePath(QStringLiteral("io.tesmor.pimo.conf")); }

  Q_SLOT void dataRoundTripsAsByteArrayText() {
    const QByteArray json = R"({"accountId":"a1","arrivals":[]})";
    {
      // The scope destroys the store before the file is read, so the test relies on the values
      // being on disk by then.
      UserDefaults defaults(path());
      defaults.setData(QStringLiteral("mail.pendingNotificationTarget.v1"), json);
      defaults.setString(QStringLiteral("mail.list.density"), QStringLiteral("compact"));
      defaults.setBoolean(QStringLiteral("mail.notifications.enabled"), false);
      defaults.setInt64(QStringLiteral("mail.list.previewLines"), 3);
    }
    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The marker shows that the JSON was stored as bytes and not as a plain string, which is what
    // lets data() tell the two apart on reading.
    QVERIFY2(text.contains("@ByteArray("), text.constData());

    UserDefaults reread(path());  // a new process reads the INI text back
    QCOMPARE(reread.data(QStringLiteral("mail.pendingNotificationTarget.v1")), json);
    QCOMPARE(reread.string(QStringLiteral("mail.list.density")), QStringLiteral("compact"));
    QCOMPARE(reread.boolean(QStringLiteral("mail.notifications.enabled")), false);
    QCOMPARE(reread.int64(QStringLiteral("mail.list.previewLines")), qint64(3));
  }

  Q_SLOT void aValueOfAnotherKindReadsAsEmpty() {
    UserDefaults defaults(dir_.filePath(QStringLiteral("kinds.conf")));
    defaults.registerDefaults({{QStringLiteral("mail.attention.accounts.v1"), QByteArray("[]")}});
    // The stored string hides the registered "[]" although it has the wrong kind, so data() gives
    // an empty array and does not fall back.
    defaults.setString(QStringLiteral("mail.attention.accounts.v1"), QStringLiteral("not data"));
    QVERIFY(defaults.data(QStringLiteral("mail.attention.accounts.v1")).isEmpty());  // not the default either
    defaults.setData(QStringLiteral("blob"), QByteArray("\x01\x02", 2));
    QCOMPARE(defaults.string(QStringLiteral("blob")), QString());
    // Text that is neither a number nor a truth value reads as 0 and false, with no error raised.
    defaults.setString(QStringLiteral("word"), QStringLiteral("many"));
    QCOMPARE(defaults.int64(QStringLiteral("word")), qint64(0));
    QCOMPARE(defaults.boolean(QStringLiteral("word")), false);
  }

  Q_SLOT void defaultsApplyUntilAValueIsStored() {
    UserDefaults defaults(dir_.filePath(QStringLiteral("registered.conf")));
    defaults.registerDefaults({{QStringLiteral("mail.notifications.enabled"), true},
                               {QStringLiteral("mail.list.previewLines"), 2}});
    QCOMPARE(defaults.boolean(QStringLiteral("mail.notifications.enabled")), true);
    QCOMPARE(defaults.int64(QStringLiteral("mail.list.previewLines")), qint64(2));
    // A registered default answers reads but does not count as stored.
    QVERIFY(!defaults.contains(QStringLiteral("mail.notifications.enabled")));
    // A stored false must win over the default true, so the store has to tell "false" from "not
    // set".
    defaults.setBoolean(QStringLiteral("mail.notifications.enabled"), false);
    QCOMPARE(defaults.boolean(QStringLiteral("mail.notifications.enabled")), false);
    // Removing the stored value uncovers the default again.
    defaults.remove(QStringLiteral("mail.notifications.enabled"));
    QCOMPARE(defaults.boolean(QStringLiteral("mail.notifications.enabled")), true);
  }

  Q_SLOT void changesAreSignalledOnceAndFollowedByPreferences() {
    UserDefaults defaults(dir_.filePath(QStringLiteral("signals.conf")));
    QSignalSpy changed(&defaults, &UserDefaults::valueChanged);
    // Nothing is stored or registered under this key, so the preference starts as false.
    StoredPreference<bool> showAvatars(defaults, QStringLiteral("mail.list.showAvatars"));
    QCOMPARE(showAvatars.value(), false);
    int notified = 0;
    // The notifier must stay in scope, since destroying it ends the subscription.
    QPropertyNotifier watch = showAvatars.bindable().addNotifier([&] { ++notified; });
    showAvatars.setValue(true);
    QCOMPARE(showAvatars.value(), true);
    QCOMPARE(notified, 1);
    // The preference has already stored true and raised the first signal, so this equal write
    // leaves the count at 1.
    defaults.setBoolean(QStringLiteral("mail.list.showAvatars"), true);  // the same value
    QCOMPARE(changed.count(), 1);
    // Removal counts as a change: the preference goes from true back to false and the signal count
    // from 1 to 2.
    defaults.remove(QStringLiteral("mail.list.showAvatars"));
    QCOMPARE(showAvatars.value(), false);
    QCOMPARE(changed.count(), 2);
    // The first argument of the signal is the key that changed.
    QCOMPARE(changed.last().first().toString(), QStringLiteral("mail.list.showAvatars"));
  }

  Q_SLOT void theStandardFileFollowsXdgConfigHome() {
    // The path is asked for after the variable is set, and the file is expected directly in that
    // directory, with no subfolder.
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    QCOMPARE(UserDefaults::standardFilePath(), dir_.filePath(QStringLiteral("io.tesmor.pimo.conf")));
  }
};

PIMO_APP_TEST(UserDefaultsTest)
#include "user_defaults_test.moc"
