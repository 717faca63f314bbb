// The first-run screen: shown while the application model waits for the
// first-run choice. It offers to bring over an earlier installation's data
// (choose its folder, review what was found, continue with it), to choose
// another folder, or to start with a new, empty mailbox. It decides nothing:
// it shows the model's inspection and error and hands every choice to the
// model.
//
//   auto* view = new FirstRunSetupView(&model);                 // the folder panel
//   auto* view = new FirstRunSetupView(&model, [](auto chosen) { chosen("/data/old"); });
//
// Every element that automation reaches has its identifier as object name
// ("firstRun.title", "firstRun.import", ...) and its visible text as
// accessible name. Return presses the primary button.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QScrollArea>

#include <functional>

namespace pimo::ui {

class MacAppModel;

class FirstRunSetupView : public QScrollArea {
  Q_OBJECT
 public:
  // Asks the user for a folder and calls back with it; not at all when the
  // user cancels.
  using ChooseFolder = std::function<void(std::function<void(QString folder)> chosen)>;

  explicit FirstRunSetupView(MacAppModel* model, ChooseFolder chooseFolder = {}, QWidget* parent = nullptr);

  // Where the folder panel starts: an earlier installation's data folder
  // under $XDG_DATA_HOME when it exists, else the home folder.
  static QString legacyFolderStart();
  // The folder panel: directories only, one selection, no new folder,
  // non-modal, starting at legacyFolderStart().
  static void presentFolderPanel(QWidget* owner, std::function<void(QString)> chosen);
  // The same with its own texts (catalogue keys) and its message's name.
  struct FolderPanelTexts {
    const char* title;
    const char* message;
    const char* prompt;
    QString messageName;
  };
  static void presentFolderPanel(QWidget* owner, const FolderPanelTexts& texts, std::function<void(QString)> chosen);

  // The primary button's action (Return triggers it too).
  void triggerPrimary();

 private:
  void rebuild();
  void chooseFolder();

  QPointer<MacAppModel> model_;
  ChooseFolder chooseFolder_;
};

}  // namespace pimo::ui
