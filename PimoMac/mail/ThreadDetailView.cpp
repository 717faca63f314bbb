/*
 * Builds the reading pane and keeps it in step with the mailbox. Mailbox signals are reduced to a
 * small content key, and when that key changes the content widget under the header bar is deleted
 * and another is made for the new state. What must outlast a content widget, such as the reading
 * session, reply state, find model and translation request, belongs to the pane and serves one
 * conversation after another. Find, raw source and reader requests arrive through bindings set up
 * in the constructor. Teardown order matters, because a conversation uses the pane's session,
 * translator and cache until it is deleted.
 */
#include "PimoMac/mail/ThreadDetailView.h"

#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/mail/MailReadingSession.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageExport.h"
#include "PimoMac/mail/RawSourceSheet.h"
#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailPlaceholders.h"
#include "PimoMac/mail/ThreadReplyArea.h"
#include "PimoMac/mail/ThreadSummarySection.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ApertiumTranslationBackend.h"
#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/mail/ThreadToolbar.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailBodyFindBar.h"
#include "PimoMac/views/MailFindText.h"
#include "PimoMac/views/MailWebModule.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// What decides the content state, and what each state shows.
struct ContentKey {
  DetailContentState state = DetailContentState::noSelection;
  QString threadKey;
  // Filled for the batch state and left at 0 otherwise, so a changed count rebuilds the content
  // only while several threads are selected.
  qint64 batchCount = 0;
  QString error;
  bool canRetry = false;
  // Filled for the loading state alone; the placeholder shows it until the detail arrives.
  std::optional<wire::MailThreadSummary> summary;
  // Equality decides whether the content is rebuilt. Of the summary only subject, sender, address
  // and snippet are compared, so a list update that touches other fields leaves a loading
  // placeholder in place. The presence check comes first, so both summaries exist when their
  // fields are read.
  bool operator==(const ContentKey& other) const {
    return state == other.state && threadKey == other.threadKey && batchCount == other.batchCount &&
           error == other.error && canRetry == other.canRetry &&
           (summary.has_value() == other.summary.has_value()) &&
           (!summary || (summary->subject == other.summary->subject && summary->sender == other.summary->sender &&
                         summary->senderEmail == other.summary->senderEmail &&
                         summary->snippet == other.summary->snippet));
  }
};

}  // namespace

// The order of construction carries the dependencies: session, assistant, translator and find
// model exist before the first content is made, because applyKey hands them to the conversation or
// calls them. Context pointers that may be null get a fallback here; the clock has none.
ThreadDetailView::ThreadDetailView(const ReadingPaneContext& context, QWidget* parent)
    : QWidget(parent),
      openSettings_(context.openSettings),
      settingsNavigation_(context.settingsNavigation),
      mailbox_(context.mailbox),
      intelligence_(qobject_cast<ThreadIntelligenceModel*>(context.threadIntelligence)),
      modelDelivery_(qobject_cast<QwenModelDeliveryModel*>(context.modelDelivery)),
      composerCenter_(context.composerCenter),
      openWindow_(context.openWindow),
      onReply_(context.openReply),
      onReplyAll_(context.openReplyAll),
      onForward_(context.openForward),
      attentionStore_(context.attention ? context.attention : &MailAttentionStore::shared()),
      readerRequest_(context.readerRequest),
      clock_(context.clock),
      defaults_(context.defaults ? context.defaults : &UserDefaults::standard()) {
  // The clock is dereferenced a few lines below for the reading session, so a context without one
  // cannot be used.
  Q_ASSERT(clock_);
  setObjectName(QStringLiteral("threadDetail"));
  // Kept by the pane rather than by the reply area, which is rebuilt with the conversation, so a
  // start in progress or its error is still known when the area is made again.
  replyState_ = new ReplyAreaState(this);
  readingSession_ = std::make_unique<MailReadingSession>(*defaults_, *clock_);
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(0);
  headerBar_ = new MacColumnHeader(MacColumnHeaderSurface::canvas, false);
  headerBar_->setObjectName(QStringLiteral("threadDetail.headerBar"));
  stack_->addWidget(headerBar_);
  // A pane without the application's assistant (a gallery, a test): one
  // without providers, and no release to download.
  if (!intelligence_) intelligence_ = new ThreadIntelligenceModel(makeProviderlessIntelligenceService(), *clock_, this);
  if (!modelDelivery_) modelDelivery_ = new QwenModelDeliveryModel(nullptr, false, this);
  (void)intelligence_->refreshProviderStatuses();
  translationCache_ = std::make_unique<MailTranslationCache>();
  TranslationBackend* translator = context.translationBackend;
  if (!translator) {
    auto apertium = std::make_unique<ApertiumTranslationBackend>(*clock_);
    translator = apertium.get();
    // Owned only when the context brought no translator; one passed in stays the caller's and has
    // to outlive the pane's use of it.
    ownTranslationBackend_ = std::move(apertium);
  }
  // Built on the translator chosen above. Although it is a child of the pane, the destructor
  // deletes it by hand: Qt deletes children in the base class destructor, which runs after members
  // such as ownTranslationBackend_ are gone.
  translationBackend_ = new LanguageListCachingBackend(*translator, this);
  findModel_ = new MailBodyFindModel(this);
  setMailBodyFind(this, findModel_);
  findBar_ = new MailBodyFindBar(*findModel_);
  findBar_->hide();
  stack_->addWidget(findBar_);
  if (mailbox_) {
    QPointer<ThreadDetailView> pane(this);
    // Turns a member function into a plain callback that does nothing once the pane is gone, so
    // the toolbar's actions need no knowledge of the pane's lifetime.
    auto call = [pane](void (ThreadDetailView::*method)()) {
      return [pane, method] {
        if (pane) (pane->*method)();
      };
    };
    ThreadToolbarActions actions;
    actions.menu.startThreadAction = [pane](MailboxThreadAction action) {
      if (pane) pane->startThreadAction(action);
    };
    actions.menu.presentFind = call(&ThreadDetailView::presentFind);
    actions.menu.requestTranslation = call(&ThreadDetailView::requestTranslation);
    actions.menu.canTranslate = true;
    actions.menu.summarize = call(&ThreadDetailView::summarizeFromMenu);
    actions.summarizeFromToolbar = call(&ThreadDetailView::summarizeFromToolbar);
    actions.onReply = onReply_;
    actions.onReplyAll = onReplyAll_;
    actions.onForward = onForward_;
    toolbar_ = new ThreadToolbar(*mailbox_, *intelligence_, *attentionStore_, std::move(actions));
    headerBar_->setContent(toolbar_);
  }

  QPointer<MailboxModel> mailbox = mailbox_;
  // Reads the mailbox into a key and fills only what the current state shows. Going from three
  // selected threads to four changes batchCount from 3 to 4 and so the key; a new error message
  // while a conversation shows changes nothing.
  auto computeKey = [mailbox]() -> ContentKey {
        if (!mailbox) return {};
        ContentKey key;
        key.state = detailContentState(*mailbox);
        key.threadKey = pimo::ui::threadKey(*mailbox);
        switch (key.state) {
          case DetailContentState::batch:
            key.batchCount = mailbox->selectedThreadSelectionIDs().size();
            break;
          case DetailContentState::loading:
            key.summary = mailbox->selectedThreadSummary();
            break;
          case DetailContentState::unavailable:
            key.error = mailbox->detailErrorMessage().value_or(QString());
            // A retry is offered only if the selected thread can still be found as a summary,
            // since that summary is what gets selected again.
            key.canRetry = detailRetryTarget(*mailbox).has_value();
            break;
          default:
            break;
        }
        return key;
  };
  // Replaces the content for a new key. The steps run from old to new: drop the old thread's
  // error, note what is shown, end the search, delete the old widget, then build, place and show
  // its successor.
  auto applyKey = [this](const ContentKey& key) {
        const bool keepColumn = key.state == DetailContentState::conversation &&
                                shown_ == DetailContentState::conversation && key.threadKey == shownKey_ && content_;
        // Another thread drops the error of a start on the one before.
        if (key.threadKey != shownKey_) replyState_->setInlineReplyError(std::nullopt);
        shown_ = key.state;
        shownKey_ = key.threadKey;
        // While several threads are selected the bar shows the canvas, empty.
        if (QWidget* toolbar = headerBar_->content()) toolbar->setVisible(key.state != DetailContentState::batch);
        if (keepColumn) return;
        // Another thread ends the search.
        findModel_->dismiss();
        // Deleted at once and not later, so the old conversation has saved to the shared reading
        // session before a new column is given the same session.
        delete content_;
        content_ = nullptr;
        QPointer<ThreadDetailView> self(this);
        switch (key.state) {
          case DetailContentState::batch:
            content_ = makeBatchSelectionState(key.batchCount);
            break;
          case DetailContentState::loading:
            content_ = makeLoadingPlaceholder(key.summary);
            break;
          case DetailContentState::unavailable: {
            // Stays empty when there is nothing to select again; the placeholder receives that
            // empty function as it is.
            std::function<void()> retry;
            if (key.canRetry)
              retry = [self] {
                if (!self || !self->mailbox_) return;
                // The target is looked up at the click, not when the placeholder was made, because
                // the list may have changed in between.
                if (auto target = detailRetryTarget(*self->mailbox_)) (void)self->mailbox_->selectThread(*target);
              };
            content_ = makeUnavailableState(key.error, std::move(retry));
            break;
          }
          case DetailContentState::searchPlaceholder:
            content_ = makeSearchPlaceholder();
            break;
          case DetailContentState::noSelection:
            content_ = makeNoSelectionState();
            break;
          case DetailContentState::conversation:
            content_ = new ThreadConversationColumn({.mailbox = mailbox_,
                                                     .clock = clock_,
                                                     .defaults = defaults_,
                                                     .attention = attentionStore_,
                                                     .session = readingSession_.get(),
                                                     .openSettings = openSettings_,
                                                     .exportEML =
                                                         [self](const wire::MailMessage& message) {
                                                           if (self) self->exportMessageAsEML(message);
                                                         },
                                                     .printMessage =
                                                         [self](const wire::MailMessage& message) {
                                                           if (self) self->printMessage(message);
                                                         },
                                                     .presentAttachmentPreview =
                                                         [self](PreviewAttachmentList list, QString account,
                                                                std::optional<QString> thread) {
                                                           if (self)
                                                             self->presentAttachmentPreview(std::move(list),
                                                                                            std::move(account),
                                                                                            std::move(thread));
                                                         },
                                                     .translationBackend = wrapsBodies_ ? translationBackend_ : nullptr,
                                                     .translationCache = translationCache_.get(),
                                                     .onTranslationRequestHandled =
                                                         [self](QUuid id) {
                                                           if (self) self->translationRequestHandled(id);
                                                         }},
                                                    key.threadKey);
            // A request made for this thread before the column existed is passed on here. One that
            // belongs to another thread comes back as none.
            if (auto* column = qobject_cast<ThreadConversationColumn*>(content_))
              column->setTranslationRequest(pendingTranslationRequest());
            if (auto* column = qobject_cast<ThreadConversationColumn*>(content_); column && mailbox_) {
              // The summary card gets the thread part of the key, which is everything after the
              // first colon: "acct:t:1" gives "t:1", so colons within the thread id are kept.
              auto* section = new ThreadSummarySection(*intelligence_, *modelDelivery_, *mailbox_,
                                                       key.threadKey.section(QLatin1Char(':'), 1),
                                                       [self] {
                                                         if (self) self->openIntelligenceSettings();
                                                       });
              QWidget* slot = column->summarySlot();
              slot->layout()->addWidget(section);
              // The slot is hidden along with an empty section. The signal reports only later
              // changes, so the starting state has to be set here.
              slot->setVisible(!section->isEmpty());
              connect(section, &ThreadSummarySection::emptinessChanged, slot,
                      [slot](bool empty) { slot->setVisible(!empty); });
              // The new area shares the pane's replyState_, which applyKey has already cleared of
              // its error if the thread changed.
              auto* area = new ThreadReplyArea({.mailbox = mailbox_,
                                                .center = qobject_cast<ComposerCenterModel*>(composerCenter_),
                                                .state = replyState_,
                                                .openWindow = openWindow_,
                                                .onReply = onReply_,
                                                .onReplyAll = onReplyAll_,
                                                .onForward = onForward_});
              column->replyAreaSlot()->layout()->addWidget(area);
            }
            break;
        }
        stack_->addWidget(content_, 1);
        // The content takes its place under the bar before it shows: shown
        // at the size it was made with, a conversation would lay its bodies
        // out at a width it never keeps.
        if (isVisible()) {
          // QRect::bottom() is the last row inside the bar, hence the 1: a bar 52 high at y 0 has
          // its bottom at 51, and the content starts at 52. In a pane 600 high that leaves 548.
          // The max keeps the height from going negative in a pane shorter than its bar.
          const int top = headerBar_->geometry().bottom() + 1;
          content_->setGeometry(0, top, width(), std::max(0, height() - top));
          if (auto* conversation = column()) conversation->prepareFirstLayout();
        }
        content_->show();
  };
  // Several of these signals can report one and the same selection change. The handler therefore
  // computes the whole key each time and acts only if it differs from the last. That last key
  // starts out empty, so the first run applies whatever it finds.
  if (mailbox_)
    followSignals(
        this, mailbox_.data(),
        [computeKey, applyKey, last = std::make_shared<std::optional<ContentKey>>()] {
          ContentKey key = computeKey();
          if (*last && **last == key) return;
          *last = key;
          // The key is remembered before it is applied, so a signal raised while the content is
          // being built is compared with the new key and not the old one.
          applyKey(key);
        },
        &MailboxModel::selectedThreadSelectionIDsChanged, &MailboxModel::searchTextChanged,
        &MailboxModel::isLoadingDetailChanged, &MailboxModel::detailErrorMessageChanged,
        &MailboxModel::threadDetailChanged, &MailboxModel::selectedThreadAccountIDChanged,
        &MailboxModel::selectedThreadIDChanged, &MailboxModel::threadsChanged);
  else
    applyKey(ContentKey{});

  // Showing and hiding the find bar both go through the model's isPresented, so whichever code
  // ends the search gets the same cleanup: the thread's own body returns and the cards fold again.
  bindView(
      this, [this] { return findModel_->isPresented(); },
      [this](bool shown) {
        findBar_->setVisible(shown);
        applyThreadBodyFind();
        if (!shown) {
          // Only cards that find itself unfolded are closed; those the reader had open stay open.
          // The pointers are weak because the conversation may have been replaced since, and its
          // cards deleted with it.
          for (const QPointer<MessageCard>& card : findOpenedCards_)
            if (card && card->isExpanded()) card->setExpanded(false);
          findOpenedCards_.clear();
        }
        // The bar's field had the focus; handing it to the content keeps the keyboard on the
        // thread.
        if (!shown && content_) content_->setFocus();
      });
  bindView(
      this, [this] { return findModel_->selectedMatchScrollID(); },
      [this](const std::optional<QString>&) { followFindSelection(); });
  // A body that arrives while the bar is open is searched with the others.
  if (mailbox_)
    followSignals(
        this, mailbox_.data(),
        [this] {
          const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
          // Nothing needs doing while the bar is closed, since presentFind sets the bodies afresh
          // when it opens.
          if (!detail || !findModel_->isPresented()) return;
          findModel_->setBodies(findBodies(*detail));
          findModel_->refreshMatches(true);
        },
        &MailboxModel::threadDetailChanged);
  // Text and message id are read as a pair, so a change of either runs applyRawSource, which has
  // to cope with being called while its sheet is already up.
  if (mailbox_)
    bindView(
        this, [this] { return std::pair(mailbox_->rawSourceText(), mailbox_->rawSourceMessageID()); },
        [this](const auto&) { applyRawSource(); });

  if (readerRequest_.isValid())
    bindView(
        this, [this] { return readerRequest_.value(); },
        [this](const OptionalMailReaderRequest& request) { handleReaderRequest(request); });
}

// Deletes by hand what uses the pane's members, because those members go before Qt gets to the
// child objects. Sheets are children of the window and would otherwise stay behind.
ThreadDetailView::~ThreadDetailView() {
  // A preview sheet on screen goes before its model, which is the pane's.
  delete attachmentSheet_.data();
  delete rawSourceSheet_.data();
  // The conversation saves the session as it goes: it goes first, and with
  // it the translations that use the pane's translator and cache.
  delete content_;
  content_ = nullptr;
  delete translationBackend_;
  translationBackend_ = nullptr;
}

TranslationBackend& ThreadDetailView::translationBackend() const { return *translationBackend_; }

// The request is tied to the thread it was made for. Asked for on "a:1", it reads as none while
// "a:2" is shown, and the same id comes back on return to "a:1" unless it was handled meanwhile.
std::optional<QUuid> ThreadDetailView::pendingTranslationRequest() const {
  if (!translationRequestThreadKey_ || *translationRequestThreadKey_ != threadKey()) return std::nullopt;
  return translationRequestID_;
}

void ThreadDetailView::applyTranslationRequest() {
  if (auto* c = column()) c->setTranslationRequest(pendingTranslationRequest());
}

void ThreadDetailView::translationRequestHandled(const QUuid& id) {
  // A newer request survives an older one's report.
  if (translationRequestID_ != id) return;
  // Clearing the id is enough: the thread key may stay, because pendingTranslationRequest then
  // returns the empty id.
  translationRequestID_.reset();
  applyTranslationRequest();
}

// Stores the thread key and a fresh id, then tells the column. The new id makes a second request
// for the same thread distinct from the first, and lets translationRequestHandled recognise a late
// report.
void ThreadDetailView::requestTranslation() {
  if (!mailbox_) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  translationRequestThreadKey_ = threadKey();
  translationRequestID_ = QUuid::createUuid();
  applyTranslationRequest();
  // The latest body is what translates: it is downloaded when not there.
  if (!detail->messages.empty()) {
    const auto& latest = detail->messages.back();
    // A message without a body state also differs from "available", so its body is requested too.
    if (latest.bodyState != std::optional<std::string>("available"))
      (void)mailbox_->loadMessageBody(QString::fromStdString(latest.messageId));
  }
}

// Without a mailbox both parts are missing and count as empty, which leaves only the separator,
// the form the free function gives for an empty selection.
QString ThreadDetailView::threadKey() const { return mailbox_ ? pimo::ui::threadKey(*mailbox_) : QStringLiteral(":"); }

bool ThreadDetailView::isBatchSelection() const { return mailbox_ && pimo::ui::isBatchSelection(*mailbox_); }

ThreadConversationColumn* ThreadDetailView::column() const { return qobject_cast<ThreadConversationColumn*>(content_); }

bool ThreadDetailView::isStartingInlineReply() const { return replyState_->isStartingInlineReply(); }

std::optional<QString> ThreadDetailView::inlineReplyError() const { return replyState_->inlineReplyError(); }

// Looks the area up in the column's slot and keeps no pointer to it, so there is nothing to go
// stale when the conversation is rebuilt; null in the other content states.
ThreadReplyArea* ThreadDetailView::replyArea() const {
  auto* c = column();
  return c ? c->replyAreaSlot()->findChild<ThreadReplyArea*>() : nullptr;
}

void ThreadDetailView::requestAttachmentScroll() {
  attachmentScrollRequest_ = QUuid::createUuid();
  if (auto* c = column()) c->requestAttachmentScroll();
}

// Opens a sheet on the window with a model owned by the pane. Account and thread are captured at
// opening, so loading and saving still refer to them if the selection moves on while the sheet is
// up.
void ThreadDetailView::presentAttachmentPreview(PreviewAttachmentList list, QString accountID,
                                                std::optional<QString> threadID) {
  if (!mailbox_) return;
  MailWebModule* web = mailWebModule();
  if (!web) {
    // The previews' views could not be loaded (the reason is in the log).
    QMessageBox* box = pimoAlert(window(), QStringLiteral("threadDetail.previewUnavailable"),
                                 pimo::ui::tr("Preview Unavailable"),
                                 pimo::ui::tr("Pimo cannot show attachment previews. Save the attachment to open it."));
    box->addButton(QMessageBox::Ok);
    box->open();
    return;
  }
  QPointer<MailboxModel> mailbox = mailbox_;
  // An ordinary function, not a coroutine: it hands back the mailbox's task, and the error for a
  // missing mailbox is thrown at the call itself.
  MailAttachmentLoader loader = [mailbox, accountID](wire::MailAttachment attachment) -> Task<QUrl> {
    if (!mailbox) throw std::runtime_error("The mailbox is gone.");
    return mailbox->attachmentPreviewFile(std::move(attachment), accountID);
  };
  auto* model = new MailAttachmentPreviewModel(std::move(list.attachments), std::move(loader), list.startIndex,
                                               accountID, threadID, this);
  // A save from the sheet targets the thread it was opened for.
  auto save = [pane = QPointer<ThreadDetailView>(this), mailbox, accountID, threadID](
                  const wire::MailAttachment& attachment) {
    if (pane && mailbox) presentAttachmentSavePanel(pane->window(), *mailbox, attachment, accountID, threadID);
  };
  QDialog* sheet = web->makeAttachmentPreview(*model, std::move(save), window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // One sheet per model: a sheet still shown closes with its model.
  if (attachmentSheet_) attachmentSheet_->close();
  attachmentPreview_ = model;
  attachmentSheet_ = sheet;
  // The model is the connection's context, so the handler is dropped if the model goes first, as
  // it does when the pane deletes its children.
  connect(sheet, &QObject::destroyed, model, [this, model] {
    // Closing a sheet with WA_DeleteOnClose deletes it later. When one preview replaces another,
    // the old sheet's signal arrives after attachmentPreview_ already points to the new model, and
    // this check keeps that pointer.
    if (attachmentPreview_ == model) attachmentPreview_ = nullptr;
    model->deleteLater();
  });
  sheet->open();
}

void ThreadDetailView::handleReaderRequest(const OptionalMailReaderRequest& request) {
  // A request counts only for the thread on screen: one for "a:2" does nothing while "a:1" is
  // selected.
  if (!request || !mailbox_ || request->threadKey != threadKey()) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  switch (request->action) {
    case MailReaderRequest::Action::translate:
      requestTranslation();
      break;
    case MailReaderRequest::Action::attachments:
      if (auto* c = column()) c->requestAttachmentScroll();
      break;
    case MailReaderRequest::Action::find:
      presentFind();
      break;
  }
}

RawSourceSheet* ThreadDetailView::rawSourceSheet() const { return rawSourceSheet_.data(); }

// Prepares everything before the bar shows: cards are unfolded, then bodies and matches are set,
// and only then does setIsPresented run the binding that relies on them.
void ThreadDetailView::presentFind() {
  if (!mailbox_) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  // Find searches every message of the conversation: the folded cards open
  // while the bar shows and fold again when it hides (a body not loaded
  // shows its download control; one that arrives is searched).
  if (ThreadConversationColumn* c = column())
    for (MessageCard* card : c->cards())
      if (!card->isExpanded()) {
        card->setExpanded(true);
        // Only cards that were folded are noted. Calling this again with the bar open finds them
        // expanded and adds none twice.
        findOpenedCards_.emplace_back(card);
      }
  findModel_->setBodies(findBodies(*detail));
  findModel_->refreshMatches(true);
  findModel_->setIsPresented(true);
  // Shown again: the field takes the focus again.
  if (findBar_->isVisible()) findBar_->field()->setFocus(Qt::ShortcutFocusReason);
}

// Swaps the thread's own body widget for a searchable text while find is open, and back again
// afterwards. It runs on both showing and hiding, and may be repeated: an existing find text is
// updated, not added a second time.
void ThreadDetailView::applyThreadBodyFind() {
  // A thread without message records shows its own body, not a card: the
  // find text stands in for it here.
  auto* c = column();
  // Under its translation bar the thread body shows its find text itself.
  if (c && c->threadTranslationBody()) {
    delete threadBodyFind_.data();
    return;
  }
  QWidget* body = c && c->cards().isEmpty() && c->widget()
                      ? c->widget()->findChild<QWidget*>(QStringLiteral("threadDetail.plainBody"))
                      : nullptr;
  // The plain body is tried first and the HTML body second; a conversation with cards has neither
  // looked up, as the column's cards are not handled here.
  if (!body && c && c->cards().isEmpty() && c->widget())
    body = c->widget()->findChild<QWidget*>(QStringLiteral("threadDetail.htmlBody"));
  const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
  if (!findModel_->isPresented() || !body || !detail) {
    // Covers the end of the search as well as a missing body or detail. Deleting null is harmless,
    // so it does not matter whether a find text was ever made.
    delete threadBodyFind_.data();
    if (body) body->show();
    return;
  }
  auto* layout = body->parentWidget() ? qobject_cast<QBoxLayout*>(body->parentWidget()->layout()) : nullptr;
  if (!layout) return;
  // value(0) yields a default entry for an empty list, where indexing would go out of bounds.
  const QString text = findBodies(*detail).value(0).text;
  if (auto* shown = qobject_cast<MailFindText*>(threadBodyFind_.data())) {
    shown->setText(text);
  } else {
    auto* findText = new MailFindText(text, QStringLiteral("thread"), *findModel_);
    // Placed directly after the body it replaces, so with the body at index 2 it lands at 3 and
    // takes the same spot once the body is hidden.
    layout->insertWidget(layout->indexOf(body) + 1, findText);
    threadBodyFind_ = findText;
  }
  body->hide();
  threadBodyFind_->show();
}

// Brings the selected match into view in two steps: its card is opened now, and the scrolling
// waits for the event loop, when the row has a position.
void ThreadDetailView::followFindSelection() {
  auto* c = column();
  const auto match = findModel_->selectedMatch();
  const auto rowID = findModel_->selectedMatchScrollID();
  if (!c || !match || !rowID || !findModel_->isPresented()) return;
  // A closed card opens to show its match.
  if (MessageCard* card = c->card(match->bodyID); card && !card->isExpanded()) card->setExpanded(true);
  QPointer<ThreadConversationColumn> target(c);
  const QString body = match->bodyID, row = *rowID;
  // After the layout has placed an opened card.
  QTimer::singleShot(0, c, [target, body, row] {
    // The selection may have led to another thread before the timer fires, and the column may be
    // gone by then.
    if (!target || !target->widget()) return;
    for (MailFindText* text : target->widget()->findChildren<MailFindText*>()) {
      // Hidden texts are passed over, as their positions would not be where the reader sees the
      // match.
      if (text->bodyID() != body || !text->isVisible()) continue;
      if (const auto top = text->rowTop(row)) {
        // ensureVisible expects coordinates of the scrolled widget, so the row's top is mapped
        // from its text: a row at 40 in a text that starts at 800 gives 840. The last argument
        // keeps 60 pixels between that point and the upper or lower edge.
        const QPoint at = text->mapTo(target->widget(), QPoint(0, *top));
        target->ensureVisible(at.x(), at.y(), 0, 60);  // not animated
      }
      return;
    }
  });
}

void ThreadDetailView::startThreadAction(MailboxThreadAction action) {
  if (mailbox_) (void)mailbox_->performThreadAction(action);  // runs detached
}

void ThreadDetailView::openIntelligenceSettings() {
  openSettingsAt(settingsNavigation_, SettingsPane::intelligence, QStringLiteral("intelligence"), std::nullopt,
                 openSettings_);
}

// The answer, a provider missing included, comes in this thread's summary
// card, which offers the setup when there is one to do.
void ThreadDetailView::summarizeFromToolbar() { summarizeFromMenu(); }

// Needs the loaded detail, since that is what gets summarized; while a thread is still loading the
// command does nothing.
void ThreadDetailView::summarizeFromMenu() {
  if (!mailbox_) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  (void)intelligence_->summarize(*detail, mailbox_->selectedThreadAccountID(), false);
}

void ThreadDetailView::exportMessageAsEML(const wire::MailMessage& message) {
  if (mailbox_) presentEMLExport(window(), *mailbox_, message);
}

void ThreadDetailView::printMessage(const wire::MailMessage& message) {
  InlineImageLoader loader;
  if (QPointer<MailboxModel> mailbox = mailbox_) {
    // The id is copied because the loader may run after this call has returned, when the message
    // reference need no longer be valid.
    const QString id = QString::fromStdString(message.messageId);
    loader = [mailbox, id](QString contentID) -> Task<MailInlineImage> {
      if (!mailbox) throw std::runtime_error("The mailbox is gone.");
      return mailbox->loadInlineImage(id, std::move(contentID));
    };
  }
  presentPrint(window(), message, *clock_, std::move(loader));
}

// Brings the sheet in line with the mailbox: text opens it, no text closes it. Closing by the
// reader clears the text, which leads back here and finds nothing left to do.
void ThreadDetailView::applyRawSource() {
  const auto text = mailbox_ ? mailbox_->rawSourceText() : std::nullopt;
  if (!text) {
    if (rawSourceSheet_) rawSourceSheet_->close();
    return;
  }
  // An open sheet keeps the text it was made with; without this return, a change of the message id
  // alone would open a second one.
  if (rawSourceSheet_) return;
  QPointer<MailboxModel> mailbox = mailbox_;
  // Closing the sheet in any way clears the raw source.
  auto clear = [mailbox] {
    if (!mailbox) return;
    // Both fields are cleared within one group because the constructor's binding reads them
    // together as one value.
    PropertyUpdateGroup group;
    mailbox->setRawSourceText(std::nullopt);
    mailbox->setRawSourceMessageID(std::nullopt);
  };
  auto* sheet = new RawSourceSheet(*text, mailbox_->rawSourceMessageID().value_or(QString()), clear, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  rawSourceSheet_ = sheet;
  sheet->open();
}

}  // namespace pimo::ui

#include "moc_ThreadDetailView.cpp"
