// The workspace's columns: their frames, backgrounds and placeholders, and
// the slot functions that give each column its content.
#include <QtCore/QEvent>

#include <algorithm>
#include <QtGui/QKeySequence>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtGui/QShortcut>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/mail/MailSidebarView.h"
#include "PimoMac/mail/ThreadListCommands.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// A state view centred in a plain page.
QWidget* centredState(const char* name, PimoStateView* state) {
  // The page has no parent yet: whoever puts it into a layout or a window becomes its owner.
  auto* page = new QWidget();
  page->setObjectName(QLatin1String(name));
  auto* column = new QVBoxLayout(page);
  // Adding the state view hands it to the page. With an alignment it keeps its own size in the
  // middle instead of being stretched over the page.
  column->addWidget(state, 0, Qt::AlignCenter);
  return page;
}

// The widget must not have a layout yet, as Qt refuses a second one. Margins and spacing are zero,
// so the content reaches the edges of its column and no gap shows between a header and what lies
// below it.
QVBoxLayout* stackOf(QWidget* widget) {
  auto* stack = new QVBoxLayout(widget);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  return stack;
}

}  // namespace

// ---- the slots --------------------------------------------------------------------------

QWidget* makeSidebarView(const SidebarContext& context) {
  // Without a mailbox the slot still gives an empty widget and not null, so sidebarColumn can add
  // the result to its layout unchecked.
  if (!context.mailbox) return new QWidget();
  return new MailSidebarView(context);
}

QWidget* makeThreadListView(const ThreadListContext& context) {
  if (!context.mailbox) return new QWidget();
  auto* list = new ThreadListView(ThreadListViewInputs::from(context));
  new ThreadListCommands(*list);  // the row menu, the undo and the toolbar area
  return list;
}

// This slot has no blank case: the pane is made even when the context carries no mailbox.
QWidget* makeReadingPaneView(const ReadingPaneContext& context) { return new ThreadDetailView(context); }

QWidget* makeInvoiceWorkspaceView(const InvoiceWorkspaceContext& context) {
  if (!context.invoices) return new QWidget();
  // The accounts and the sidebar action are given here as they stand at this moment. The view is
  // kept across layouts, so invoiceWorkspace sets both again whenever it hands the kept view back.
  return new InvoiceAssistantView({.model = context.invoices,
                                   .accounts = context.accounts,
                                   .showSidebar = context.showSidebar,
                                   .openMailMessage = context.showInvoiceMessage});
}

QWidget* makeAccountSetupSheetContent(const std::function<QWidget*(std::function<void()> close)>& makeForm,
                                      std::function<void()> close) {
  if (makeForm) {
    QWidget* form = makeForm(close);
    // The form becomes the shortcut's parent, so it has to be a real widget, and the shortcut goes
    // away with it. With the window context Escape works wherever the focus is in the sheet.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), form);
    escape->setContext(Qt::WindowShortcut);
    // close is captured by value because the parameter is gone by the time the key is pressed. An
    // empty close makes Escape do nothing.
    QObject::connect(escape, &QShortcut::activated, form, [close] {
      if (close) close();
    });
    return form;
  }
  QWidget* page = centredState(
      "standIn.accountSetup",
      new PimoStateView(
          {.title = pimo::ui::tr("Account Setup Is Not Built Yet"),
           .message = pimo::ui::tr("This version of Pimo cannot add a mail account yet. No account is set up in this mailbox."),
           .systemImage = QStringLiteral("envelope")}));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, page, [close] {
    if (close) close();
  });
  return page;
}

// ---- contexts ------------------------------------------------------------------------------

SidebarContext MailRootView::sidebarContext() {
  SidebarContext context;
  context.mailbox = mailbox_;
  // Both are bindables and not present values, so the sidebar can follow later changes of the
  // view's workspace and category.
  context.workspace = bindableWorkspace();
  context.listCategory = bindableListCategory();
  // The callbacks hold a QPointer and test it on each call, so one that outlives the view does
  // nothing instead of reaching a destroyed object.
  QPointer<MailRootView> self(this);
  context.onAddAccount = [self] {
    if (self) self->startAccountSetup();
  };
  context.onOpenReminders = [self] {
    if (self) self->openRemindersWindow();
  };
  context.onApplySavedSearch = [self](SavedMailSearch search) {
    if (self) self->applySidebarSavedSearch(std::move(search));
  };
  context.clock = clock_;
  context.defaults = services_.defaults;
  context.invoices = services_.invoices;
  // Without an invoice model the count function stays empty. The lambda tests the pointer again
  // because the model can be destroyed after the context was built.
  if (QPointer<InvoiceModel> invoices = services_.invoices) {
    // Read in the sidebar's binding: the badge follows the loaded invoices.
    context.invoicesWithoutOriginalCount = [invoices]() -> std::optional<qint64> {
      if (!invoices) return std::nullopt;
      const auto loaded = invoices->sharedInvoices();
      const auto missing = std::count_if(loaded->begin(), loaded->end(),
                                         [](const wire::InvoiceSummary& invoice) { return !invoice.hasOriginalDocument; });
      // Zero becomes no value, so there is no "0" to show. With five loaded invoices of which two
      // lack their document the result is 2; when all five have it, it is nullopt.
      return missing > 0 ? std::optional<qint64>(missing) : std::nullopt;
    };
  }
  return context;
}

ThreadListContext MailRootView::threadListContext(WorkspaceLayout layout) {
  ThreadListContext context;
  context.mailbox = mailbox_;
  context.clock = clock_;
  context.listCategory = bindableListCategory();
  context.isSearchPresented = bindableIsSearchPresented();
  QPointer<MailRootView> self(this);
  context.openDraftsOutbox = [self] {
    if (self) self->openDraftsOutbox();
  };
  context.startAccountSetup = [self] {
    if (self) self->startAccountSetup();
  };
  context.openSettings = services_.openSettings;
  context.settingsNavigation = services_.settingsNavigation;
  context.openWindow = services_.openWindow;
  context.draftsOutboxNavigation = services_.draftsOutboxNavigation;
  context.reauthorizeAccount = [self](wire::MailAccount account) -> Task<bool> {
    // Once the view is gone the caller still gets a task to await, one that ends with false. The
    // inner lambda is the coroutine and captures nothing, so it can outlive its own closure; the
    // outer one only passes a task on.
    return self ? self->reauthorizeAccount(std::move(account)) : []() -> Task<bool> { co_return false; }();
  };
  context.synchronizeAccount = [self](wire::MailAccount account) -> Task<bool> {
    return self ? self->synchronizeAccount(std::move(account)) : []() -> Task<bool> { co_return false; }();
  };
  context.openNewMessageComposer = [self] {
    if (self) self->openNewMessageComposer();
  };
  context.showSidebar = showSidebarAction(layout);
  // layout is the one this column was built for. Only in the compact layout does opening a thread
  // have to bring up the reader, which elsewhere already stands beside the list.
  context.onThreadOpened = [self, layout] {
    if (self && layout == WorkspaceLayout::compact) self->setIsReaderPresented(true);
  };
  context.isMediumLayout = layout == WorkspaceLayout::medium;
  context.onHostAction = services_.onListHostAction;
  context.composerCenter = services_.composerCenter;
  context.openComposer = [self](QUuid id) {
    if (self) self->openComposerWindow(id);
  };
  return context;
}

ReadingPaneContext MailRootView::readingPaneContext() {
  ReadingPaneContext context;
  context.mailbox = mailbox_;
  context.clock = clock_;
  context.defaults = services_.defaults;
  context.openSettings = services_.openSettings;
  context.settingsNavigation = services_.settingsNavigation;
  context.threadIntelligence = services_.threadIntelligence;
  context.modelDelivery = services_.modelDelivery;
  context.composerCenter = services_.composerCenter;
  context.openWindow = services_.openWindow;
  QPointer<MailRootView> self(this);
  context.openReply = [self] {
    if (self) self->openReplyComposer();
  };
  context.openReplyAll = [self] {
    if (self) self->openReplyAllComposer();
  };
  context.openForward = [self] {
    if (self) self->openForwardComposer();
  };
  context.readerRequest = bindableReaderRequest();
  return context;
}

// ---- columns --------------------------------------------------------------------------------

QWidget* MailRootView::sidebarHeaderContent() {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The stretch comes first and pushes the button to the trailing edge. kShownTogglePlace (250 -
  // 14 - 28 = 208) describes the same spot, so the two have to stay in step.
  layout->addStretch(1);
  auto* hide = new MacSidebarToggleButton(pimo::ui::tr("Hide Sidebar"));
  QPointer<MailRootView> self(this);
  connect(hide, &QAbstractButton::clicked, this, [self] {
    if (self) self->hideSidebar();
  });
  layout->addWidget(hide);
  return row;
}

QWidget* MailRootView::sidebarColumn() {
  auto* column = new ColumnPanel(PimoPalette::sidebarBackground(), true, false);
  column->setObjectName(QStringLiteral("mail.sidebarColumn"));
  column->setFixedWidth(kSidebarWidth);
  auto* surface = new MacSidebarSurface(column);
  // The surface is a child of the column but not part of its layout. It is put below its siblings
  // so that it cannot cover the header or the list, and its size has to be kept by the filter
  // further down.
  surface->lower();
  QVBoxLayout* stack = stackOf(column);
  auto* header = new MacColumnHeader(MacColumnHeaderSurface::transparent, true);
  header->setContent(sidebarHeaderContent());
  stack->addWidget(header);
  stack->addWidget(makeSidebarView(sidebarContext()), 1);
  // The surface fills the column behind its content.
  struct Fill : QObject {
    QWidget* surface;
    explicit Fill(QWidget* s, QObject* parent) : QObject(parent), surface(s) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      // rect() starts at 0, 0, which suits a direct child of the watched column. Returning false
      // afterwards lets the column handle its own resize as usual.
      if (event->type() == QEvent::Resize) surface->setGeometry(static_cast<QWidget*>(watched)->rect());
      return false;
    }
  };
  column->installEventFilter(new Fill(surface, column));
  return column;
}

QWidget* MailRootView::sidebarPlaceholder() {
  auto* panel = new ColumnPanel(PimoPalette::sidebarBackground(), true, true);
  panel->setObjectName(QStringLiteral("mail.sidebarPlaceholder"));
  // The same fixed width as the real column, so the neighbours do not move when one takes the
  // place of the other.
  panel->setFixedWidth(kSidebarWidth);
  return panel;
}

QWidget* MailRootView::listColumn(WorkspaceLayout layout) {
  auto* column = new ColumnPanel(PimoPalette::listBackground(), false, false);
  column->setObjectName(QStringLiteral("mail-list"));
  // In the compact layout the list is the only column and has to fill the window, so the 390 to
  // 480 limits apply to the other layouts only.
  if (layout != WorkspaceLayout::compact) {
    column->setMinimumWidth(kListMinimumWidth);
    column->setMaximumWidth(kListMaximumWidth);
  }
  stackOf(column)->addWidget(makeThreadListView(threadListContext(layout)));
  watchListPaint(column);
  return column;
}

QWidget* MailRootView::listPlaceholder() {
  auto* panel = new ColumnPanel(PimoPalette::listBackground(), false, true);
  panel->setObjectName(QStringLiteral("mail.listPlaceholder"));
  // No layout is passed in, so this reads the view's property, which must already hold the layout
  // being built. The limits match those of listColumn, which keeps the divider's range the same
  // when the list arrives.
  if (workspaceLayout() != WorkspaceLayout::compact) {
    panel->setMinimumWidth(kListMinimumWidth);
    panel->setMaximumWidth(kListMaximumWidth);
  }
  return panel;
}

QWidget* MailRootView::readingPaneColumn() {
  auto* column = new ColumnPanel(PimoPalette::readerBackground(), false, false);
  column->setObjectName(QStringLiteral("mail-detail"));
  // The divider's pixel belongs to the reader's 520.
  column->setMinimumWidth(kReaderMinimumWidth - kDividerWidth);
  stackOf(column)->addWidget(makeReadingPaneView(readingPaneContext()));
  return column;
}

QWidget* MailRootView::readingPanePlaceholder() {
  auto* panel = new ColumnPanel(PimoPalette::readerBackground(), false, true);
  panel->setObjectName(QStringLiteral("mail.readingPanePlaceholder"));
  panel->setMinimumWidth(kReaderMinimumWidth - kDividerWidth);
  return panel;
}

QWidget* MailRootView::compactReadingPane() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("mail.compactReadingPane"));
  QVBoxLayout* stack = stackOf(page);
  auto* bar = new ColumnPanel(PimoPalette::readerBackground(), false, false);
  bar->setObjectName(QStringLiteral("mail.backBar"));
  bar->setFixedHeight(MacColumnHeader::kHeight);
  auto* row = new QHBoxLayout(bar);
  // The wider leading inset keeps the back button clear of the window's buttons, which are drawn
  // over this corner.
  row->setContentsMargins(MacColumnHeader::kReservedInset, 0, MacColumnHeader::kInset, 0);
  auto* back = new QPushButton(pimo::ui::tr("Back to Mail"));
  back->setObjectName(QStringLiteral("mail.backToList"));
  back->setIcon(SymbolIcon::named(QStringLiteral("chevron.left")).icon(PimoPalette::primaryText().color()));
  QPointer<MailRootView> self(this);
  // Shared by the button and Escape. It only clears the property that onThreadOpened sets in the
  // compact layout; isReaderPresented is part of what the column tree is built from, so the list
  // comes back through that change.
  auto goBack = [self] {
    if (self) self->setIsReaderPresented(false);
  };
  connect(back, &QPushButton::clicked, this, goBack);
  // Escape is the bar's cancel action wherever the focus is in the pane.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, goBack);
  row->addWidget(back);
  row->addStretch(1);
  stack->addWidget(bar);
  stack->addWidget(readingPaneColumn(), 1);
  return page;
}

QWidget* MailRootView::invoiceWorkspace(WorkspaceLayout layout) {
  // One workspace per window: a later layout takes the same one back.
  if (auto* kept = qobject_cast<InvoiceAssistantView*>(invoiceView_.data())) {
    kept->setAccounts(mailbox_ ? mailbox_->accounts() : MailAccountList{});
    kept->setShowSidebar(showSidebarAction(layout));
    // Qt hides a widget when it is moved to another parent, so a kept view may arrive here hidden.
    kept->show();
    return kept;
  }
  InvoiceWorkspaceContext context;
  context.invoices = services_.invoices;
  context.accounts = mailbox_ ? mailbox_->accounts() : MailAccountList{};
  context.showSidebar = showSidebarAction(layout);
  QPointer<MailRootView> self(this);
  context.showInvoiceMessage = [self](QString accountID, QString threadID) {
    if (self) self->showInvoiceMessage(std::move(accountID), std::move(threadID));
  };
  QWidget* view = makeInvoiceWorkspaceView(context);
  // Only a real invoice view is kept. The blank widget given without an invoice model is made anew
  // each time. The pointer does not own the view: if the view is deleted along with an old column
  // tree, its state is lost and the next call starts afresh.
  if (qobject_cast<InvoiceAssistantView*>(view)) invoiceView_ = view;
  return view;
}

}  // namespace pimo::ui
