/*
 * Fills the reading pane under a fixed header bar with whatever the mailbox's selection calls for:
 * the conversation, or a placeholder for nothing selected, several threads, loading, an error or a
 * search. Mailbox signals lead to a small key being computed, and the content is rebuilt only when
 * that key changes; an open conversation is kept as long as its thread stays the same. The pane
 * owns the reading session that each conversation column borrows, so the column has to be
 * destroyed first. It also opens attachment preview sheets and carries out reader requests
 * addressed to the thread on show.
 */
#include "PimoMac/ThreadDetailView.h"

#include <QtWidgets/QBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "PimoMac/AttachmentStrip.h"
#include "PimoMac/MacColumnHeader.h"
#include "PimoMac/MailAttachmentPreviewModel.h"
#include "PimoMac/MailAttentionStore.h"
#include "PimoMac/MailReadingSession.h"
#include "PimoMac/MailboxModel.h"
#include "PimoMac/ThreadConversationColumn.h"
#include "PimoMac/ThreadDetailPlaceholders.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// What decides the content state, and what each state shows.
struct ContentKey {
  DetailContentState state = DetailContentState::noSelection;
  QString threadKey;
  qint64 batchCount = 0;
  QString error;
  bool canRetry = false;
  std::optional<wire::MailThreadSummary> summary;
  // Equal keys mean the content can stay. Only four texts of the summary are compared, so a change
  // to any other field of the summary alone does not rebuild the loading placeholder.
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

// The attention store and the defaults fall back to the shared ones when the context has none. The
// clock has no fallback and must be given, since the reading session takes it by reference below.
ThreadDetailView::ThreadDetailView(const ReadingPaneContext& context, QWidget* parent)
    : QWidget(parent),
      openSettings_(context.openSettings),
      mailbox_(context.mailbox),
      intelligence_(context.threadIntelligence),
      modelDelivery_(context.modelDelivery),
      composerCenter_(context.composerCenter),
      onReply_(context.openReply),
      onReplyAll_(context.openReplyAll),
      onForward_(context.openForward),
      attentionStore_(context.attention ? context.attention : &MailAttentionStore::shared()),
      readerRequest_(context.readerRequest),
      clock_(context.clock),
      defaults_(context.defaults ? context.defaults : &UserDefaults::standard()) {
  Q_ASSERT(clock_);
  setObjectName(QStringLiteral("threadDetail"));
  readingSession_ = std::make_unique<MailReadingSession>(*defaults_, *clock_);
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(0);
  headerBar_ = new MacColumnHeader(MacColumnHeaderSurface::canvas, false);
  headerBar_->setObjectName(QStringLiteral("threadDetail.headerBar"));
  stack_->addWidget(headerBar_);

  QPointer<MailboxModel> mailbox = mailbox_;
  // Each state fills in only the fields its content uses. A field filled for the wrong state would
  // cause needless rebuilds; for example, the selection count matters to the batch view alone.
  auto computeKey = [mailbox]() -> ContentKey {
        // With no mailbox the default key applies, which means no selection.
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
            key.canRetry = detailRetryTarget(*mailbox).has_value();
            break;
          default:
            break;
        }
        return key;
  };
  auto applyKey = [this](const ContentKey& key) {
        // Must be evaluated before shown_ and shownKey_ are overwritten below. It holds when the
        // pane goes from one conversation key to another for the same thread, and rebuilding then
        // would throw away the column's state.
        const bool keepColumn = key.state == DetailContentState::conversation &&
                                shown_ == DetailContentState::conversation && key.threadKey == shownKey_ && content_;
        shown_ = key.state;
        shownKey_ = key.threadKey;
        // While several threads are selected the bar shows the canvas, empty.
        if (QWidget* toolbar = headerBar_->content()) toolbar->setVisible(key.state != DetailContentState::batch);
        if (keepColumn) return;
        // Deleted at once and not with deleteLater(), so the old column has saved the reading
        // session before a new column is built on that same session.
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
            std::function<void()> retry;
            if (key.canRetry)
              retry = [self] {
                // The pane and the mailbox may both be gone by the time the button is pressed, and
                // the target is looked up afresh, since the selection can have moved on after the
                // key was made.
                if (!self || !self->mailbox_) return;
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
            // The session is passed as a bare pointer and stays the pane's property, so the column
            // must not outlive readingSession_.
            content_ = new ThreadConversationColumn({.mailbox = mailbox_,
                                                     .clock = clock_,
                                                     .defaults = defaults_,
                                                     .attention = attentionStore_,
                                                     .session = readingSession_.get(),
                                                     .openSettings = openSettings_,
                                                     .presentAttachmentPreview =
                                                         [self](PreviewAttachmentList list, QString account,
                                                                std::optional<QString> thread) {
                                                           if (self)
                                                             self->presentAttachmentPreview(std::move(list),
                                                                                            std::move(account),
                                                                                            std::move(thread));
                                                         }},
                                                    key.threadKey);
            break;
        }
        stack_->addWidget(content_, 1);
        // The content takes its place under the bar before it shows: shown
        // at the size it was made with, a conversation would lay its bodies
        // out at a width it never keeps.
        if (isVisible()) {
          // QRect::bottom() is the last row inside the rectangle, so the content starts one below
          // it: a bar at 0 with a height of 40 has its bottom at 39, and the content begins at 40.
          // The max() keeps the height from going negative when the pane is shorter than the bar.
          const int top = headerBar_->geometry().bottom() + 1;
          content_->setGeometry(0, top, width(), std::max(0, height() - top));
        }
        content_->show();
  };
  if (mailbox_)
    followSignals(
        this, mailbox_.data(),
        [computeKey, applyKey, last = std::make_shared<std::optional<ContentKey>>()] {
          ContentKey key = computeKey();
          // Several of the signals below can fire for one selection change; runs that lead to the
          // same key end here.
          if (*last && **last == key) return;
          *last = key;
          // The key is stored before it is applied, so a signal raised during the rebuild with the
          // same outcome returns early instead of rebuilding again.
          applyKey(key);
        },
        &MailboxModel::selectedThreadSelectionIDsChanged, &MailboxModel::searchTextChanged,
        &MailboxModel::isLoadingDetailChanged, &MailboxModel::detailErrorMessageChanged,
        &MailboxModel::threadDetailChanged, &MailboxModel::selectedThreadAccountIDChanged,
        &MailboxModel::selectedThreadIDChanged, &MailboxModel::threadsChanged);
  else
    applyKey(ContentKey{});

  // The request property is optional. A context without one gives an invalid bindable, and there
  // is nothing to follow.
  if (readerRequest_.isValid())
    bindView(
        this, [this] { return readerRequest_.value(); },
        [this](const OptionalMailReaderRequest& request) { handleReaderRequest(request); });
}

// The explicit deletes are needed because Qt destroys child widgets in the base class destructor,
// after this class's members are gone. Left to that, the column would save into a reading session
// that no longer exists.
ThreadDetailView::~ThreadDetailView() {
  // A preview sheet on screen goes before its model, which is the pane's.
  delete attachmentSheet_.data();
  // The conversation saves the session as it goes: it goes first.
  delete content_;
  content_ = nullptr;
}

// Without a mailbox the key is a lone ":", so it is never an empty string.
QString ThreadDetailView::threadKey() const { return mailbox_ ? pimo::ui::threadKey(*mailbox_) : QStringLiteral(":"); }

bool ThreadDetailView::isBatchSelection() const { return mailbox_ && pimo::ui::isBatchSelection(*mailbox_); }

// Gives null while a placeholder is shown or there is no content, so callers test the result
// before using it.
ThreadConversationColumn* ThreadDetailView::column() const { return qobject_cast<ThreadConversationColumn*>(content_); }

void ThreadDetailView::requestAttachmentScroll() {
  attachmentScrollRequest_ = QUuid::createUuid();
  if (auto* c = column()) c->requestAttachmentScroll();
}

void ThreadDetailView::presentAttachmentPreview(PreviewAttachmentList list, QString accountID,
                                                std::optional<QString> threadID) {
  if (!mailbox_) return;
  QPointer<MailboxModel> mailbox = mailbox_;
  // The account is captured by value, so files keep loading for the account the sheet was opened
  // with after the selection moves on. The lambda returns the mailbox's task without awaiting it,
  // which means it isn't a coroutine and its own throw leaves straight at the call.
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
  // The sheet holds the model by reference, so the model has to live longer; it is deleted only
  // after the sheet reports its own destruction.
  auto* sheet = new MailAttachmentPreviewView(*model, std::move(save), window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // One sheet per model: a sheet still shown closes with its model.
  if (attachmentSheet_) attachmentSheet_->close();
  attachmentPreview_ = model;
  attachmentSheet_ = sheet;
  // The model is the connection's context object, and the model is a child of the pane, so the
  // lambda can't run once the model is gone.
  connect(sheet, &QObject::destroyed, model, [this, model] {
    // A closed sheet is destroyed later, from the event loop. When a second preview replaces the
    // first, the old sheet's signal arrives with attachmentPreview_ already pointing at the new
    // model, and this check keeps it from being cleared.
    if (attachmentPreview_ == model) attachmentPreview_ = nullptr;
    model->deleteLater();
  });
  // open() returns at once and makes the sheet modal to its window only, so nothing may be placed
  // after it that expects the preview to be finished.
  sheet->open();
}

void ThreadDetailView::handleReaderRequest(const OptionalMailReaderRequest& request) {
  // A request counts only for the thread now on show; one meant for another thread is dropped and
  // not kept for later.
  if (!request || !mailbox_ || request->threadKey != threadKey()) return;
  const auto detail = mailbox_->threadDetail();
  if (!detail) return;
  switch (request->action) {
    case MailReaderRequest::Action::translate: {
      translationRequestThreadKey_ = threadKey();
      // A fresh ID marks each request, so asking twice for the same thread still gives two
      // distinct values.
      translationRequestID_ = QUuid::createUuid();
      if (!detail->messages.empty()) {
        const auto& latest = detail->messages.back();
        // The last message in the list is taken as the latest. Its body is requested unless the
        // state is exactly "available", so an absent state also triggers a load.
        if (latest.bodyState != std::optional<std::string>("available"))
          (void)mailbox_->loadMessageBody(QString::fromStdString(latest.messageId));
      }
      break;
    }
    case MailReaderRequest::Action::attachments:
      if (auto* c = column()) c->requestAttachmentScroll();
      break;
    case MailReaderRequest::Action::find:
      // The find bar is the toolbar's.
      break;
  }
}

}  // namespace pimo::ui
