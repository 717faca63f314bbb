/*
 * Gathers the mailbox's state and the two bindings into one Snapshot and hands it to rebuild(),
 * which places sections and rows by key through nested KeptWidgets passes. Expansion, the stored
 * searches, the reminder count and the window's activation are not in the snapshot but are read
 * during the rebuild, so a change to one of them has to go through bump(). A click does not
 * restyle its row: it sets the bindings, starts a mailbox task or bumps, and the outcome comes
 * back with a later snapshot. Dialogs are children of the window and held in QPointers; a
 * confirmation keeps its target in a member that the dialog's finished handler takes and clears.
 */
#include "PimoMac/mail/MailSidebarView.h"

#include <QtCore/QEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CreateGmailLabelSheet.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MailSidebarState.h"
#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/KeptWidgets.h"
#include "PimoMac/views/MenuAccessibility.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SavedSearchRenameDialog.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The constructor watches this key in the user defaults: a change under it bumps the revision, and
// the rebuild then counts the reminders again.
constexpr char kSnoozedThreadsKey[] = "mail.localPolicies.snoozedThreads";

// One line, so that the catalogue check reads the whole key.
// clang-format off
QString emptyTrashMessage() { return pimo::ui::tr("Every message in this account's Trash will be permanently deleted from the mail provider. This cannot be undone."); }
// clang-format on

QVBoxLayout* columnOf(QWidget* widget, int spacing, QMargins margins = {}) {
  // Giving the widget to the layout's constructor installs the layout on it, so the widget owns
  // it. The margins and spacing are then set explicitly, since a new layout otherwise takes them
  // from the style.
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  return column;
}

}  // namespace

// A column of widgets kept by key from one update to the next.
class KeptColumn : public QWidget {
 public:
  // The layout can be created in the initialiser because the QWidget base is complete by then.
  // Spacing and margins are fixed here for the column's life; an update changes its rows, not its
  // measures.
  explicit KeptColumn(int spacing, QMargins margins = {}) : kept_(columnOf(this, spacing, margins)) {}
  KeptWidgets::Pass pass() { return kept_.pass(); }

 private:
  KeptWidgets kept_;
};

namespace {

// Callers store the address of the result in Look::dot, so it must refer to a colour that outlives
// the row, not to a temporary. The accent case leaves the switch, which also gives a tone outside
// the enum a colour.
const PimoColor& dotColor(AccountDotTone tone) {
  switch (tone) {
    case AccountDotTone::error: return PimoPalette::error().foreground;
    case AccountDotTone::success: return PimoPalette::success().foreground;
    case AccountDotTone::warning: return PimoPalette::warning().foreground;
    case AccountDotTone::accent: break;
  }
  return PimoPalette::accent();
}

// A header and its rows, the header inset by 8.
class SidebarSection : public QWidget {
 public:
  // The 4 set below is the gap between header and rows, while rowSpacing is the gap between the
  // rows themselves. The inset of 8 adds to the column's side margin of 12, so header text starts
  // 20 from the edge.
  SidebarSection(const char* key, int rowSpacing) : rows(new KeptColumn(rowSpacing)) {
    QVBoxLayout* column = columnOf(this, 4, {12, 0, 12, 0});
    auto* header = MailSidebarView::sectionHeader(key);
    header->setContentsMargins(8, 0, 8, 0);
    column->addWidget(header);
    column->addWidget(rows);
  }
  KeptColumn* const rows;
};

// The text key serves both as the kept widget's key and as the header's translation key, so two
// sections of one page cannot share it. The spacing matters when the section is first made; a kept
// section retains the one it was built with.
SidebarSection* placeSection(KeptWidgets::Pass& pass, const char* key, int rowSpacing = 3) {
  return pass.place<SidebarSection>(QLatin1String(key), [&] { return new SidebarSection(key, rowSpacing); });
}

}  // namespace

// All values rebuild() takes from the mailbox and the context, held by value so that one update
// works on one consistent state. Without a mailbox the fields that come from it keep their
// defaults.
struct MailSidebarView::Snapshot {
  MailAccountList accounts;
  // Has the same length as accounts, because snapshot() appends one name per account.
  // accountsSection() relies on this and indexes both lists with the same number.
  std::vector<QString> accountNames;  // each account's shown name, in the order of `accounts`
  SidebarSelection selection;
  std::optional<qint64> inboxUnread;
  std::optional<qint64> attachments;
  std::optional<qint64> newsletters;
  FolderStatsByAccount folderStatsByAccount;
  LabelsByAccount labelsByAccount;
  bool isManagingLabels = false;
  OptionalText labelActionMessage;
  OptionalText emptyingTrashAccountID;
  OptionalText trashActionMessage;
  std::optional<qint64> invoicesWithoutOriginal;
  // Makes two snapshots unequal after a bump even if the mail is unchanged. Without it, a toggled
  // account or a changed window activation would leave the compared state the same.
  int revision = 0;
  bool operator==(const Snapshot&) const = default;
};

// defaults_ is initialised from context_, not from the moved-from parameter. This needs context_
// to stay declared before defaults_ in the class, since members are initialised in declaration
// order.
MailSidebarView::MailSidebarView(SidebarContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      defaults_(context_.defaults ? context_.defaults : &UserDefaults::standard()) {
  setObjectName(QStringLiteral("mail.sidebar"));
  setAccessibleName(pimo::ui::tr("Sidebar"));
  // With the standard defaults the saved searches are the shared list, so that its changes reach
  // this sidebar too. Other defaults get a list of their own, held by ownSavedSearches_;
  // savedSearches_ points to whichever is in use and does not own it.
  if (defaults_ == &UserDefaults::standard()) {
    savedSearches_ = &SavedMailSearches::shared();
  } else {
    ownSavedSearches_ = std::make_unique<SavedMailSearches>(*defaults_);
    savedSearches_ = ownSavedSearches_.get();
  }
  connect(savedSearches_, &SavedMailSearches::changed, this, [this] { bump(); });
  // The signal reports the changed key, and other keys are ignored here. Saved searches come in
  // through their own changed signal above.
  connect(defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
    if (key == QLatin1String(kSnoozedThreadsKey)) bump();
  });

  QVBoxLayout* outer = columnOf(this, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("mail.sidebar.scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The page takes the viewport's width, so rows are laid out to fit the sidebar and no horizontal
  // bar is needed.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // scrolls without indicators
  scroll_->setAttribute(Qt::WA_TranslucentBackground);
  // Neither the viewport nor the page fills its background, so what lies behind the sidebar shows
  // between the rows.
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  // One page for the sidebar's life: its sections and rows are kept and
  // brought up to date in place, so that a press on a row is never lost to
  // an update between the press and the release.
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("mail.sidebar.content"));
  page->setAutoFillBackground(false);
  QVBoxLayout* stack = columnOf(page, 16, {0, 0, 0, 24});
  // The stretch takes up spare height. Without it, a short list would be spread over the whole
  // height of the page.
  stack->addStretch(1);
  sections_ = std::make_unique<KeptWidgets>(stack);
  // The scroll area takes ownership of the page here, which is why the page was created without a
  // parent.
  scroll_->setWidget(page);
  content_ = page;

  // Bound last: rebuild() uses sections_, content_ and savedSearches_, so all three must be set
  // before it can run for the first time.
  bindView(this, [this] { return snapshot(); }, [this](const Snapshot& state) { rebuild(state); });
}

// A QPointer is null once its dialog has been deleted, so dialogs that are already gone are
// skipped. deleteLater() leaves the deletion to the event loop, so a dialog whose own code is
// still on the stack is not destroyed under it.
MailSidebarView::~MailSidebarView() {
  // The presentations belong to the window; they end with the sidebar.
  if (labelSheet_) labelSheet_->deleteLater();
  if (deleteAlert_) deleteAlert_->deleteLater();
  if (trashAlert_) trashAlert_->deleteLater();
  if (renameAlert_) renameAlert_->deleteLater();
}

QWidget* MailSidebarView::sectionHeader(const char* key) {
  installSidebarAccessibility();
  const QString text = pimo::ui::tr(key);
  QFont font = appFontOfSize(10, QFont::DemiBold);
  // The upper case comes from the font alone. The label's text and its accessible name keep the
  // catalogue's spelling, so a screen reader is not given a word in capitals.
  font.setCapitalization(QFont::AllUppercase);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
  auto* header = new SidebarSectionHeader(text, PimoPalette::tertiaryText(), font);
  header->setObjectName(QStringLiteral("mail.sidebar.header"));
  header->setAccessibleName(text);
  return header;
}

QWidget* MailSidebarView::content() const { return content_; }
CreateGmailLabelSheet* MailSidebarView::labelSheet() const { return labelSheet_; }
QMessageBox* MailSidebarView::deleteLabelAlert() const { return deleteAlert_; }
QMessageBox* MailSidebarView::emptyTrashAlert() const { return trashAlert_; }
SavedSearchRenameDialog* MailSidebarView::renameAlert() const { return renameAlert_; }

// Searches the whole page by object name, which for a row is its identifier. The result is null
// for a row that is not there now, such as a folder of a collapsed account, so callers must test
// it.
SidebarRowButton* MailSidebarView::row(const QString& identifier) const {
  return content_ ? content_->findChild<SidebarRowButton*>(identifier) : nullptr;
}

bool MailSidebarView::event(QEvent* event) {
  // The inactive window's colours: the window's activation reaches its
  // children as WindowActivate / WindowDeactivate.
  const auto type = event->type();
  // Showing the sidebar refreshes it because the reminder count depends on the current time, and
  // time passing sends no signal of its own.
  if (type == QEvent::Show)
    bump();
  else if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange)
    followActivation();
  // The events are only observed: each goes on to QWidget, whatever was done above.
  return QWidget::event(event);
}

// The row builders ask isActiveWindow() themselves and the snapshot does not hold the answer, so
// the new revision is what makes this change visible to the update.
void MailSidebarView::followActivation() {
  // The rows take the window's activation in place (and the reminders'
  // count is read again): nothing is rebuilt, so the click that activated
  // the window reaches its row.
  bump();
}

// ---- state ---------------------------------------------------------------------------------------

MailSidebarView::Snapshot MailSidebarView::snapshot() {
  Snapshot s;
  s.revision = revision_.value();
  // The callback is optional. Without it the count stays empty, which is different from a count of
  // zero.
  if (context_.invoicesWithoutOriginalCount) s.invoicesWithoutOriginal = context_.invoicesWithoutOriginalCount();
  // Both bindings are read before the test for a mailbox, so the Invoices row can show its
  // selection even when there is no mailbox.
  s.selection.workspace = context_.workspace.value();
  s.selection.category = context_.listCategory.value();
  MailboxModel* mailbox = context_.mailbox;
  if (!mailbox) return s;
  s.accounts = mailbox->accounts();
  // The name the user saved for an account, as Settings ▸ Accounts shows it.
  const AccountHealthByID health = mailbox->accountHealthByID();
  // Names are worked out here and not while the rows are built, so that a change of a saved name
  // changes the snapshot. An account without a health entry is passed on with no override.
  for (const wire::MailAccount& account : s.accounts) {
    const auto found = health.find(QString::fromStdString(account.accountId));
    s.accountNames.push_back(
        accountShownName(account, found != health.end() ? found->second.profile.displayNameOverride : std::nullopt));
  }
  s.selection.selectedAccountID = mailbox->selectedAccountID();
  s.selection.selectedFolder = mailbox->selectedFolder();
  s.inboxUnread = inboxUnreadCount(mailbox->folderStats());
  // The threads are fetched once and both smart-view counts are taken from that same list, so the
  // two cannot describe different states.
  const auto threads = mailbox->threads();
  s.attachments = attachmentThreadCount(threads);
  s.newsletters = newsletterThreadCount(threads);
  s.folderStatsByAccount = mailbox->folderStatsByAccount();
  s.labelsByAccount = mailbox->labelsByAccount();
  s.isManagingLabels = mailbox->isManagingLabels();
  s.labelActionMessage = mailbox->labelActionMessage();
  s.emptyingTrashAccountID = mailbox->emptyingTrashAccountID();
  s.trashActionMessage = mailbox->trashActionMessage();
  return s;
}

void MailSidebarView::rebuild(const Snapshot& state) {
  // Expansion: at start-up and on every change of the account list, the
  // selected account when nothing is expanded; on a change of the selected
  // account, that account.
  const QString key = accountsKey(state.accounts);
  const auto& selected = state.selection.selectedAccountID;
  // With A selected and nothing expanded, the first update gives {A}. Selecting B later, with the
  // same accounts, gives {A, B}. If A is then collapsed by hand it stays so, because the selection
  // did not change. When the account list changes, an existing expansion is left alone, even if
  // the selection changed in the same update.
  if (!started_ || key != startedForAccountsKey_) {
    if (expanded_.isEmpty() && selected) expanded_.insert(*selected);
  } else if (selected != lastSelectedAccountID_ && selected) {
    expanded_.insert(*selected);
  }
  // Recorded after the comparison above, which needs the previous values. A selection that goes
  // from A to none is stored as none, so going back to A counts as a change and expands A again.
  started_ = true;
  startedForAccountsKey_ = key;
  lastSelectedAccountID_ = selected;

  // Sections appear in the order in which they are placed during this pass, so the calls below set
  // the order from top to bottom.
  auto sections = sections_->pass();
  unifiedBlock(sections.place<KeptColumn>(QStringLiteral("unified"), [] { return new KeptColumn(3, {12, 8, 12, 0}); }),
               state);
  smartViewsSection(placeSection(sections, "Smart Views")->rows, state);
  // With no pinned search the section is not placed at all, so no header stands over an empty
  // list. The list is read directly from the store; its changed signal is what brings an update
  // here.
  if (const auto pinned = pinnedSearches(savedSearches_->storedText()); !pinned.empty())
    pinnedSection(placeSection(sections, "Pinned Searches")->rows, pinned);
  workspaceSection(placeSection(sections, "Workspace")->rows, state);
  accountsSection(placeSection(sections, "Accounts", 4)->rows, state);
  // The pass ends before the tab order is set, so that the order is worked out on the finished
  // layout.
  sections.finish();
  // Tab goes down the rows as they stand, new ones included.
  KeptWidgets::tabInLayoutOrder<SidebarRowButton>(content_);
}

// The factory runs only for an identifier that has no row yet; setLook() then covers the new and
// the kept row alike. Since a row's kind does not change after construction, an identifier must
// stay with one Kind.
SidebarRowButton* MailSidebarView::placeRow(KeptWidgets::Pass& pass, const QString& identifier,
                                            const SidebarRowButton::Look& look) {
  auto* row = pass.place<SidebarRowButton>(identifier, [&] { return new SidebarRowButton(identifier, look); });
  row->setLook(look);
  return row;
}

// ---- the first blocks -------------------------------------------------------------------------------

void MailSidebarView::unifiedBlock(KeptColumn* block, const Snapshot& state) {
  const bool active = isActiveWindow();
  auto rows = block->pass();
  // The action is set again on every update, also on a kept row, so its captures are those of the
  // latest pass. The identifier is both the row's key and its object name.
  auto entry = [&](const char* title, const char* symbol, std::optional<qint64> count, bool selected,
                   const char* identifier, std::function<void()> action) {
    placeRow(rows, QLatin1String(identifier),
             {.kind = SidebarRowButton::Kind::navigation,
              .symbol = QLatin1String(symbol),
              .title = pimo::ui::tr(title),
              .count = count,
              .selected = selected,
              .windowActive = active})
        ->setAction(std::move(action));
  };
  const auto& s = state.selection;
  // The context's clock, when there is one, decides what now means, so the reminder count can be
  // computed for a chosen time.
  const QDateTime now = context_.clock ? context_.clock->wallNow() : QDateTime::currentDateTimeUtc();
  const qint64 reminders = pendingReminderCount(now, *defaults_);

  // All Inboxes and both smart views show the folder "inbox"; the category tells them apart. With
  // Attachments chosen the category is not all, so this row must not be selected as well.
  entry("All Inboxes", "tray.full", state.inboxUnread,
        isUnifiedViewSelected(s, QStringLiteral("inbox"), MailListCategory::all), "mailbox.allInboxes",
        [this] { showUnifiedFolder(QStringLiteral("inbox")); });
  entry("Unread", "envelope.badge", std::nullopt, isUnifiedViewSelected(s, QStringLiteral("unread"), MailListCategory::all),
        "mailbox.allUnread", [this] { showUnifiedFolder(QStringLiteral("unread")); });
  entry("Starred", "star", std::nullopt, isUnifiedViewSelected(s, QStringLiteral("starred"), MailListCategory::all),
        "mailbox.allStarred", [this] { showUnifiedFolder(QStringLiteral("starred")); });
  // Passed as never selected, because this entry calls out to the context and changes neither the
  // workspace nor the folder. Its count is a plain number, so it is present even at zero.
  entry("Remind Me", "clock", reminders, false, "mailbox.snoozed", [this] {
    if (context_.onOpenReminders) context_.onOpenReminders();
  });
}

void MailSidebarView::smartViewsSection(KeptColumn* list, const Snapshot& state) {
  const bool active = isActiveWindow();
  auto rows = list->pass();
  // The category is used twice: it decides the selection and is captured by value for the click,
  // as the lambda's arguments are gone by the time the row is pressed.
  auto entry = [&](const char* title, const char* symbol, std::optional<qint64> count, MailListCategory category,
                   const char* identifier) {
    placeRow(rows, QLatin1String(identifier),
             {.kind = SidebarRowButton::Kind::navigation,
              .symbol = QLatin1String(symbol),
              .title = pimo::ui::tr(title),
              .count = count,
              .selected = isUnifiedViewSelected(state.selection, QStringLiteral("inbox"), category),
              .windowActive = active})
        ->setAction([this, category] { showSmartCategory(category); });
  };
  entry("Attachments", "paperclip", state.attachments, MailListCategory::attachments, "mailbox.attachments");
  entry("Newsletters", "newspaper", state.newsletters, MailListCategory::newsletters, "mailbox.newsletters");
}

void MailSidebarView::workspaceSection(KeptColumn* list, const Snapshot& state) {
  auto rows = list->pass();
  // The selection follows the workspace alone; the mail folder and account play no part in it.
  placeRow(rows, QStringLiteral("workspace.invoices"),
           {.kind = SidebarRowButton::Kind::navigation,
            .symbol = QStringLiteral("doc.text.magnifyingglass"),
            .title = pimo::ui::tr("Invoices"),
            .count = state.invoicesWithoutOriginal,
            .selected = state.selection.workspace == MacWorkspace::invoices,
            .windowActive = isActiveWindow()})
      ->setAction([this] { showInvoicesWorkspace(); });
}

// The category goes back to all, otherwise a smart view chosen earlier would still narrow the list
// of the folder opened here. The bindings change at once, while the mailbox's task is started and
// not waited for.
void MailSidebarView::showUnifiedFolder(const QString& folder) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(MailListCategory::all);
  if (context_.mailbox) Task<void> started = context_.mailbox->selectAllAccountsFolder(folder);
}

// A smart view is the unified inbox plus a category: the same mailbox call as for All Inboxes,
// with the category binding making the difference.
void MailSidebarView::showSmartCategory(MailListCategory category) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(category);
  if (context_.mailbox) Task<void> started = context_.mailbox->selectAllAccountsFolder(QStringLiteral("inbox"));
}

// The category is reset here too, so that no smart view is left standing when the user leaves mail
// for the invoices.
void MailSidebarView::showInvoicesWorkspace() {
  context_.listCategory.setValue(MailListCategory::all);
  context_.workspace.setValue(MacWorkspace::invoices);
  // The invoice model, once there is one, makes the library's first load.
  if (context_.invoices) Task<void> started = context_.invoices->loadArchiveSettings();
}

// ---- pinned searches ----------------------------------------------------------------------------------

void MailSidebarView::pinnedSection(KeptColumn* list, const std::vector<SavedMailSearch>& pinned) {
  auto rows = list->pass();
  for (const SavedMailSearch& search : pinned) {
    SidebarRowButton* row = placeRow(rows, QStringLiteral("mail.savedSearch.") + search.id(),
                                     {.kind = SidebarRowButton::Kind::pinned,
                                      .symbol = QStringLiteral("pin"),
                                      .title = pinnedSearchTitle(search)});
    row->setToolTip(pinnedSearchHelp(search));
    row->setAccessibleDescription(pinnedSearchHelp(search));
    // The search is captured by value: the list passed in belongs to the current rebuild and is
    // gone before a click arrives.
    row->setAction([this, search] {
      if (context_.onApplySavedSearch) context_.onApplySavedSearch(search);
    });
    // Capturing the row's bare pointer works because the row itself holds this function, so it
    // exists whenever the function is called. The position comes in the row's coordinates and is
    // mapped to the screen below.
    row->setContextMenu([this, row, search](const QPoint& at) {
      // The request answers at once; the chosen entry acts through its signal.
      auto* menu = new QMenu(this);
      menu->setObjectName(QStringLiteral("mail.savedSearch.menu"));
      connect(menu->addAction(pimo::ui::tr("Rename…")), &QAction::triggered, this,
              [this, search] { presentRename(search); });
      connect(menu->addAction(pimo::ui::tr("Unpin")), &QAction::triggered, this, [this, search] {
        // The original is passed along with the changed copy, so the store can tell which entry to
        // replace. Once it reports the change, the next update no longer places this row.
        SavedMailSearch copy = search;
        copy.isPinned = false;
        savedSearches_->replaceSavedSearch(search, copy);
      });
      connect(menu->addAction(pimo::ui::tr("Delete")), &QAction::triggered, this,
              [this, search] { savedSearches_->deleteSavedSearch(search); });
      popUpTransientMenu(menu, row->mapToGlobal(at));
    });
  }
}

void MailSidebarView::presentRename(const SavedMailSearch& search) {
  // An open rename dialog is closed first, so that renameAlert_ does not lose track of it when the
  // new one is assigned.
  if (renameAlert_) renameAlert_->close();
  renameAlert_ = new SavedSearchRenameDialog(search, *savedSearches_, window());
  renameAlert_->open();
}

// ---- accounts -------------------------------------------------------------------------------------------

void MailSidebarView::messageLine(KeptWidgets::Pass& rows, const QString& text, const char* name) {
  // The label is built with the text of its first appearance. The setText() after it is what
  // updates a kept label when the message changes.
  auto* line = rows.place<QLabel>(QLatin1String(name), [&] {
    auto* made = wrappingLabel(text, PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal), true);
    made->setObjectName(QLatin1String(name));
    made->setContentsMargins(12, 4, 12, 4);
    return made;
  });
  line->setText(text);
}

void MailSidebarView::accountsSection(KeptColumn* list, const Snapshot& state) {
  auto rows = list->pass();
  for (qsizetype i = 0; i < qsizetype(state.accounts.size()); ++i) {
    const wire::MailAccount& account = state.accounts[std::size_t(i)];
    // Each account has a column of its own, so its rows stay together, and a change in one
    // account's folders does not disturb the keys of another. An account that has left the list
    // has its block placed no more.
    auto* block = rows.place<KeptColumn>(QStringLiteral("block.") + QString::fromStdString(account.accountId),
                                         [] { return new KeptColumn(1); });
    accountSection(block, state, i, account, state.accountNames[std::size_t(i)]);
  }
  placeRow(rows, QStringLiteral("mail.addAccount.sidebar"),
           {.kind = SidebarRowButton::Kind::addAccount,
            .symbol = QStringLiteral("plus"),
            .title = pimo::ui::tr("Add account")})
      ->setAction([this] {
        if (context_.onAddAccount) context_.onAddAccount();
      });
  // Each line is placed while its message exists and is left out of the pass otherwise. Both can
  // show together, the label message first.
  if (state.labelActionMessage) messageLine(rows, *state.labelActionMessage, "mail.sidebar.labelMessage");
  if (state.trashActionMessage) messageLine(rows, *state.trashActionMessage, "mail.sidebar.trashMessage");
}

void MailSidebarView::accountSection(KeptColumn* block, const Snapshot& state, qsizetype index,
                                     const wire::MailAccount& account, const QString& name) {
  const QString id = QString::fromStdString(account.accountId);
  // Read from expanded_, not from the snapshot. For an account "A" the identifiers below are
  // "account.A", "trash.A.empty", "label.A." followed by the label's id, and "label.A.create".
  const bool expanded = expanded_.contains(id);
  const bool active = isActiveWindow();
  auto rows = block->pass();

  SidebarRowButton* header =
      placeRow(rows, QStringLiteral("account.") + id,
               {.kind = SidebarRowButton::Kind::account,
                .symbol = expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                .title = name,
                .windowActive = active,
                .dot = &dotColor(accountDotTone(index)),
                .needsAttention = account.emailVerified == false});
  header->setAccessibleDescription(expanded ? pimo::ui::tr("Expanded") : pimo::ui::tr("Collapsed"));
  header->setAction([this, id] { toggleExpansion(id); });
  // Leaving here means that the pass has placed the header alone; folders, labels and actions
  // return when the account is expanded again.
  if (!expanded) return;

  const auto& s = state.selection;
  const std::vector<AccountFolderRow> folders = folderRows(state.folderStatsByAccount, id);
  const bool counts = showsFolderCounts(state.accounts, s.selectedAccountID, id);
  for (const AccountFolderRow& folder : folders) {
    const QString folderID = folder.presentation.folderID;
    placeRow(rows, QStringLiteral("folder.") + folder.id(),
             {.kind = SidebarRowButton::Kind::folder,
              .symbol = folder.presentation.systemImage,
              .title = folder.presentation.title,
              .count = folderRowCount(folder, counts),
              .selected = isAccountFolderSelected(s, id, folderID),
              .windowActive = active})
        ->setAction([this, id, folderID] { showAccountFolder(id, folderID); });
  }
  // The action follows the folder rows: an account that shows no Trash folder is not offered to
  // empty it.
  if (hasTrashFolder(folders)) {
    SidebarRowButton* empty = placeRow(rows, QStringLiteral("trash.") + id + QStringLiteral(".empty"),
                                       {.kind = SidebarRowButton::Kind::action,
                                        .symbol = QStringLiteral("trash.slash"),
                                        .title = pimo::ui::tr("Empty Trash…"),
                                        .windowActive = active});
    // Tests whether any account's Trash is being emptied, not whether it is this one's. While A is
    // being emptied, the row of B is disabled too.
    empty->setEnabled(!state.emptyingTrashAccountID);
    // The press answers at once (a screen reader waits for its reply under a
    // second); the confirmation builds on the next turn of the event loop.
    empty->setAction([this, id] {
      // The sidebar is the call's context object, so a queued call is dropped if the sidebar is
      // destroyed before it runs.
      QMetaObject::invokeMethod(this, [this, id] { presentEmptyTrash(id); }, Qt::QueuedConnection);
    });
  }
  // Looked up with find() because an account may have no entry yet; the snapshot is const and
  // gains none by being asked.
  if (const auto labels = state.labelsByAccount.find(id); labels != state.labelsByAccount.end()) {
    for (const wire::MailLabel& label : labels->second) {
      const QString labelID = QString::fromStdString(label.id);
      // The selection test and the click both turn the label's id into a folder id with
      // labelFolderID(). They have to agree, or the row would not light up after it was pressed.
      SidebarRowButton* row = placeRow(rows, QStringLiteral("label.") + id + QLatin1Char('.') + labelID,
                                       {.kind = SidebarRowButton::Kind::folder,
                                        .symbol = QStringLiteral("tag"),
                                        .title = QString::fromStdString(label.name),
                                        .selected = isAccountFolderSelected(s, id, labelFolderID(labelID)),
                                        .windowActive = active});
      row->setAction([this, id, labelID] { showAccountFolder(id, labelFolderID(labelID)); });
      // The whole label is captured, since the confirmation shows its name and the deletion needs
      // its id, possibly after the mailbox has replaced its list.
      row->setContextMenu([this, row, id, label](const QPoint& at) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mail.label.menu"));
        connect(menu->addAction(pimo::ui::tr("Delete Label…")), &QAction::triggered, this,
                [this, id, label] { presentDeleteLabel(id, label); });
        popUpTransientMenu(menu, row->mapToGlobal(at));
      });
    }
  }
  if (isGmailAccount(account)) {
    SidebarRowButton* create = placeRow(rows, QStringLiteral("label.") + id + QStringLiteral(".create"),
                                        {.kind = SidebarRowButton::Kind::action,
                                         .symbol = QStringLiteral("plus"),
                                         .title = pimo::ui::tr("New Label…"),
                                         .windowActive = active});
    // The flag carries no account, so while one label action runs, New Label… is disabled under
    // all the accounts that offer it.
    create->setEnabled(!state.isManagingLabels);
    create->setAction([this, id] { presentLabelSheet(id); });
  }
}

void MailSidebarView::toggleExpansion(const QString& accountID) {
  // remove() returns true when the account was in the set, and the toggle is then done. When it
  // returns false the account was collapsed and is inserted.
  if (!expanded_.remove(accountID)) expanded_.insert(accountID);
  bump();
}

void MailSidebarView::showAccountFolder(const QString& accountID, const QString& folderID) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(MailListCategory::all);
  Task<void> started = openAccountFolder(accountID, folderID);
}

// The ids are taken by value because the coroutine outlives its caller: a reference would point to
// nothing after the first suspension.
Task<void> MailSidebarView::openAccountFolder(QString accountID, QString folderID) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  // The steps are decided from the selection at the time of the click, before anything is awaited.
  const AccountFolderSteps steps =
      accountFolderSteps(mailbox->selectedAccountID(), mailbox->selectedFolder(), accountID, folderID);
  // The account comes first and is awaited, because selectFolder() is given no account and so
  // works on the one selected.
  if (steps.selectAccount) co_await mailbox->selectAccount(accountID);
  // The mailbox can be destroyed while the task is suspended, in which case the QPointer is null
  // by now.
  if (!mailbox || !steps.selectFolder) co_return;
  co_await mailbox->selectFolder(folderID);
}

// ---- the label sheet -------------------------------------------------------------------------------------

void MailSidebarView::presentLabelSheet(const QString& accountID) {
  // The fields are cleared before the sheet is filled from them further down, so neither a name
  // nor an error from an earlier use shows again.
  newLabelName_.clear();
  labelSheetError_.reset();
  labelSheetAccountID_ = accountID;
  // A sheet that is still open is reused and turned to the new account. One that was closed has
  // deleted itself, which leaves the QPointer null, and a new one is made.
  if (!labelSheet_) {
    auto* sheet = new CreateGmailLabelSheet(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setOnCancel([this] { closeLabelSheet(); });
    sheet->setOnCreate([this] { submitNewLabel(); });
    // Any other end of the presentation (the window closing it) ends it too.
    connect(sheet, &QDialog::finished, this, [this] { labelSheetAccountID_.reset(); });
    // The busy state is bound to the sheet directly and not passed on by rebuild(), which knows
    // nothing of the sheet.
    if (MailboxModel* mailbox = context_.mailbox)
      bindView(sheet, [mailbox] { return mailbox->isManagingLabels(); },
               [sheet](bool creating) { sheet->setCreating(creating); });
    labelSheet_ = sheet;
  }
  labelSheet_->setName(newLabelName_);
  labelSheet_->setErrorMessage(labelSheetError_);
  labelSheet_->open();
}

void MailSidebarView::closeLabelSheet() {
  // Cleared before the sheet ends. The finished handler then clears it a second time, which
  // changes nothing.
  labelSheetAccountID_.reset();
  if (labelSheet_) labelSheet_->done(QDialog::Rejected);
}

void MailSidebarView::submitNewLabel() {
  // The account is set while the sheet is being presented, so without it there is nothing to
  // create for. This is a public method and can be called with no sheet open.
  if (!labelSheetAccountID_ || !labelSheet_ || !context_.mailbox) return;
  // The name is kept as typed: " Work " goes to the mailbox with its spaces, while a name of three
  // spaces stops at the test below and leaves the sheet open.
  newLabelName_ = labelSheet_->name();
  // A blank name never reaches the model.
  if (newLabelName_.trimmed().isEmpty()) return;
  // An error from the previous attempt is taken away before the new one starts, so it cannot be
  // read as the new result.
  labelSheetError_.reset();
  labelSheet_->setErrorMessage(labelSheetError_);
  Task<void> started = createLabel(*labelSheetAccountID_, newLabelName_);
}

Task<void> MailSidebarView::createLabel(QString accountID, QString name) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  const bool created = co_await mailbox->createLabel(name, accountID);
  if (!mailbox) co_return;
  if (created) {
    // The sheet may have been closed or turned to another account during the wait. If it was sent
    // for A and now stands at B, the success of A must not close it.
    if (labelSheetAccountID_ == accountID) closeLabelSheet();
    co_return;
  }
  // On failure the sheet stays open with the mailbox's own message, or the general text if there
  // is none, so the user can change the name and try again.
  labelSheetError_ = mailbox->labelActionMessage().value_or(pimo::ui::tr("The label could not be created."));
  if (labelSheet_) labelSheet_->setErrorMessage(labelSheetError_);
}

// ---- the confirmations -----------------------------------------------------------------------------------

namespace {

// A window-modal alert with a destructive button and Cancel; its texts are
// plain text.
QMessageBox* destructiveAlert(QWidget* window, const QString& title, const QString& message,
                              const QString& destructive, const char* name) {
  auto* box = new QMessageBox(window);
  box->setObjectName(QLatin1String(name));
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(title);
  // The texts can contain a label's name. As plain text, a name such as "<b>x</b>" is shown letter
  // for letter and not as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  box->setAccessibleName(title);
  QPushButton* confirm = box->addButton(menuTitle(destructive), QMessageBox::DestructiveRole);
  // The finished handlers recognise a confirmed alert by this object name, so it must match the
  // string they compare with.
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setAccessibleName(destructive);
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAccessibleName(pimo::ui::tr("Cancel"));
  // Return and Escape both lead to Cancel, so the destructive button has to be chosen
  // deliberately.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

void MailSidebarView::presentDeleteLabel(const QString& accountID, const wire::MailLabel& label) {
  // Must come before the new target is stored: closing an open alert runs its finished handler,
  // which clears labelPendingDeletion_ and would wipe the new value.
  if (deleteAlert_) deleteAlert_->close();
  labelPendingDeletion_ = std::pair(accountID, label);
  const QString name = QString::fromStdString(label.name);
  QMessageBox* box = destructiveAlert(
      window(), pimo::ui::tr("Delete Gmail Label?"),
      format(pimo::ui::tr("Delete \"%@\" from Gmail? Messages keep their other labels."), name),
      pimo::ui::tr("Delete"), "mail.deleteLabelAlert");
  QPointer<QMessageBox> guard(box);
  // Runs for every way the alert can end. The deletion needs the clicked button to be the one
  // named "confirm"; Cancel, Escape or closing the alert from code leaves confirmed false.
  connect(box, &QMessageBox::finished, this, [this, guard] {
    const bool confirmed = guard && guard->clickedButton() && guard->clickedButton()->objectName() == QLatin1String("confirm");
    // Copied before the member is cleared, so the deletion still has its account and label, and
    // the member is already free for another confirmation.
    const auto pending = labelPendingDeletion_;
    labelPendingDeletion_.reset();  // every way out ends the confirmation
    if (confirmed && pending) Task<void> started = deleteLabel(pending->first, pending->second);
  });
  deleteAlert_ = box;
  box->open();
}

// Both arguments are copies held by the coroutine, so the handler's local pair may go as soon as
// the task is started.
Task<void> MailSidebarView::deleteLabel(QString accountID, wire::MailLabel label) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  co_await mailbox->deleteLabel(QString::fromStdString(label.id), accountID);
}

void MailSidebarView::presentEmptyTrash(const QString& accountID) {
  // The same order as for a label: the old alert's finished handler clears trashPendingAccountID_,
  // so it has to run before the new account is stored.
  if (trashAlert_) trashAlert_->close();
  trashPendingAccountID_ = accountID;
  QMessageBox* box = destructiveAlert(window(), pimo::ui::tr("Permanently Empty Trash?"),
                                      emptyTrashMessage(),
                                      pimo::ui::tr("Permanently Delete"), "mail.emptyTrashAlert");
  QPointer<QMessageBox> guard(box);
  connect(box, &QMessageBox::finished, this, [this, guard] {
    const bool confirmed = guard && guard->clickedButton() && guard->clickedButton()->objectName() == QLatin1String("confirm");
    const auto pending = trashPendingAccountID_;
    trashPendingAccountID_.reset();
    // The account comes from the stored value and not from the current selection, so a selection
    // that moves while the alert is open does not change which Trash is emptied.
    if (confirmed && pending) Task<void> started = emptyTrash(*pending);
  });
  trashAlert_ = box;
  box->open();
}

Task<void> MailSidebarView::emptyTrash(QString accountID) {
  // Taken when the task starts. Without a mailbox the confirmed request ends here and nothing is
  // emptied.
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  co_await mailbox->emptyTrash(accountID);
}

}  // namespace pimo::ui

#include "moc_MailSidebarView.cpp"
