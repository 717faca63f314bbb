/*
 * Parses its options, builds the local intelligence stack, shows its settings page in an event
 * loop and prints the texts of the visible labels as one JSON line. The models are locals of
 * runIntelligencePane and the page refers to them, so the page is destroyed first. The report
 * hangs on the page's appearance task: once that finishes, a short timer leaves the widgets time
 * to update, then the line is printed and, without --window, the loop is stopped.
 */
#include "tools/pimo_inspect_intelligence_pane.h"

#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/MailIntelligenceStack.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/QwenModelSignature.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/settings/QwenModelSettingsView.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ProcessEnd.h"

namespace pimo::inspect {

namespace {

using namespace pimo::ui;

// An unset optional means that the option was not given, and runIntelligencePane then chooses the
// fallback.
struct PaneOptions {
  std::optional<QString> modelsRoot;
  std::optional<QString> releaseURL;
  std::vector<std::pair<std::string, std::string>> keys;  // id, raw bytes
  std::optional<QString> caFile;
  bool testHardware = false;
  bool window = false;
};

int refuse(const std::string& why) {
  std::fprintf(stderr, "pimo-inspect: intelligence-pane: %s\n", why.c_str());
  return 64;
}

// A capable computer in place of this one, but for its free space.
struct CapableProbe : FakeHardwareProbe {
  std::optional<std::int64_t> availableDiskBytes(const QString& path) const override {
    return systemHardwareProbe().availableDiskBytes(path);
  }
};

QStringList shownTexts(QWidget* root) {
  QStringList texts;
  // isVisibleTo asks whether a label would show along with root, so labels in a hidden part of the
  // page are left out whatever the state of the window itself.
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

}  // namespace

int runIntelligencePane(int argc, char** argv) {
  PaneOptions options;
  // Arguments 0 and 1 are the program and the mode.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--test-hardware" || arg == "--window") {
      (arg == "--window" ? options.window : options.testHardware) = true;
      continue;
    }
    // The name is checked before its value, so an unknown option is reported as such even when it
    // comes last.
    if (arg != "--models-root" && arg != "--release-url" && arg != "--key" && arg != "--ca")
      return refuse("unknown option " + arg);
    if (i + 1 >= argc) return refuse(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--models-root") {
      options.modelsRoot = QString::fromStdString(value);
    } else if (arg == "--release-url") {
      options.releaseURL = QString::fromStdString(value);
    } else if (arg == "--ca") {
      options.caFile = QString::fromStdString(value);
    } else {
      const auto equals = value.find('=');
      // Cut at the first '=', because Base64 padding uses the same sign: "a=Zm8=" gives the id "a"
      // and the text "Zm8=", which decodes to two bytes.
      const auto key = equals == std::string::npos ? std::nullopt : strictBase64Decode(value.substr(equals + 1));
      if (!key) return refuse("--key is ID=BASE64, not " + value);
      options.keys.emplace_back(value.substr(0, equals), *key);
    }
  }

  QApplication app(argc, argv);
  // SIGTERM and SIGINT end the event loop with status 0 (a journey ends the
  // page's window this way).
  if (options.window) followQuitSignals(&app, [] { QCoreApplication::exit(0); });
  QwenModelDeliveryConfiguration configuration;
  // Either option alone sets the build's settings aside: with only --key the manifest URL stays as
  // the default constructor left it. When an ID is repeated, its last key stays.
  if (options.releaseURL || !options.keys.empty()) {
    if (options.releaseURL) configuration.manifestURL = QUrl(*options.releaseURL);
    for (const auto& [id, key] : options.keys) configuration.trustedKeys[id] = key;
  } else {
    configuration = QwenModelDeliveryConfiguration::fromBuildSettings();
    // A file named with --ca goes before the build's own, which is used only along with the
    // build's settings.
    if (!options.caFile) options.caFile = QwenModelDeliveryConfiguration::testCertificateFile();
  }
  QList<QSslCertificate> authorities;
  if (options.caFile) {
    authorities = QSslCertificate::fromPath(*options.caFile);
    // fromPath answers an unreadable file and one without certificates alike, with an empty list.
    if (authorities.isEmpty()) return refuse("--ca: no certificate in " + options.caFile->toStdString());
  }
  // Static, so it outlives everything in this function that may hold on to the reference.
  static CapableProbe capable;
  const HardwareProbe& probe = options.testHardware ? static_cast<const HardwareProbe&>(capable) : systemHardwareProbe();
  MailIntelligenceComponents stack = makeLocalIntelligenceStack(
      options.modelsRoot.value_or(QwenModelStore::defaultModelsRoot()), configuration, probe, authorities);

  QtClock clock;
  SettingsNavigationModel navigation;
  QwenModelDeliveryModel delivery(stack.delivery, stack.isDeliveryConfigured);
  ThreadIntelligenceModel intelligence(stack.service, clock);
  auto pane = std::make_unique<QwenModelSettingsView>(delivery, intelligence, &navigation);
  pane->setWindowTitle(QStringLiteral("Private Intelligence"));
  pane->resize(760, 860);
  pane->show();

  // The first refresh: the page's appearance task.
  const TaskHandle appearance = pane->appearanceTask();
  // The handlers get a plain pointer, as the page stays owned by `pane`. It is also the timer's
  // context object, so a report still pending when the page is destroyed is dropped.
  QWidget* shown = pane.get();
  const bool window = options.window;
  appearance.whenFinished([shown, window] {
    auto report = [shown, window] {
      nlohmann::ordered_json texts = nlohmann::ordered_json::array();
      for (const QString& text : shownTexts(shown)) texts.push_back(text.toStdString());
      std::printf("%s\n", nlohmann::ordered_json{{"texts", texts}}.dump().c_str());
      std::fflush(stdout);
      // With --window the loop goes on until Qt sees the last window closed or a quit signal
      // arrives.
      if (!window) QCoreApplication::exit(0);
    };
    // After the bindings drew what the refresh changed.
    QTimer::singleShot(50, shown, report);
  });
  const int status = app.exec();
  pane.reset();
  return status;
}

}  // namespace pimo::inspect
