/*
 * Chooses and builds the one widget that stands for a message's body, and swaps or updates it as
 * new inputs come in. setInputs() stores the inputs, rebuild() turns them into a state and a key
 * and either keeps what is shown or makes it anew, and applyFind() then decides whether the body
 * or its find text is visible. body_ is what sits in the layout; html_ and wrapper_ point to it or
 * into it, so the three are reset together. With a translation wrapper the find text is left to
 * it. The loading placeholder runs its own cancellable wait.
 */
#include "PimoMac/mail/MessageContent.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <chrono>
#include <utility>

#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/intelligence/TextDigest.h"
#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/mail/ThreadDetailPlaceholders.h"
#include "PimoMac/mail/MailHTMLDocument.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailFindText.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailWebModule.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/WrappedTextLabel.h"

namespace pimo::ui {

namespace {

constexpr std::chrono::seconds kSlowServer{8};
constexpr int kBodyWidth = 760;
// Five bars 9 px high with four gaps of 10 px, 85 px in all; paintEvent() draws with the same
// numbers, so both must change together.
constexpr int kSkeletonHeight = 5 * 9 + 4 * 10;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A mail-derived text, selectable and never read as markup.
QLabel* mailText(const QString& text, const PimoColor& colour, qreal px, const QString& name = QString()) {
  auto* label = new WrappedTextLabel(text, colour, appFontOfSize(px, QFont::Normal));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setMaximumWidth(kBodyWidth);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

}  // namespace

// ---- the loading placeholder -------------------------------------------------------------

MailBodyLoadingPlaceholder::MailBodyLoadingPlaceholder(bool isDownloading, Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock), downloading_(isDownloading) {
  setMaximumWidth(kBodyWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(16);
  statusRow_ = makeProgressRow(QString(), &status_);
  status_->setObjectName(QStringLiteral("bodyLoading.status"));
  layout->addWidget(statusRow_);
  // Room for the five skeleton bars drawn under the status row.
  layout->addSpacing(kSkeletonHeight);
  layout->addStretch(1);
  // Margins, gap and bars come to 109 px, to which the status row is added: a row hint of 16 px
  // gives 125. The floor of 112 counts only for a row hint below 3 px.
  setMinimumHeight(std::max(112, 4 + statusRow_->sizeHint().height() + 16 + kSkeletonHeight + 4));
  applyText();
  if (downloading_) {
    Task<void> task = waitForSlowServer();
    wait_ = task.handle();
  }
}

// The waiting coroutine writes slow_ and the labels of this object, so it must not go on once the
// placeholder is gone.
MailBodyLoadingPlaceholder::~MailBodyLoadingPlaceholder() { wait_.cancel(); }

QString MailBodyLoadingPlaceholder::statusText() const { return status_->text(); }

void MailBodyLoadingPlaceholder::applyText() {
  status_->setText(downloading_ && slow_ ? pimo::ui::tr("The mail server is taking longer than usual…")
                                         : pimo::ui::tr("Downloading message…"));
  setAccessibleName(status_->text());
  statusRow_->setAccessibleName(status_->text());
}

Task<void> MailBodyLoadingPlaceholder::waitForSlowServer() {
  const CancellationToken token = co_await currentTaskToken();
  // A false result ends the coroutine before it touches any member, which matters when the
  // destructor has cancelled the wait.
  if (!co_await clock_.sleepFor(kSlowServer, token)) co_return;
  slow_ = true;
  applyText();
}

void MailBodyLoadingPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A width of -1 means all the room there is. In a widget 600 px wide the bars come out 600, 600,
  // 600, 560 and 360 px.
  const int widths[] = {-1, 680, -1, 560, 360};
  // QRect::bottom() is one less than top plus height, hence the 1; the 16 repeats the layout
  // spacing. A row 16 px high at y 4 puts the bars at 36, 55, 74, 93 and 112, the last ending at
  // 121.
  qreal y = statusRow_->geometry().bottom() + 1 + 16;
  const int available = std::min(width(), kBodyWidth);
  for (int w : widths) {
    const qreal bar = w < 0 ? available : std::min(w, available);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, y, bar, 9), 4, 4);
    painter.fillPath(path, PimoPalette::mutedFill().color(0.88));
    y += 9 + 10;
  }
}

// ---- the body area -----------------------------------------------------------------------

MessageContent::MessageContent(Clock& clock, UserDefaults& defaults, MessageContentActions actions, QWidget* parent)
    : QWidget(parent), clock_(clock), defaults_(defaults), actions_(std::move(actions)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

// rebuild() must come first: applyFind() reads the body_, state_ and wrapper_ it leaves behind,
// and hides a body that was just made when find is open.
void MessageContent::setInputs(const MessageContentInputs& inputs) {
  inputs_ = inputs;
  hasInputs_ = true;
  rebuild();
  applyFind();
  // A wrapper that rebuild() kept would otherwise still hold the former request; a new one already
  // has this value.
  if (wrapper_) wrapper_->setTranslationRequestID(inputs_.translationRequest);
}

MailFindText* MessageContent::findText() const { return wrapper_ ? wrapper_->findText() : findText_; }

// Returns the widget to put in the layout: the body itself without a backend, else a new wrapper
// around it, which is also left in wrapper_. The model gets the readable text, not the HTML
// source.
QWidget* MessageContent::wrapForTranslation(QWidget* body, const QString& readable, const QString& messageID) {
  const MessageTranslation& translation = actions_.translation;
  if (!translation.backend) return body;
  auto model = std::make_unique<MailTranslationModel>(readable, defaults_, *translation.backend, translation.cache);
  wrapper_ = new InlineMailTranslationBody(std::move(model), *translation.backend, body, messageID);
  wrapper_->setOnTranslationRequestHandled(translation.onRequestHandled);
  // The first request is the wrapper's to take when it comes on screen.
  wrapper_->setTranslationRequestID(inputs_.translationRequest);
  return wrapper_;
}

void MessageContent::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followFind();
}

// Looks for the find model at each show until there is one; from then on the early return keeps
// the signal from being connected twice. find_ is a QPointer, so if the model is destroyed a later
// show looks again.
void MessageContent::followFind() {
  if (find_) return;
  find_ = mailBodyFind(this);
  if (!find_) return;
  connect(find_.data(), &MailBodyFindModel::isPresentedChanged, this, [this] { applyFind(); });
  // The find bar may already be open when the model is found, and no signal would tell of that.
  applyFind();
}

// Brings body and find text in line with find_, body_, state_ and wrapper_; repeated calls with
// nothing changed leave the same result.
void MessageContent::applyFind() {
  // A translation wrapper shows the find text of what is on screen itself.
  if (wrapper_) {
    delete findText_;
    findText_ = nullptr;
    return;
  }
  const bool show = find_ && find_->isPresented() && body_ && state_ == MessageBodyState::loaded;
  if (!show) {
    delete findText_;
    findText_ = nullptr;
    if (body_) body_->show();
    return;
  }
  const wire::MailMessage& m = inputs_.message;
  const QString text = findableMessageText(m);
  if (findText_) {
    findText_->setText(text);
  } else {
    findText_ = new MailFindText(text, q(m.messageId), *find_);
    layout_->addWidget(findText_);
  }
  // Hidden, not deleted, so the same web view comes back when find closes.
  body_->hide();
  findText_->show();
}
// Works in three steps: an HTML view already shown takes new inputs in place, an unchanged key
// keeps the body, and anything else deletes the body and builds the one for the state. The
// in-place step must come before the key check, since the key holds the HTML and would call for a
// new web view on each change of it.
void MessageContent::rebuild() {
  const wire::MailMessage& m = inputs_.message;
  const QString id = q(m.messageId);
  const MessageBodyState state = messageBodyState(m, inputs_.isLoadingBody);
  const MailBodyChoice choice = firstNonBlank(q(m.bodyText), q(m.bodyHtml), q(m.snippet));
  const QString readable = readableMessageText(q(m.bodyText), q(m.bodyHtml));
  // Hashed only for a loaded body. The digest stands for the readable text in the key, and tells
  // whether a wrapper, whose model was built from that text, still fits; without a wrapper changed
  // HTML goes straight into the view.
  const QString digest = state == MessageBodyState::loaded ? sha256HexDigest(readable) : QString();
  // An HTML body already shown takes the new inputs in place: its web view
  // and the reader's choices for this visit stay. A changed readable text
  // makes a new translation wrapper, and so the body anew.
  if (state == MessageBodyState::loaded && choice.kind == MailBodyKind::html && html_ && state_ == state &&
      (!wrapper_ || digest == readableDigest_)) {
    MailWebModule* web = mailWebModule();  // there since html_ is
    MailHTMLBodyInputs in = web->htmlBodyInputs(*html_);
    in.html = choice.text;
    in.senderEmail = q(m.senderEmail);
    in.accountID = inputs_.accountID;
    in.subject = q(m.subject);
    in.remoteContentReviewReason =
        m.remoteContentReviewReason ? std::optional<QString>(q(*m.remoteContentReviewReason)) : std::nullopt;
    in.plainText = readable;
    web->setHTMLBodyInputs(*html_, in);
    return;
  }
  // The same downloading state keeps its placeholder (and its 8 s wait).
  const QString key = QString::number(static_cast<int>(state)) + QLatin1Char('|') +
                      (state == MessageBodyState::downloading
                           ? id
                           : choice.text + QLatin1Char('|') + inputs_.bodyErrorMessage.value_or(QString()) +
                                 QLatin1Char('|') + q(m.snippet) + (m.bodyFailureRetryable.value_or(false) ? "r" : "") +
                                 QLatin1Char('|') + digest);
  // Outside downloading the key joins state, chosen text, error, snippet, retry flag and digest,
  // so a new error text alone rebuilds the body. While downloading it is the state and message id,
  // and a changed snippet leaves the placeholder be.
  if (body_ && key == shownKey_ && state_ == state) return;
  shownKey_ = key;
  state_ = state;
  readableDigest_ = digest;
  // When wrapped, body_ is the wrapper and html_ the view handed to it, so none of these pointers
  // may be kept past this delete.
  delete body_;
  body_ = nullptr;
  html_ = nullptr;
  wrapper_ = nullptr;

  QPointer<MessageContent> self(this);
  // Runs on a button click, perhaps long after this call: self is null by then if the widget is
  // gone, and an unset loadBody makes the click do nothing.
  auto load = [self, id] {
    if (self && self->actions_.loadBody) self->actions_.loadBody(id);
  };
  const QString base = QStringLiteral("message.") + id;
  switch (state) {
    case MessageBodyState::downloading: {
      auto* placeholder = new MailBodyLoadingPlaceholder(true, clock_);
      placeholder->setObjectName(base + QStringLiteral(".bodyLoading"));
      body_ = placeholder;
      break;
    }
    case MessageBodyState::metadataOnly: {
      body_ = new QWidget();
      body_->setObjectName(base + QStringLiteral(".bodyMetadataOnly"));
      auto* stack = new QVBoxLayout(body_);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(12);
      if (!m.snippet.empty()) stack->addWidget(mailText(q(m.snippet), PimoPalette::secondaryText(), 13));
      if (inputs_.bodyErrorMessage)
        stack->addWidget(mailText(*inputs_.bodyErrorMessage, PimoPalette::error().foreground, 11, base + ".bodyError"));
      auto* button = new PimoSecondaryActionButton(pimo::ui::tr("Download Message"));
      button->setSymbol(QStringLiteral("icloud.and.arrow.down"));
      button->setObjectName(base + QStringLiteral(".downloadBody"));
      connect(button, &QAbstractButton::clicked, body_, load);
      stack->addWidget(button, 0, Qt::AlignLeft);
      break;
    }
    case MessageBodyState::notDownloaded: {
      body_ = new QWidget();
      body_->setObjectName(base + QStringLiteral(".bodyUnavailable"));
      auto* stack = new QVBoxLayout(body_);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(12);
      auto* label = new TokenLabel(pimo::ui::tr("Body not downloaded"), PimoPalette::secondaryText(),
                                   appFontOfSize(13, QFont::Normal));
      stack->addWidget(label);
      if (inputs_.bodyErrorMessage)
        stack->addWidget(mailText(*inputs_.bodyErrorMessage, PimoPalette::secondaryText(), 11, base + ".bodyError"));
      if (m.bodyFailureRetryable.value_or(false)) {
        auto* button = new PimoSecondaryActionButton(pimo::ui::tr("Try Again"));
        button->setSymbol(QStringLiteral("arrow.clockwise"));
        button->setObjectName(base + QStringLiteral(".retryBody"));
        connect(button, &QAbstractButton::clicked, body_, load);
        stack->addWidget(button, 0, Qt::AlignLeft);
      }
      break;
    }
    case MessageBodyState::loaded: {
      // Without the web views an HTML body shows as its readable text.
      MailWebModule* web = choice.kind == MailBodyKind::html ? mailWebModule() : nullptr;
      if (web) {
        html_ = web->makeHTMLBody(defaults_);
        html_->setObjectName(base + QStringLiteral(".htmlBody"));
        html_->setMaximumWidth(kBodyWidth);
        MailHTMLBodyInputs in;
        in.html = choice.text;
        in.senderEmail = q(m.senderEmail);
        in.accountID = inputs_.accountID;
        in.messageID = id;
        in.subject = q(m.subject);
        in.remoteContentReviewReason =
            m.remoteContentReviewReason ? std::optional<QString>(q(*m.remoteContentReviewReason)) : std::nullopt;
        in.inlineImageLoader = actions_.loadInlineImage;
        in.accessibilityBaseID = base + QStringLiteral(".htmlBody");
        in.plainText = readable;
        web->setHTMLBodyInputs(*html_, in);
        body_ = html_;
      } else {
        const QString text = choice.kind == MailBodyKind::html ? readable : choice.text;
        body_ = mailText(plainBodyDisplayText(text), PimoPalette::primaryText(), 15, base + QStringLiteral(".plainBody"));
      }
      // Wrapped last, so html_ still points to the view inside while body_ becomes the wrapper
      // that goes in the layout.
      body_ = wrapForTranslation(body_, readable, id);
      break;
    }
  }
  layout_->addWidget(body_);
}

}  // namespace pimo::ui

#include "moc_MessageContent.cpp"
