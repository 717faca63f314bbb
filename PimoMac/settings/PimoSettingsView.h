// The root of the Settings window: a fixed sidebar (the search field over
// the four panes) beside the selected pane.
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
// model is absent).
//
// The search (PimoSettingsSearch.cpp): while the field's text trimmed of
// white space is not empty, the matching settings replace the pane rows
// ("No Results" when none match). Every change of the text highlights the
// first result; Down and Up move the highlight within the results and are
// the field's own only while it holds text (else they go on to the
// sidebar); Return opens the highlighted result; Escape empties the field.
// Opening a result selects its pane and sends a request for its section;
// a section of one account's sheet goes to the only account, asks "Choose
// a Mail Account" when there are several, and falls back to the Accounts
// pane's account list when there is none. The text stays, so the results
// do. GUI thread only.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/settings/GeneralSettingsActions.h"
#include "PimoMac/settings/SettingsNavigation.h"

class QDialog;
class QKeyEvent;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace pimo::ui {

class AccountSetupModel;
class AppLanguagePreferences;
class AppUpdateController;
class LocalSearchField;
class MailboxModel;
class SettingsSearchResultList;
class SettingsSearchResultsModel;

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
  // The mailbox whose accounts a search result for one account's section
  // chooses from (none while it is absent: no account).
  std::function<MailboxModel*()> mailbox;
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
  // The slot of the search field, above the rows.
  QVBoxLayout* searchSlot() const { return searchSlot_; }

  // The sidebar search.
  QString searchText() const { return searchText_.value(); }
  void setSearchText(const QString& text) { searchText_.setValue(text); }
  int highlightedResultIndex() const { return highlighted_; }
  // The result waiting for "Choose a Mail Account".
  const std::optional<SettingsSearchItem>& pendingAccountSearchItem() const { return pendingAccountItem_; }
  // Opens a result as Return or a click does.
  void open(const SettingsSearchItem& item);
  LocalSearchField* searchField() const { return searchField_; }
  SettingsSearchResultList* searchResultsList() const { return results_; }
  QMessageBox* accountChoice() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // PimoSettingsSearch.cpp.
  void buildSearch(QVBoxLayout* sidebar);
  void searchTextChanged();
  bool searchKey(QKeyEvent* event);  // whether the field keeps the key
  void submitSearch();
  void showAccountChoice();
  void accountChoiceEnded(const QString& accountID);  // empty: no account chosen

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

  QProperty<QString> searchText_;
  QPropertyNotifier searchNotifier_;
  int highlighted_ = 0;
  std::optional<SettingsSearchItem> pendingAccountItem_;
  LocalSearchField* searchField_ = nullptr;
  QWidget* paneList_ = nullptr;
  QWidget* searchResults_ = nullptr;  // the list or "No Results"
  SettingsSearchResultsModel* resultsModel_ = nullptr;
  SettingsSearchResultList* results_ = nullptr;
  QLabel* noResults_ = nullptr;
  QPointer<QMessageBox> accountChoice_;
};

}  // namespace pimo::ui
