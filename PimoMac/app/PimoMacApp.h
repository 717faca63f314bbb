// The application: its entry, its scenes and the text-recognition callback
// that the mail core calls for invoice documents.
//
// The scenes are the main window (several may be open; "New Window" opens one
// more), the composer windows (one per composer UUID), the single windows
// "drafts-outbox" and "snoozed", and the Settings window. Views open them
// through SceneRegistry::openWindow only.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/app/AppMenus.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"

class QMainWindow;

// The core's text-recognition callback (C calling convention, any core
// thread): null for a null path or one that is not UTF-8, else a strdup
// copy of the recognised text, which the core frees; null when nothing was
// recognised.
extern "C" char* invoiceTextRecognitionCallback(const char* path);

namespace pimo::ui {

// A widget drawn on the window background colour.
class WindowBackgroundView : public QWidget {
  Q_OBJECT
 public:
  explicit WindowBackgroundView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class ComposerCenterModel;

// The composer window's content: the composer of its UUID in the composer
// centre, or the notice "Message Unavailable" when there is no UUID, no
// centre or no such composer. When the window goes, the centre closes the
// composer (saving it first when it holds unsaved edits).
class ComposerWindowRootView : public WindowBackgroundView {
  Q_OBJECT
 public:
  ComposerWindowRootView(std::optional<QUuid> composerID, ComposerCenterModel* center, QWidget* parent = nullptr);
  ~ComposerWindowRootView() override;
  std::optional<QUuid> composerID() const { return composerID_; }
  // Whether the window shows a composer (not the notice).
  bool showsComposer() const { return showsComposer_; }

 private:
  std::optional<QUuid> composerID_;
  QPointer<ComposerCenterModel> center_;
  bool showsComposer_ = false;
};

class DraftsOutboxView;

// What the Drafts & Outbox window's content needs of the application.
struct DraftsOutboxWindowServices {
  // The application's composer centre (none before the core has booted).
  std::function<ComposerCenterModel*()> center;
  // The account in view in the mailbox without a request: its selected
  // account, else the selected thread's, else the first; none without one.
  std::function<std::optional<QString>()> accountInView;
  std::function<void(const QString&, const QVariant&)> openWindow;
};

// The Drafts & Outbox window's content: "Preparing Local Mailbox…" until the
// application model is ready; then DraftsOutboxView over the composer
// centre, for the account of the navigation's request (else the account in
// view), reloading as it appears. Each new request (its id) builds the view
// afresh: the Drafts section, no confirmation pending, a reload. Nothing
// clears the request, so the window opened again shows its account.
class DraftsOutboxWindowRootView : public WindowBackgroundView {
  Q_OBJECT
 public:
  DraftsOutboxWindowRootView(DraftsOutboxNavigation* navigation, const QProperty<bool>* modelReady,
                             DraftsOutboxWindowServices services, QWidget* parent = nullptr);
  DraftsOutboxNavigation* navigation() const { return navigation_; }
  // The view shown, none while preparing.
  DraftsOutboxView* draftsOutboxView() const;
  QWidget* content() const { return content_; }

 private:
  void rebuild(bool ready);
  QPointer<DraftsOutboxNavigation> navigation_;
  DraftsOutboxWindowServices services_;
  QWidget* content_ = nullptr;
};

class MailboxModel;

// The Remind Me window's content: "Preparing Local Mailbox…" until the
// application model is ready and has its mailbox; then SnoozedMailView over
// the mailbox model.
class SnoozedMailWindowRootView : public WindowBackgroundView {
  Q_OBJECT
 public:
  SnoozedMailWindowRootView(const QProperty<bool>* modelReady, std::function<MailboxModel*()> mailbox,
                            QWidget* parent = nullptr);
  // The content shown now.
  QWidget* content() const { return content_; }

 private:
  void showContent(MailboxModel* mailbox);
  QWidget* content_ = nullptr;
};

class SceneRegistry : public QObject {
  Q_OBJECT
 public:
  // The main window's and the Settings window's content, given the shared
  // navigation; none: the window background.
  using ContentFactory = std::function<QWidget*(DraftsOutboxNavigation*)>;

  // commands: the menus' commands; "New Window" and "Settings…" are filled
  // in here.
  explicit SceneRegistry(AppMenuCommands commands, QObject* parent = nullptr);
  ~SceneRegistry() override;

  void setMainContent(ContentFactory factory) { mainContent_ = std::move(factory); }
  void setSettingsContent(ContentFactory factory) { settingsContent_ = std::move(factory); }
  // Whether the application model has booted (it has its child models).
  void setApplicationModelReady(bool ready) { modelReady_ = ready; }
  // The composer centre the composer windows look their composer up in
  // (none before the core has booted).
  void setComposerCenter(std::function<ComposerCenterModel*()> center) { composerCenter_ = std::move(center); }
  // The mailbox model the Remind Me window lists (none before the boot).
  void setMailboxModel(std::function<MailboxModel*()> mailbox) { mailbox_ = std::move(mailbox); }
  // The account the Drafts & Outbox window shows without a request.
  void setAccountInView(std::function<std::optional<QString>()> account) { accountInView_ = std::move(account); }

  // Opens one more main window and shows it.
  QMainWindow* openMainWindow();
  // Opens (or raises) "composer" (value: the QUuid), "drafts-outbox",
  // "snoozed" or "settings"; none for an unknown id.
  QWidget* openWindow(const QString& id, const QVariant& value = {});

  DraftsOutboxNavigation& draftsOutboxNavigation() { return *navigation_; }
  // Every URL opened in the application goes to the main window's root view,
  // which turns a "mailto:" link into a composer; without one nothing happens.
  void setOpenURL(std::function<void(const QUrl&)> reaction) { openURL_ = std::move(reaction); }
  void openURL(const QUrl& url) {
    if (openURL_) openURL_(url);
  }
  // Called once, on the first paint of a main window.
  void setOnFirstPaint(std::function<void()> callback) { onFirstPaint_ = std::move(callback); }

  static constexpr QSize mainContentSize() { return {1280, 800}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* openSingle(QPointer<QWidget>& slot, const QString& title, QSize size,
                      const std::function<QWidget*()>& makeContent, bool escapeCloses = true);
  static void present(QWidget* window);

  AppMenuCommands commands_;
  DraftsOutboxNavigation* navigation_;
  QProperty<bool> modelReady_{false};
  ContentFactory mainContent_;
  ContentFactory settingsContent_;
  QHash<QUuid, QPointer<QWidget>> composers_;
  QPointer<QWidget> draftsOutbox_;
  QPointer<QWidget> snoozed_;
  QPointer<QWidget> settings_;
  std::function<void(const QUrl&)> openURL_;
  std::function<ComposerCenterModel*()> composerCenter_;
  std::function<MailboxModel*()> mailbox_;
  std::function<std::optional<QString>()> accountInView_;
  std::function<void()> onFirstPaint_;
  bool firstPaintSeen_ = false;
};

// Asks the Drafts & Outbox window to show an account (none: every account)
// and opens it: a new request on the shared navigation, then the window
// "drafts-outbox" (an open one comes to the front).
void postDraftsOutboxRequest(SceneRegistry& scenes, std::optional<QString> accountID);

// The arguments of a second start that the application acts on: the
// "mailto:" links (any case of the scheme); everything else is ignored.
QList<QUrl> mailtoLinksOf(const QStringList& arguments);

// Runs the application after the raw-argv modes: one process per user
// (a second start hands its arguments over and ends with 0), the
// catalogue and appearance, the delegate, the scenes and the menus; the
// core starts after the main window's first paint (its library loads then,
// on the file-operations pool), and registerTextRecognition runs there
// before each core is made. Returns the event loop's status.
int runPimoMacApp(int argc, char** argv, const std::function<void()>& registerTextRecognition);

}  // namespace pimo::ui
