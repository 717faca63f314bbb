// The local model's download and installation as the reading pane shows
// it: the phase of the delivery and whether a release is configured at all.
//
//   LocalModelDelivery delivery(components.isDeliveryConfigured);
//   delivery.state().isOperationRunning();   // the recovery button waits
//
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include "PimoMac/support/Observable.h"

namespace pimo::ui {

struct LocalModelDeliveryState {
  enum class Phase { notInstalled, downloading, checking, restoring, removing, installed, needsAttention };
  Phase phase = Phase::notInstalled;
  qint64 completedFiles = 0;  // downloading
  qint64 totalFiles = 0;      // downloading
  QString message;            // needsAttention
  bool operator==(const LocalModelDeliveryState&) const = default;
  // Downloading, checking, restoring or removing.
  bool isOperationRunning() const;
};

class LocalModelDelivery : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(LocalModelDelivery)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::LocalModelDeliveryState, state, State)

 public:
  // configured: a release of the local model is configured, so it can be
  // downloaded; fixed for the life of the object.
  explicit LocalModelDelivery(bool configured, QObject* parent = nullptr) : QObject(parent), configured_(configured) {}
  bool isConfigured() const { return configured_; }

 private:
  bool configured_;
};

}  // namespace pimo::ui
