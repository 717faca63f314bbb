/*
 * Lays out the search row and passes its input to the mailbox, which holds the query and the
 * scope. Text runs both ways: typing changes text_, whose notifier starts a search, and
 * searchTextChanged writes the mailbox's text back. The two menus are thrown away and rebuilt from
 * the mailbox and the saved searches whenever either changes. A filter that needs a value opens a
 * popover, whose result returns as a whole new query; closeEditor is the one place that takes the
 * popover down.
 */
#include "PimoMac/mail/ThreadListSearchBar.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailSearchFilterSheet.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SavedSearchRenameDialog.h"

namespace pimo::ui {

namespace {

QIcon symbol(const char* name, const QColor& color) { return SymbolIcon::named(QString::fromUtf8(name)).icon(color); }

// The bar's surface: the list background.
class SearchBarSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PimoPalette::listBackground().color());
  }
};

}  // namespace

// saved and clock are used without a check later on, so both must outlive the bar; closeSearch may
// be empty.
ThreadListSearchBar::ThreadListSearchBar(MailboxModel& mailbox, SavedMailSearches& saved, const Clock& clock,
                                         std::function<void()> closeSearch, QWidget* parent)
    : QWidget(parent), mailbox_(&mailbox), saved_(&saved), clock_(&clock), close_(std::move(closeSearch)) {
  setObjectName(QStringLiteral("mail.searchBar"));
  setFixedHeight(kHeight);
  auto* surface = new SearchBarSurface(this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(surface);
  auto* row = new QHBoxLayout(surface);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(8);

  // The scope menu keeps its natural size.
  scopeButton_ = new QToolButton();
  scopeButton_->setObjectName(QStringLiteral("mail.search.scope"));
  scopeButton_->setToolTip(pimo::ui::tr("Search Scope"));
  // The button has no action of its own, so a press opens the menu at once.
  scopeButton_->setPopupMode(QToolButton::InstantPopup);
  scopeButton_->setAutoRaise(true);
  QFont caption = scopeButton_->font();
  caption.setPixelSize(12);
  caption.setWeight(QFont::Medium);
  scopeButton_->setFont(caption);
  scopeButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  scopeMenu_ = new QMenu(scopeButton_);
  scopeMenu_->setObjectName(QStringLiteral("mail.search.scope.menu"));
  scopeButton_->setMenu(scopeMenu_);
  row->addWidget(scopeButton_);

  // The field writes through the mailbox's startSearch and follows its text.
  text_.setValue(mailbox.searchText());
  field_ = new LocalSearchField(scopePrompt(mailbox.searchScope()), QBindable<QString>(&text_),
                                QStringLiteral("mail.search"),
                                [this] {
                                  if (mailbox_) mailbox_->scheduleSearch();  // detached
                                },
                                LocalSearchField::Appearance::prominent);
  // Added after text_ got its first value, so building the bar starts no search. The comparison
  // breaks the circle: text that came from the mailbox is equal to the mailbox's and starts
  // nothing, and writing an equal value back into text_ notifies nobody.
  textNotifier_ = text_.addNotifier([this] {
    if (mailbox_ && text_.value() != mailbox_->searchText()) mailbox_->startSearch(text_.value());
  });
  row->addWidget(field_, 1);

  optionsButton_ = new QToolButton();
  optionsButton_->setObjectName(QStringLiteral("mail.search.advanced"));
  optionsButton_->setAccessibleName(pimo::ui::tr("Search Options"));
  optionsButton_->setToolTip(pimo::ui::tr("Search Options and Saved Searches"));
  optionsButton_->setPopupMode(QToolButton::InstantPopup);
  optionsButton_->setIcon(symbol("slider.horizontal.3", PimoPalette::primaryText().color()));
  optionsButton_->setIconSize(QSize(16, 16));
  optionsButton_->setFixedSize(34, 34);
  // HexArgb keeps the alpha of the palette colours, which the default name() would drop. The menu
  // indicator is removed because setMenu would otherwise draw an arrow into the small square
  // button.
  optionsButton_->setStyleSheet(
      QStringLiteral("QToolButton { background: %1; border: 0.75px solid %2; border-radius: 10px; }"
                     "QToolButton::menu-indicator { image: none; width: 0; }")
          .arg(PimoPalette::subtleFill().color().name(QColor::HexArgb),
               PimoPalette::controlBorder().color().name(QColor::HexArgb)));
  optionsMenu_ = new QMenu(optionsButton_);
  optionsMenu_->setObjectName(QStringLiteral("mail.search.advanced.menu"));
  optionsButton_->setMenu(optionsMenu_);
  row->addWidget(optionsButton_);

  closeButton_ = new PimoToolbarButton(MacToolbarIconLabel{pimo::ui::tr("Close Search"), QStringLiteral("xmark"), 34});
  closeButton_->setObjectName(QStringLiteral("mail.search.close"));
  closeButton_->setAccessibleName(pimo::ui::tr("Close Search"));
  closeButton_->setToolTip(pimo::ui::tr("Close Search"));
  connect(closeButton_, &QAbstractButton::clicked, this, &ThreadListSearchBar::closeSearch);
  row->addWidget(closeButton_);

  // Covers text set from elsewhere, such as a saved search or a filter. The menus follow too, as
  // the save entries depend on whether there is any text.
  connect(&mailbox, &MailboxModel::searchTextChanged, this, [this] {
    if (mailbox_) text_.setValue(mailbox_->searchText());
    scheduleMenus();
  });
  connect(&mailbox, &MailboxModel::searchScopeChanged, this, [this] {
    if (mailbox_) field_->lineEdit()->setPlaceholderText(scopePrompt(mailbox_->searchScope()));
    if (mailbox_) field_->lineEdit()->setAccessibleName(scopePrompt(mailbox_->searchScope()));
    scheduleMenus();
  });
  // The selected account decides whether the account scope is offered, and the accounts go into
  // the labels of the saved searches.
  connect(&mailbox, &MailboxModel::selectedAccountIDChanged, this, &ThreadListSearchBar::scheduleMenus);
  connect(&mailbox, &MailboxModel::accountsChanged, this, &ThreadListSearchBar::scheduleMenus);
  connect(saved_, &SavedMailSearches::changed, this, &ThreadListSearchBar::scheduleMenus);
  // The menus are also rebuilt as they open, so they never show stale entries.
  connect(scopeMenu_, &QMenu::aboutToShow, this, &ThreadListSearchBar::rebuildScopeMenu);
  connect(optionsMenu_, &QMenu::aboutToShow, this, &ThreadListSearchBar::rebuildOptionsMenu);
  // Needed before any menu opens: this call also gives the scope button its text and accessible
  // name.
  rebuildScopeMenu();
  rebuildOptionsMenu();
}

ThreadListSearchBar::~ThreadListSearchBar() {
  // Both windows are created with window() as their parent, not the bar, so they do not go with
  // the bar's children and are released here.
  if (editor_) editor_->deleteLater();
  if (rename_) rename_->deleteLater();
}

MailSearchFilterSheet* ThreadListSearchBar::filterEditor() const { return editor_; }
SavedSearchRenameDialog* ThreadListSearchBar::renameDialog() const { return rename_; }

QString ThreadListSearchBar::scopePrompt(MailSearchScope scope) {
  switch (scope) {
    case MailSearchScope::currentMailbox: return pimo::ui::tr("Search this mailbox");
    case MailSearchScope::currentAccount: return pimo::ui::tr("Search this account");
    case MailSearchScope::allAccounts: return pimo::ui::tr("Search all accounts");
  }
  return {};
}

void ThreadListSearchBar::focusField() {
  // A popup that just closed may still hold the activation.
  if (QWidget* top = window(); top && !top->isActiveWindow()) top->activateWindow();
  // QLineEdit selects its whole text when focus comes by Tab or a shortcut. This reason leaves the
  // query unselected, so the next key typed does not replace it.
  field_->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void ThreadListSearchBar::closeSearch() {
  if (close_) close_();
}

// Deferred: a menu entry's action may change what the menus show, and its
// own menu must not be cleared while it is being triggered.
void ThreadListSearchBar::scheduleMenus() {
  // Several changes in one turn of the event loop share one rebuild.
  if (menusScheduled_) return;
  menusScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the rebuild, so a change during it can schedule the next one. With the bar as
    // context object, a pending call is dropped when the bar is destroyed.
    menusScheduled_ = false;
    rebuildScopeMenu();
    rebuildOptionsMenu();
  });
}

void ThreadListSearchBar::rebuildScopeMenu() {
  if (!mailbox_) return;
  const MailSearchScope current = mailbox_->searchScope();
  scopeButton_->setText(mailSearchScopeTitle(current));
  scopeButton_->setAccessibleName(pimo::ui::tr("Search Scope") + QStringLiteral(": ") + mailSearchScopeTitle(current));
  // Deletes the old actions along with their connections, so no entry fires twice after a rebuild.
  scopeMenu_->clear();
  const QColor color = PimoPalette::primaryText().color();
  for (MailSearchScope scope : allMailSearchScopes()) {
    // Without a selected account there is nothing this scope could refer to.
    if (scope == MailSearchScope::currentAccount && !mailbox_->selectedAccountID()) continue;
    QAction* action = scopeMenu_->addAction(
        symbol(scope == current ? "checkmark.circle.fill" : "circle", color), mailSearchScopeTitle(scope));
    // The filled or empty circle icon marks the current scope, so the action's own check state
    // stays off.
    action->setCheckable(false);
    action->setData(mailSearchScopeRawValue(scope));
    connect(action, &QAction::triggered, this, [this, scope] {
      if (mailbox_) mailbox_->setSearchScope(scope);
    });
  }
}

void ThreadListSearchBar::rebuildOptionsMenu() {
  if (!mailbox_) return;
  optionsMenu_->clear();
  const QColor color = PimoPalette::primaryText().color();
  optionsMenu_->addSection(pimo::ui::tr("Search Filters"));
  for (MailSearchFilterKind kind : allMailSearchFilterKinds()) {
    QAction* action = optionsMenu_->addAction(mailSearchFilterKindTitle(kind));
    action->setData(mailSearchFilterKindRawValue(kind));
    // No token index: from the menu a filter is added or toggled, not edited in place.
    connect(action, &QAction::triggered, this, [this, kind] { applySearchFilterKind(kind, std::nullopt); });
  }
  optionsMenu_->addSeparator();
  // A query of spaces alone counts as empty and leaves both save entries disabled.
  const bool canSave = !mailbox_->searchText().trimmed().isEmpty();
  QAction* save = optionsMenu_->addAction(symbol("plus", color), pimo::ui::tr("Save Current Search"));
  save->setEnabled(canSave);
  connect(save, &QAction::triggered, this, [this] { saveCurrentSearch(false); });
  QAction* pin = optionsMenu_->addAction(symbol("pin", color), pimo::ui::tr("Save and Pin Search"));
  pin->setEnabled(canSave);
  connect(pin, &QAction::triggered, this, [this] { saveCurrentSearch(true); });

  const auto list = saved_->savedSearches();
  // With nothing saved, neither the list nor the Manage submenu appears.
  if (list.empty()) return;
  const auto accounts = mailbox_->accounts();
  optionsMenu_->addSection(pimo::ui::tr("Saved Searches"));
  for (const SavedMailSearch& search : list) {
    // Stored texts are plain: "&" is escaped so none makes an accelerator.
    QAction* open = optionsMenu_->addAction(menuTitle(savedSearchLabel(search, accounts)));
    // The search is captured by value, here and in the submenu below, because the loop's reference
    // is gone by the time an entry is triggered.
    connect(open, &QAction::triggered, this, [this, search] { openSavedSearch(search); });
  }
  QMenu* manage = optionsMenu_->addMenu(pimo::ui::tr("Manage Saved Searches"));
  manage->setObjectName(QStringLiteral("mail.search.manageSavedSearches"));
  for (const SavedMailSearch& search : list) {
    QMenu* entry = manage->addMenu(menuTitle(savedSearchLabel(search, accounts)));
    connect(entry->addAction(pimo::ui::tr("Rename…")), &QAction::triggered, this,
            [this, search] { beginRenamingSavedSearch(search); });
    connect(entry->addAction(search.isPinned ? pimo::ui::tr("Unpin") : pimo::ui::tr("Pin")), &QAction::triggered,
            this, [this, search] { saved_->toggleSavedSearchPin(search); });
    connect(entry->addAction(pimo::ui::tr("Delete")), &QAction::triggered, this,
            [this, search] { saved_->deleteSavedSearch(search); });
  }
  manage->addSeparator();
  connect(manage->addAction(pimo::ui::tr("Clear Saved Searches")), &QAction::triggered, this,
          [this] { saved_->clearSavedSearches(); });
}

// ---- filters ------------------------------------------------------------------------------------

QStringList ThreadListSearchBar::senderSuggestions() const {
  QStringList senders;
  if (!mailbox_) return senders;
  for (const auto& thread : mailbox_->threads())
    if (!thread.senderEmail.empty()) senders.push_back(QString::fromStdString(thread.senderEmail));
  // std::unique removes only neighbours, so equal addresses must be brought together first. It
  // compares exactly: spellings that differ in case stay separate entries.
  std::sort(senders.begin(), senders.end(), pimo::textLess);
  senders.erase(std::unique(senders.begin(), senders.end()), senders.end());
  // Cut after sorting, so the first senders in sort order remain, not those of the newest threads.
  if (senders.size() > kMaxSenderSuggestions) senders.resize(kMaxSenderSuggestions);
  return senders;
}

// Filters come in two sorts. One without a value is a flag, switched in the query text and
// searched for at once; one with a value opens the editor under anchor, or under the options
// button when anchor is null, and the query changes only when the editor hands its result back.
void ThreadListSearchBar::applySearchFilterKind(MailSearchFilterKind kind, std::optional<int> tokenIndex,
                                                QWidget* anchor) {
  if (!mailbox_) return;
  if (!mailSearchFilterKindRequiresValue(kind)) {
    const QString text = mailbox_->searchText();
    // When toggling gives no new text, the query is started again unchanged.
    mailbox_->startSearch(togglingSearchFlag(kind, text).value_or(text));
    mailbox_->scheduleSearch();  // detached: at once, replacing the paused one
    return;
  }
  // Comes before activeKind_ is set, since closeEditor resets it. It also takes down an editor
  // still open, so there is one at a time.
  closeEditor();
  editingIndex_ = tokenIndex;
  activeKind_ = kind;
  QWidget* at = anchor ? anchor : optionsButton_;
  auto* sheet = new MailSearchFilterSheet(
      mailbox_->searchText(), kind, senderSuggestions(),
      [this](const QString& query) { applySearchFilterEdit(query); }, [this] { cancelSearchFilterEdit(); }, *clock_,
      window());
  sheet->setObjectName(QStringLiteral("mail.search.filterEditor"));
  // A popover under its control: a click outside dismisses it.
  sheet->setWindowFlags(Qt::Popup);
  // The sheet takes its size and place before show, so it does not appear elsewhere and jump. The
  // point is the lower left corner of the control, in screen coordinates as a top-level window
  // needs.
  sheet->adjustSize();
  sheet->move(at->mapToGlobal(QPoint(0, at->height())));
  // Set before the signal below, so a listener that calls filterEditor() gets the new sheet.
  editor_ = sheet;
  sheet->show();
  Q_EMIT filterEditorChanged();
}

void ThreadListSearchBar::closeEditor() {
  // Hidden, not closed: closing would run the sheet's cancel once more.
  if (QPointer<MailSearchFilterSheet> sheet = editor_) {
    // Cleared before hide, so whatever hiding sets off already finds no editor. The deletion is
    // deferred because this runs from the sheet's own callbacks, and deleting it here would
    // destroy the sheet beneath the call. No signal is sent; apply and cancel send it once they
    // are done.
    editor_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
  }
  activeKind_.reset();
}

// The query replaces the whole search text, so the sheet must hand back the complete text and not
// just its filter.
void ThreadListSearchBar::applySearchFilterEdit(const QString& query) {
  if (!mailbox_) return;
  mailbox_->startSearch(query);
  closeEditor();
  focusField();
  mailbox_->scheduleSearch();  // detached
  Q_EMIT filterEditorChanged();
}

// The mailbox's query stays untouched, since the sheet worked on its own copy and nothing was
// written before apply.
void ThreadListSearchBar::cancelSearchFilterEdit() {
  closeEditor();
  focusField();
  Q_EMIT filterEditorChanged();
}

// ---- saved searches -----------------------------------------------------------------------------

void ThreadListSearchBar::saveCurrentSearch(bool pinned) {
  if (mailbox_) saved_->saveCurrentSearch(*mailbox_, pinned);
}

void ThreadListSearchBar::openSavedSearch(const SavedMailSearch& search) {
  if (mailbox_) mailbox_->applySavedSearch(search);  // detached
}

void ThreadListSearchBar::beginRenamingSavedSearch(const SavedMailSearch& search) {
  // One rename at a time: an earlier dialog is dismissed as cancelled before the new one takes its
  // place.
  if (rename_) rename_->reject();
  rename_ = new SavedSearchRenameDialog(search, *saved_, window());
  // open() is modal to the window but returns at once, so nothing after this call may count on the
  // new name.
  rename_->open();
}

}  // namespace pimo::ui

#include "moc_ThreadListSearchBar.cpp"
