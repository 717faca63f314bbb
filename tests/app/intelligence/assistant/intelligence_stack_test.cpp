// The stack built at launch: it touches no file (the kernel's record of the
// models folders, through inotify), is complete when the configuration
// cannot deliver, asks the local model before the system's, and sees a
// pack that its own delivery manager installed (a signed release on the
// loopback HTTPS release server) on the next request, without a restart.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/MailIntelligenceStack.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "harness/app_harness.h"
#include "intelligence/assistant_outcome.h"
#include "support/ModelPackBuilder.h"
#include "support/ModelReleaseServer.h"

using namespace pimo::ui;
using pimo::test::finishRequest;
using pimo::test::finishValue;
using pimo::test::ModelPackBuilder;
using pimo::test::TestSigningKey;

namespace {

const TestSigningKey& releaseKey() {
  static const TestSigningKey key("stack-test");
  return key;
}

MailIntelligenceRequest summaryRequest() {
  return {MailIntelligenceTask::summarizeThread, QStringLiteral("Subject: Plan\n\nMeet at ten."), QStringLiteral("en"),
          std::nullopt};
}

// Every file-system event under some folders, as the kernel records them:
// opening, reading, listing, creating, changing (stat alone is not seen).
class FolderWatch {
 public:
  explicit FolderWatch(const QStringList& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const QString& folder : folders) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_ALL_EVENTS);
  }
  ~FolderWatch() { ::close(fd_); }
  // The events so far, each as its mask in hexadecimal and the entry's name.
  QStringList events() const {
    QStringList out;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        out << QStringLiteral("%1 %2").arg(event->mask, 0, 16).arg(event->len ? QString::fromUtf8(event->name) : QString());
        at += sizeof(inotify_event) + event->len;
      }
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace

class IntelligenceStackTest : public QObject {
  Q_OBJECT

  Q_SLOT void buildingTouchesNoFile() {
    QTemporaryDir home;
    const QString root = home.filePath("AI/Models");
    ModelPackBuilder pack;
    QVERIFY(pack.write(root + "/active-qwen", releaseKey()));
    QwenModelDeliveryConfiguration configuration;
    configuration.trustedKeys = releaseKey().trustedKeys();
    FolderWatch watch({home.path(), home.filePath("AI"), root, root + "/active-qwen"});
    const MailIntelligenceComponents parts = makeLocalIntelligenceStack(root, configuration);
    pimo::test::drainEvents();
    QCOMPARE(watch.events(), QStringList());
    QVERIFY(parts.service);
    QVERIFY(parts.delivery);

    // A folder that is not there is not made either.
    const QString absent = home.filePath("elsewhere/Models");
    (void)makeLocalIntelligenceStack(absent, configuration);
    pimo::test::drainEvents();
    QVERIFY(!QDir(home.filePath("elsewhere")).exists());
    QCOMPARE(watch.events(), QStringList());
  }

  // No release: delivery off, the assistant complete all the same, the
  // local model asked first.
  Q_SLOT void invalidConfigurationStillBuildsTheAssistant() {
    QTemporaryDir home;
    const QwenModelDeliveryConfiguration none = QwenModelDeliveryConfiguration::builtIn();
    QVERIFY(!none.validate());
    const MailIntelligenceComponents parts = makeLocalIntelligenceStack(home.filePath("Models"), none);
    QVERIFY(!parts.isDeliveryConfigured);
    QVERIFY(parts.service && parts.delivery);
    const QList<AIProviderStatus> statuses = finishValue(parts.service->providerStatuses());
    QCOMPARE(statuses.size(), 2);
    QCOMPARE(statuses[0], (AIProviderStatus{AIProviderID::qwenLocal, AIProviderAvailability::notInstalled()}));
    QCOMPARE(statuses[1].providerID, AIProviderID::appleSystemModel);
    QVERIFY(!statuses[1].availability.isAvailable());
    const auto outcome = finishRequest(parts.service->perform(summaryRequest()));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->which(), MailIntelligenceError::Case::modelNotInstalled);
  }

  Q_SLOT void installedPackIsSeenByTheNextRequest() {
    pimo::test::ModelReleaseServer server;
    QVERIFY(server.start());
    ModelPackBuilder pack;
    QVERIFY(pack.write(server.releaseFolder() + "/r1", releaseKey()));
    QwenModelDeliveryConfiguration configuration;
    configuration.manifestURL = server.url("/release/r1/pimo-model-signature.json");
    configuration.trustedKeys = releaseKey().trustedKeys();
    QTemporaryDir home;
    FakeHardwareProbe probe;
    const MailIntelligenceComponents parts =
        makeLocalIntelligenceStack(home.filePath("AI/Models"), configuration, probe, server.certificates());
    QVERIFY(parts.isDeliveryConfigured);
    QCOMPARE(finishValue(parts.service->providerStatuses()).at(0).availability, AIProviderAvailability::notInstalled());

    const QwenDeliveryProgressHandler ignore = [](QwenModelDeliveryProgress) -> Task<void> { co_return; };
    Task<QwenModelDeliveryResult> install = parts.delivery->install(ignore);
    QVERIFY(pimo::test::waitUntil([&] { return install.isFinished(); }, 60000));
    QCOMPARE(install.takeResult().modelID, QString::fromStdString(pack.manifest.modelID));

    // The same store: the provider sees the pack now, and a request is no
    // longer refused for a missing model.
    const AIProviderStatus local = finishValue(parts.service->providerStatuses()).at(0);
    QCOMPARE(local.providerID, AIProviderID::qwenLocal);
    QVERIFY(local.availability.which() != AIProviderAvailability::Case::notInstalled);
    const auto outcome = finishRequest(parts.service->perform(summaryRequest()));
    QVERIFY(!outcome.error || outcome.error->which() != MailIntelligenceError::Case::modelNotInstalled);
  }
};

PIMO_APP_TEST(IntelligenceStackTest)
#include "intelligence_stack_test.moc"
