// The workspace's routing: composer windows, the reminders and drafts
// windows, the account sheets and maintenance, saved searches and invoice
// jumps, the sidebar's show and hide, and the window-modal sheets and alert.
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>

#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {
// These names are the first argument to services_.openWindow. The composer window also gets the
// composer's QUuid as its value, while the other two windows get an empty QVariant.
constexpr char kComposerWindow[] = "composer";
constexpr char kSnoozedWindow[] = "snoozed";
constexpr char kDraftsOutboxWindow[] = "drafts-outbox";
}  // namespace

// ---- composers ---------------------------------------------------------------------

void MailRootView::openComposerWindow(const std::optional<QUuid>& id) {
  // An empty id opens nothing, so the callers below can pass on what the routing returned without
  // checking it first.
  if (id && services_.openWindow) services_.openWindow(QLatin1String(kComposerWindow), QVariant::fromValue(*id));
}

void MailRootView::openNewMessageComposer() {
  if (!mailbox_ || !services_.composerRouting) return;
  const std::optional<QString> account = mailbox_->activeSelectionAccountID();
  // A new message needs an account to be sent from; with none in the active selection, no composer
  // is created.
  if (!account) return;
  openComposerWindow(services_.composerRouting->openNewMessage(*account));
}

void MailRootView::openReplyComposer() {
  if (!mailbox_ || !services_.composerRouting) return;
  const std::optional<QString> account = mailbox_->selectedThreadAccountID();
  const auto detail = mailbox_->threadDetail();
  // The reply is built from the loaded thread detail, so a selected thread whose detail is absent
  // opens nothing.
  if (!account || !detail) return;
  MailComposerRouting& routing = *services_.composerRouting;
  const QString key = mailThreadKey(*account, QString::fromStdString(detail->threadId));
  // Only an inline reply still in progress is reused. One that was sent or discarded falls through
  // to openReply below.
  if (const auto inline_ = routing.inlineReply(key); inline_ && !inline_->didSend && !inline_->didDiscard) {
    // What was typed inline moves into its own window, the same composer.
    routing.markReplyOpenedInWindow(inline_->id);
    openComposerWindow(inline_->id);
    return;
  }
  openComposerWindow(routing.openReply(*account, *detail));
}

void MailRootView::openReplyAllComposer() {
  if (!mailbox_ || !services_.composerRouting) return;
  const std::optional<QString> account = mailbox_->selectedThreadAccountID();
  const auto detail = mailbox_->threadDetail();
  if (!account || !detail) return;
  QPointer<MailRootView> self(this);
  QPointer<MailboxModel> mailbox(mailbox_);
  // The lambda captures nothing and takes everything by value on purpose: parameters are copied
  // into the coroutine frame, whereas captures would die with the closure when this method
  // returns, while the coroutine may still be waiting.
  auto run = [](QPointer<MailRootView> self, QPointer<MailboxModel> mailbox, QString accountID,
                wire::MailThreadDetail thread) -> Task<void> {
    if (!mailbox) co_return;
    // The own addresses keep every alias out of the recipients; without
    // them nothing opens (the mailbox says why).
    const std::optional<QStringList> own = co_await mailbox->loadSendingIdentities(accountID);
    // The wait may have outlived the view, so the checks made before it no longer count. accountID
    // and thread are copies taken at the click, so a changed selection does not redirect the
    // reply.
    if (!self || !own || !self->services_.composerRouting) co_return;
    self->openComposerWindow(self->services_.composerRouting->openReplyAll(accountID, thread, *own));
  };
  run(self, mailbox, *account, *detail);
}

void MailRootView::openForwardComposer() {
  if (!mailbox_ || !services_.composerRouting) return;
  const std::optional<QString> account = mailbox_->selectedThreadAccountID();
  const auto detail = mailbox_->threadDetail();
  if (!account || !detail) return;
  MailComposerRouting& routing = *services_.composerRouting;
  const std::optional<QUuid> id = routing.openForward(*account, *detail);
  // The window is asked for before any attachment is forwarded. A refused forward gives an empty
  // id, which opens nothing and ends the method on the next line.
  openComposerWindow(id);
  if (!id || detail->attachments.empty()) return;
  std::shared_ptr<AttachmentSink> sink = routing.attachmentSink(*id);
  if (!sink) return;
  // The files go to the composer opened here, whatever is selected meanwhile.
  mailbox_->forwardAttachments(detail->attachments, *account, std::move(sink));
}

// ---- windows -------------------------------------------------------------------------

void MailRootView::openRemindersWindow() {
  if (services_.openWindow) services_.openWindow(QLatin1String(kSnoozedWindow), QVariant());
}

void MailRootView::openDraftsOutbox() {
  if (services_.draftsOutboxNavigation) {
    // The request is stored before the window is opened, so it is already in place when the window
    // comes up. Without a mailbox it is made with no account.
    const std::optional<QString> account = mailbox_ ? mailbox_->activeSelectionAccountID() : std::nullopt;
    services_.draftsOutboxNavigation->setRequest(DraftsOutboxNavigationRequest::make(account));
  }
  if (services_.openWindow) services_.openWindow(QLatin1String(kDraftsOutboxWindow), QVariant());
}

// ---- accounts ------------------------------------------------------------------------

void MailRootView::startAccountSetup() { setIsShowingAccountSetup(true); }

// The result is that of the reauthorization alone; the health refresh afterwards does not change
// it. Without a maintenance service the answer is false.
Task<bool> MailRootView::reauthorizeAccount(wire::MailAccount account) {
  QPointer<MailRootView> self(this);
  if (!services_.accountMaintenance) co_return false;
  const bool done = co_await services_.accountMaintenance->reauthorizeGmail(std::move(account));
  // The view may be destroyed during the wait, and mailbox_ is its member, so self is tested
  // before that is read. done lives in the coroutine frame and can still be returned.
  if (!self) co_return done;
  // Account health is reloaded after a failed attempt too, since done is not consulted here.
  if (mailbox_) co_await mailbox_->refreshAccountHealth();
  co_return done;
}

// Follows the same steps as reauthorizeAccount: a guarded wait, a health refresh whatever the
// outcome, and the maintenance result handed back unchanged.
Task<bool> MailRootView::synchronizeAccount(wire::MailAccount account) {
  QPointer<MailRootView> self(this);
  if (!services_.accountMaintenance) co_return false;
  const bool done = co_await services_.accountMaintenance->refreshAccount(
      QString::fromStdString(account.accountId), pimo::ui::tr("Mailbox synchronization completed."));
  if (!self) co_return done;
  if (mailbox_) co_await mailbox_->refreshAccountHealth();
  co_return done;
}

// ---- saved searches and invoice jumps --------------------------------------------------

void MailRootView::applySidebarSavedSearch(SavedMailSearch search) {
  // The view's own state changes even when there is no mailbox; only the search itself needs one.
  // Setting the category to all keeps an earlier category choice from carrying over into the saved
  // search.
  setWorkspace(MacWorkspace::mail);
  setListCategory(MailListCategory::all);
  setIsSearchPresented(true);
  setIsShowingCompactSidebar(false);
  if (mailbox_) mailbox_->applySavedSearch(std::move(search));
}

void MailRootView::showInvoiceMessage(QString accountID, QString threadID) {
  // The workspace and reader are switched at once, before the mailbox check and before any loading
  // starts.
  setWorkspace(MacWorkspace::mail);
  setIsReaderPresented(true);
  if (!mailbox_) return;
  auto run = [](QPointer<MailboxModel> mailbox, QString accountID, QString threadID) -> Task<void> {
    if (!mailbox) co_return;
    // Search, account and folder are reset before the reload, so that the list is fetched for the
    // inbox with no account selected and not for whatever was chosen before.
    mailbox->resetSearch();
    mailbox->setSelectedAccountID(std::nullopt);
    mailbox->setSelectedFolder(QStringLiteral("inbox"));
    co_await mailbox->reloadThreads(true, false);
    // The mailbox can go away while the reload is awaited, so the pointer is tested again before
    // its next use.
    if (!mailbox) co_return;
    // Loads the thread whether or not the reloaded page holds it.
    co_await mailbox->loadThreadDetail(accountID, threadID);
  };
  run(QPointer<MailboxModel>(mailbox_), std::move(accountID), std::move(threadID));
}

// ---- the sidebar ---------------------------------------------------------------------------

void MailRootView::hideSidebar() {
  // An open compact sheet takes precedence: closing it leaves the visibility of the regular
  // sidebar as it was.
  if (isShowingCompactSidebar()) {
    setIsShowingCompactSidebar(false);
    return;
  }
  setSidebarVisible(false, true);
}

// Returns what a "show sidebar" control should run, or an empty function when the wide layout
// already shows the sidebar. Callers must test the result before calling it. Layouts other than
// wide get an action in every case, because there the sidebar is presented as a sheet.
std::function<void()> MailRootView::showSidebarAction(WorkspaceLayout layout) {
  QPointer<MailRootView> self(this);
  if (layout != WorkspaceLayout::wide) {
    // The action may be kept longer than the view lives, so it holds a QPointer and does nothing
    // once the view is gone.
    return [self] {
      if (self) self->presentCompactSidebar();
    };
  }
  if (isSidebarVisible()) return {};
  return [self] {
    if (self) self->revealSidebar();
  };
}

void MailRootView::presentCompactSidebar() { setIsShowingCompactSidebar(true); }

void MailRootView::revealSidebar() { setSidebarVisible(true, true); }

// ---- sheets and the alert --------------------------------------------------------------------

namespace {

// A window-modal sheet of the workspace that lives while `shown` holds; its
// flag falls when the sheet closes by any means.
void syncSheet(MailRootView* view, QPointer<QDialog>& slot, bool shown, const char* name, const QString& title,
               const std::function<QWidget*(QDialog* sheet)>& content, void (MailRootView::*setShown)(const bool&)) {
  if (!shown) {
    if (slot) slot->close();
    return;
  }
  // While a sheet object exists, another call with shown set builds nothing, and the title and
  // content stay as first made.
  if (slot) return;
  auto* sheet = new QDialog(view);
  sheet->setObjectName(QLatin1String(name));
  sheet->setWindowTitle(title);
  sheet->setWindowModality(Qt::WindowModal);
  // Deletion on close works together with slot being a QPointer, which turns null by itself when
  // the sheet is destroyed.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* stack = new QVBoxLayout(sheet);
  stack->setContentsMargins(0, 0, 0, 0);
  // The layout makes the returned widget a child of the sheet, so the content builder need not set
  // a parent.
  stack->addWidget(content(sheet));
  QPointer<MailRootView> self(view);
  // QDialog emits finished for accept, reject and close alike, so this one connection is enough to
  // bring the flag back to false.
  QObject::connect(sheet, &QDialog::finished, view, [self, setShown] {
    if (self) (self->*setShown)(false);
  });
  slot = sheet;
  sheet->open();
}

}  // namespace

void MailRootView::syncCompactSidebarSheet(bool shown) {
  syncSheet(this, compactSidebarSheet_, shown, "mail.compactSidebar", pimo::ui::tr("Sidebar"),
            [this](QDialog*) {
              QWidget* column = sidebarColumn();
              // The layout passes this minimum on to the sheet, which therefore cannot be made
              // shorter than 500.
              column->setMinimumHeight(500);
              return column;
            },
            &MailRootView::setIsShowingCompactSidebar);
}

void MailRootView::syncAccountSetupSheet(bool shown) {
  syncSheet(this, accountSetupSheet_, shown, "mail.accountSetup", pimo::ui::tr("Add Account"),
            [this](QDialog* sheet) {
              sheet->resize(520, 420);
              // The form's callback can fire after the sheet was closed and deleted, hence the
              // guard. Closing from here also goes through finished, which resets the flag.
              QPointer<QDialog> guard(sheet);
              return makeAccountSetupSheetContent(services_.accountSetupForm, [guard] {
                if (guard) guard->close();
              });
            },
            &MailRootView::setIsShowingAccountSetup);
}

void MailRootView::syncUnavailableAlert(const std::optional<QString>& message) {
  if (!message) {
    if (unavailableAlert_) unavailableAlert_->close();
    return;
  }
  // An earlier alert is deleted, not closed: close() would emit finished, and the handler below
  // would then clear the very message that is about to be shown. Deleting a null pointer is
  // harmless, so the first alert needs no special case.
  delete unavailableAlert_.data();
  // The same words serve as title and as text because macOS does not display the window title of a
  // message box.
  auto* alert = new QMessageBox(QMessageBox::Warning, pimo::ui::tr("Message Unavailable"),
                                pimo::ui::tr("Message Unavailable"), QMessageBox::NoButton, this);
  alert->setObjectName(QStringLiteral("mail.messageUnavailable"));
  alert->addButton(pimo::ui::tr("OK"), QMessageBox::RejectRole);
  alert->setInformativeText(*message);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<MailRootView> self(this);
  // Dismissing the alert clears the stored message, so the view does not go on holding a message
  // the person has already seen.
  connect(alert, &QMessageBox::finished, this, [self] {
    if (self) self->setUnavailableMessage(std::nullopt);
  });
  unavailableAlert_ = alert;
  alert->open();
}

}  // namespace pimo::ui
