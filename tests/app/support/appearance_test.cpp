/*
 * Runs a private dbus-daemon with a fake settings portal on it and checks that Appearance and
 * AccessibilitySettings follow what the portal answers and signals. initTestCase starts the
 * daemon, exports the portal on one connection and gives the client a second one. The tests then
 * fill the portal's table, or change it with a signal, and poll until the settings show the
 * result. Portal and client share one thread, so values that cross the bus are awaited in QTRY
 * macros, which keep the event loop turning. Table and singletons outlive each test, so a later
 * test starts from what an earlier one left.
 */
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtTest/QTest>

#include <memory>

#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/DesktopSettings.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// The desktop portal's Settings interface, answering from a table.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Copies of a QDBusConnection refer to one connection, so signals sent through bus_ carry the
  // same sender as the replies and the portal's service name.
  explicit FakePortal(QDBusConnection bus) : bus_(bus) {}
  // Keyed by namespace, one space and key, as in "org.freedesktop.appearance color-scheme".
  // Inserting here directly changes what Read answers without sending a signal, which is how the
  // tests set the state before a client's first read.
  QMap<QString, QVariant> values;

  // The table is updated before the signal goes out, so a client that answers the signal with a
  // Read already gets the new value. The signal carries the value in one variant, while Read
  // answers with two.
  void change(const QString& ns, const QString& key, const QVariant& value) {
    values.insert(ns + QLatin1Char(' ') + key, value);
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    // QDBusVariant makes the third argument a D-Bus variant, giving the signature ssv. A bare uint
    // would be sent as type u and the signal would no longer have the portal's form.
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
  }

 public Q_SLOTS:
  // Reached over the bus because the object is registered with ExportAllSlots; the slot's name is
  // the D-Bus method name, so renaming it would break the clients' calls.
  QDBusVariant Read(const QString& ns, const QString& key) {
    const QString name = ns + QLatin1Char(' ') + key;
    if (!values.contains(name)) {
      // The error itself is the reply to the caller; the empty value returned after it is not
      // sent.
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
      return {};
    }
    // The portal's Read wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(name))));
  }

 private:
  QDBusConnection bus_;
};

class AppearanceTest : public QObject {
  Q_OBJECT

 private:
  QProcess daemon_;
  // The address printed by the daemon. Tests that need a further client connect to it under a new
  // connection name.
  QString address_;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<DesktopSettings> desktop_;

  Q_SLOT void initTestCase() {
    // Cleared before the tests use the settings, so that values from the environment of whoever
    // runs them cannot decide a result.
    qunsetenv("PIMO_APPEARANCE");
    qunsetenv("PIMO_INCREASED_CONTRAST");
    qunsetenv("PIMO_REDUCED_MOTION");
    // With --nofork the daemon stays the child that QProcess started, so the later kill() reaches
    // it; --print-address=1 writes its address to standard output.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    QVERIFY2(daemon_.waitForStarted(20000), "dbus-daemon does not start");
    // The daemon has started before it has printed anything, so reading at once could give an
    // empty address. Waiting for a whole line also rules out half an address.
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine(), 20000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Qt keeps connections by name: a new name opens a separate connection with its own unique bus
    // name, whereas a name in use would give back the existing one.
    QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("fake-portal"));
    QVERIFY(service.isConnected());
    portal_ = std::make_unique<FakePortal>(service);
    // The object is exported before the service name is claimed, so whoever finds the name on the
    // bus also finds the object behind it.
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get(),
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    desktop_ = std::make_unique<DesktopSettings>(QDBusConnection::connectToBus(address_, QStringLiteral("app")));
  }

  Q_SLOT void cleanupTestCase() {
    // The client goes first, then the connections, and the daemon last, so nothing still uses a
    // bus that is gone.
    desktop_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    daemon_.kill();
    // Waits for the end of the process, since destroying a QProcess that is still running gives a
    // warning and blocks there instead.
    daemon_.waitForFinished(20000);
  }

  Q_SLOT void followsThePortalsColorScheme() {
    Appearance& appearance = Appearance::instance();
    // The fallback says light while the portal will say 1, dark; the dark result below can
    // therefore only come from the portal.
    appearance.setFallback([] { return ColorScheme::light; });
    portal_->values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), uint(1));
    // The value 1 was put into the table without a signal, so it has to be fetched by a read; the
    // answer arrives through the event loop, hence the polling.
    appearance.followDesktop(*desktop_);
    QTRY_COMPARE_WITH_TIMEOUT(appearance.colorScheme(), ColorScheme::dark, 20000);
    portal_->change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    QTRY_COMPARE_WITH_TIMEOUT(appearance.colorScheme(), ColorScheme::light, 20000);
    // No preference: the fallback answers.
    appearance.setFallback([] { return ColorScheme::dark; });
    // The new fallback says dark, but the portal's 2 still stands, so the scheme stays light until
    // the portal reports 0.
    QCOMPARE(appearance.colorScheme(), ColorScheme::light);
    portal_->change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(0));
    QTRY_COMPARE_WITH_TIMEOUT(appearance.colorScheme(), ColorScheme::dark, 20000);
    // An override wins over the portal, and goes again.
    appearance.override(ColorScheme::light);
    QCOMPARE(appearance.colorScheme(), ColorScheme::light);
    appearance.override(std::nullopt);
    // With the override gone the portal's value is still 0, so the fallback's dark shows again.
    QCOMPARE(appearance.colorScheme(), ColorScheme::dark);
  }

  Q_SLOT void followsContrastAndMotionFromEitherSource() {
    AccessibilitySettings& settings = AccessibilitySettings::instance();
    QVERIFY(!settings.increasedContrast());
    // The portal's own contrast and reduced-motion keys are not in the table yet, so the GNOME
    // keys decide. Their senses differ: high-contrast true means increased contrast, but
    // enable-animations false means reduced motion.
    portal_->values.insert(QStringLiteral("org.gnome.desktop.a11y.interface high-contrast"), true);
    portal_->values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), false);
    settings.followDesktop(*desktop_);
    QTRY_VERIFY_WITH_TIMEOUT(settings.increasedContrast(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(settings.reducedMotion(), 20000);
    // The portal's own keys, once published, decide.
    portal_->change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), uint(0));
    // high-contrast is still true in the table, so a false here shows that the contrast key takes
    // precedence over it.
    QTRY_VERIFY_WITH_TIMEOUT(!settings.increasedContrast(), 20000);
    portal_->change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), uint(0));
    QTRY_VERIFY_WITH_TIMEOUT(!settings.reducedMotion(), 20000);
    settings.overrideIncreasedContrast(true);
    QVERIFY(settings.increasedContrast());
    settings.overrideIncreasedContrast(std::nullopt);
    // Without the override the answer returns to the portal's contrast of 0, not to the older
    // high-contrast value.
    QVERIFY(!settings.increasedContrast());
  }

  // Another client on the bus may send a SettingChanged of its own, before
  // the portal's owner is known and after: neither counts.
  Q_SLOT void changesFromAnotherSenderAreDropped() {
    QDBusConnection impostor = QDBusConnection::connectToBus(address_, QStringLiteral("impostor"));
    QVERIFY(impostor.isConnected());
    // A fresh object on its own connection, because desktop_ has already talked to the portal and
    // could not show the time before the owner is known.
    DesktopSettings desktop(QDBusConnection::connectToBus(address_, QStringLiteral("app-sender")));
    QStringList seen;
    connect(&desktop, &DesktopSettings::valueChanged, this,
            [&seen](const QString&, const QString& key, const QVariant& value) {
              // Read's answer and the signal wrap the value in different depths; unwrapping makes
              // both read alike, for example "scheme=1".
              seen << key + QLatin1Char('=') + unwrapPortalValue(value).toString();
            });
    // Builds the same path, interface and member as FakePortal::change, so the sender is the one
    // thing that tells the two signals apart.
    auto forge = [&impostor](uint value) {
      QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("SettingChanged"));
      signal << QStringLiteral("org.example") << QStringLiteral("scheme") << QVariant::fromValue(QDBusVariant(value));
      QVERIFY(impostor.send(signal));
    };
    // Inserted without a signal, so "scheme=1" can only come from the read that watch() leads to.
    portal_->values.insert(QStringLiteral("org.example scheme"), uint(1));
    desktop.watch(QStringLiteral("org.example"), QStringLiteral("scheme"));
    forge(7);
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{QStringLiteral("scheme=1")}, 20000);
    // Were this 8 accepted, seen would hold a "scheme=8" besides the two entries expected below.
    forge(8);
    portal_->change(QStringLiteral("org.example"), QStringLiteral("scheme"), uint(2));
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{QStringLiteral("scheme=1"), QStringLiteral("scheme=2")}), 20000);
    // Everything sent so far has been delivered: nothing forged arrived.
    QTest::qWait(100);
    QCOMPARE(seen.size(), 2);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
  }

  Q_SLOT void environmentAndPortalValues_data() {
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<int>("expected");  // -1: none, else the scheme
    QTest::newRow("dark") << QByteArray("dark") << int(ColorScheme::dark);
    QTest::newRow("light") << QByteArray("light") << int(ColorScheme::light);
    QTest::newRow("upper case") << QByteArray("DARK") << int(ColorScheme::dark);
    // A word that names no scheme gives no value at all, rather than a default one.
    QTest::newRow("other") << QByteArray("sepia") << -1;
  }
  Q_SLOT void environmentAndPortalValues() {
    QFETCH(QByteArray, environment);
    QFETCH(int, expected);
    qputenv("PIMO_APPEARANCE", environment);
    const auto scheme = Appearance::environmentScheme();
    // Unset before the comparison, because a failing QCOMPARE returns from the function and would
    // leave the variable set for whatever runs next.
    qunsetenv("PIMO_APPEARANCE");
    QCOMPARE(scheme ? int(*scheme) : -1, expected);
    QCOMPARE(Appearance::portalScheme(uint(1)), std::optional(ColorScheme::dark));
    QCOMPARE(Appearance::portalScheme(uint(2)), std::optional(ColorScheme::light));
    QCOMPARE(Appearance::portalScheme(uint(0)), std::optional<ColorScheme>());
    // An invalid QVariant counts like 0: no scheme, which leaves the choice to the fallback.
    QCOMPARE(Appearance::portalScheme(QVariant()), std::optional<ColorScheme>());
  }
};

PIMO_APP_TEST(AppearanceTest)
#include "appearance_test.moc"
