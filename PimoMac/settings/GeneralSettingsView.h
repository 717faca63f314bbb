// The General pane of the Settings window: seven cards in a fixed order,
// each under its anchor: Language ("language"), Software Updates
// ("updates"), New Mail Alerts ("notifications"), App Icon Unread Badge
// ("dock"), Mail List Appearance ("appearance"), Privacy & Local Data
// ("privacy") and Default Email App ("defaultApp").
//
//   auto* pane = new GeneralSettingsView(services, &updates, &AppLanguagePreferences::shared(), navigation);
//
// Each time the page comes on screen it refreshes the updater's flags and
// reads the notification permission again; it reads the permission again
// whenever the application becomes active. The switches write their user
// defaults at once and follow them when something else writes them. The
// actions (GeneralSettingsActions) belong to the page and go with it.
// GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <memory>

#include "PimoMac/settings/GeneralSettingsActions.h"

namespace pimo::ui {

class AppLanguagePreferences;
class AppUpdateController;
class PimoSettingsPane;
class SettingsNavigationModel;
template <typename T>
class StoredPreference;

class GeneralSettingsView : public QWidget {
  Q_OBJECT
 public:
  GeneralSettingsView(GeneralSettingsServices services, AppUpdateController* updates,
                      AppLanguagePreferences* languages, SettingsNavigationModel* navigation,
                      QWidget* parent = nullptr);
  ~GeneralSettingsView() override;

  GeneralSettingsActions& actions() { return *actions_; }
  PimoSettingsPane* page() const { return page_; }
  // The "Clear local data?" dialog while it is shown.
  QMessageBox* clearDialog() const { return clearDialog_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* languageCard();
  QWidget* updatesCard();
  QWidget* notificationsCard();
  QWidget* badgeCard();
  QWidget* privacyCard();  // GeneralSettingsPrivacy.cpp
  QWidget* defaultAppCard();
  void followClearTarget(std::optional<PrivacyClearTarget> target);

  GeneralSettingsActions* actions_;
  AppUpdateController* updates_;
  AppLanguagePreferences* languages_;
  SettingsNavigationModel* navigation_;
  PimoSettingsPane* page_;
  std::unique_ptr<StoredPreference<bool>> notificationsEnabled_;
  std::unique_ptr<StoredPreference<bool>> soundEnabled_;
  std::unique_ptr<StoredPreference<bool>> badgeEnabled_;
  std::unique_ptr<StoredPreference<QString>> deliveryError_;
  std::unique_ptr<StoredPreference<QString>> imagePermissions_;
  std::unique_ptr<StoredPreference<QString>> previousPermissions_;
  QPointer<QMessageBox> clearDialog_;
};

}  // namespace pimo::ui
