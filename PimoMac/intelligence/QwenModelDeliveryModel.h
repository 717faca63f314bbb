// The application's observable view of the local model's delivery: what is
// installed, how far a download has come and what went wrong, and the one
// way the views drive it (install, remove, restore, check again). It
// changes no file itself: every operation is a call on the delivery
// manager, whose answers it turns into one small state machine and a few
// side fields.
//
//   QwenModelDeliveryModel model(components.delivery, components.isDeliveryConfigured);
//   (void)model.refresh();                 // each time the settings pane shows
//   (void)model.install();                 // returns when the installation ended
//   if (model.installTask()) model.installTask().cancel();   // "Cancel Download"
//
// A state is settled (notInstalled, installed, failed) when no operation of
// the model runs; refresh(), install(), remove() and restore() do nothing
// while it is busy. Every installation gets a fresh operationID: progress
// reports and the failure outcome of an older one are dropped, and so is a
// report that arrives once the state settled or that would move the shown
// byte count backwards (the downloader's reports arrive in any order).
// installTask is the installation's own task, not the caller's: cancelling
// it cancels the installation's token, and nothing else stops it, so
// closing a view never ends a download. None of the operations throws.
//
// GUI thread only. The observed fields notify only on a real change; the
// model keeps nothing between launches.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// Where the delivery stands.
struct QwenModelDeliveryState {
  enum class Case : std::uint8_t { notInstalled, checking, downloading, installed, restoring, removing, failed };
  Case which = Case::notInstalled;
  int completedFiles = 0;               // downloading
  int totalFiles = 0;                   // downloading
  std::optional<QString> currentFile;   // downloading
  QString version;                      // installed
  bool rollbackAvailable = false;       // installed
  QString message;                      // failed: the text a person reads

  static QwenModelDeliveryState notInstalled() { return {}; }
  static QwenModelDeliveryState checking() { return of(Case::checking); }
  static QwenModelDeliveryState downloading(int completedFiles, int totalFiles, std::optional<QString> currentFile);
  static QwenModelDeliveryState installed(QString version, bool rollbackAvailable);
  static QwenModelDeliveryState restoring() { return of(Case::restoring); }
  static QwenModelDeliveryState removing() { return of(Case::removing); }
  static QwenModelDeliveryState failed(QString message);

  // notInstalled, installed or failed: no operation runs.
  bool isSettled() const;
  bool isBusy() const { return !isSettled(); }
  bool operator==(const QwenModelDeliveryState&) const = default;

 private:
  static QwenModelDeliveryState of(Case which) {
    QwenModelDeliveryState s;
    s.which = which;
    return s;
  }
};

using OptionalQwenModelPreflight = std::optional<QwenModelPreflight>;
using OptionalQwenModelDeliveryProgress = std::optional<QwenModelDeliveryProgress>;
using OptionalQwenModelDeliveryResult = std::optional<QwenModelDeliveryResult>;
using OptionalText = std::optional<QString>;

// The text a person reads for what a delivery call failed with.
QString describeDeliveryFailure(const std::exception_ptr& failure);

class QwenModelDeliveryModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(QwenModelDeliveryModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::QwenModelDeliveryState, state, State)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalQwenModelPreflight, preflight, Preflight)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, preflightError, PreflightError)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalQwenModelDeliveryProgress, downloadProgress, DownloadProgress)
  PIMO_CONFINED_OBSERVABLE(bool, wasCancelled, WasCancelled)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, installError, InstallError)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalQwenModelDeliveryResult, installed, Installed)

 public:
  using State = QwenModelDeliveryState;

  // delivery: the manager (none: every call fails as unavailable);
  // isConfigured: the configuration's validate(), fixed for the model's life.
  QwenModelDeliveryModel(std::shared_ptr<QwenModelDelivering> delivery, bool isConfigured, QObject* parent = nullptr);
  ~QwenModelDeliveryModel() override;

  bool isConfigured() const { return isConfigured_; }
  // The running installation; empty when none runs.
  const TaskHandle& installTask() const { return installTask_; }
  const QUuid& operationID() const { return operationID_; }

  // Asks for a new preflight whatever the state; a failure keeps the last
  // one and sets preflightError.
  Task<void> refreshPreflight();
  // The preflight, then what is installed.
  Task<void> refresh();
  // Downloads, verifies and installs the release.
  Task<void> install();
  // Removes the installed model and its previous version.
  Task<void> remove();
  // Makes the previous version the installed one again.
  Task<void> restore();

 private:
  // Installed from R: installed and the state from its version.
  void settleInstalled(const QwenModelDeliveryResult& result);
  QwenDeliveryProgressHandler progressHandler(QUuid operation);
  void takeProgress(const QUuid& operation, const QwenModelDeliveryProgress& report);

  std::shared_ptr<QwenModelDelivering> delivery_;
  const bool isConfigured_;
  TaskHandle installTask_;
  QUuid operationID_ = QUuid::createUuid();
};

}  // namespace pimo::ui
