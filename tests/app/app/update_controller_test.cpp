// The update settings' checks, the controller without and with an updater,
// and the menu command's alert.
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

#include "PimoMac/app/AppMenus.h"
#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/client/AppBundle.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using Error = AppUpdateConfiguration::ConfigurationError;
using Kind = AppUpdateAvailability::Kind;

namespace {

// Checks the update settings' validation, drives the controller with and without a driver, reads
// the bundle's dictionary from a file and opens the menu command's alert. Each test builds its
// settings as a JSON object, so a controller can be made from sound or broken values directly.
// Where a driver is wanted, fakeDrivers hands the controller a FakeDriver whose counts and
// switches live in a Log on the test's stack. The test changes that Log to play the updater and
// reads it to see what the controller asked for.
const QString kKey32 = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
// One byte too few, and below one byte too many. The encodings of 31, 32 and 33 bytes are all 44
// characters long and differ only in padding, so a check on the text's length would let the wrong
// keys through; the decoded size has to be looked at.
const QString kKey31 = QString::fromLatin1(QByteArray(31, '\x5a').toBase64());
const QString kKey33 = QString::fromLatin1(QByteArray(33, '\x5a').toBase64());

// Stands in for a real updater and keeps no state of its own. The Log is borrowed, not owned, so
// it has to outlive the controller that holds the driver.
class FakeDriver : public AppUpdateDriver {
 public:
  // Kept outside the driver because the factory gives the driver away as a unique_ptr; the test
  // can still read and change it afterwards.
  struct Log {
    int starts = 0;
    int checks = 0;
    bool canCheck = true;
    bool automatic = false;
  };
  explicit FakeDriver(Log* log) : log_(log) {}
  void startUpdater() override { ++log_->starts; }
  void checkForUpdates() override { ++log_->checks; }
  bool canCheckForUpdates() const override { return log_->canCheck; }
  bool automaticallyChecksForUpdates() const override { return log_->automatic; }
  // Writes the field that automaticallyChecksForUpdates() reads, so a change can be seen both in
  // the Log and through the controller.
  void setAutomaticallyChecksForUpdates(bool value) override { log_->automatic = value; }

 private:
  Log* log_;
};

// The settings passed in are ignored. Every driver made by one factory shares the same Log, so the
// counts would add up across drivers.
AppUpdateController::DriverFactory fakeDrivers(FakeDriver::Log* log) {
  return [log](const AppUpdateConfiguration&) { return std::make_unique<FakeDriver>(log); };
}

}  // namespace

class UpdateControllerTest : public QObject {
  Q_OBJECT

  Q_SLOT void configurationTable() {
    struct Case {
      const char* name;
      QJsonObject info;
      // Empty means the settings must be accepted.
      std::optional<Error> error;
    };
    // The rows also fix the order of the checks: an http feed with no key is reported as
    // insecureFeedURL, so the feed is judged before the key. A value of the wrong type or only
    // blanks counts as missing, while an address that parses but has no scheme counts as insecure.
    const Case cases[] = {
        {"valid", {{"SUFeedURL", "https://pimo.example.test/appcast.xml"}, {"SUPublicEDKey", kKey32}}, {}},
        {"scheme in capitals", {{"SUFeedURL", "HTTPS://pimo.example.test/appcast.xml"}, {"SUPublicEDKey", kKey32}},
         {}},
        {"blanks trimmed", {{"SUFeedURL", " \n https://pimo.example.test/a.xml\t"}, {"SUPublicEDKey", "  " + kKey32 + "\n"}},
         {}},
        {"empty dictionary", {}, Error::missingFeedURL},
        {"feed not text", {{"SUFeedURL", 42}, {"SUPublicEDKey", kKey32}}, Error::missingFeedURL},
        {"feed blank", {{"SUFeedURL", "   "}, {"SUPublicEDKey", kKey32}}, Error::missingFeedURL},
        {"feed not a URL", {{"SUFeedURL", "https://exa mple.test/%zz"}, {"SUPublicEDKey", kKey32}},
         Error::missingFeedURL},
        {"http feed", {{"SUFeedURL", "http://pimo.example.test/appcast.xml"}, {"SUPublicEDKey", kKey32}},
         Error::insecureFeedURL},
        {"feed without a scheme", {{"SUFeedURL", "pimo.example.test/appcast.xml"}, {"SUPublicEDKey", kKey32}},
         Error::insecureFeedURL},
        {"http feed and no key", {{"SUFeedURL", "http://pimo.example.test/a.xml"}}, Error::insecureFeedURL},
        {"no key", {{"SUFeedURL", "https://pimo.example.test/a.xml"}}, Error::missingPublicKey},
        {"key not text", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", true}},
         Error::missingPublicKey},
        {"key blank", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", " \t"}},
         Error::missingPublicKey},
        {"key of 31 bytes", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey31}},
         Error::invalidPublicKey},
        {"key of 33 bytes", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey33}},
         Error::invalidPublicKey},
        {"key not base64", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", "not*base64!"}},
         Error::invalidPublicKey},
    };
    for (const Case& c : cases) {
      const auto configuration = AppUpdateConfiguration::fromInfoDictionary(c.info);
      // A failed QVERIFY2 leaves the test function, so below this line error() is read only when
      // there is an error, and the settings only when there are some.
      QVERIFY2(configuration.has_value() == !c.error.has_value(), c.name);
      if (c.error) {
        QVERIFY2(configuration.error() == *c.error, c.name);
      } else {
        QCOMPARE(configuration->feedURL.scheme().toLower(), QStringLiteral("https"));
        // The row with blanks around its key must come back as plain kKey32, so the trimmed text
        // is what gets stored, not just what gets checked.
        QCOMPARE(configuration->publicEDKey, kKey32);
      }
    }
  }

  Q_SLOT void errorsHaveTheirMessages() {
    struct Case {
      Error error;
      const char* message;
    };
    // Pins the exact wording. Three of these texts are expected again in the controller and menu
    // tests below, so a rewording has to be made there too.
    const Case cases[] = {
        {Error::missingFeedURL,
         "Automatic updates are unavailable. Download the latest version from the Pimo website."},
        {Error::insecureFeedURL, "The update feed must use HTTPS."},
        {Error::missingPublicKey,
         "Update verification is unavailable. Download the latest version from the Pimo website."},
        {Error::invalidPublicKey, "The update signing key is invalid."},
    };
    for (const Case& c : cases) QCOMPARE(QString::fromUtf8(AppUpdateConfiguration::messageKey(c.error)),
                                         QString::fromUtf8(c.message));
  }

  Q_SLOT void withoutAnUpdaterNothingStartsOrChecks() {
    struct Case {
      const char* name;
      QJsonObject info;
      const char* message;
    };
    const Case cases[] = {
        // This platform has no updater: sound settings still give no driver.
        {"valid settings", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey32}},
         "Automatic updates are unavailable. Download the latest version from the Pimo website."},
        {"http feed", {{"SUFeedURL", "http://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey32}},
         "The update feed must use HTTPS."},
        {"short key", {{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey31}},
         "The update signing key is invalid."},
    };
    for (const Case& c : cases) {
      // No factory is passed, so the controller falls back on what the platform offers.
      AppUpdateController updates(c.info);
      QVERIFY2(updates.driver() == nullptr, c.name);
      QVERIFY2(updates.availability().kind == Kind::unavailable, c.name);
      // Faulty settings are named by their own message; sound settings without a driver get the
      // same text as a missing feed.
      QCOMPARE(updates.unavailabilityMessage(), QString::fromUtf8(c.message));
      // The calls from here on must be harmless without a driver: starting leaves hasStarted()
      // false, and switching automatic checking on is not remembered.
      updates.startIfNeeded();
      QVERIFY2(!updates.hasStarted(), c.name);
      QVERIFY2(!updates.checkForUpdates(), c.name);
      updates.setAutomaticChecking(true);
      QVERIFY2(!updates.canCheckForUpdates() && !updates.automaticallyChecksForUpdates(), c.name);
    }
  }

  Q_SLOT void anUpdaterStartsOnceAndMirrorsItsState() {
    // Declared before the controller, so it is destroyed after it and the driver's pointer stays
    // valid throughout.
    FakeDriver::Log log;
    // Set before the controller is built, so that its first reading of the driver is already
    // false.
    log.canCheck = false;
    AppUpdateController updates({{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey32}},
                                fakeDrivers(&log));
    QVERIFY(updates.driver() != nullptr);
    QVERIFY(updates.availability().kind == Kind::available);
    QVERIFY(!updates.canCheckForUpdates());
    updates.startIfNeeded();
    // The second call must not reach the driver again; the count below stays at 1.
    updates.startIfNeeded();
    QCOMPARE(log.starts, 1);
    QVERIFY(updates.hasStarted());
    // The updater cannot check right now: nothing is asked of it.
    QVERIFY(!updates.checkForUpdates());
    QCOMPARE(log.checks, 0);
    // An updater that is present but busy has a message of its own, distinct from the one for
    // having no updater.
    QCOMPARE(updates.unavailabilityMessage(),
             QStringLiteral("Update checking is temporarily unavailable. Try again in a moment."));
    // Changing the Log notifies nobody. The controller still holds false and has to ask the driver
    // again to learn of this.
    log.canCheck = true;
    int changes = 0;
    // Connected while the mirrored value is still false, so the only change left to count is the
    // one to true.
    connect(&updates, &AppUpdateController::canCheckForUpdatesChanged, this, [&changes] { ++changes; });
    // Has to succeed on the first try: the controller must refresh its reading before it decides,
    // or the old false would turn the request down.
    QVERIFY(updates.checkForUpdates());
    QCOMPARE(log.checks, 1);
    QCOMPARE(changes, 1);  // told once, although refreshed twice
    updates.setAutomaticChecking(true);
    QVERIFY(log.automatic);
    QVERIFY(updates.automaticallyChecksForUpdates());
  }

  Q_SLOT void infoDictionaryFileIsReadWhenSound() {
    QTemporaryDir folder;
    // Points AppBundle at the temporary folder. encodeName turns the path into the bytes the file
    // system uses, which is what an environment variable holds.
    qputenv("PIMO_APP_BUNDLE_DIR", QFile::encodeName(folder.path()));
    struct Case {
      const char* name;
      QByteArray content;
      bool hasFeed;
    };
    // The last row is well-formed JSON with a feed, but its padding alone is 1 << 20 = 1048576
    // bytes, so only its size can be the reason for leaving it out.
    const Case cases[] = {
        {"object", "{\"SUFeedURL\":\"https://pimo.example.test/a.xml\"}", true},
        {"not an object", "[1,2]", false},
        {"not JSON", "SUFeedURL=https://x", false},
        {"too large", "{\"SUFeedURL\":\"https://pimo.example.test/a.xml\",\"pad\":\"" + QByteArray(1 << 20, 'p') + "\"}",
         false},
    };
    for (const Case& c : cases) {
      QFile file(folder.filePath("bundle.json"));
      // The rows share one file, so the old content has to go: "[1,2]" is 5 bytes and would
      // otherwise be followed by the rest of the longer object before it.
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.content);
      // Closing flushes the content to disk before infoDictionary() opens the file by its path.
      file.close();
      // The dictionary has to follow the file from row to row; a result cached from the first row
      // would fail the second.
      QVERIFY2(pimo::client::AppBundle::infoDictionary().contains("SUFeedURL") == c.hasFeed, c.name);
    }
    // The program's version is its own, whatever the file says.
    QFile file(folder.filePath("bundle.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"CFBundleShortVersionString\":\"9.9\",\"CFBundleVersion\":\"1\"}");
    file.close();
    QCOMPARE(pimo::client::AppBundle::infoDictionary().value("CFBundleShortVersionString").toString(),
             QStringLiteral(PIMO_VERSION));
    QVERIFY(QFile::remove(folder.filePath("bundle.json")));
    const QJsonObject bare = pimo::client::AppBundle::infoDictionary();
    // With no file the two version entries remain. QJsonObject returns its keys sorted, so the
    // expected list has to be in alphabetical order.
    QCOMPARE(bare.keys(), (QStringList{"CFBundleShortVersionString", "CFBundleVersion"}));
    // The variable belongs to the whole process, and the folder it names is deleted when this test
    // returns.
    qunsetenv("PIMO_APP_BUNDLE_DIR");
  }

  Q_SLOT void menuCommandExplainsWhyItCannotCheck() {
    // The http feed makes the controller unavailable, which gives the alert a definite reason to
    // show.
    AppUpdateController updates({{"SUFeedURL", "http://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey32}});
    // With no active window the alert is modal to the application.
    QPointer<QMessageBox> alert = checkForUpdatesFromMenu(updates);
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Unable to Check for Updates"));
    QCOMPARE(alert->informativeText(), QStringLiteral("The update feed must use HTTPS."));
    QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
    QCOMPARE(alert->buttons().size(), qsizetype(1));
    alert->close();
    // The box is looked for only after pending events have run; the QPointer turns null by itself
    // when the box is destroyed.
    drainEvents();
    QVERIFY(!alert);  // gone once dismissed

    QWidget window;
    window.show();
    // Makes the window active explicitly, so the alert finds a parent without depending on the
    // window system's focus.
    QApplication::setActiveWindow(&window);
    alert = checkForUpdatesFromMenu(updates);
    QVERIFY(alert);
    QCOMPARE(alert->parentWidget(), &window);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    alert->close();
    // Lets the closed alert go before the window, its parent, leaves scope.
    drainEvents();

    FakeDriver::Log log;
    AppUpdateController working({{"SUFeedURL", "https://pimo.example.test/a.xml"}, {"SUPublicEDKey", kKey32}},
                                fakeDrivers(&log));
    // A null result means no alert was needed: the Log allows checking by default, and the request
    // went to the driver once.
    QVERIFY(checkForUpdatesFromMenu(working) == nullptr);
    QCOMPARE(log.checks, 1);
  }
};

PIMO_APP_TEST(UpdateControllerTest)
#include "update_controller_test.moc"
