// Pieces the Settings tests share: a scripted notification centre, a badge
// that records its label, an updater driver with settable flags, and the
// General pane's services over them.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtWidgets/QLabel>

#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/app/DesktopNotifications.h"
#include "PimoMac/app/LauncherBadge.h"
#include "PimoMac/settings/GeneralSettingsActions.h"

namespace pimo::test::settings {

// The texts of the labels shown under root, in creation order.
inline QStringList shownTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

class ScriptedCentre : public ui::NotificationCenter {
 public:
  int status = 0;
  int statusAfterRequest = -1;  // -1: the request leaves the status as it is
  bool accept = true;
  QString refusal = QStringLiteral("The notification service refused it");
  int authorizationRequests = 0;
  std::vector<ui::NotificationRequest> requests;

  ui::Task<ui::NotificationDelivery> add(ui::NotificationRequest request) override {
    requests.push_back(request);
    co_return ui::NotificationDelivery{accept, accept ? QString() : refusal};
  }
  ui::Task<int> authorizationStatus() override { co_return status; }
  ui::Task<void> requestAuthorization() override {
    ++authorizationRequests;
    if (statusAfterRequest >= 0) status = statusAfterRequest;
    co_return;
  }
};

class RecordingBadge : public ui::BadgeSink {
 public:
  std::vector<std::optional<QString>> labels;
  void setBadgeLabel(const std::optional<QString>& label) override { labels.push_back(label); }
};

class FlagDriver : public ui::AppUpdateDriver {
 public:
  struct Flags {
    bool canCheck = true;
    bool automatic = false;
    int checks = 0;
  };
  explicit FlagDriver(Flags* flags) : flags_(flags) {}
  void startUpdater() override {}
  void checkForUpdates() override { ++flags_->checks; }
  bool canCheckForUpdates() const override { return flags_->canCheck; }
  bool automaticallyChecksForUpdates() const override { return flags_->automatic; }
  void setAutomaticallyChecksForUpdates(bool value) override { flags_->automatic = value; }

 private:
  Flags* flags_;
};

// A valid update configuration, so that a driver factory is asked.
inline QJsonObject updateInfo() {
  return QJsonObject{{QStringLiteral("SUFeedURL"), QStringLiteral("https://updates.example.org/appcast.xml")},
                     {QStringLiteral("SUPublicEDKey"), QString::fromLatin1(QByteArray(32, '\x5a').toBase64())}};
}

inline std::unique_ptr<ui::AppUpdateController> controllerWithDriver(FlagDriver::Flags* flags) {
  return std::make_unique<ui::AppUpdateController>(
      updateInfo(), [flags](const ui::AppUpdateConfiguration&) { return std::make_unique<FlagDriver>(flags); });
}

}  // namespace pimo::test::settings
