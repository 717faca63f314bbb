// The private storage folder, its configuration and the bundle's settings.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "PimoMac/client/AppBundle.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::client;

namespace {

// Checks what PimoCoreService does to the disk and the environment when it is created: where the
// storage folder lies, the modes it sets, the paths it refuses and the bundle settings it exports.
// Tests lay out a temporary folder or set variables through ScopedEnv, then call the service,
// mostly through createOn, which turns the outcome into one text. Modes are read with lstat, so a
// link is not followed and a path that cannot be read gives 0. ScopedEnv puts the old values back
// at the end of its scope, so one case does not leak into the next.
mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(path.toLocal8Bit().constData(), &info) != 0) return 0;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
  // with 0700 also fails when one of those is set.
  return info.st_mode & 07777;
}

// Sets or clears one environment value for a scope. Through Qt's own calls,
// which hold the lock QtTest's watchdog thread takes to read the environment
// (a plain setenv beside its getenv can crash).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
    // Asked separately because qgetenv gives an empty array both for an unset variable and for an
    // empty one. An empty old_ therefore means "was not set", and the destructor unsets the name
    // again.
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  // Restores the state found at construction, even if other code changed the variable in between.
  // Two guards on one name unwind correctly because the later one is destroyed first.
  ~ScopedEnv() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  std::optional<QByteArray> old_;
};

// Creation's outcome: "ok", or the service error's case and payload.
std::string createOn(const QString& root) {
  try {
    // The returned service is dropped at once, so the tests look at what creation left on disk
    // with no service running.
    PimoCoreService::create(root, std::make_shared<test::ScriptedCore>());
    return "ok";
  } catch (const PimoCoreServiceError& e) {
    return std::string(PimoCoreServiceError::caseName(e.which())) + ":" + e.payload().toStdString();
  } catch (const std::system_error& e) {
    // The number is the errno value behind the failure, so the expected texts are built from
    // EEXIST and ENOTDIR. Exceptions of other types pass through and fail the test.
    return "system:" + std::to_string(e.code().value());
  }
}

// Replaces the file's old content. The count covers what QFile accepted; its destructor closes the
// file on return, so the text is on disk before the caller goes on.
bool writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

class StorageTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void thePrivateStorageFolderFollowsTheDataHome() {
    struct Case {
      const char* name;
      std::optional<QByteArray> dataHome;
      std::optional<QByteArray> home;
      QString expected;  // empty: applicationSupportUnavailable
    };
    // A relative XDG_DATA_HOME counts as absent: "data" has no leading slash, so the path is built
    // from HOME as /home/me/.local/share plus the folder name. With neither variable there is no
    // base to build on and the call throws.
    const Case cases[] = {
        {"XDG_DATA_HOME", QByteArray("/data"), QByteArray("/home/me"), "/data/io.tesmor.pimo"},
        {"a relative XDG_DATA_HOME is ignored", QByteArray("data"), QByteArray("/home/me"),
         "/home/me/.local/share/io.tesmor.pimo"},
        {"HOME alone", std::nullopt, QByteArray("/home/me"), "/home/me/.local/share/io.tesmor.pimo"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"empty values", QByteArray(""), QByteArray(""), ""},
    };
    for (const Case& c : cases) {
      // Both guards live inside the loop, so each row starts from the real environment and not
      // from the values of the row before.
      ScopedEnv data("XDG_DATA_HOME", c.dataHome);
      ScopedEnv home("HOME", c.home);
      try {
        QCOMPARE(PimoCoreService::privateStorageURL(), c.expected);
      } catch (const PimoCoreServiceError& e) {
        // Reaching this handler is right only for rows that expect no path; c.name tells which row
        // threw against its expectation.
        QVERIFY2(c.expected.isEmpty(), c.name);
        QCOMPARE(e.which(), PimoCoreServiceError::Case::applicationSupportUnavailable);
        QCOMPARE(e.description(), QStringLiteral("Application Support is unavailable."));
      }
    }
  }

  Q_SLOT void aNewRootIsPrivateWithItsConfiguration() {
    QTemporaryDir dir;
    const QString parent = dir.filePath("open");
    QVERIFY(QDir().mkpath(parent));
    // Set explicitly because the mode mkpath gives depends on the umask. The open parent shows
    // that the root's 0700 is not taken over from it.
    QVERIFY(::chmod(parent.toLocal8Bit().constData(), 0755) == 0);
    // Neither "a" nor the last folder exists, so creation has to make the levels between as well.
    const QString root = parent + "/a/io.tesmor.pimo";
    QCOMPARE(createOn(root), std::string("ok"));
    QCOMPARE(modeOf(root), mode_t(0700));
    QCOMPARE(modeOf(root + "/config.toml"), mode_t(0600));
    QFile config(root + "/config.toml");
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), *AppBundle::defaultConfiguration());
    // Hidden entries are listed too, so a temporary dot file left over from writing the
    // configuration would fail this.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"config.toml"});
    // An existing, more open root narrows.
    QVERIFY(::chmod(root.toLocal8Bit().constData(), 0755) == 0);
    QCOMPARE(createOn(root), std::string("ok"));
    QCOMPARE(modeOf(root), mode_t(0700));
  }

  Q_SLOT void anExistingConfigurationIsKept() {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root));
    const QByteArray own = "[gmail]\nclient_id = \"mine\"\n";
    QVERIFY(writeText(root + "/config.toml", own));
    // Starts wider than allowed, so the test can tell the two effects apart: the mode narrows from
    // 0644 to 0600 while the bytes stay as written.
    QVERIFY(::chmod((root + "/config.toml").toLocal8Bit().constData(), 0644) == 0);
    QCOMPARE(createOn(root), std::string("ok"));
    QFile config(root + "/config.toml");
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), own);
    QCOMPARE(modeOf(root + "/config.toml"), mode_t(0600));
  }

  Q_SLOT void whatIsNotARegularFolderOrFileFails() {
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeText(dir.filePath("file"), "x"));
    QVERIFY(::symlink(target.toLocal8Bit().constData(), dir.filePath("linked").toLocal8Bit().constData()) == 0);
    // A folder whose config.toml is a link to a real file.
    const QString withLink = dir.filePath("withLink");
    QVERIFY(QDir().mkpath(withLink));
    QVERIFY(::symlink(dir.filePath("file").toLocal8Bit().constData(),
                      (withLink + "/config.toml").toLocal8Bit().constData()) == 0);
    // A folder whose config.toml is a folder.
    const QString withFolder = dir.filePath("withFolder");
    QVERIFY(QDir().mkpath(withFolder + "/config.toml"));
    struct Case {
      QString root;
      std::string expected;
    };
    // The payload names the exact path that was refused: the root itself when it is a link,
    // config.toml when the fault lies inside. A plain file in the root's place fails earlier, as a
    // system error: EEXIST when the root is that file, ENOTDIR when the root lies below it.
    const Case cases[] = {
        {dir.filePath("linked"), "storagePathNotRegular:" + dir.filePath("linked").toStdString()},
        {withLink, "storagePathNotRegular:" + (withLink + "/config.toml").toStdString()},
        {withFolder, "storagePathNotRegular:" + (withFolder + "/config.toml").toStdString()},
        {dir.filePath("file"), "system:" + std::to_string(EEXIST)},
        {dir.filePath("file") + "/below", "system:" + std::to_string(ENOTDIR)},
    };
    for (const Case& c : cases) QCOMPARE(createOn(c.root), c.expected);
    // The link's target was not touched.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    QVERIFY(PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, "/x")
                .description()
                .endsWith("Pimo's private storage path is not a regular directory or file: /x"));
  }

  Q_SLOT void theBundlesClientSettingsAreExported() {
    QTemporaryDir dir;
    QVERIFY(writeText(dir.filePath("bundle.json"),
                      "{\"gmailClientId\":\"cid-1\",\"gmailClientSecret\":\"\",\"gmailRedirectUri\":\"http://127.0.0.1/cb\"}"));
    ScopedEnv bundle("PIMO_APP_BUNDLE_DIR", dir.path().toLocal8Bit());
    // Starts with another value to show that the bundle's setting overwrites it; the redirect
    // variable starts unset to show that it is added. The guards also undo what creation exports.
    ScopedEnv id("PIMO_GMAIL_CLIENT_ID", QByteArray("old"));
    ScopedEnv secret("PIMO_GMAIL_CLIENT_SECRET", QByteArray("kept"));
    ScopedEnv redirect("PIMO_GMAIL_REDIRECT_URI", std::nullopt);
    // Set before the core is made, and kept when creation fails.
    QCOMPARE(createOn(dir.filePath("bundle.json") + "/below"), "system:" + std::to_string(ENOTDIR));
    // Read while the guards are alive, since their destructors put the earlier values back.
    QCOMPARE(qgetenv("PIMO_GMAIL_CLIENT_ID"), QByteArray("cid-1"));
    QCOMPARE(qgetenv("PIMO_GMAIL_CLIENT_SECRET"), QByteArray("kept"));
    QCOMPARE(qgetenv("PIMO_GMAIL_REDIRECT_URI"), QByteArray("http://127.0.0.1/cb"));
  }
};

PIMO_APP_TEST(StorageTest)
#include "storage_test.moc"
