// The root of the Settings window: a fixed sidebar of the four panes beside
// the selected pane.
//
//   PimoSettingsServices services;
//   services.navigation = &appModel.settingsNavigation();   // the application's one
//   services.general = {...};  services.updates = &updates;  services.languages = &languages;
//   services.makeAccountsPane = [](const SettingsPaneContext& context) { return new MyAccountsPane(context); };
//   auto* root = new PimoSettingsView(std::move(services));
//
// The sidebar is 250 px wide (a slot for the search field over the rows
// "settings.navigation.<pane>"), the detail column at least 620 px, the
// window at least 880 × 600. The window follows every destination of the
// navigation model, and the one present when it is made, by selecting its
// pane; a click on a row selects its pane and leaves the model as it is.
// Switching panes builds the new pane afresh (a pane shown again starts
// from its initial state). General and About are built here; Accounts and
// Private Intelligence through their factories (a placeholder pane when a
// factory is absent). The add-account action resets the setup model and
// shows its form over the window ("Preparing account setup…" while the
// model is absent). GUI thread only.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/settings/GeneralSettingsActions.h"
#include "PimoMac/settings/SettingsNavigation.h"

class QDialog;
class QVBoxLayout;

namespace pimo::ui {

class AccountSetupModel;
class AppLanguagePreferences;
class AppUpdateController;

// What a pane is built with.
struct SettingsPaneContext {
  SettingsNavigationModel* navigation = nullptr;
  OptionalSettingsDestination destination;  // the request standing when the pane is built
  std::function<void()> addAccount;         // the window's add-account action
};

using SettingsPaneFactory = std::function<QWidget*(const SettingsPaneContext&)>;

struct PimoSettingsServices {
  SettingsNavigationModel* navigation = nullptr;
  // The General pane's models.
  GeneralSettingsServices general;
  AppUpdateController* updates = nullptr;
  AppLanguagePreferences* languages = nullptr;
  // The About pane's information dictionary (client::AppBundle::infoDictionary()).
  QJsonObject bundleInfo;
  // The other panes; none: a placeholder.
  SettingsPaneFactory makeAccountsPane;
  SettingsPaneFactory makeIntelligencePane;
  // The add-account model, read in a binding (none while it is absent).
  std::function<AccountSetupModel*()> accountSetupModel;
  // Shows the form over the window (presentAccountSetup in the program).
  std::function<QDialog*(QWidget* window, AccountSetupModel& model)> presentAccountSetup;
};

// One row of the sidebar: the pane's icon tile and title; checked while selected.
class SettingsSidebarRow : public QAbstractButton {
  Q_OBJECT
 public:
  SettingsSidebarRow(SettingsPane pane, QWidget* parent = nullptr);
  SettingsPane pane() const { return pane_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  SettingsPane pane_;
  bool hovered_ = false;
};

class PimoSettingsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSidebarWidth = 250;
  static constexpr int kDetailMinimumWidth = 620;
  static constexpr QSize kMinimumSize{880, 600};

  explicit PimoSettingsView(PimoSettingsServices services, QWidget* parent = nullptr);
  ~PimoSettingsView() override;

  SettingsPane selectedPane() const { return selected_; }
  QWidget* currentPane() const { return pane_; }
  // Selects a pane as a sidebar click does.
  void selectPane(SettingsPane pane);
  // The add-account action handed to the Accounts pane.
  void addAccount();
  // Where a later search field goes, above the rows.
  QVBoxLayout* searchSlot() const { return searchSlot_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* paneView(SettingsPane pane);
  void showPane(SettingsPane pane);
  void followSetupModel(AccountSetupModel* model);

  PimoSettingsServices services_;
  SettingsPane selected_ = SettingsPane::general;
  QWidget* sidebar_ = nullptr;
  QVBoxLayout* searchSlot_ = nullptr;
  QWidget* detail_ = nullptr;
  QPointer<QWidget> pane_;
  std::vector<SettingsSidebarRow*> rows_;
  QPointer<QDialog> setupSheet_;
  bool sheetWanted_ = false;
};

}  // namespace pimo::ui
