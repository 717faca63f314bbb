#include "PimoMac/mail/MailSidebarView.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CreateGmailLabelSheet.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MailSidebarState.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MenuAccessibility.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SavedSearchRenameDialog.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

constexpr char kSnoozedThreadsKey[] = "mail.localPolicies.snoozedThreads";

// One line, so that the catalogue check reads the whole key.
// clang-format off
QString emptyTrashMessage() { return pimo::ui::tr("Every message in this account's Trash will be permanently deleted from the mail provider. This cannot be undone."); }
// clang-format on

QVBoxLayout* columnOf(QWidget* widget, int spacing, QMargins margins = {}) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  return column;
}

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
QWidget* section(const char* key, const std::vector<QWidget*>& rows, int rowSpacing = 3) {
  auto* block = new QWidget();
  QVBoxLayout* column = columnOf(block, 4, {12, 0, 12, 0});
  auto* header = MailSidebarView::sectionHeader(key);
  header->setContentsMargins(8, 0, 8, 0);
  column->addWidget(header);
  auto* list = new QWidget(block);
  QVBoxLayout* listColumn = columnOf(list, rowSpacing);
  for (QWidget* row : rows) listColumn->addWidget(row);
  column->addWidget(list);
  return block;
}

}  // namespace

struct MailSidebarView::Snapshot {
  MailAccountList accounts;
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
  int revision = 0;
  bool operator==(const Snapshot&) const = default;
};

MailSidebarView::MailSidebarView(SidebarContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      defaults_(context_.defaults ? context_.defaults : &UserDefaults::standard()) {
  setObjectName(QStringLiteral("mail.sidebar"));
  setAccessibleName(pimo::ui::tr("Sidebar"));
  if (defaults_ == &UserDefaults::standard()) {
    savedSearches_ = &SavedMailSearches::shared();
  } else {
    ownSavedSearches_ = std::make_unique<SavedMailSearches>(*defaults_);
    savedSearches_ = ownSavedSearches_.get();
  }
  connect(savedSearches_, &SavedMailSearches::changed, this, [this] { bump(); });
  connect(defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
    if (key == QLatin1String(kSnoozedThreadsKey)) bump();
  });

  QVBoxLayout* outer = columnOf(this, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("mail.sidebar.scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // scrolls without indicators
  scroll_->setAttribute(Qt::WA_TranslucentBackground);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  bindView(this, [this] { return snapshot(); }, [this](const Snapshot& state) { rebuild(state); });
}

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

SidebarRowButton* MailSidebarView::row(const QString& identifier) const {
  return content_ ? content_->findChild<SidebarRowButton*>(identifier) : nullptr;
}

bool MailSidebarView::event(QEvent* event) {
  // The inactive window's colours: the window's activation reaches its
  // children as WindowActivate / WindowDeactivate.
  const auto type = event->type();
  if (type == QEvent::Show)
    bump();
  else if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange)
    followActivation();
  return QWidget::event(event);
}

void MailSidebarView::followActivation() {
  // A window that becomes active reads everything again (the reminders'
  // count among it). One that gives way to another window (Settings, a
  // composer) only mutes its rows where they are, so that opening that
  // window rebuilds no row here, unless the reminders' count has moved.
  SidebarRowButton* reminders = row(QStringLiteral("mailbox.snoozed"));
  if (isActiveWindow() || !reminders) {
    bump();
    return;
  }
  const QDateTime now = context_.clock ? context_.clock->wallNow() : QDateTime::currentDateTimeUtc();
  if (reminders->look().count != std::optional<qint64>(pendingReminderCount(now, *defaults_))) {
    bump();
    return;
  }
  for (SidebarRowButton* each : content_->findChildren<SidebarRowButton*>()) each->setWindowActive(false);
}

// ---- state ---------------------------------------------------------------------------------------

MailSidebarView::Snapshot MailSidebarView::snapshot() {
  Snapshot s;
  s.revision = revision_.value();
  if (context_.invoicesWithoutOriginalCount) s.invoicesWithoutOriginal = context_.invoicesWithoutOriginalCount();
  s.selection.workspace = context_.workspace.value();
  s.selection.category = context_.listCategory.value();
  MailboxModel* mailbox = context_.mailbox;
  if (!mailbox) return s;
  s.accounts = mailbox->accounts();
  s.selection.selectedAccountID = mailbox->selectedAccountID();
  s.selection.selectedFolder = mailbox->selectedFolder();
  s.inboxUnread = inboxUnreadCount(mailbox->folderStats());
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
  if (!started_ || key != startedForAccountsKey_) {
    if (expanded_.isEmpty() && selected) expanded_.insert(*selected);
  } else if (selected != lastSelectedAccountID_ && selected) {
    expanded_.insert(*selected);
  }
  started_ = true;
  startedForAccountsKey_ = key;
  lastSelectedAccountID_ = selected;

  QString focusName;
  if (QWidget* focus = QApplication::focusWidget(); focus && content_ && content_->isAncestorOf(focus))
    focusName = focus->objectName();
  const int scrolled = scroll_->verticalScrollBar()->value();

  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("mail.sidebar.content"));
  page->setAutoFillBackground(false);
  QVBoxLayout* stack = columnOf(page, 16, {0, 0, 0, 24});
  stack->addWidget(unifiedBlock(state));
  stack->addWidget(smartViewsSection(state));
  if (QWidget* pinned = pinnedSection(state)) stack->addWidget(pinned);
  stack->addWidget(workspaceSection(state));
  stack->addWidget(accountsSection(state));
  stack->addStretch(1);

  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(page);
  content_ = page;
  scroll_->verticalScrollBar()->setValue(scrolled);
  if (!focusName.isEmpty())
    if (auto* again = page->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
}

// ---- the first blocks -------------------------------------------------------------------------------

QWidget* MailSidebarView::unifiedBlock(const Snapshot& state) {
  const bool active = isActiveWindow();
  auto entry = [&](const char* title, const char* symbol, std::optional<qint64> count, bool selected,
                   const char* identifier, std::function<void()> action) {
    auto* row = new SidebarRowButton(QLatin1String(identifier),
                                     {.kind = SidebarRowButton::Kind::navigation,
                                      .symbol = QLatin1String(symbol),
                                      .title = pimo::ui::tr(title),
                                      .count = count,
                                      .selected = selected,
                                      .windowActive = active});
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    return row;
  };
  const auto& s = state.selection;
  const QDateTime now = context_.clock ? context_.clock->wallNow() : QDateTime::currentDateTimeUtc();
  const qint64 reminders = pendingReminderCount(now, *defaults_);

  auto* block = new QWidget();
  QVBoxLayout* column = columnOf(block, 3, {12, 8, 12, 0});
  column->addWidget(entry("All Inboxes", "tray.full", state.inboxUnread,
                          isUnifiedViewSelected(s, QStringLiteral("inbox"), MailListCategory::all), "mailbox.allInboxes",
                          [this] { showUnifiedFolder(QStringLiteral("inbox")); }));
  column->addWidget(entry("Unread", "envelope.badge", std::nullopt,
                          isUnifiedViewSelected(s, QStringLiteral("unread"), MailListCategory::all),
                          "mailbox.allUnread", [this] { showUnifiedFolder(QStringLiteral("unread")); }));
  column->addWidget(entry("Starred", "star", std::nullopt,
                          isUnifiedViewSelected(s, QStringLiteral("starred"), MailListCategory::all),
                          "mailbox.allStarred", [this] { showUnifiedFolder(QStringLiteral("starred")); }));
  column->addWidget(entry("Remind Me", "clock", reminders, false, "mailbox.snoozed", [this] {
    if (context_.onOpenReminders) context_.onOpenReminders();
  }));
  return block;
}

QWidget* MailSidebarView::smartViewsSection(const Snapshot& state) {
  const bool active = isActiveWindow();
  auto entry = [&](const char* title, const char* symbol, std::optional<qint64> count, MailListCategory category,
                   const char* identifier) {
    auto* row = new SidebarRowButton(
        QLatin1String(identifier),
        {.kind = SidebarRowButton::Kind::navigation,
         .symbol = QLatin1String(symbol),
         .title = pimo::ui::tr(title),
         .count = count,
         .selected = isUnifiedViewSelected(state.selection, QStringLiteral("inbox"), category),
         .windowActive = active});
    connect(row, &QAbstractButton::clicked, this, [this, category] { showSmartCategory(category); });
    return static_cast<QWidget*>(row);
  };
  return section("Smart Views",
                 {entry("Attachments", "paperclip", state.attachments, MailListCategory::attachments,
                        "mailbox.attachments"),
                  entry("Newsletters", "newspaper", state.newsletters, MailListCategory::newsletters,
                        "mailbox.newsletters")});
}

QWidget* MailSidebarView::workspaceSection(const Snapshot& state) {
  const std::optional<qint64> count = state.invoicesWithoutOriginal;
  auto* row = new SidebarRowButton(QStringLiteral("workspace.invoices"),
                                   {.kind = SidebarRowButton::Kind::navigation,
                                    .symbol = QStringLiteral("doc.text.magnifyingglass"),
                                    .title = pimo::ui::tr("Invoices"),
                                    .count = count,
                                    .selected = state.selection.workspace == MacWorkspace::invoices,
                                    .windowActive = isActiveWindow()});
  connect(row, &QAbstractButton::clicked, this, [this] { showInvoicesWorkspace(); });
  return section("Workspace", {row});
}

void MailSidebarView::showUnifiedFolder(const QString& folder) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(MailListCategory::all);
  if (context_.mailbox) Task<void> started = context_.mailbox->selectAllAccountsFolder(folder);
}

void MailSidebarView::showSmartCategory(MailListCategory category) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(category);
  if (context_.mailbox) Task<void> started = context_.mailbox->selectAllAccountsFolder(QStringLiteral("inbox"));
}

void MailSidebarView::showInvoicesWorkspace() {
  context_.listCategory.setValue(MailListCategory::all);
  context_.workspace.setValue(MacWorkspace::invoices);
  // The invoice model, once there is one, makes the library's first load.
  if (context_.invoices) Task<void> started = context_.invoices->loadArchiveSettings();
}

// ---- pinned searches ----------------------------------------------------------------------------------

QWidget* MailSidebarView::pinnedSection(const Snapshot&) {
  const std::vector<SavedMailSearch> pinned = pinnedSearches(savedSearches_->storedText());
  if (pinned.empty()) return nullptr;
  std::vector<QWidget*> rows;
  for (const SavedMailSearch& search : pinned) rows.push_back(pinnedRow(search));
  return section("Pinned Searches", rows);
}

SidebarRowButton* MailSidebarView::pinnedRow(const SavedMailSearch& search) {
  auto* row = new SidebarRowButton(QStringLiteral("mail.savedSearch.") + search.id(),
                                   {.kind = SidebarRowButton::Kind::pinned,
                                    .symbol = QStringLiteral("pin"),
                                    .title = pinnedSearchTitle(search)});
  row->setToolTip(pinnedSearchHelp(search));
  row->setAccessibleDescription(pinnedSearchHelp(search));
  connect(row, &QAbstractButton::clicked, this, [this, search] {
    if (context_.onApplySavedSearch) context_.onApplySavedSearch(search);
  });
  row->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(row, &QWidget::customContextMenuRequested, this, [this, row, search](const QPoint& at) {
    // The request answers at once; the chosen entry acts through its signal.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mail.savedSearch.menu"));
    connect(menu->addAction(pimo::ui::tr("Rename…")), &QAction::triggered, this,
            [this, search] { presentRename(search); });
    connect(menu->addAction(pimo::ui::tr("Unpin")), &QAction::triggered, this, [this, search] {
      SavedMailSearch copy = search;
      copy.isPinned = false;
      savedSearches_->replaceSavedSearch(search, copy);
    });
    connect(menu->addAction(pimo::ui::tr("Delete")), &QAction::triggered, this,
            [this, search] { savedSearches_->deleteSavedSearch(search); });
    popUpTransientMenu(menu, row->mapToGlobal(at));
  });
  return row;
}

void MailSidebarView::presentRename(const SavedMailSearch& search) {
  if (renameAlert_) renameAlert_->close();
  renameAlert_ = new SavedSearchRenameDialog(search, *savedSearches_, window());
  renameAlert_->open();
}

// ---- accounts -------------------------------------------------------------------------------------------

QLabel* MailSidebarView::messageLine(const QString& text, const char* name) {
  auto* line = wrappingLabel(text, PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal), true);
  line->setObjectName(QLatin1String(name));
  line->setContentsMargins(12, 4, 12, 4);
  return line;
}

QWidget* MailSidebarView::accountsSection(const Snapshot& state) {
  std::vector<QWidget*> rows;
  for (qsizetype i = 0; i < qsizetype(state.accounts.size()); ++i)
    rows.push_back(accountSection(state, i, state.accounts[std::size_t(i)]));
  auto* add = new SidebarRowButton(QStringLiteral("mail.addAccount.sidebar"),
                                   {.kind = SidebarRowButton::Kind::addAccount,
                                    .symbol = QStringLiteral("plus"),
                                    .title = pimo::ui::tr("Add account")});
  connect(add, &QAbstractButton::clicked, this, [this] {
    if (context_.onAddAccount) context_.onAddAccount();
  });
  rows.push_back(add);
  if (state.labelActionMessage) rows.push_back(messageLine(*state.labelActionMessage, "mail.sidebar.labelMessage"));
  if (state.trashActionMessage) rows.push_back(messageLine(*state.trashActionMessage, "mail.sidebar.trashMessage"));
  return section("Accounts", rows, 4);
}

QWidget* MailSidebarView::accountSection(const Snapshot& state, qsizetype index, const wire::MailAccount& account) {
  const QString id = QString::fromStdString(account.accountId);
  const bool expanded = expanded_.contains(id);
  const bool active = isActiveWindow();
  auto* block = new QWidget();
  QVBoxLayout* column = columnOf(block, 1);

  const QString identity = QString::fromStdString(account.identity);
  auto* header = new SidebarRowButton(QStringLiteral("account.") + id,
                                      {.kind = SidebarRowButton::Kind::account,
                                       .symbol = expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                       .title = identity,
                                       .windowActive = active,
                                       .dot = &dotColor(accountDotTone(index)),
                                       .needsAttention = account.emailVerified == false});
  header->setAccessibleDescription(expanded ? pimo::ui::tr("Expanded") : pimo::ui::tr("Collapsed"));
  connect(header, &QAbstractButton::clicked, this, [this, id] { toggleExpansion(id); });
  column->addWidget(header);
  if (!expanded) return block;

  const auto& s = state.selection;
  const std::vector<AccountFolderRow> folders = folderRows(state.folderStatsByAccount, id);
  const bool counts = showsFolderCounts(state.accounts, s.selectedAccountID, id);
  for (const AccountFolderRow& folder : folders) {
    const QString folderID = folder.presentation.folderID;
    auto* row = new SidebarRowButton(QStringLiteral("folder.") + folder.id(),
                                     {.kind = SidebarRowButton::Kind::folder,
                                      .symbol = folder.presentation.systemImage,
                                      .title = folder.presentation.title,
                                      .count = folderRowCount(folder, counts),
                                      .selected = isAccountFolderSelected(s, id, folderID),
                                      .windowActive = active});
    connect(row, &QAbstractButton::clicked, this, [this, id, folderID] { showAccountFolder(id, folderID); });
    column->addWidget(row);
  }
  if (hasTrashFolder(folders)) {
    auto* empty = new SidebarRowButton(QStringLiteral("trash.") + id + QStringLiteral(".empty"),
                                       {.kind = SidebarRowButton::Kind::action,
                                        .symbol = QStringLiteral("trash.slash"),
                                        .title = pimo::ui::tr("Empty Trash…"),
                                        .windowActive = active});
    empty->setEnabled(!state.emptyingTrashAccountID);
    // The press answers at once (a screen reader waits for its reply under a
    // second); the confirmation builds on the next turn of the event loop.
    connect(empty, &QAbstractButton::clicked, this, [this, id] {
      QMetaObject::invokeMethod(this, [this, id] { presentEmptyTrash(id); }, Qt::QueuedConnection);
    });
    column->addWidget(empty);
  }
  if (const auto labels = state.labelsByAccount.find(id); labels != state.labelsByAccount.end()) {
    for (const wire::MailLabel& label : labels->second) {
      const QString labelID = QString::fromStdString(label.id);
      auto* row = new SidebarRowButton(QStringLiteral("label.") + id + QLatin1Char('.') + labelID,
                                       {.kind = SidebarRowButton::Kind::folder,
                                        .symbol = QStringLiteral("tag"),
                                        .title = QString::fromStdString(label.name),
                                        .selected = isAccountFolderSelected(s, id, labelFolderID(labelID)),
                                        .windowActive = active});
      connect(row, &QAbstractButton::clicked, this,
              [this, id, labelID] { showAccountFolder(id, labelFolderID(labelID)); });
      row->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(row, &QWidget::customContextMenuRequested, this, [this, row, id, label](const QPoint& at) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mail.label.menu"));
        connect(menu->addAction(pimo::ui::tr("Delete Label…")), &QAction::triggered, this,
                [this, id, label] { presentDeleteLabel(id, label); });
        popUpTransientMenu(menu, row->mapToGlobal(at));
      });
      column->addWidget(row);
    }
  }
  if (isGmailAccount(account)) {
    auto* create = new SidebarRowButton(QStringLiteral("label.") + id + QStringLiteral(".create"),
                                        {.kind = SidebarRowButton::Kind::action,
                                         .symbol = QStringLiteral("plus"),
                                         .title = pimo::ui::tr("New Label…"),
                                         .windowActive = active});
    create->setEnabled(!state.isManagingLabels);
    connect(create, &QAbstractButton::clicked, this, [this, id] { presentLabelSheet(id); });
    column->addWidget(create);
  }
  return block;
}

void MailSidebarView::toggleExpansion(const QString& accountID) {
  if (!expanded_.remove(accountID)) expanded_.insert(accountID);
  bump();
}

void MailSidebarView::showAccountFolder(const QString& accountID, const QString& folderID) {
  context_.workspace.setValue(MacWorkspace::mail);
  context_.listCategory.setValue(MailListCategory::all);
  Task<void> started = openAccountFolder(accountID, folderID);
}

Task<void> MailSidebarView::openAccountFolder(QString accountID, QString folderID) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  const AccountFolderSteps steps =
      accountFolderSteps(mailbox->selectedAccountID(), mailbox->selectedFolder(), accountID, folderID);
  if (steps.selectAccount) co_await mailbox->selectAccount(accountID);
  if (!mailbox || !steps.selectFolder) co_return;
  co_await mailbox->selectFolder(folderID);
}

// ---- the label sheet -------------------------------------------------------------------------------------

void MailSidebarView::presentLabelSheet(const QString& accountID) {
  newLabelName_.clear();
  labelSheetError_.reset();
  labelSheetAccountID_ = accountID;
  if (!labelSheet_) {
    auto* sheet = new CreateGmailLabelSheet(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setOnCancel([this] { closeLabelSheet(); });
    sheet->setOnCreate([this] { submitNewLabel(); });
    // Any other end of the presentation (the window closing it) ends it too.
    connect(sheet, &QDialog::finished, this, [this] { labelSheetAccountID_.reset(); });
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
  labelSheetAccountID_.reset();
  if (labelSheet_) labelSheet_->done(QDialog::Rejected);
}

void MailSidebarView::submitNewLabel() {
  if (!labelSheetAccountID_ || !labelSheet_ || !context_.mailbox) return;
  newLabelName_ = labelSheet_->name();
  // A blank name never reaches the model.
  if (newLabelName_.trimmed().isEmpty()) return;
  labelSheetError_.reset();
  labelSheet_->setErrorMessage(labelSheetError_);
  Task<void> started = createLabel(*labelSheetAccountID_, newLabelName_);
}

Task<void> MailSidebarView::createLabel(QString accountID, QString name) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  const bool created = co_await mailbox->createLabel(name, accountID);
  if (!mailbox) co_return;
  if (created) {
    if (labelSheetAccountID_ == accountID) closeLabelSheet();
    co_return;
  }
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
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  box->setAccessibleName(title);
  QPushButton* confirm = box->addButton(menuTitle(destructive), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setAccessibleName(destructive);
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAccessibleName(pimo::ui::tr("Cancel"));
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

void MailSidebarView::presentDeleteLabel(const QString& accountID, const wire::MailLabel& label) {
  if (deleteAlert_) deleteAlert_->close();
  labelPendingDeletion_ = std::pair(accountID, label);
  const QString name = QString::fromStdString(label.name);
  QMessageBox* box = destructiveAlert(
      window(), pimo::ui::tr("Delete Gmail Label?"),
      format(pimo::ui::tr("Delete \"%@\" from Gmail? Messages keep their other labels."), name),
      pimo::ui::tr("Delete"), "mail.deleteLabelAlert");
  QPointer<QMessageBox> guard(box);
  connect(box, &QMessageBox::finished, this, [this, guard] {
    const bool confirmed = guard && guard->clickedButton() && guard->clickedButton()->objectName() == QLatin1String("confirm");
    const auto pending = labelPendingDeletion_;
    labelPendingDeletion_.reset();  // every way out ends the confirmation
    if (confirmed && pending) Task<void> started = deleteLabel(pending->first, pending->second);
  });
  deleteAlert_ = box;
  box->open();
}

Task<void> MailSidebarView::deleteLabel(QString accountID, wire::MailLabel label) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  co_await mailbox->deleteLabel(QString::fromStdString(label.id), accountID);
}

void MailSidebarView::presentEmptyTrash(const QString& accountID) {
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
    if (confirmed && pending) Task<void> started = emptyTrash(*pending);
  });
  trashAlert_ = box;
  box->open();
}

Task<void> MailSidebarView::emptyTrash(QString accountID) {
  QPointer<MailboxModel> mailbox(context_.mailbox);
  if (!mailbox) co_return;
  co_await mailbox->emptyTrash(accountID);
}

}  // namespace pimo::ui

#include "moc_MailSidebarView.cpp"
