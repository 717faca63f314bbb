/*
 * Runs a list of parsed ops one after another against a local model store, downloader, delivery
 * manager and provider, and turns each result or failure into JSON. Parsing comes first: checkOp
 * refuses wrong names, counts and numbers, and the code that runs the ops leans on that by
 * indexing arguments and dereferencing parsed values without testing them again. One Inspector
 * owns the objects for the whole run, so cached verifications, a loaded generator and the delivery
 * model carry over from one op to the next. Everything is started from the Qt event loop, which
 * the last op's end stops.
 */
#include "tools/inspect/ModelDeliveryInspector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>

#include <charconv>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/QwenLocalProvider.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/QwenModelDownloader.h"
#include "PimoMac/intelligence/QwenModelStore.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;
using DeliveryCase = QwenModelDeliveryError::Case;

// The least and the most arguments each op takes; checkOp reads it before anything else. The range
// is only a first sieve: install has {0, 2}, so a single argument passes here and is refused by
// install's own check.
const std::map<std::string, std::pair<std::size_t, std::size_t>>& opShapes() {
  // Returned by reference to one static map, so that the iterator from find() and the end() it is
  // compared with belong to the same container.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"configuration", {0, 0}}, {"verify-envelope", {1, 2}}, {"verify-pack", {1, 1}}, {"installed", {0, 0}},
      {"invalidate", {0, 0}},    {"hardware", {0, 1}},        {"describe", {1, 3}},      {"preflight", {0, 0}},
      {"current", {0, 0}},       {"install", {0, 2}},         {"restore", {0, 0}},       {"remove", {0, 0}},
      {"download", {3, 3}},      {"availability", {0, 0}},    {"generate", {2, 4}},      {"load", {0, 0}},
      {"stream", {2, 4}},        {"render", {1, 1}},          {"wait", {1, 1}},          {"model", {1, 3}},
  };
  return shapes;
}

// Reads a whole text as a signed decimal number. from_chars takes no leading space or plus sign
// and reports overflow, and the end check refuses leftovers: "12" and "-5" give numbers, while "",
// "+5", "12x" and a value beyond 64 bits give nothing.
std::optional<std::int64_t> integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The delivery error a describe op names; the reason when it names none.
std::expected<QwenModelDeliveryError, std::string> describedError(const std::vector<std::string>& args) {
  // The first argument exists because describe's shape asks for at least one. The function serves
  // twice: checkOp calls it to refuse a bad command line, and the op calls it again for the error
  // itself.
  const std::string& name = args[0];
  // A missing second argument becomes an empty text, which the cases with a text accept and the
  // cases with a number refuse, since integer("") is empty.
  const std::string argument = args.size() > 1 ? args[1] : std::string();
  const QString text = QString::fromStdString(argument);
  if (name == "preflightBlocked") return QwenModelDeliveryError::preflightBlocked(text);
  if (name == "invalidManifestFile") return QwenModelDeliveryError::invalidManifestFile(text);
  if (name == "activationFailed") return QwenModelDeliveryError::activationFailed(text);
  if (name == "httpStatus" || name == "modelTooLarge") {
    const auto number = integer(argument);
    if (!number) return std::unexpected(name + " needs an integer");
    return name == "httpStatus" ? QwenModelDeliveryError::httpStatus(*number) : QwenModelDeliveryError::modelTooLarge(*number);
  }
  if (name == "insufficientSpace") {
    const auto required = integer(argument);
    // Both numbers are needed: "insufficientSpace 500" leaves available empty and gets the reason
    // below, while "insufficientSpace 500 20" builds the error with 500 required and 20 available.
    const auto available = args.size() > 2 ? integer(args[2]) : std::nullopt;
    if (!required || !available) return std::unexpected(std::string("insufficientSpace needs REQUIRED AVAILABLE"));
    return QwenModelDeliveryError::insufficientSpace(*required, *available);
  }
  if (name == "operationInProgress") return QwenModelDeliveryError::operationInProgress();
  if (name == "unavailable") return QwenModelDeliveryError::unavailable();
  if (name == "insecureURL") return QwenModelDeliveryError::insecureURL();
  if (name == "responseTooLarge") return QwenModelDeliveryError::responseTooLarge();
  if (name == "noPreviousModel") return QwenModelDeliveryError::noPreviousModel();
  return std::unexpected("no delivery error named " + name);
}

// The one shape of a failed op. Ops that find a failure themselves, such as an unreadable file,
// return it directly; thrown errors reach it through failureJson.
ordered_json errorJson(std::string_view which, const QString& description) {
  return {{"error", {{"case", std::string(which)}, {"description", description.toStdString()}}}};
}

// The current exception as an op's failure.
ordered_json failureJson(std::exception_ptr error) {
  // Rethrowing lets the handlers sort the error by its type. Their order matters:
  // std::system_error derives from std::exception, so the general handler has to stay last or it
  // would take the file system's errors too.
  try {
    std::rethrow_exception(error);
  } catch (const QwenModelStoreError& e) {
    return errorJson(QwenModelStoreError::caseName(e.which()), e.description());
  } catch (const QwenModelSignatureError& e) {
    return errorJson(QwenModelSignatureError::caseName(e.which()), e.description());
  } catch (const QwenModelDeliveryError& e) {
    return errorJson(QwenModelDeliveryError::caseName(e.which()), e.description());
  } catch (const MailIntelligenceError& e) {
    return errorJson(mailIntelligenceErrorCaseText(e.which()).toStdString(), e.description());
  } catch (const Cancelled&) {
    return errorJson("cancelled", QStringLiteral("The operation was cancelled."));
  } catch (const QwenModelTransferError& e) {
    return errorJson("transport", e.text());
  } catch (const std::system_error& e) {
    // what() is a narrow text of the C++ library, read here in the system's local encoding.
    return errorJson("fileSystem", QString::fromLocal8Bit(e.what()));
  } catch (const std::exception& e) {
    return errorJson("failure", QString::fromLocal8Bit(e.what()));
  }
}

// Opened without the text flag, so the bytes come back unchanged, which a signature check over
// them needs. An empty file gives an empty string; only a file that can't be opened gives nullopt.
std::optional<std::string> readWhole(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll().toStdString();
}

ordered_json modelJson(const QwenModelManifest& manifest) {
  return {{"modelID", manifest.modelID}, {"version", manifest.version}};
}

ordered_json texts(const QStringList& list) {
  ordered_json out = ordered_json::array();
  for (const QString& text : list) out.push_back(text.toStdString());
  return out;
}

ordered_json hardwareJson(const LocalAIHardwareReport& report) {
  return {{"processorName", report.processorName.toStdString()},
          {"physicalMemoryBytes", report.physicalMemoryBytes},
          {"availableDiskBytes", report.availableDiskBytes},
          {"requiredDiskBytes", report.requiredDiskBytes},
          {"blockers", texts(report.blockers)},
          {"warnings", texts(report.warnings)}};
}

// A default-made ordered_json is JSON null, so an absent text keeps its key in the output with the
// value null instead of dropping out.
ordered_json optionalText(const std::optional<QString>& text) {
  return text ? ordered_json(text->toStdString()) : ordered_json();
}

// Shared by current, restore, install and the model's "installed" field. The empty case matters to
// current, whose answer is then {"installed": false} without the other keys.
ordered_json resultJson(const std::optional<QwenModelDeliveryResult>& result) {
  if (!result) return {{"installed", false}};
  return {{"modelID", result->modelID.toStdString()},
          {"version", result->version.toStdString()},
          {"canRestorePrevious", result->canRestorePrevious}};
}

ordered_json progressJson(const QwenModelDeliveryProgress& report) {
  return {{"completedFiles", report.completedFiles}, {"totalFiles", report.totalFiles},
          {"currentFile", optionalText(report.currentFile)}, {"completedBytes", report.completedBytes},
          {"totalBytes", report.totalBytes}, {"isVerifying", report.isVerifying}};
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a new state. The failed case leaves the switch to share the final return, which gives every
// path a value.
const char* deliveryStateName(QwenModelDeliveryState::Case which) {
  using Case = QwenModelDeliveryState::Case;
  switch (which) {
    case Case::notInstalled: return "notInstalled";
    case Case::checking: return "checking";
    case Case::downloading: return "downloading";
    case Case::installed: return "installed";
    case Case::restoring: return "restoring";
    case Case::removing: return "removing";
    case Case::failed: break;
  }
  return "failed";
}

// Every field of the delivery model.
ordered_json deliveryModelJson(const QwenModelDeliveryModel& model) {
  // One copy of the state is used for the name and the payload, so both describe the same moment.
  const QwenModelDeliveryState state = model.state();
  ordered_json shownState = {{"case", deliveryStateName(state.which)}};
  // Each payload is added only in the state it belongs to; notInstalled, checking, restoring and
  // removing show their case name alone.
  if (state.which == QwenModelDeliveryState::Case::downloading) {
    shownState["completedFiles"] = state.completedFiles;
    shownState["totalFiles"] = state.totalFiles;
    shownState["currentFile"] = optionalText(state.currentFile);
  } else if (state.which == QwenModelDeliveryState::Case::installed) {
    shownState["version"] = state.version.toStdString();
    shownState["rollbackAvailable"] = state.rollbackAvailable;
  } else if (state.which == QwenModelDeliveryState::Case::failed) {
    shownState["message"] = state.message.toStdString();
  }
  const auto preflight = model.preflight();
  const auto progress = model.downloadProgress();
  // Tested again below, because this report shows null when nothing is installed, where resultJson
  // on its own would give {"installed": false}.
  const auto installed = model.installed();
  // "installTask" tells whether an installation is still running: the handle is tested first, so
  // isFinished() is asked only of a real task, and a finished one shows as false.
  return {{"state", shownState},
          {"preflight", preflight ? ordered_json{{"displayName", preflight->displayName.toStdString()},
                                                 {"version", preflight->version.toStdString()},
                                                 {"downloadBytes", preflight->downloadBytes}}
                                  : ordered_json()},
          {"preflightError", optionalText(model.preflightError())},
          {"downloadProgress", progress ? progressJson(*progress) : ordered_json()},
          {"wasCancelled", model.wasCancelled()},
          {"installError", optionalText(model.installError())},
          {"installed", installed ? resultJson(installed) : ordered_json()},
          {"isConfigured", model.isConfigured()},
          {"installTask", bool(model.installTask()) && !model.installTask().isFinished()}};
}

// A capable computer in place of this one, but for its free space.
struct TestHardwareProbe : FakeHardwareProbe {
  std::optional<std::int64_t> availableDiskBytes(const QString& path) const override {
    return systemHardwareProbe().availableDiskBytes(path);
  }
};

// The op whose task is cancelled after a number of streamed pieces (the
// sidecar's worker thread counts them).
struct PieceWatch {
  // Guards both fields below: observe() is called from the worker thread while watch() is called
  // by the op, and a count must not be paired with another op's task.
  std::mutex mutex;
  int cancelAfter = 0;  // 0: none
  TaskHandle task;
  void observe(int pieces) {
    std::lock_guard lock(mutex);
    // Compares with >= because the first counts may arrive before watch() has set the limit. With
    // a limit of 3 and a first count of 5 seen after that, the task is still cancelled.
    if (cancelAfter > 0 && pieces >= cancelAfter) task.cancel();
  }
  // Sets the limit and its task together under the lock. A limit of 0 with an empty handle
  // switches the watch off, since observe() acts only on a limit above 0.
  void watch(int after, TaskHandle handle) {
    std::lock_guard lock(mutex);
    cancelAfter = after;
    task = std::move(handle);
  }
};

const char* availabilityName(AIProviderAvailability::Case which) {
  switch (which) {
    case AIProviderAvailability::Case::available: return "available";
    case AIProviderAvailability::Case::notInstalled: return "notInstalled";
    case AIProviderAvailability::Case::unavailable: break;
  }
  return "unavailable";
}

// What an install op's handler has seen: the completed-file counts already
// reported (the manager awaits the first report of each) and how to cancel
// the op's installation.
struct InstallWatch {
  // The handler inserts each count it sees; a successful insert means the count is new.
  std::set<int> completedCounts;
  // Empty until the manager has returned the task whose handle it captures, so the handler has to
  // test it before calling.
  std::function<void()> cancel;
};

class Inspector : public QObject {
 public:
  // Builds the objects in the order they need each other: configuration, verifier, store and
  // downloader, then the probe choice, then the manager and the provider, which both receive the
  // chosen probe.
  explicit Inspector(ModelDeliveryInspectorPlan plan) : plan_(std::move(plan)) {
    // Either option alone turns off the build's configuration entirely. With --key and no
    // --release-url, manifestURL is left as the default configuration has it.
    if (plan_.releaseURL || !plan_.keys.empty()) {
      if (plan_.releaseURL) configuration_.manifestURL = QUrl(QString::fromStdString(*plan_.releaseURL));
      // Stored by ID, so when the same ID is given twice the later key replaces the earlier one.
      for (const auto& [id, key] : plan_.keys) configuration_.trustedKeys[id] = key;
    } else {
      configuration_ = QwenModelDeliveryConfiguration::fromBuildSettings();
    }
    std::optional<QString> caFile;
    if (plan_.caFile) {
      caFile = QString::fromStdString(*plan_.caFile);
    } else if (!plan_.releaseURL && plan_.keys.empty()) {
      caFile = QwenModelDeliveryConfiguration::testCertificateFile();
    }
    modelsRoot_ = plan_.modelsRoot ? QString::fromStdString(*plan_.modelsRoot) : QwenModelStore::defaultModelsRoot();
    auto verifier = std::make_shared<QwenModelSignatureVerifier>(configuration_.trustedKeys);
    // This one store is given to the manager and the provider and is used directly by the
    // installed, verify-pack and invalidate ops, so they all act on the same cache.
    store_ = std::make_shared<QwenModelStore>(modelsRoot_, verifier);
    downloader_ = std::make_shared<NetworkQwenModelDownloader>(caFile ? QSslCertificate::fromPath(*caFile)
                                                                      : QList<QSslCertificate>());
    // Has to come before the manager and the provider are made, because each is handed *probe_ at
    // that point.
    if (plan_.testHardware) probe_ = &testProbe_;
    manager_ = std::make_unique<QwenModelDeliveryManager>(configuration_, modelsRoot_, store_, verifier, downloader_,
                                                          *probe_);
    SidecarRuntimeSettings runtime = SidecarRuntimeSettings::fromBuildSettings();
    if (plan_.sidecarDir) runtime.sidecarDir = QString::fromStdString(*plan_.sidecarDir);
    // Assigned even when --threads was not given; the setting then becomes empty instead of
    // keeping a value from the build's settings.
    runtime.threads = plan_.threads;
    // Captures a copy of the shared pointer, not this, so the PieceWatch lives as long as the
    // runtime settings' observer does, even if a late count comes from the worker thread.
    runtime.pieceObserver = [watch = pieces_](int count) { watch->observe(count); };
    provider_ = std::make_unique<QwenLocalProvider>(store_, std::make_shared<SidecarQwenRuntimeLoader>(runtime), *probe_);
  }

  Task<void> run() {
    // Kept as a named local of the coroutine, so the lambda exists for as long as the ops run. It
    // hands its op to runOp, which takes it by value.
    auto step = [this](const MailboxInspectorOp& op) { return runOp(op); };
    co_await runInspectorOps(plan_.ops, step);
    // Asks the event loop to stop with status 0. Failed ops end here too, because runOp has
    // already turned their errors into ordinary results.
    QCoreApplication::exit(0);
  }

 private:
  // Wraps attempt so that an op's exception becomes its result. The op is a value parameter
  // because a coroutine's frame keeps its own copy of those, while a reference could outlive the
  // caller's object across a suspension.
  Task<ordered_json> runOp(MailboxInspectorOp op) {
    try {
      co_return co_await attempt(std::move(op));
    } catch (...) {
      co_return failureJson(std::current_exception());
    }
  }

  Task<ordered_json> attempt(MailboxInspectorOp op) {
    // Refers into the op held by this coroutine's frame, so it stays valid after each co_await.
    const std::string& name = op.name;
    if (name == "configuration") {
      ordered_json ids = ordered_json::array();
      for (const auto& [id, key] : configuration_.trustedKeys) ids.push_back(id);
      co_return ordered_json{{"manifestURL", configuration_.manifestURL
                                                 ? ordered_json(configuration_.manifestURL->toString().toStdString())
                                                 : ordered_json()},
                             {"trustedKeyIDs", std::move(ids)},
                             {"valid", configuration_.validate()}};
    }
    if (name == "verify-envelope") {
      const auto envelope = readWhole(op.args[0]);
      if (!envelope) co_return errorJson("fileSystem", QStringLiteral("cannot read ") + QString::fromStdString(op.args[0]));
      std::optional<std::string> installed;
      if (op.args.size() == 2) {
        installed = readWhole(op.args[1]);
        if (!installed) co_return errorJson("fileSystem", QStringLiteral("cannot read ") + QString::fromStdString(op.args[1]));
      }
      // Uses a verifier of its own made from the same keys, so the store is not involved. The
      // string view points into the local installed text, which has to stay alive during the call.
      const auto verified = QwenModelSignatureVerifier(configuration_.trustedKeys)
                                .verify(*envelope, installed ? std::optional<std::string_view>(*installed) : std::nullopt);
      co_return ordered_json{{"keyID", verified.keyID}, {"modelID", verified.manifest.modelID},
                             {"version", verified.manifest.version}};
    }
    if (name == "verify-pack") {
      const auto model = co_await store_->loadVerifiedModel(QString::fromStdString(op.args[0]));
      co_return modelJson(model.manifest);
    }
    if (name == "installed") {
      // The store's verification counter is read before and after the lookup. If it reads 4 both
      // times, no verification was made and fromCache is true; if it goes from 4 to 5, fromCache
      // is false.
      const auto before = store_->counters().verifications;
      const auto model = co_await store_->installedModel();
      if (!model) co_return ordered_json{{"installed", false}};
      ordered_json out = {{"installed", true}};
      out.update(modelJson(model->manifest));
      out["fromCache"] = store_->counters().verifications == before;
      co_return out;
    }
    if (name == "invalidate") {
      co_await store_->invalidateCache();
      co_return ordered_json();
    }
    if (name == "hardware") {
      // Without an argument the report is made for a download of 0 bytes. The text is known to be
      // an integer by now, as checkOp refuses any other.
      const std::int64_t bytes = op.args.empty() ? 0 : integer(op.args[0]).value_or(0);
      ordered_json out = hardwareJson(LocalAIHardwareReport::current(modelsRoot_, bytes, *probe_));
      // Added after the report's own fields, and ordered_json keeps insertion order, so "gate" is
      // printed last.
      out["gate"] = optionalText(LocalAIHardwareReport::hardwareBlocker(*probe_));
      co_return out;
    }
    if (name == "preflight") {
      const QwenModelPreflight preflight = co_await manager_->preflight();
      co_return ordered_json{
          {"displayName", preflight.displayName.toStdString()},
          {"version", preflight.version.toStdString()},
          {"downloadBytes", preflight.downloadBytes},
          {"licenseURL", preflight.licenseURL ? ordered_json(preflight.licenseURL->toString().toStdString()) : ordered_json()},
          {"sourceHost", optionalText(preflight.sourceHost)},
          {"hardware", hardwareJson(preflight.hardware)}};
    }
    if (name == "current") co_return resultJson(co_await manager_->currentInstallation());
    if (name == "restore") co_return resultJson(co_await manager_->restorePreviousModel());
    if (name == "remove") {
      co_await manager_->removeModel();
      co_return ordered_json();
    }
    if (name == "install") {
      // Named before the co_await: g++ 12 evaluates both arms of a
      // conditional inside one.
      std::optional<std::int64_t> cancelAfterBytes;
      if (!op.args.empty()) cancelAfterBytes = integer(op.args[1]);
      co_return co_await install(cancelAfterBytes);
    }
    if (name == "model") co_return co_await modelOp(op.args);
    if (name == "download") {
      // Prints a line for each byte report as it comes, so these lines appear while the op is
      // still awaiting the transfer.
      const QwenDownloadProgress report = [](std::int64_t bytes) {
        printInspectorLine(ordered_json{{"bytes", bytes}}.dump());
      };
      // The dereferenced MAX_BYTES depends on checkOp having accepted the third argument as an
      // integer.
      Task<void> transfer = downloader_->download(QUrl(QString::fromStdString(op.args[0])),
                                                  QString::fromStdString(op.args[1]), *integer(op.args[2]), report);
      co_await std::move(transfer);
      co_return ordered_json();
    }
    if (name == "availability") {
      const AIProviderAvailability availability = co_await provider_->availability();
      co_return ordered_json{{"availability", availabilityName(availability.which())},
                             {"reason", availability.which() == AIProviderAvailability::Case::unavailable
                                            ? ordered_json(availability.reason().toStdString())
                                            : ordered_json()}};
    }
    if (name == "generate") {
      // The task name is dereferenced unchecked here because checkOp has already looked it up with
      // the same function.
      const MailIntelligenceRequest request = prepareRequest(
          {*mailIntelligenceTaskFromText(QString::fromStdString(op.args[0])), QString::fromStdString(op.args[1]),
           QStringLiteral("en"), std::nullopt});
      Task<MailIntelligenceResult> task = provider_->generate(request);
      // Four arguments mean the option was given: in "generate TASK TEXT --cancel-after-pieces 3"
      // the flag is argument 2 and the count 3 is argument 3. With two arguments the limit is 0,
      // which means no cancelling. The handle is taken before the task is moved into the co_await.
      pieces_->watch(op.args.size() == 4 ? int(*integer(op.args[3])) : 0, task.handle());
      const MailIntelligenceResult result = co_await std::move(task);
      pieces_->watch(0, {});
      co_return ordered_json{{"providerID", aiProviderIDText(result.providerID).toStdString()},
                             {"text", result.text.toStdString()},
                             {"structuredJSON", result.structuredJSON ? ordered_json(result.structuredJSON->toStdString())
                                                                      : ordered_json()}};
    }
    if (name == "load") {
      const auto generator = co_await sidecarGenerator();
      // Asks the loaded generator about its process; the generator is the provider's own, so later
      // generate, stream and render ops can find it already loaded.
      co_return ordered_json{{"pid", generator->processId()}, {"architecture", generator->architecture().toStdString()}};
    }
    if (name == "stream") {
      const auto generator = co_await sidecarGenerator();
      Task<SidecarQwenTextGenerator::Generation> task =
          generator->stream(QString::fromStdString(op.args[0]), int(*integer(op.args[1])));
      // Works as in generate, with PROMPT and MAX_TOKENS as the first two arguments. Both ops
      // share one PieceWatch, which fits because ops run one at a time.
      pieces_->watch(op.args.size() == 4 ? int(*integer(op.args[3])) : 0, task.handle());
      const SidecarQwenTextGenerator::Generation generation = co_await std::move(task);
      pieces_->watch(0, {});
      co_return ordered_json{
          {"pieces", generation.pieces}, {"tokens", generation.tokens}, {"text", generation.text.toStdString()}};
    }
    if (name == "render") {
      const auto generator = co_await sidecarGenerator();
      const QString text = co_await generator->render(QString::fromStdString(op.args[0]));
      co_return ordered_json{{"text", text.toStdString()}};
    }
    if (name == "wait") {
      Completion<void> elapsed;
      auto done = [elapsed] { elapsed.complete(); };
      // Waits through a timer, so the event loop keeps turning and other work can go on meanwhile.
      // The inspector is the timer's context object, so the callback does not run once the
      // inspector is destroyed.
      QTimer::singleShot(std::chrono::milliseconds(*integer(op.args[0])), this, done);
      co_await elapsed.wait();
      co_return ordered_json();
    }
    // describe (checked when the plan was read)
    co_return ordered_json{{"description", describedError(op.args)->description().toStdString()}};
  }

  // The provider's generator (loaded when it has none, or its runtime ended),
  // as the sidecar's own.
  Task<std::shared_ptr<SidecarQwenTextGenerator>> sidecarGenerator() {
    std::shared_ptr<QwenTextGenerating> generator = co_await provider_->loadGenerator();
    auto sidecar = std::dynamic_pointer_cast<SidecarQwenTextGenerator>(generator);
    // stream, render and load need calls that belong to the sidecar's generator. Any other kind is
    // thrown as an assistant error, which failureJson then shows with its case name.
    if (!sidecar) throw MailIntelligenceError::generationFailed(QStringLiteral("not the sidecar's generator"));
    co_return sidecar;
  }

  // The delivery model over the manager: made at its first op, kept for
  // the later ones.
  QwenModelDeliveryModel& deliveryModel() {
    if (!model_) {
      // The empty deleter makes this a shared pointer that owns nothing: manager_ stays the owner.
      // The manager therefore has to outlive the model, which the order of the members provides.
      std::shared_ptr<QwenModelDelivering> delivery(manager_.get(), [](QwenModelDelivering*) {});
      model_ = std::make_unique<QwenModelDeliveryModel>(std::move(delivery), configuration_.validate());
    }
    return *model_;
  }

  // Runs the named operation, if there is one, then reports the whole model. "dump" matches none
  // of the branches and only reports, so it shows the state that earlier model ops left behind.
  Task<ordered_json> modelOp(std::vector<std::string> args) {
    QwenModelDeliveryModel& model = deliveryModel();
    const std::string& what = args.at(0);
    if (what == "refresh") co_await model.refresh();
    if (what == "remove") co_await model.remove();
    if (what == "restore") co_await model.restore();
    if (what == "install") {
      std::optional<std::int64_t> cancelAfterBytes;
      // Three arguments are install, the flag and the number, so the limit is the third.
      if (args.size() == 3) cancelAfterBytes = integer(args[2]);
      QMetaObject::Connection watch;
      if (cancelAfterBytes) {
        QwenModelDeliveryModel* watched = &model;
        const std::int64_t limit = *cancelAfterBytes;
        // Runs at each progress signal. The comparison is strict: with a limit of 1000, progress
        // of exactly 1000 bytes goes on and 1001 cancels. The model may have no progress or no
        // task at that moment, so both are tested first.
        auto check = [watched, limit] {
          const auto progress = watched->downloadProgress();
          if (progress && progress->completedBytes > limit && watched->installTask()) watched->installTask().cancel();
        };
        watch = QObject::connect(&model, &QwenModelDeliveryModel::downloadProgressChanged, &model, check);
      }
      co_await model.install();
      // Ends the watch with the installation, so a later install op without the option is not
      // cancelled by this limit. Without a limit the connection is a default one, and
      // disconnecting that does nothing.
      QObject::disconnect(watch);
    }
    co_return deliveryModelJson(model);
  }

  Task<ordered_json> install(std::optional<std::int64_t> cancelAfterBytes) {
    // Shared between this coroutine and the handler, because the handler is made before the task
    // exists and needs a way to cancel it later.
    auto watch = std::make_shared<InstallWatch>();
    const QwenDeliveryProgressHandler handler = [watch, cancelAfterBytes](QwenModelDeliveryProgress report) -> Task<void> {
      // A verifying report always counts as awaited and, as || stops there, does not record its
      // count. For ordinary reports with the counts 0, 0, 1 the values are true, false, true.
      const bool awaited = report.isVerifying || watch->completedCounts.insert(report.completedFiles).second;
      printInspectorLine(ordered_json{{"progress",
                                       {{"completedFiles", report.completedFiles},
                                        {"totalFiles", report.totalFiles},
                                        {"currentFile", optionalText(report.currentFile)},
                                        {"completedBytes", report.completedBytes},
                                        {"totalBytes", report.totalBytes},
                                        {"isVerifying", report.isVerifying},
                                        {"awaited", awaited}}}}
                             .dump());
      // The report is printed before the check, so the one that passes the limit is still in the
      // output. The limit itself does not cancel; one byte more does.
      if (cancelAfterBytes && report.completedBytes > *cancelAfterBytes && watch->cancel) watch->cancel();
      co_return;
    };
    Task<QwenModelDeliveryResult> task = manager_->install(handler);
    // Takes the handle before the task is moved into the co_await below; afterwards the local task
    // could no longer give it.
    watch->cancel = [handle = task.handle()] { handle.cancel(); };
    const QwenModelDeliveryResult result = co_await std::move(task);
    co_return resultJson(result);
  }

  ModelDeliveryInspectorPlan plan_;
  QwenModelDeliveryConfiguration configuration_;
  QString modelsRoot_;
  std::shared_ptr<QwenModelStore> store_;
  std::shared_ptr<NetworkQwenModelDownloader> downloader_;
  TestHardwareProbe testProbe_;
  // Starts as the system's probe; the constructor may point it at testProbe_, a member declared
  // above so that it outlives the manager and the provider that use it.
  const HardwareProbe* probe_ = &systemHardwareProbe();
  std::unique_ptr<QwenModelDeliveryManager> manager_;
  std::shared_ptr<PieceWatch> pieces_ = std::make_shared<PieceWatch>();
  std::unique_ptr<QwenLocalProvider> provider_;
  // Declared after manager_ because members are destroyed in reverse order: the model, which only
  // borrows the manager, goes first.
  std::unique_ptr<QwenModelDeliveryModel> model_;
};

// Gives the reason an op is refused, or an empty string. Name and argument count are checked
// first, and the checks below index into the arguments on the strength of that.
std::string checkOp(const MailboxInspectorOp& op) {
  const auto shape = opShapes().find(op.name);
  if (shape == opShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < shape->second.first || op.args.size() > shape->second.second)
    return op.name + ": wrong number of arguments";
  if (op.name == "hardware" && !op.args.empty() && !integer(op.args[0])) return "hardware: DOWNLOAD_BYTES is an integer";
  if (op.name == "install" && !op.args.empty() &&
      (op.args.size() != 2 || op.args[0] != "--cancel-after-bytes" || !integer(op.args[1])))
    return "install: the one option is --cancel-after-bytes N";
  if (op.name == "download" && !integer(op.args[2])) return "download: MAX_BYTES is an integer";
  if (op.name == "model") {
    const std::string& what = op.args[0];
    if (what != "refresh" && what != "install" && what != "remove" && what != "restore" && what != "dump")
      return "model: refresh, install, remove, restore or dump, not " + what;
    // install takes either no further argument or exactly the flag and an integer; the other
    // operations take none. So "install --cancel-after-bytes" and "refresh 5" are both refused.
    if (what == "install" ? !(op.args.size() == 1 || (op.args.size() == 3 && op.args[1] == "--cancel-after-bytes" &&
                                                       integer(op.args[2])))
                          : op.args.size() != 1)
      return "model: only install takes an option, --cancel-after-bytes N";
  }
  // Accepts an option that starts at the given position. For 2, two arguments or four with the
  // flag and a positive K pass, and three are refused. K has to be above 0 because PieceWatch
  // reads 0 as no limit.
  const auto cancelOption = [&](std::size_t at) {
    return op.args.size() == at || (op.args.size() == at + 2 && op.args[at] == "--cancel-after-pieces" &&
                                    integer(op.args[at + 1]).value_or(0) > 0);
  };
  if (op.name == "generate") {
    if (!mailIntelligenceTaskFromText(QString::fromStdString(op.args[0]))) return "generate: no task named " + op.args[0];
    if (!cancelOption(2)) return "generate: the one option is --cancel-after-pieces K";
  }
  if (op.name == "stream") {
    if (integer(op.args[1]).value_or(0) <= 0) return "stream: MAX_TOKENS is a positive integer";
    if (!cancelOption(2)) return "stream: the one option is --cancel-after-pieces K";
  }
  // The fallback of -1 sends a text that is no integer to the same refusal as a negative number,
  // while 0 is allowed.
  if (op.name == "wait" && integer(op.args[0]).value_or(-1) < 0) return "wait: MS is a non-negative integer";
  if (op.name == "describe") {
    // Builds the error only to learn whether it can be built, so the op itself can later
    // dereference the result.
    if (auto error = describedError(op.args); !error) return "describe: " + error.error();
  }
  return {};
}

}  // namespace

std::optional<ModelDeliveryInspectorPlan> parseModelDeliveryInspectorPlan(const std::vector<std::string>& args,
                                                                          std::string& error) {
  ModelDeliveryInspectorPlan plan;
  // Lives outside the loop because it marks where the options end and the ops begin.
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--test-hardware") {
      plan.testHardware = true;
      continue;
    }
    // The first argument that is no known option ends the options. A misspelled option is
    // therefore read as the start of the ops, not reported here.
    if (arg != "--models-root" && arg != "--release-url" && arg != "--key" && arg != "--ca" && arg != "--sidecar" &&
        arg != "--threads")
      break;
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    // Takes the next argument as the value whatever it looks like, and moves the index past it. A
    // repeated option overwrites its earlier value, except --key, which adds to a list.
    const std::string& value = args[++i];
    if (arg == "--models-root") {
      plan.modelsRoot = value;
    } else if (arg == "--sidecar") {
      plan.sidecarDir = value;
    } else if (arg == "--threads") {
      const auto threads = integer(value);
      if (!threads || *threads < 1 || *threads > 256) {
        error = "--threads is a count from 1 to 256, not " + value;
        return std::nullopt;
      }
      plan.threads = int(*threads);
    } else if (arg == "--release-url") {
      plan.releaseURL = value;
    } else if (arg == "--ca") {
      // The file is read now just to refuse a path without certificates as a command line error;
      // the Inspector reads it again for the downloader.
      if (QSslCertificate::fromPath(QString::fromStdString(value)).isEmpty()) {
        error = "--ca: no certificate in " + value;
        return std::nullopt;
      }
      plan.caFile = value;
    } else {
      // Splits at the first '=', because Base64 may end in '=' itself: "a=QUI=" gives the ID "a"
      // and the text "QUI=". Without any '=' the key stays empty and the argument is refused.
      const auto equals = value.find('=');
      const auto key = equals == std::string::npos ? std::nullopt : strictBase64Decode(value.substr(equals + 1));
      if (!key) {
        error = "--key is ID=BASE64, not " + value;
        return std::nullopt;
      }
      plan.keys.emplace_back(value.substr(0, equals), *key);
    }
  }
  // Passes on what is left from index i, with checkOp as the check of each op, so a wrong op is
  // reported before any of them runs.
  auto ops = parseCheckedInspectorOps({args.begin() + std::ptrdiff_t(i), args.end()}, error, "model-delivery", checkOp);
  if (!ops) return std::nullopt;
  plan.ops = std::move(*ops);
  return plan;
}

int runModelDeliveryInspector(int argc, char** argv, const ModelDeliveryInspectorPlan& plan) {
  QCoreApplication app(argc, argv);
  startInspectorClock();
  // Held by a pointer so that it can be destroyed at a chosen moment, while the application object
  // still exists.
  auto inspector = std::make_unique<Inspector>(plan);
  auto start = [&inspector] { (void)inspector->run(); };
  // Queued so that run() starts inside app.exec(). Called directly, a run that finished at once
  // would call exit() before the event loop had started, where it has no effect, and exec() would
  // then wait on.
  QMetaObject::invokeMethod(inspector.get(), start, Qt::QueuedConnection);
  const int status = app.exec();
  inspector.reset();
  return status;
}

}  // namespace pimo::ui
