// The mail sidebar: the left column of the mail workspace. From top to
// bottom "All Inboxes", "Unread", "Starred" and "Remind Me"; the smart views
// "Attachments" and "Newsletters"; the pinned saved searches; the
// "Invoices" workspace; one section per account that opens into its folders,
// its Gmail labels, "Empty Trash…" and "New Label…"; "Add account" and the
// mailbox's result lines of the label and Trash actions.
//
//   auto* sidebar = new MailSidebarView(rootView->sidebarContext());
//
// The sidebar is a short list of plain widgets in a scroll area, brought up
// to date (at most once per event-loop turn) from the published state of
// the mailbox, the two bindings and its own expansion: a row that stays
// keeps its widget, so a press on it, its focus and its place survive
// every change of the mail and of the window's activation. It changes the workspace only through the two
// bindings and the three actions of its context; everything else goes
// through the mailbox, except the saved-search list, which it rewrites in
// the user defaults. The rows live in MailSidebarRows.cpp. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QSet>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/views/KeptWidgets.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/wire/MailRecords.h"

class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace pimo::ui {

class CreateGmailLabelSheet;
class KeptColumn;
class PimoColor;
class SavedSearchRenameDialog;
class SymbolGlyph;

// One row of the sidebar: an icon, a title drawn as plain text, an
// optional count badge (the locale's compact notation, the full number as
// its accessible name), on a rounded selection background. Its object name
// is its identifier ("mailbox.allInboxes", "folder.A.sent", ...); assistive
// technology sees a button named by its title that carries the selected
// state while it is the selection.
class SidebarRowButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind {
    navigation,  // the unified entries, smart views and workspace entries
    folder,      // folder and label rows of an account
    action,      // "Empty Trash…", "New Label…": muted
    pinned,      // a pinned search: no selection
    account,     // an account header: dot, shown name, marker, chevron
    addAccount,
  };
  struct Look {
    Kind kind = Kind::navigation;
    QString symbol{};  // for an account header: the chevron
    QString title{};   // verbatim
    std::optional<qint64> count{};
    bool selected = false;
    bool windowActive = true;
    const PimoColor* dot = nullptr;  // an account header's colour
    bool needsAttention = false;     // an account header's marker
  };
  SidebarRowButton(const QString& identifier, Look look, QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  // The row brought to a new look in place (its kind stays): a press on it
  // survives the change.
  void setLook(Look look);
  // What a click runs, and what a request for its context menu runs (none:
  // no context menu); both replaceable at any time.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  void setContextMenu(std::function<void(const QPoint&)> menu);
  // Recolours the row for its window's activation.
  void setWindowActive(bool active);
  bool isSelectedRow() const { return look_.selected; }
  // None without a badge.
  QLabel* badge() const { return badge_; }
  QLabel* titleLabel() const { return title_; }
  // What paints now (for tests too).
  QColor selectionFill() const;
  QColor symbolColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showCount();
  void showAttention();

  Look look_;
  std::function<void()> action_;
  std::function<void(const QPoint&)> contextMenu_;
  TokenLabel* title_ = nullptr;
  TokenLabel* badge_ = nullptr;
  SymbolGlyph* symbol_ = nullptr;   // none on an account header
  QWidget* dot_ = nullptr;          // an account header's
  QWidget* attention_ = nullptr;    // an account header's marker, while it needs attention
  SymbolGlyph* chevron_ = nullptr;  // an account header's
};

// A section's header: a heading for assistive technology.
class SidebarSectionHeader : public TokenLabel {
  Q_OBJECT
 public:
  using TokenLabel::TokenLabel;
};

// Gives the rows and the section headers their accessible (installed with
// the first of them).
void installSidebarAccessibility();

class MailSidebarView : public QWidget {
  Q_OBJECT
 public:
  explicit MailSidebarView(SidebarContext context, QWidget* parent = nullptr);
  ~MailSidebarView() override;

  // A section's header: the key's text in upper case, 10 px semibold with
  // tracking, tertiary text; its accessible name is the localised text.
  static QWidget* sectionHeader(const char* key);

  // The page of rows.
  QWidget* content() const;
  SidebarRowButton* row(const QString& identifier) const;
  const QSet<QString>& expandedAccountIDs() const { return expanded_; }
  // The presentations while they are open.
  CreateGmailLabelSheet* labelSheet() const;
  QMessageBox* deleteLabelAlert() const;
  QMessageBox* emptyTrashAlert() const;
  SavedSearchRenameDialog* renameAlert() const;
  const std::optional<QString>& labelSheetAccountID() const { return labelSheetAccountID_; }
  const std::optional<QString>& trashPendingAccountID() const { return trashPendingAccountID_; }
  bool hasLabelPendingDeletion() const { return labelPendingDeletion_.has_value(); }

  // The label sheet's Create: the untrimmed name to the mailbox for the
  // sheet's account; a name that trims to nothing goes nowhere.
  void submitNewLabel();

 protected:
  bool event(QEvent* event) override;

 private:
  struct Snapshot;
  Snapshot snapshot();
  void rebuild(const Snapshot& state);
  void bump() { revision_.setValue(revision_.value() + 1); }
  void followActivation();

  // Each brings its rows up to date in place.
  SidebarRowButton* placeRow(KeptWidgets::Pass& rows, const QString& identifier, const SidebarRowButton::Look& look);
  void unifiedBlock(KeptColumn* block, const Snapshot& state);
  void smartViewsSection(KeptColumn* list, const Snapshot& state);
  void pinnedSection(KeptColumn* list, const std::vector<SavedMailSearch>& pinned);
  void workspaceSection(KeptColumn* list, const Snapshot& state);
  void accountsSection(KeptColumn* list, const Snapshot& state);
  void accountSection(KeptColumn* block, const Snapshot& state, qsizetype index, const wire::MailAccount& account,
                      const QString& name);
  void messageLine(KeptWidgets::Pass& rows, const QString& text, const char* name);

  // The entries' actions.
  void showUnifiedFolder(const QString& folder);
  void showSmartCategory(MailListCategory category);
  void showInvoicesWorkspace();
  void showAccountFolder(const QString& accountID, const QString& folderID);
  Task<void> openAccountFolder(QString accountID, QString folderID);
  void toggleExpansion(const QString& accountID);
  void expandOnStart();

  // The presentations.
  void presentLabelSheet(const QString& accountID);
  void closeLabelSheet();
  Task<void> createLabel(QString accountID, QString name);
  void presentDeleteLabel(const QString& accountID, const wire::MailLabel& label);
  Task<void> deleteLabel(QString accountID, wire::MailLabel label);
  void presentEmptyTrash(const QString& accountID);
  Task<void> emptyTrash(QString accountID);
  void presentRename(const SavedMailSearch& search);

  SidebarContext context_;
  UserDefaults* defaults_;
  SavedMailSearches* savedSearches_;
  std::unique_ptr<SavedMailSearches> ownSavedSearches_;
  QScrollArea* scroll_;
  QPointer<QWidget> content_;
  std::unique_ptr<KeptWidgets> sections_;  // the page's blocks
  QProperty<int> revision_{0};
  QSet<QString> expanded_;
  QString startedForAccountsKey_;
  bool started_ = false;
  std::optional<QString> lastSelectedAccountID_;

  std::optional<QString> labelSheetAccountID_;
  QString newLabelName_;
  std::optional<QString> labelSheetError_;
  std::optional<std::pair<QString, wire::MailLabel>> labelPendingDeletion_;
  std::optional<QString> trashPendingAccountID_;
  QPointer<CreateGmailLabelSheet> labelSheet_;
  QPointer<QMessageBox> deleteAlert_;
  QPointer<QMessageBox> trashAlert_;
  QPointer<SavedSearchRenameDialog> renameAlert_;
};

}  // namespace pimo::ui
