// The "Private Intelligence" page of Settings: whether private assistance
// is ready and which model serves it, whether this computer can run the
// local model, the local model's card (install, cancel, reinstall, restore,
// remove) and a short sample test of the assistant, then what the design
// promises.
//
//   auto* pane = new QwenModelSettingsView(*app->qwenModelDeliveryModel(), *app->threadIntelligence(), navigation);
//
// The page owns nothing but its widgets: everything it shows is read from
// the delivery model and the thread intelligence model, and every action is
// a call on one of them. Each showing starts one task (the delivery's
// refresh(), then the providers' check), which ends with the page; while
// shown, a change of the delivery state and the application becoming
// active again re-check the providers. The operations the buttons start
// belong to the models, so closing Settings never stops a download, a
// restore or a removal, and a reopened page shows their progress again.
//
// Model output and error texts come from outside: they show as plain,
// selectable text. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "PimoMac/support/Task.h"

class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace pimo::ui {

class PimoPrimaryActionButton;
class QwenModelDeliveryModel;
class SettingsNavigationModel;
class ThreadIntelligenceModel;

class QwenModelSettingsView : public QWidget {
  Q_OBJECT
 public:
  QwenModelSettingsView(QwenModelDeliveryModel& delivery, ThreadIntelligenceModel& intelligence,
                        SettingsNavigationModel* navigation, QWidget* parent = nullptr);
  ~QwenModelSettingsView() override;

  // The open remove confirmation; none while it is closed.
  QMessageBox* removalConfirmation() const { return confirmation_; }
  // The task of the latest showing.
  const TaskHandle& appearanceTask() const { return appearance_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Task<void> appear();
  void recheckProviders();
  void confirmRemoval();
  void buildAvailability(QVBoxLayout* rows);
  void buildPreflight(QVBoxLayout* rows);
  void buildModelStatus(QVBoxLayout* rows);
  void buildSelfTestOutcome(QVBoxLayout* rows);
  void updateModelButtons();
  void updateSelfTestButtons();

  QwenModelDeliveryModel& delivery_;
  ThreadIntelligenceModel& intelligence_;
  TaskHandle appearance_;
  bool appeared_ = false;
  QPointer<QMessageBox> confirmation_;

  QPushButton* checkAgain_ = nullptr;
  QWidget* badgeSlot_ = nullptr;
  QWidget* buttonsDivider_ = nullptr;
  QWidget* buttonRow_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* cancelDownload_ = nullptr;
  PimoPrimaryActionButton* install_ = nullptr;
  QWidget* cancelledLine_ = nullptr;
  QPushButton* runTest_ = nullptr;
  QPushButton* cancelTest_ = nullptr;
};

}  // namespace pimo::ui
