// The loader of the core's library: a program that does not link the core
// has not loaded it; a library opened by its path serves a core; one that
// cannot be loaded is an error a person can read, raised before anything is
// written; the process's own library is loaded through the run path, as
// `pimo` loads it.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <dlfcn.h>

#include <future>
#include <memory>
#include <string>

#include "PimoMac/client/CoreLibrary.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"

using namespace pimo;
using namespace pimo::client;

namespace {

QString libraryFile() { return qEnvironmentVariable("PIMO_CORE_LIBRARY_FILE"); }

// A core on `root` through `entries`: its version and the reply of
// "account.list", waited for on a thread of the test's own.
struct Served {
  std::string version;
  std::string reply;
};
Served serve(const std::shared_ptr<CoreEntries>& entries, const QString& root) {
  auto run = [entries, root] {
    const CoreHandle core = CoreHandle::create(root.toStdString(), entries);
    Served served{core.version().str(), core.invoke("account.list", "{}").blockingWait().str()};
    (void)core.prepareForTermination();
    core.free();
    return served;
  };
  return std::async(std::launch::async, run).get();
}

bool answeredOk(const std::string& reply) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value("ok").toBool();
}

}  // namespace

class CoreLibraryTest : public QObject {
  Q_OBJECT

 private:
  // First: nothing before it in this program may have touched the core.
  Q_SLOT void aProgramThatDoesNotLinkTheCoreHasNotLoadedIt() {
    QVERIFY(!CoreLibrary::inProcess());
    QVERIFY(dlopen(CoreLibrary::defaultName(), RTLD_NOW | RTLD_NOLOAD) == nullptr);
  }

  Q_SLOT void aLibraryThatCannotBeLoadedIsAClearError() {
    QTemporaryDir dir;
    QFile text(dir.filePath("libpimo_core.so"));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a library\n") > 0);
    text.close();
    struct Case {
      const char* name;
      std::string path;
      const char* reason;  // in the failure's text
    };
    const Case cases[] = {
        {"missing", dir.filePath("gone/libpimo_core.so").toStdString(), "No such file"},
        {"not a library", dir.filePath("libpimo_core.so").toStdString(), "libpimo_core.so"},
        // A real library without the core's entries.
        {"no entries", "libm.so.6", "libm.so.6 has no entry pimo_core_new"},
    };
    for (const Case& c : cases) {
      const auto library = CoreLibrary::open(c.path);
      QVERIFY2(!library->loaded(), c.name);
      const std::string seen = std::string(c.name) + ": " + library->failure();
      QVERIFY2(library->failure().find(c.reason) != std::string::npos, seen.c_str());
      const QString root = dir.filePath(QStringLiteral("root-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
      try {
        PimoCoreService::create(root, libraryCoreEntries(library));
        QFAIL(c.name);
      } catch (const PimoCoreServiceError& e) {
        QCOMPARE(e.which(), PimoCoreServiceError::Case::coreLibraryUnavailable);
        QCOMPARE(e.payload().toStdString(), library->failure());
        QVERIFY2(e.description().startsWith(QStringLiteral("Pimo could not load its mail core: ")), c.name);
      }
      // Refused before the storage folder is made.
      QVERIFY2(!QDir(root).exists(), c.name);
    }
    QVERIFY(!CoreLibrary::inProcess());
  }

  // Before any library is opened by its path, so that only the run path
  // can find it.
  Q_SLOT void theProcessLoadsItsLibraryThroughTheRunPath() {
    const auto library = CoreLibrary::process();
    QVERIFY2(library->loaded(), library->failure().c_str());
    QVERIFY(CoreLibrary::inProcess());
    QCOMPARE(CoreLibrary::process().get(), library.get());
    QTemporaryDir dir;
    const Served served = serve(nativeCoreEntries(), dir.filePath("root"));
    QVERIFY(!served.version.empty());
    QVERIFY2(answeredOk(served.reply), served.reply.c_str());
  }

  Q_SLOT void aLibraryOpenedByItsPathServesACore() {
    QVERIFY(!libraryFile().isEmpty());
    const auto library = CoreLibrary::open(libraryFile().toStdString());
    QVERIFY2(library->loaded(), library->failure().c_str());
    QTemporaryDir dir;
    const Served served = serve(libraryCoreEntries(library), dir.filePath("root"));
    QVERIFY(!served.version.empty());
    QVERIFY2(answeredOk(served.reply), served.reply.c_str());
  }
};

PIMO_APP_TEST(CoreLibraryTest)
#include "core_library_test.moc"
