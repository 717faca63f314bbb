/*
 * Turns calls on the delivery into one observable state and a few side fields. install(), remove()
 * and restore() return at once while the state is busy, set a busy state before their first
 * co_await and settle it when the answer or the exception is in; that state is what keeps them
 * from overlapping. refresh() sets no busy state of its own and so looks again after each wait.
 * Progress comes back through a handler stamped with the operation's id, and takeProgress() drops
 * the reports that no longer apply.
 */
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"

#include <QtCore/QPointer>

#include <system_error>
#include <utility>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDownloader.h"
#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelSignature.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// Fields of other cases keep their defaults, so two downloading states compare equal exactly when
// these three fields agree.
QwenModelDeliveryState QwenModelDeliveryState::downloading(int completedFiles, int totalFiles,
                                                           std::optional<QString> currentFile) {
  QwenModelDeliveryState s = of(Case::downloading);
  s.completedFiles = completedFiles;
  s.totalFiles = totalFiles;
  s.currentFile = std::move(currentFile);
  return s;
}

QwenModelDeliveryState QwenModelDeliveryState::installed(QString version, bool rollbackAvailable) {
  QwenModelDeliveryState s = of(Case::installed);
  s.version = std::move(version);
  s.rollbackAvailable = rollbackAvailable;
  return s;
}

QwenModelDeliveryState QwenModelDeliveryState::failed(QString message) {
  QwenModelDeliveryState s = of(Case::failed);
  s.message = std::move(message);
  return s;
}

bool QwenModelDeliveryState::isSettled() const {
  return which == Case::notInstalled || which == Case::installed || which == Case::failed;
}

// The exception pointer must not be null, since rethrowing a null one is undefined. The named
// error types are tried before std::exception, so their own description() is used and not what().
QString describeDeliveryFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QwenModelDeliveryError& error) {
    return error.description();
  } catch (const QwenModelStoreError& error) {
    return error.description();
  } catch (const QwenModelSignatureError& error) {
    return error.description();
  } catch (const MailIntelligenceError& error) {
    return error.description();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QwenModelDeliveryError::unavailable().description();
  }
}

namespace {

// The delivery of a build that has none: every call fails as unavailable.
class UnavailableDelivery : public QwenModelDelivering {
 public:
  // Not a coroutine: it throws during the call itself, before there is a task to await. Callers
  // therefore keep the call inside their try block.
  Task<QwenModelPreflight> preflight() override { throw QwenModelDeliveryError::unavailable(); }
  // Answers that nothing is installed and does not throw, so refresh() settles on notInstalled.
  Task<std::optional<QwenModelDeliveryResult>> currentInstallation() override { co_return std::nullopt; }
  Task<QwenModelDeliveryResult> install(QwenDeliveryProgressHandler) override {
    throw QwenModelDeliveryError::unavailable();
  }
  Task<QwenModelDeliveryResult> restorePreviousModel() override { throw QwenModelDeliveryError::unavailable(); }
  Task<void> removeModel() override { throw QwenModelDeliveryError::unavailable(); }
};

// The installation's own task: no context of the model, so it runs on
// whatever happens to the model's caller; only its handle cancels it.
Task<QwenModelDeliveryResult> runInstallation(std::shared_ptr<QwenModelDelivering> delivery,
                                              QwenDeliveryProgressHandler progress) {
  co_return co_await delivery->install(std::move(progress));
}

// One report, on the application's thread; the model is held weakly.
Task<void> deliverProgress(QPointer<QwenModelDeliveryModel> model, std::function<void(QwenModelDeliveryModel&)> apply) {
  // With the model gone the report is dropped, but the task still completes, so an installation
  // awaiting it goes on.
  if (model) apply(*model);
  co_return;
}

}  // namespace

QwenModelDeliveryModel::QwenModelDeliveryModel(std::shared_ptr<QwenModelDelivering> delivery, bool isConfigured,
                                               QObject* parent)
    : QObject(parent),
      delivery_(delivery ? std::move(delivery) : std::make_shared<UnavailableDelivery>()),
      isConfigured_(isConfigured) {
  setState(State::notInstalled());
  setWasCancelled(false);
}

QwenModelDeliveryModel::~QwenModelDeliveryModel() = default;

void QwenModelDeliveryModel::settleInstalled(const QwenModelDeliveryResult& result) {
  PropertyUpdateGroup group;
  setInstalled(result);
  setState(State::installed(result.version, result.canRestorePrevious));
}

Task<void> QwenModelDeliveryModel::refreshPreflight() {
  std::shared_ptr<QwenModelDelivering> delivery = delivery_;
  std::optional<QwenModelPreflight> answer;
  std::exception_ptr failure;
  try {
    answer = co_await delivery->preflight();
  } catch (...) {
    failure = std::current_exception();
  }
  PropertyUpdateGroup group;
  if (answer) {
    setPreflight(std::move(answer));
    setPreflightError(std::nullopt);
  } else {
    setPreflightError(describeDeliveryFailure(failure));
  }
}

Task<void> QwenModelDeliveryModel::refresh() {
  if (state().isBusy()) co_return;
  co_await refreshPreflight();
  // Another operation can start while this one is suspended, because refresh() leaves the state as
  // it was. Without this test, and the one after the next wait, it would overwrite that
  // operation's busy state with an older answer.
  if (state().isBusy()) co_return;
  std::shared_ptr<QwenModelDelivering> delivery = delivery_;
  std::optional<QwenModelDeliveryResult> current;
  std::exception_ptr failure;
  try {
    current = co_await delivery->currentInstallation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (state().isBusy()) co_return;
  if (failure) {
    setState(State::failed(describeDeliveryFailure(failure)));
  } else if (current) {
    settleInstalled(*current);
  } else {
    PropertyUpdateGroup group;
    setInstalled(std::nullopt);
    setState(State::notInstalled());
  }
}

QwenDeliveryProgressHandler QwenModelDeliveryModel::progressHandler(QUuid operation) {
  QPointer<QwenModelDeliveryModel> self(this);
  // An ordinary function that returns the task of deliverProgress(), which holds its arguments by
  // value. Were the lambda itself a coroutine, its captures would be read from a closure that may
  // be gone after a suspension.
  return [self, operation](QwenModelDeliveryProgress report) -> Task<void> {
    auto apply = [operation, report](QwenModelDeliveryModel& model) { model.takeProgress(operation, report); };
    return deliverProgress(self, std::move(apply));
  };
}

void QwenModelDeliveryModel::takeProgress(const QUuid& operation, const QwenModelDeliveryProgress& report) {
  if (state().isSettled()) return;
  if (operationID_ != operation) return;
  // With 700 bytes shown, a late report of 650 is dropped while another of 700 is taken; equal
  // counts must pass, since a report can change the file or the verifying flag alone.
  if (const auto& shown = downloadProgress(); shown && report.completedBytes < shown->completedBytes) return;
  PropertyUpdateGroup group;
  setDownloadProgress(report);
  setState(State::downloading(report.completedFiles, report.totalFiles, report.currentFile));
}

Task<void> QwenModelDeliveryModel::install() {
  if (state().isBusy()) co_return;
  if (!isConfigured_) {
    setState(State::failed(QwenModelDeliveryError::unavailable().description()));
    co_return;
  }
  const QUuid operation = QUuid::createUuid();
  {
    PropertyUpdateGroup group;
    setState(State::checking());
    setWasCancelled(false);
    setInstallError(std::nullopt);
    // Cleared so the new download is not measured against the last one: with 900 bytes left over,
    // takeProgress() would drop its first reports as going backwards.
    setDownloadProgress(std::nullopt);
  }
  operationID_ = operation;
  Task<QwenModelDeliveryResult> installation = runInstallation(delivery_, progressHandler(operation));
  const TaskHandle handle = installation.handle();
  installTask_ = handle;
  // The wait is not linked to the caller: only installTask cancels it.
  co_await handle.finished();
  std::optional<QwenModelDeliveryResult> result;
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    result = installation.takeResult();
  } catch (const Cancelled&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (result) {
    settleInstalled(*result);
    if (operationID_ == operation) installTask_ = {};
    co_return;
  }
  if (cancelled) {
    {
      PropertyUpdateGroup group;
      setWasCancelled(true);
      // The state must settle first, or the refresh() below would return at once as busy. That
      // call then shows a model installed earlier, if there is one.
      setState(State::notInstalled());
    }
    co_await refresh();
    // Another installation can start during the refresh; installTask_ then holds its handle and
    // must stay.
    if (operationID_ == operation) installTask_ = {};
    co_return;
  }
  const QString message = describeDeliveryFailure(failure);
  // Stays busy while the delivery is asked what is still installed, so no second operation begins
  // in between.
  setState(State::checking());
  installTask_ = {};
  std::shared_ptr<QwenModelDelivering> delivery = delivery_;
  std::optional<QwenModelDeliveryResult> current;
  bool queryFailed = false;
  try {
    current = co_await delivery->currentInstallation();
  } catch (...) {
    queryFailed = true;
  }
  if (operationID_ != operation) co_return;
  PropertyUpdateGroup group;
  setInstallError(message);
  // After a failed update with an earlier model in place, the state says installed and the message
  // is found in installError alone. With no model, or when the question fails too, the state
  // itself becomes failed.
  if (!queryFailed && current) {
    setInstalled(current);
    setState(State::installed(current->version, current->canRestorePrevious));
  } else {
    setInstalled(std::nullopt);
    setState(State::failed(message));
  }
}

Task<void> QwenModelDeliveryModel::remove() {
  if (state().isBusy()) co_return;
  setState(State::removing());
  std::shared_ptr<QwenModelDelivering> delivery = delivery_;
  std::exception_ptr failure;
  try {
    co_await delivery->removeModel();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setState(State::failed(describeDeliveryFailure(failure)));
    co_return;
  }
  {
    PropertyUpdateGroup group;
    setInstalled(std::nullopt);
    setWasCancelled(false);
    setInstallError(std::nullopt);
    setState(State::notInstalled());
  }
  // Removal changes what the disk holds, so the preflight is asked for anew. The state has settled
  // already, and a failure here shows in preflightError alone.
  co_await refreshPreflight();
}

Task<void> QwenModelDeliveryModel::restore() {
  if (state().isBusy()) co_return;
  setState(State::restoring());
  std::shared_ptr<QwenModelDelivering> delivery = delivery_;
  std::optional<QwenModelDeliveryResult> result;
  std::exception_ptr failure;
  try {
    result = co_await delivery->restorePreviousModel();
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty result means the call threw; installed and installError then keep their earlier
  // values.
  if (!result) {
    setState(State::failed(describeDeliveryFailure(failure)));
    co_return;
  }
  PropertyUpdateGroup group;
  settleInstalled(*result);
  setInstallError(std::nullopt);
}

}  // namespace pimo::ui

#include "moc_QwenModelDeliveryModel.cpp"
