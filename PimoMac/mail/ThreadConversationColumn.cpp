/*
 * Lays out one conversation as a scrolling page, from the header through notice, messages and
 * attachments to the status line and reply area. The mailbox's signals lead to apply(), which
 * reads the whole state again and hands it to helpers that reuse their widgets where they can. A
 * detail with messages goes to applyMessages(), one without to applyThreadBody(), and each removes
 * the other's widgets. loadEarlierMessages() stands apart: it waits for older messages, applies
 * them itself and puts the reader's place back.
 */
#include "PimoMac/mail/ThreadConversationColumn.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/intelligence/TextDigest.h"
#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailHeaderDetails.h"
#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/mail/MailReadingSession.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageHeaderView.h"
#include "PimoMac/mail/ThreadDetailPlaceholders.h"
#include "PimoMac/mail/MailHTMLDocument.h"
#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailWebModule.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/WrappedTextLabel.h"

namespace pimo::ui {

namespace {

constexpr int kContentWidth = 920;
// The column's side margins of 24 leave 920 - 48 = 872 pixels at most for its widgets; a
// thread-level body is held narrower still.
constexpr int kBodyWidth = 760;
// Put before a message id both when a card is registered and when a notification sets the target;
// the two must build the same string.
const QString kMessageAnchor = QStringLiteral("threadDetail.message.");
const QString kAttachmentsAnchor = QStringLiteral("threadDetail.attachments");

QString qs(const std::string& text) { return QString::fromStdString(text); }

QWidget* rule() {
  auto* line = new QWidget();
  line->setFixedHeight(1);
  // A plain QWidget paints its palette's window colour only with this set; otherwise the line
  // would take its pixel and show nothing of its own.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, PimoPalette::separator().color());
  line->setPalette(palette);
  return line;
}

}  // namespace

// The base class is built first and reads session and clock from the parameter, before services_
// takes the contents by move. Both pointers are dereferenced here, so they must be set.
ThreadConversationColumn::ThreadConversationColumn(ConversationServices services, QString threadKey, QWidget* parent)
    : MailReadingScrollView(*services.session, *services.clock, std::move(threadKey), parent),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("threadDetail.conversation"));
  auto* page = new QWidget();
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, PimoPalette::surface().color());
  page->setPalette(palette);
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget();
  column->setMaximumWidth(kContentWidth);
  outer->addWidget(column, 1, Qt::AlignTop);
  stack_ = new QVBoxLayout(column);
  stack_->setContentsMargins(24, 18, 24, 18);
  stack_->setSpacing(18);

  header_ = new MessageHeaderView(services_.attention);
  // The callbacks hold this guarded pointer because the header or a card may call them after the
  // mailbox is gone.
  QPointer<MailboxModel> mailbox(services_.mailbox);
  header_->onAttachmentShortcut = [this] { requestAttachmentScroll(); };
  header_->showRawSource = [mailbox](const wire::MailMessage& m) {
    if (mailbox) (void)mailbox->loadRawSource(qs(m.messageId));
  };
  // Header and rule take positions 0 and 1, and applyNotice() inserts at 2; a widget added in
  // front of them has to change that number too.
  stack_->addWidget(header_);
  stack_->addWidget(rule());
  // Index 2: the body-unavailable notice when there is one.
  summarySlot_ = new QWidget();
  summarySlot_->setObjectName(QStringLiteral("threadDetail.summarySlot"));
  new QVBoxLayout(summarySlot_);
  summarySlot_->layout()->setContentsMargins(0, 0, 0, 0);
  // Hidden while empty, so it takes no spacing; the summary shows it.
  summarySlot_->hide();
  stack_->addWidget(summarySlot_);
  earlier_ = new QWidget();
  earlier_->setObjectName(QStringLiteral("threadDetail.earlierMessages"));
  new QHBoxLayout(earlier_);
  earlier_->layout()->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(earlier_);
  messages_ = new QWidget();
  messageStack_ = new QVBoxLayout(messages_);
  messageStack_->setContentsMargins(0, 0, 0, 0);
  messageStack_->setSpacing(18);
  stack_->addWidget(messages_);
  attachments_ = new QWidget();
  attachments_->setObjectName(kAttachmentsAnchor);
  auto* attachmentStack = new QVBoxLayout(attachments_);
  attachmentStack->setContentsMargins(0, 0, 0, 0);
  attachmentStack->setSpacing(12);
  attachmentStack->addWidget(rule());
  // The strip is made when the thread first has attachments.
  attachments_->hide();
  registerAnchor(kAttachmentsAnchor, attachments_);
  stack_->addWidget(attachments_);
  status_ = new TokenLabel(QString(), PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal));
  status_->setObjectName(QStringLiteral("threadDetail.actionStatus"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack_->addWidget(status_);
  replySlot_ = new QWidget();
  replySlot_->setObjectName(QStringLiteral("threadDetail.replyArea"));
  new QVBoxLayout(replySlot_);
  replySlot_->layout()->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(replySlot_);
  // Takes up the spare height, so a short conversation stays at the top of the page.
  stack_->addStretch(1);
  setWidget(page);

  // These signals announce the values apply() reads. A new value read there needs its signal in
  // this list, or the column shows the old one until some other signal arrives.
  if (mailbox)
    followSignals(this, mailbox.data(), [this] { apply(); }, &MailboxModel::threadDetailChanged,
                  &MailboxModel::loadingMessageBodyIDsChanged, &MailboxModel::messageBodyErrorByIDChanged,
                  &MailboxModel::hasMoreThreadMessagesChanged, &MailboxModel::isLoadingEarlierThreadMessagesChanged,
                  &MailboxModel::threadActionMessageChanged, &MailboxModel::notificationMessageIDChanged,
                  &MailboxModel::notificationNavigationIDChanged, &MailboxModel::accountsChanged,
                  &MailboxModel::selectedThreadAccountIDChanged);
}

MessageCard* ThreadConversationColumn::card(const QString& messageID) const { return cards_.value(messageID).data(); }

// Walks the layout rather than cards_, because applyMessages() puts the cards there in message
// order. A thread-level body is no MessageCard and is left out.
QList<MessageCard*> ThreadConversationColumn::cards() const {
  QList<MessageCard*> out;
  for (int i = 0; i < messageStack_->count(); ++i)
    if (auto* c = qobject_cast<MessageCard*>(messageStack_->itemAt(i)->widget())) out.push_back(c);
  return out;
}

void ThreadConversationColumn::apply() {
  MailboxModel* m = services_.mailbox;
  if (!m) return;
  const auto detail = m->threadDetail();
  // While there is no detail, the widgets keep what they last showed.
  if (!detail) return;
  if (const auto target = m->notificationMessageID())
    setTarget(kMessageAnchor + *target, m->notificationNavigationID());
  else
    setTarget(std::nullopt, std::nullopt);

  const QString account = m->selectedThreadAccountID().value_or(QString());
  // Points into the local copy of the detail, so it holds for this call only; null for a thread
  // without messages.
  const wire::MailMessage* last = detail->messages.empty() ? nullptr : &detail->messages.back();
  const MailHeaderDetails headerDetails =
      MailHeaderDetails::make(last, &*detail, account, selectedThreadAccountIdentity(*m).value_or(QString()), QTimeZone::systemTimeZone(), QLocale(),
                              services_.clock->wallNow());
  header_->setInputs({.detail = *detail, .accountID = m->selectedThreadAccountID(), .details = headerDetails});
  applyNotice(*detail);
  applyEarlierControl(m->hasMoreThreadMessages(), m->isLoadingEarlierThreadMessages());
  if (detail->messages.empty())
    applyThreadBody(*detail);
  else
    applyMessages(*detail);
  // Once made, the strip is kept: a later detail without attachments hides its section and hands
  // it the empty list.
  if (!strip_ && !detail->attachments.empty()) {
    strip_ = new AttachmentStrip(*m);
    strip_->onPreview = services_.presentAttachmentPreview;
    attachments_->layout()->addWidget(strip_);
  }
  setVisibleIfChanged(attachments_, !detail->attachments.empty());
  if (strip_ && strip_->attachments() != detail->attachments) strip_->setAttachments(detail->attachments);
  const auto action = m->threadActionMessage();
  status_->setVisible(action.has_value());
  status_->setText(action.value_or(QString()));
  const TextSet loading = m->loadingMessageBodyIDs();
  // One message still loading is enough to take the reply area away. With A loaded and B loading
  // it fades out, and it comes back once neither id is in the set.
  const bool downloading = std::any_of(detail->messages.begin(), detail->messages.end(), [&](const auto& message) {
    return loading.contains(qs(message.messageId));
  });
  fadeReplyArea(!downloading);
  // Off screen, the column's layouts keep the sizes they measured before
  // the header and cards took their inputs (Qt renews them as it lays a
  // shown widget out); renewed here, the first layout on screen measures
  // the bodies at the width they keep.
  if (!isVisible()) {
    header_->updateGeometry();
    // Climbs from messages_ through its parents and stops short of the page itself, so it renews
    // messages_ and the column widget around it.
    for (QWidget* w = messages_; w && w != widget(); w = w->parentWidget()) w->updateGeometry();
  }
}

void ThreadConversationColumn::fadeReplyArea(bool shown) {
  // apply() calls this on every pass; asking for the same state again must not restart a running
  // fade.
  if (shown == replyShown_) return;
  replyShown_ = shown;
  // A deleted animation sends no finished(), so the handler of a half-done fade-out cannot hide an
  // area that is now to be shown.
  delete replyFade_.data();
  const int duration = AppMotion::standard().durationMs();
  // Without motion, or off screen, the end state is set at once. Removing the effect also clears
  // one left behind by the fade just deleted.
  if (duration <= 0 || !isVisible()) {
    replySlot_->setGraphicsEffect(nullptr);
    replySlot_->setVisible(shown);
    return;
  }
  // The effect is there only while the fade runs: an opacity effect over
  // the editor would otherwise paint it through an off-screen copy.
  auto* effect = new QGraphicsOpacityEffect(replySlot_);
  effect->setOpacity(shown ? 0.0 : 1.0);
  // The slot takes ownership and deletes the effect it had before, so none is left from an
  // interrupted fade.
  replySlot_->setGraphicsEffect(effect);
  // Fading in, the slot has to be visible from the start; fading out, it is hidden only by the
  // finished handler.
  if (shown) replySlot_->setVisible(true);
  auto* fade = new QVariantAnimation(this);
  fade->setStartValue(shown ? 0.0 : 1.0);
  fade->setEndValue(shown ? 1.0 : 0.0);
  fade->setDuration(duration);
  fade->setEasingCurve(AppMotion::standard().curve());
  // With the effect as the receiver, the connection ends when the slot deletes it, and no later
  // value reaches a dead object.
  connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& v) { effect->setOpacity(v.toReal()); });
  connect(fade, &QVariantAnimation::finished, replySlot_, [this, shown] {
    replySlot_->setGraphicsEffect(nullptr);
    replySlot_->setVisible(shown);
  });
  replyFade_ = fade;
  // The animation deletes itself at the end, which is why replyFade_ has to be a guarded pointer:
  // the next call deletes whatever it still holds.
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThreadConversationColumn::applyNotice(const wire::MailThreadDetail& detail) {
  QString key;
  BodyUnavailableReason reason;
  if (hasUnavailableBody(detail)) {
    reason = bodyUnavailableReason(detail);
    // The key covers the message and both offers: a message M with settings and retry gives "Msr".
    // An equal key keeps the widget as it is, and an empty key stands for no notice.
    key = reason.message + (reason.offersAccountSettings ? "s" : "") + (reason.offersRetry ? "r" : "");
  }
  if (key == noticeKey_) return;
  noticeKey_ = key;
  delete notice_;
  notice_ = nullptr;
  if (key.isEmpty()) return;
  std::optional<QString> actionTitle;
  std::function<void()> action;
  QPointer<ThreadConversationColumn> self(this);
  // The notice has room for one action; account settings win when both are offered.
  if (reason.offersAccountSettings) {
    actionTitle = QStringLiteral("Open Account Settings");
    action = [self] {
      if (self && self->services_.openSettings) self->services_.openSettings();
    };
  } else if (reason.offersRetry) {
    actionTitle = QStringLiteral("Try again");
    action = [self] {
      if (self) self->retryUnavailableBodies();
    };
  }
  auto* notice = new PimoNotice(QStringLiteral("Message body unavailable"), reason.message, PimoNoticeTone::warning,
                                actionTitle, std::move(action));
  notice->setObjectName(QStringLiteral("threadDetail.bodyUnavailable"));
  notice_ = notice;
  stack_->insertWidget(2, notice_);
}

void ThreadConversationColumn::retryUnavailableBodies() {
  MailboxModel* m = services_.mailbox;
  if (!m) return;
  // A copy, so the loop below is not disturbed if a load changes the model's detail while it runs.
  const auto detail = m->threadDetail();
  if (!detail) return;
  // Every failed body the core judged worth another attempt; without one
  // (no failure code to go by) the thread is loaded again.
  bool any = false;
  for (const auto& message : detail->messages) {
    // A missing retry flag counts as no. Of three messages, one unavailable and retryable, one
    // unavailable without the flag and one loaded, only the first is asked for.
    if (message.bodyState != std::optional<std::string>("unavailable") || !message.bodyFailureRetryable.value_or(false))
      continue;
    any = true;
    (void)m->loadMessageBody(qs(message.messageId));
  }
  if (!any) (void)m->reloadSelectedThread();
}

void ThreadConversationColumn::applyEarlierControl(bool hasMore, bool loading) {
  earlier_->setVisible(hasMore || loading);
  const QString want = loading ? QStringLiteral("loading") : QStringLiteral("button");
  // The kind now shown is kept as a property on the widget, so repeated calls leave the button or
  // progress row alone. With nothing more to load the row is only hidden and still holds a button.
  if (earlier_->property("shown").toString() == want) return;
  earlier_->setProperty("shown", want);
  auto* row = static_cast<QHBoxLayout*>(earlier_->layout());
  // takeAt() hands over the layout item but not its widget, so both are deleted; the stretches
  // have no widget, and deleting null does nothing.
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  row->addStretch(1);
  if (loading) {
    QWidget* progress = makeProgressRow(pimo::ui::tr("Loading earlier messages…"));
    progress->setObjectName(QStringLiteral("threadDetail.loadingEarlierMessages"));
    row->addWidget(progress);
  } else {
    auto* button = new PimoSecondaryActionButton(pimo::ui::tr("Load Earlier Messages"));
    button->setSymbol(QStringLiteral("clock.arrow.circlepath"));
    button->setObjectName(QStringLiteral("threadDetail.loadEarlierMessages"));
    connect(button, &QAbstractButton::clicked, this, &ThreadConversationColumn::loadEarlierMessages);
    row->addWidget(button);
  }
  row->addStretch(1);
}

void ThreadConversationColumn::applyMessages(const wire::MailThreadDetail& detail) {
  // A thread-level body must not remain beside the cards. Clearing the digest counts as well: a
  // hex digest is never empty, so applyThreadBody() cannot take its in-place path for a body that
  // was removed here.
  delete threadBody_;
  threadBody_ = nullptr;
  threadBodyKey_.clear();
  threadBodyDigest_.clear();
  MailboxModel* m = services_.mailbox;
  const QString account = m->selectedThreadAccountID().value_or(QString());
  const QString identity = selectedThreadAccountIdentity(*m).value_or(QString());
  const bool single = detail.messages.size() == 1;
  const auto loading = m->loadingMessageBodyIDs();
  const auto errors = m->messageBodyErrorByID();
  const auto notified = m->notificationMessageID();
  // Read once for the whole pass, so that the cards word their dates against the same moment.
  const QDateTime now = services_.clock->wallNow();
  const QTimeZone zone = QTimeZone::systemTimeZone();
  const QLocale locale;
  QPointer<MailboxModel> mailbox(m);
  QSet<QString> present;
  // The cards go back into the column in the detail's order.
  while (QLayoutItem* item = messageStack_->takeAt(0)) delete item;
  for (std::size_t i = 0; i < detail.messages.size(); ++i) {
    const wire::MailMessage& message = detail.messages[i];
    const QString id = qs(message.messageId);
    const bool isLast = i + 1 == detail.messages.size();
    present.insert(id);
    MessageCard* card = cards_.value(id).data();
    // A card is kept by message id from pass to pass. What is given only here, its callbacks and
    // starting expansion, is not renewed for a kept card; whatever can change belongs in the
    // inputs below.
    if (!card) {
      const QString key = threadKey();
      MailReadingSession* session = services_.session;
      MessageCardActions actions{
          .onExpansionChange = [session, id, key](bool open) { session->setExpanded(open, id, key); },
          .loadBody = [mailbox](QString messageID) {
            if (mailbox) (void)mailbox->loadMessageBody(std::move(messageID));
          },
          .loadInlineImage = [mailbox, id](QString contentID) -> Task<MailInlineImage> {
            // The lambda is no coroutine, so this reaches the caller at the call itself and not
            // through an awaited task.
            if (!mailbox) throw std::runtime_error("the mailbox is gone");
            return mailbox->loadInlineImage(id, std::move(contentID));
          },
          .performMessageAction = [mailbox](QString method, QString messageID) {
            if (mailbox) (void)mailbox->performMessageAction(std::move(method), std::move(messageID));
          },
          .showRawSource = [mailbox](const wire::MailMessage& shown) {
            if (mailbox) (void)mailbox->loadRawSource(qs(shown.messageId));
          },
          .exportEML = services_.exportEML,
          .printMessage = services_.printMessage,
          .translation = {.backend = services_.translationBackend,
                          .cache = services_.translationCache,
                          .onRequestHandled = services_.onTranslationRequestHandled},
      };
      // Passes true for a lone message or the last one: of three, only for the third. As this runs
      // once per card, a later message does not fold the card that was last before it.
      const bool expanded = session->isExpanded(id, key, single || isLast);
      card = new MessageCard(*services_.clock, *services_.defaults, std::move(actions), expanded);
      cards_[id] = card;
      registerAnchor(kMessageAnchor + id, card);
    }
    MessageCardInputs in;
    in.message = message;
    in.accountID = account;
    in.isConversationCard = !single;
    in.forceExpanded = notified && *notified == id;
    // Only the last card is given the whole detail, matching the header at the top, which is made
    // from the same message and detail.
    in.headerDetails = MailHeaderDetails::make(&message, isLast ? &detail : nullptr, account, identity, zone, locale, now);
    in.isLoadingBody = loading.contains(id);
    // At most one card gets the request; a card that is no longer the last is handed inputs
    // without one.
    if (isLast) in.translationRequest = translationRequest_;
    if (const auto it = errors.find(id); it != errors.end()) in.bodyErrorMessage = it->second;
    // A time of 0 or less means there is none to show, so timeText keeps its default instead of
    // giving a date around 1970.
    if (message.internalTs > 0)
      in.timeText = mailDateText(QDateTime::fromMSecsSinceEpoch(wire::messageTimeMs(message.internalTs), QTimeZone::utc()), now, zone, locale);
    messageStack_->addWidget(card);
    card->setInputs(in);
    // A card of a column not on screen yet shows with it.
    setVisibleIfChanged(card, true);
  }
  // Runs after the loop, when present is complete, and removes cards whose message left the
  // detail. erase() already gives the next position, so the iterator is advanced only in the other
  // branch.
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (present.contains(it.key())) {
      ++it;
      continue;
    }
    delete it.value().data();
    it = cards_.erase(it);
  }
}

void ThreadConversationColumn::applyThreadBody(const wire::MailThreadDetail& detail) {
  for (auto& card : cards_) delete card.data();
  cards_.clear();
  const std::optional<QString> html = detail.bodyHtml ? std::optional<QString>(qs(*detail.bodyHtml)) : std::nullopt;
  const MailBodyChoice choice = firstNonBlank(qs(detail.body), html, QString());
  // This is the text handed to the translation, so its digest decides whether a body with its
  // translation can stay.
  const QString readable = readableMessageText(qs(detail.body), html);
  const QString digest = sha256HexDigest(readable);
  auto* wrapper = threadTranslationBody();
  // The prefix keeps the same text apart as HTML and as plain text: "hHi" and "pHi" are different
  // bodies.
  const QString key = (choice.kind == MailBodyKind::html ? QStringLiteral("h") : QStringLiteral("p")) + choice.text;
  // Both have to match: the key covers what is displayed, the digest what is translated. Even then
  // the request id is passed on, as it may be the only thing that changed.
  if (threadBody_ && key == threadBodyKey_ && digest == threadBodyDigest_) {
    if (wrapper) wrapper->setTranslationRequestID(translationRequest_);
    return;
  }
  threadBodyKey_ = key;
  // Without the web views an HTML body shows as its readable text.
  MailWebModule* web = choice.kind == MailBodyKind::html ? mailWebModule() : nullptr;
  // The same readable text keeps the body and its translation; the HTML
  // view takes the new document in place.
  if (web && threadHTML_ && digest == threadBodyDigest_) {
    // Starts from the view's present inputs, so the sender, subject and account given at creation
    // stay and only the document is exchanged. The plain text needs no change, since its digest is
    // the same.
    MailHTMLBodyInputs in = web->htmlBodyInputs(*threadHTML_);
    in.html = choice.text;
    web->setHTMLBodyInputs(*threadHTML_, in);
    if (wrapper) wrapper->setTranslationRequestID(translationRequest_);
    return;
  }
  threadBodyDigest_ = digest;
  // From here on the body is built anew. An old HTML view must not be reached through threadHTML_
  // afterwards, so both branches below set that pointer again.
  delete threadBody_;
  threadBody_ = nullptr;
  QWidget* body = nullptr;
  if (web) {
    QWidget* view = web->makeHTMLBody(*services_.defaults);
    view->setObjectName(QStringLiteral("threadDetail.htmlBody"));
    view->setMaximumWidth(kBodyWidth);
    MailHTMLBodyInputs in;
    in.html = choice.text;
    in.senderEmail = qs(detail.senderEmail);
    in.accountID = services_.mailbox->selectedThreadAccountID().value_or(QString());
    in.subject = qs(detail.subject);
    in.remoteContentReviewReason = detail.remoteContentReviewReason
                                       ? std::optional<QString>(qs(*detail.remoteContentReviewReason))
                                       : std::nullopt;
    in.accessibilityBaseID = QStringLiteral("threadDetail.htmlBody");
    in.plainText = readable;
    web->setHTMLBodyInputs(*view, in);
    threadHTML_ = view;
    body = view;
  } else {
    // An HTML choice gets here only when there is no web module, and its markup must not be shown
    // as text.
    const QString text = choice.kind == MailBodyKind::html ? readable : choice.text;
    auto* plain = new WrappedTextLabel(plainBodyDisplayText(text), PimoPalette::primaryText(),
                                       appFontOfSize(15, QFont::Normal));
    plain->setObjectName(QStringLiteral("threadDetail.plainBody"));
    plain->setTextFormat(Qt::PlainText);
    plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    plain->setMaximumWidth(kBodyWidth);
    threadHTML_ = nullptr;
    body = plain;
  }
  // Without a backend the body stands unwrapped, and threadTranslationBody() then gives null,
  // which is why its callers test the result.
  if (services_.translationBackend) {
    auto model = std::make_unique<MailTranslationModel>(readable, *services_.defaults, *services_.translationBackend,
                                                        services_.translationCache);
    auto* translated =
        new InlineMailTranslationBody(std::move(model), *services_.translationBackend, body, QStringLiteral("thread"));
    translated->setOnTranslationRequestHandled(services_.onTranslationRequestHandled);
    translated->setTranslationRequestID(translationRequest_);
    body = translated;
  }
  threadBody_ = body;
  messageStack_->addWidget(threadBody_);
}

InlineMailTranslationBody* ThreadConversationColumn::threadTranslationBody() const {
  return qobject_cast<InlineMailTranslationBody*>(threadBody_);
}

void ThreadConversationColumn::setTranslationRequest(std::optional<QUuid> request) {
  if (request == translationRequest_) return;
  translationRequest_ = request;
  // A full pass brings the request to whichever body takes it now: the last card, or the
  // thread-level body when there are no messages.
  apply();
}

void ThreadConversationColumn::requestAttachmentScroll() { scrollToAnchor(kAttachmentsAnchor, true); }

void ThreadConversationColumn::loadEarlierMessages() {
  Task<void> task = runLoadEarlier();
  (void)task;
}

Task<void> ThreadConversationColumn::runLoadEarlier() {
  MailboxModel* m = services_.mailbox;
  if (!m) co_return;
  const auto detail = m->threadDetail();
  std::optional<QString> first;
  int onScreen = 0;
  if (detail && !detail->messages.empty()) {
    // The id is kept rather than the card, which may be replaced during the wait; it is looked up
    // again afterwards. If the thread has changed by then, no card is found and the scroll
    // position is left alone.
    first = qs(detail->messages.front().messageId);
    if (MessageCard* c = card(*first)) onScreen = c->mapTo(viewport(), QPoint(0, 0)).y();
  }
  // The column may be closed while the load runs, so after the wait nothing of it may be touched
  // before this pointer is tested.
  QPointer<ThreadConversationColumn> self(this);
  Task<void> load = m->loadEarlierThreadMessages();
  try {
    co_await std::move(load);
  } catch (...) {
    // The model reports its own failures; the place is kept all the same.
  }
  if (!self || !first) co_return;
  // Puts the new cards in place now, whether or not the followed signals have already done so.
  apply();
  // Positions mean something only after the new cards are laid out. Pending layout requests are
  // delivered first and the page's layout is then activated; otherwise mapTo() would still give
  // the old place.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (widget() && widget()->layout()) widget()->layout()->activate();
  if (MessageCard* c = card(*first)) {
    const int y = c->mapTo(widget(), QPoint(0, 0)).y();
    // Brings the card back to its former height in the viewport: 120 before the load and 2120 on
    // the page now give a scroll value of 2000. The lower end is held at 0 here, the upper end by
    // the scroll bar's own range.
    verticalScrollBar()->setValue(std::max(0, y - onScreen));
  }
}

}  // namespace pimo::ui

#include "moc_ThreadConversationColumn.cpp"
