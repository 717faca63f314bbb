#include "PimoMac/client/PimoCoreService.h"

#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtCore/QUuid>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "PimoMac/client/AppBundle.h"
#include "PimoMac/client/GmailOAuthClientConfiguration.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/CoreEventText.h"

namespace pimo::client {

// ---- errors -----------------------------------------------------------------

PimoCoreServiceError::PimoCoreServiceError(Case which, QString payload)
    : case_(which), payload_(std::move(payload)), what_(caseName(which)) {}

std::string_view PimoCoreServiceError::caseName(Case which) {
  switch (which) {
    case Case::responseNotUTF8:
      return "responseNotUTF8";
    case Case::storagePathNotRegular:
      return "storagePathNotRegular";
    case Case::applicationSupportUnavailable:
      return "applicationSupportUnavailable";
    case Case::defaultConfigurationUnavailable:
      return "defaultConfigurationUnavailable";
    case Case::requestNotUTF8:
      return "requestNotUTF8";
    case Case::requestRegistrationFailed:
      return "requestRegistrationFailed";
    case Case::coreLibraryUnavailable:
      return "coreLibraryUnavailable";
  }
  return "unknown";
}

const char* PimoCoreServiceError::what() const noexcept { return what_.c_str(); }

QString PimoCoreServiceError::description() const {
  switch (case_) {
    case Case::responseNotUTF8:
      return ui::format(ui::tr("The native core returned data that is not valid UTF-8: %@"), payload_.left(200));
    case Case::storagePathNotRegular:
      return ui::format(ui::tr("Pimo's private storage path is not a regular directory or file: %@"), payload_);
    case Case::applicationSupportUnavailable:
      return ui::tr("Application Support is unavailable.");
    case Case::defaultConfigurationUnavailable:
      return ui::tr("The core configuration in the application bundle is unavailable.");
    case Case::requestNotUTF8:
      return ui::tr("The request payload is not valid UTF-8.");
    case Case::requestRegistrationFailed:
      return ui::tr("The native core could not register this request.");
    case Case::coreLibraryUnavailable:
      return ui::format(ui::tr("Pimo could not load its mail core: %@"), payload_);
  }
  return {};
}

// ---- termination report -------------------------------------------------------

std::optional<PimoCoreTerminationReport> PimoCoreTerminationReport::fromAnswer(std::string_view text) {
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  PimoCoreTerminationReport report;
  bool complete = true;
  auto flag = [&](const char* key, bool& out) {
    const auto it = data->find(key);
    if (it == data->end() || !it->is_boolean()) {
      complete = false;
      return;
    }
    out = it->get<bool>();
  };
  flag("graceful", report.graceful);
  flag("timedOut", report.timedOut);
  flag("receiveFinished", report.receiveFinished);
  flag("scheduledSendFinished", report.scheduledSendFinished);
  flag("gmailDraftsFinished", report.gmailDraftsFinished);
  flag("imapDraftsFinished", report.imapDraftsFinished);
  flag("runtimeTasksFinished", report.runtimeTasksFinished);
  const auto elapsed = data->find("elapsedMs");
  if (elapsed == data->end() || !elapsed->is_number_unsigned())
    complete = false;
  else
    report.elapsedMs = elapsed->get<std::uint64_t>();
  const auto active = data->find("activeBridgeRequests");
  if (active == data->end() || !active->is_number_integer() ||
      (active->is_number_unsigned() && active->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    complete = false;
  else
    report.activeBridgeRequests = active->get<std::int64_t>();
  if (!complete) return std::nullopt;
  return report;
}

// ---- the service --------------------------------------------------------------

struct PimoCoreService::Inner {
  CoreHandle core;
  QString storageRoot;
  QThread serialThread;
  QObject* serial = nullptr;  // lives on serialThread

  // The pump thread and whether it has ended (shared with the thread).
  struct PumpStatus {
    std::mutex mutex;
    bool finished = false;
  };
  std::mutex pumpMutex;
  std::thread pump;
  bool pumpStarted = false;
  std::shared_ptr<PumpStatus> pumpStatus = std::make_shared<PumpStatus>();

  bool pumpFinished() const {
    std::lock_guard lock(pumpStatus->mutex);
    return pumpStatus->finished;
  }
};

namespace {

// The transport the first handshake's client uses: the service's own path,
// without holding the service.
ui::Task<QByteArray> sendCommand(QObject* serial, CoreHandle core, std::string method, QByteArray params);

class SerialTransport final : public CoreTransport {
 public:
  SerialTransport(QObject* serial, CoreHandle core) : serial_(serial), core_(std::move(core)) {}
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    return sendCommand(serial_, core_, std::move(method), std::move(params));
  }

 private:
  QObject* serial_;
  CoreHandle core_;
};

QByteArray replyBytes(const OwnedString& reply) {
  QByteArray bytes = reply.bytes();
  if (!isValidUtf8(bytes))
    throw PimoCoreServiceError(PimoCoreServiceError::Case::responseNotUTF8, QString::fromUtf8(bytes));
  return bytes;
}

ui::Task<QByteArray> sendCommand(QObject* serial, CoreHandle core, std::string method, QByteArray params) {
  if (!isValidUtf8(params)) throw PimoCoreServiceError(PimoCoreServiceError::Case::requestNotUTF8);
  const std::string text = params.toStdString();
  if (!isCancellableMethod(method)) {
    // The plain path never looks at cancellation.
    // The call is named: g++ 12 destroys a temporary of a co_await
    // expression twice.
    BridgeCall call = core.invoke(method, text);
    OwnedString reply = co_await call.wait();
    co_return replyBytes(reply);
  }
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  ui::CancellationToken token = co_await ui::currentTaskToken();
  auto cancelInCore = [core, id] { (void)core.cancelRequest(id); };
  ui::CancellationRegistration handler = token.onCancel(cancelInCore);
  if (!core.beginRequest(id)) {
    handler.reset();
    throw PimoCoreServiceError(PimoCoreServiceError::Case::requestRegistrationFailed);
  }
  // A cancellation that came before the id was registered.
  if (token.isCancelled()) (void)core.cancelRequest(id);
  BridgeCall call = core.invokeRegistered(id, method, text);
  OwnedString reply = co_await call.wait();
  handler.reset();
  if (token.isCancelled()) throw ui::Cancelled();
  co_return replyBytes(reply);
}

ui::Task<PimoCoreBootstrapReport> bootstrapOn(QObject* serial, CoreHandle core, QString storageRoot) {
  const QString version = QString::fromUtf8(core.version().bytes());
  CoreAPIClient client(std::make_shared<SerialTransport>(serial, core));
  const wire::AccountListRequest everyAccount{};
  (void)co_await client.request<wire::AccountListResponse>("account.list", everyAccount);
  co_return PimoCoreBootstrapReport{version, storageRoot};
}

ui::Task<std::optional<PimoCoreTerminationReport>> terminateOn(QObject* serial, CoreHandle core) {
  // Runs whole on the serial context: replies of commands in flight wait.
  OwnedString answer = core.prepareForTermination();
  if (!isValidUtf8(answer.bytes())) co_return std::nullopt;
  co_return PimoCoreTerminationReport::fromAnswer(answer.view());
}

void lowerPumpPriority() {
  // Per thread on Linux: the pump's own thread only.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

void runPump(CoreHandle core, EventStream stream, std::shared_ptr<std::atomic<bool>> stopped) {
  lowerPumpPriority();
  // An event the pump had to wait for (and the first) wakes the consumer at
  // once; the rest of a burst, answers the core had at hand, hold their
  // wake-ups until several wait or the pump is about to wait again.
  bool first = true;
  while (!stopped->load()) {
    BridgeCall call = core.nextEvent();
    const bool atHand = call.isDone();
    if (!atHand) stream.flush();
    OwnedString text = call.blockingWait();
    if (text.empty()) break;  // the core closed its channel
    const bool wakeNow = first || !atHand;
    first = false;
    if (auto event = wire::decodeCoreEventText(text.view())) {
      if (wakeNow)
        (void)stream.yield(std::move(*event));
      else
        (void)stream.yieldHeld(std::move(*event));
    }
  }
  stream.finish();
}

// The end of the service's threads, on any thread but the serial one (asked
// to quit already).
void endThreads(PimoCoreService::Inner& inner) {
  inner.serialThread.wait();
  // The thread has ended: its object goes here; tasks still waiting on it
  // are dropped with it.
  delete inner.serial;
  inner.serial = nullptr;
  std::lock_guard lock(inner.pumpMutex);
  if (inner.pump.joinable()) {
    // A pump that still waits keeps its own handle and ends with the core's
    // channel; one that has ended is joined.
    if (inner.pumpFinished())
      inner.pump.join();
    else
      inner.pump.detach();
  }
}

}  // namespace

PimoCoreService::PimoCoreService(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

std::shared_ptr<PimoCoreService> PimoCoreService::create(std::optional<QString> storageRoot,
                                                         std::shared_ptr<CoreEntries> entries) {
  // Before anything is written: without its library there is no core.
  if (const auto missing = entries->unavailable())
    throw PimoCoreServiceError(PimoCoreServiceError::Case::coreLibraryUnavailable, QString::fromStdString(*missing));
  // Before the core exists and before the service starts its threads.
  GmailOAuthClientConfiguration::fromMainBundle().exportToProcessEnvironment();
  const QString root = QDir::cleanPath(storageRoot ? *storageRoot : privateStorageURL());
  ensurePrivateStorageDirectory(root);
  installRuntimeConfiguration(root);

  auto inner = std::make_shared<Inner>();
  inner->storageRoot = root;
  inner->serialThread.setObjectName(QStringLiteral("core-service"));
  inner->serial = new QObject();
  inner->serial->moveToThread(&inner->serialThread);
  inner->serialThread.start();
  inner->core = CoreHandle::create(root.toStdString(), std::move(entries));
  return std::shared_ptr<PimoCoreService>(new PimoCoreService(std::move(inner)));
}

PimoCoreService::~PimoCoreService() {
  inner_->serialThread.quit();
  if (QThread::currentThread() != &inner_->serialThread) {
    endThreads(*inner_);
    return;
  }
  // The last holder let go in a step of the serial context (a command's
  // caller that ended there): that thread can neither wait for its own end
  // nor destroy its QThread. Its loop ends after this step; a file
  // operations thread waits for that and ends the rest, the state with it.
  auto finish = [inner = std::move(inner_)] { endThreads(*inner); };
  ui::workPool(ui::WorkPool::fileOps).start(finish);
}

QString PimoCoreService::privateStorageURL() {
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (!data.isEmpty() && QDir::isAbsolutePath(data)) return QDir(data).filePath(QStringLiteral("io.tesmor.pimo"));
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) throw PimoCoreServiceError(PimoCoreServiceError::Case::applicationSupportUnavailable);
  return QDir(home).filePath(QStringLiteral(".local/share/io.tesmor.pimo"));
}

const QString& PimoCoreService::storageRoot() const { return inner_->storageRoot; }
const CoreHandle& PimoCoreService::core() const { return inner_->core; }
QObject* PimoCoreService::serialContext() const { return inner_->serial; }

ui::Task<QByteArray> PimoCoreService::send(std::string method, QByteArray params) {
  return sendCommand(inner_->serial, inner_->core, std::move(method), std::move(params));
}

ui::Task<PimoCoreBootstrapReport> PimoCoreService::bootstrap() {
  return bootstrapOn(inner_->serial, inner_->core, inner_->storageRoot);
}

ui::Task<std::optional<PimoCoreTerminationReport>> PimoCoreService::prepareForTermination() {
  return terminateOn(inner_->serial, inner_->core);
}

void PimoCoreService::startEventPump(const EventStream& stream) {
  std::lock_guard lock(inner_->pumpMutex);
  if (inner_->pumpStarted) return;
  inner_->pumpStarted = true;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // The stream's end stops the pump after the call in flight returns.
  stream.setOnTermination([stopped] { stopped->store(true); });
  inner_->pump = std::thread([core = inner_->core, stream, stopped, status = inner_->pumpStatus] {
    runPump(core, stream, stopped);
    std::lock_guard lock(status->mutex);
    status->finished = true;
  });
}

bool PimoCoreService::pumpEnded() const { return inner_->pumpFinished(); }

namespace {

void release(PimoCoreService::Inner& inner) {
  inner.core.free();
  std::lock_guard lock(inner.pumpMutex);
  // The pump's call in flight has ended with the empty text, or ends now.
  if (inner.pump.joinable()) inner.pump.join();
}

// `serial` is the task's context: the release runs there, never on the
// caller's thread.
ui::Task<void> releaseOn(QObject* serial, std::shared_ptr<PimoCoreService::Inner> inner) {
  release(*inner);
  co_return;
}

}  // namespace

ui::Task<void> PimoCoreService::releaseAfterTermination() { return releaseOn(inner_->serial, inner_); }

void PimoCoreService::releaseNow() { release(*inner_); }

}  // namespace pimo::client
