/*
 * Shows one mail message either as a foldable card in a conversation or as a bare body without
 * header or frame. The constructor builds the widgets once, and setInputs() then fills them
 * through applyHeader() and applyExpansion(). Folding is kept in expanded_ and goes through
 * setExpanded(), which reports real changes to the owner. The message body is handed to the
 * content widget only while the card shows open, so folded cards stay cheap. Everything the user
 * can do with a message leaves through the callbacks in the actions struct, which are tested
 * before they are called.
 */
#include "PimoMac/MessageCard.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <utility>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailHeaderDetailsButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The header row as one button: the whole padded rectangle takes clicks,
// its labels let them through.
class CardHeaderButton : public QAbstractButton {
 public:
  // A bare QAbstractButton sets up none of this. WA_Hover makes Qt repaint on enter and leave,
  // which paintEvent() relies on to show and clear the hover fill, and StrongFocus lets both Tab
  // and a click focus the header.
  explicit CardHeaderButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // With a layout the labels decide the size. The fallback height of 56 equals the 32 pixel avatar
  // plus the 12 pixel margins above and below it.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 56); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(0, 56); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Keyboard focus gets the same fill as the mouse, so a header reached with Tab is visible too.
    // At rest nothing is painted and the card's own background shows through.
    if (!underMouse() && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, PimoPalette::hoverFill().color());
  }
};

// Sender names and recipients come from mail, so the format is fixed to plain text: a name such as
// "<b>Ann</b>" appears literally instead of being read as rich text. Mouse events pass through to
// the header button underneath.
QLabel* plain(const PimoColor& colour, qreal px, QFont::Weight weight) {
  auto* label = new TokenLabel(QString(), colour, appFontOfSize(px, weight));
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QLabel* symbol(const QString& name, const PimoColor& colour, int px) {
  auto* label = new QLabel();
  label->setPixmap(SymbolIcon::named(name).pixmap(px, colour.color()));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// The clock is kept by reference and must outlive the card. No message is known yet, so the texts
// stay empty until setInputs() is called.
MessageCard::MessageCard(Clock& clock, UserDefaults& defaults, MessageCardActions actions, bool initiallyExpanded,
                         QWidget* parent)
    : QWidget(parent), clock_(clock), actions_(std::move(actions)), expanded_(initiallyExpanded) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  headerRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(headerRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  header_ = new CardHeaderButton(headerRow_);
  auto* label = new QHBoxLayout(header_);
  label->setContentsMargins(12, 12, 12, 12);
  label->setSpacing(12);
  // A fixed-size slot holds the avatar's place in the layout, so applyHeader() can delete and
  // remake the avatar inside it without the row moving.
  avatarSlot_ = new QWidget(header_);
  avatarSlot_->setFixedSize(32, 32);
  avatarSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(avatarSlot_, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  // Painted: a style sheet would make a style of its own for every card.
  unreadDot_ = new PimoRoundedFill(PimoPalette::accent(), 3);
  unreadDot_->setFixedSize(6, 6);
  unreadDot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(unreadDot_, 0, Qt::AlignVCenter);
  name_ = plain(PimoPalette::primaryText(), 13, QFont::DemiBold);
  line->addWidget(name_);
  star_ = symbol(QStringLiteral("star.fill"), PimoPalette::star(), 10);
  line->addWidget(star_, 0, Qt::AlignVCenter);
  line->addStretch(1);
  names->addLayout(line);
  recipients_ = plain(PimoPalette::tertiaryText(), 11, QFont::Normal);
  names->addWidget(recipients_);
  label->addLayout(names, 1);
  label->addSpacing(12);
  time_ = plain(PimoPalette::tertiaryText(), 11, QFont::Normal);
  // plain() made this label transparent to the mouse, and a transparent widget gets no tooltip
  // events.
  time_->setAttribute(Qt::WA_TransparentForMouseEvents, false);  // its tooltip
  label->addWidget(time_, 0, Qt::AlignVCenter);
  chevron_ = new QLabel();
  chevron_->setFixedSize(28, 28);
  chevron_->setAlignment(Qt::AlignCenter);
  chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(chevron_, 0, Qt::AlignVCenter);
  row->addWidget(header_, 1);
  // The details button is a sibling of the header button, not a child, so a click on it does not
  // also fold the card.
  details_ = new MailHeaderDetailsButton(QString(), std::nullopt, headerRow_);
  row->addWidget(details_, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  layout_->addWidget(headerRow_);

  connect(header_, &QAbstractButton::clicked, this, &MessageCard::toggle);
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu can't be a local object. It deletes itself on closing;
    // otherwise each right-click would leave one more menu behind as a child of the card.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header_->mapToGlobal(at));
  });

  auto* dividerFrame = new QWidget(this);
  auto* dividerRow = new QHBoxLayout(dividerFrame);
  dividerRow->setContentsMargins(12, 0, 12, 0);
  auto* rule = new QWidget();
  rule->setFixedHeight(1);
  // A plain QWidget paints no background of its own unless auto-fill is on; the Window colour set
  // below is what fills the one-pixel rule.
  rule->setAutoFillBackground(true);
  QPalette rulePalette = rule->palette();
  rulePalette.setColor(QPalette::Window, PimoPalette::separator().color());
  rule->setPalette(rulePalette);
  dividerRow->addWidget(rule);
  divider_ = dividerFrame;
  layout_->addWidget(divider_);

  bodyFrame_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(bodyFrame_);
  bodyLayout->setContentsMargins(16, 16, 16, 16);
  // This reads actions_, not the constructor's actions parameter, which was moved from in the
  // initializer list and may be empty by now.
  content_ = new MessageContent(clock_, defaults, {.loadBody = actions_.loadBody, .loadInlineImage = actions_.loadInlineImage},
                                bodyFrame_);
  bodyLayout->addWidget(content_);
  layout_->addWidget(bodyFrame_);

  snippet_ = new TokenLabel(QString(), PimoPalette::secondaryText(), appFontOfSize(13, QFont::Normal), this);
  snippet_->setTextFormat(Qt::PlainText);
  snippet_->setWordWrap(true);
  snippet_->setContentsMargins(12, 0, 12, 12);
  layout_->addWidget(snippet_);
}

void MessageCard::setInputs(const MessageCardInputs& inputs) {
  const bool first = !hasInputs_;
  // Must be worked out before inputs_ is overwritten, as it compares old with new. A change from
  // false to true opens the card, while true followed by true leaves a card that the user has
  // folded since then folded.
  const bool forceRose = !first && inputs.forceExpanded && !inputs_.forceExpanded;
  inputs_ = inputs;
  hasInputs_ = true;
  const QString id = q(inputs_.message.messageId);
  setObjectName(QStringLiteral("message.") + id + QStringLiteral(".card"));
  header_->setObjectName(QStringLiteral("message.") + id + QStringLiteral(".toggle"));
  details_->setObjectName(QStringLiteral("message.") + id + QStringLiteral(".details"));
  // Marks the content as stale. If the card is open, applyExpansion() passes the new inputs on in
  // this same call; if it is folded, that waits until it opens.
  contentCurrent_ = false;
  applyHeader();
  // forceExpanded opens the card when first shown and each time it turns on.
  if ((first && inputs_.forceExpanded) || forceRose)
    setExpanded(true);
  else
    applyExpansion();
}

void MessageCard::applyHeader() {
  const wire::MailMessage& m = inputs_.message;
  const bool card = inputs_.isConversationCard;
  setVisibleIfChanged(headerRow_, card);
  const QString name = displayName(m.sender, m.senderEmail);
  // The address seeds the avatar, and the sender's name steps in when there is no address.
  const QString seed = m.senderEmail.empty() ? q(m.sender) : q(m.senderEmail);
  // Rebuilds the avatar only when its name or seed changed, or when none exists yet. The newline
  // keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would give the same
  // key.
  if (avatarKey_ != name + QLatin1Char('\n') + seed || avatarSlot_->findChildren<PimoAvatar*>().isEmpty()) {
    avatarKey_ = name + QLatin1Char('\n') + seed;
    qDeleteAll(avatarSlot_->findChildren<PimoAvatar*>());
    auto* avatar = new PimoAvatar(name, seed, PimoAvatarRole::person, 32, avatarSlot_);
    avatar->setGeometry(0, 0, 32, 32);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    avatar->show();
  }
  setVisibleIfChanged(unreadDot_, m.unread);
  name_->setText(name);
  setVisibleIfChanged(star_, m.starred);
  setVisibleIfChanged(recipients_, !m.recipientsTo.empty());
  recipients_->setText(pimo::ui::tr("To ") + q(m.recipientsTo));
  time_->setText(inputs_.timeText);
  MailHeaderDetails details = inputs_.headerDetails.value_or(MailHeaderDetails{});
  time_->setToolTip(details.detailedTimeText.isEmpty() ? pimo::ui::tr("Exact time unavailable in this cache.")
                                                       : details.detailedTimeText);
  details_->setDetails(details);
  // The callback is stored in another widget, so it holds a guarded pointer, which turns null when
  // the card is destroyed. It reads inputs_ when it runs and so passes the message the card shows
  // at that moment.
  QPointer<MessageCard> self(this);
  if (actions_.showRawSource)
    details_->setOpenRawSource([self] {
      if (self && self->actions_.showRawSource) self->actions_.showRawSource(self->inputs_.message);
    });
  snippet_->setText(q(m.snippet));
}

// Brings every widget that depends on folding in line with expanded_ and inputs_. It can be called
// repeatedly, and it never notifies the owner.
void MessageCard::applyExpansion() {
  const bool card = inputs_.isConversationCard;
  // Outside a conversation there is no header to unfold with, so the body shows whatever expanded_
  // says.
  const bool open = expanded_ || !card;
  setVisibleIfChanged(divider_, card && open);
  bodyFrame_->layout()->setContentsMargins(card ? QMargins(16, 16, 16, 16) : QMargins());
  // A folded card makes no body: its content is given the message the
  // first time the card shows open, and kept current while it does.
  if (open && !contentCurrent_) {
    contentCurrent_ = true;
    content_->setInputs({.message = inputs_.message,
                         .accountID = inputs_.accountID,
                         .isLoadingBody = inputs_.isLoadingBody,
                         .bodyErrorMessage = inputs_.bodyErrorMessage});
  }
  // Showing the frame lays it out at once at the size it has: one hidden
  // until now still has the size it was made with, so it takes the card's
  // width first and the body is laid out at the width it keeps.
  if (open && bodyFrame_->isHidden()) bodyFrame_->resize(width(), bodyFrame_->height());
  setVisibleIfChanged(bodyFrame_, open);
  // The snippet stands in for the body, so the two are never shown together. An empty snippet is
  // hidden, as its bottom margin would still take up room.
  setVisibleIfChanged(snippet_, card && !open && !inputs_.message.snippet.empty());
  const QString name = displayName(inputs_.message.sender, inputs_.message.senderEmail);
  header_->setAccessibleName(expanded_ ? format(pimo::ui::tr("Collapse message from %@"), name)
                                       : format(pimo::ui::tr("Expand message from %@"), name));
  chevron_->setPixmap(SymbolIcon::named(expanded_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"))
                          .pixmap(10, PimoPalette::secondaryText().color()));
  // The frame drawn in paintEvent() depends on isConversationCard, which may have changed even
  // when no child widget did.
  update();
}

void MessageCard::toggle() {
  // Read before setExpanded() flips the state; afterwards it could no longer tell opening from
  // closing.
  const bool wasOpen = expanded_;
  setExpanded(!expanded_);
  // Only a click that opens the card asks for a body, and only when the state is exactly
  // "metadataOnly"; an absent state doesn't match. The owner hears of the expansion first, inside
  // setExpanded(), and gets the load request second.
  if (!wasOpen && inputs_.message.bodyState == std::optional<std::string>("metadataOnly") && actions_.loadBody)
    actions_.loadBody(q(inputs_.message.messageId));
}

void MessageCard::setExpanded(bool expanded) {
  // An unchanged state still refreshes the widgets, because setInputs() may come here with new
  // inputs for a card that is already open. The owner isn't told, since nothing was folded or
  // unfolded.
  if (expanded == expanded_) {
    applyExpansion();
    return;
  }
  expanded_ = expanded;
  applyExpansion();
  // Called last, so the owner finds the card already in its new state.
  if (actions_.onExpansionChange) actions_.onExpansionChange(expanded_);
}

// The caller owns the returned menu's lifetime; the parent only bounds it. The entries work on a
// copy of the message taken here, so they act on the message the menu was opened for even if
// setInputs() replaces it meanwhile.
QMenu* MessageCard::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const wire::MailMessage m = inputs_.message;
  const QString id = q(m.messageId);
  QPointer<MessageCard> self(this);
  // Wraps an entry's body so that it runs only while the card exists and receives the card as a
  // reference. Bodies therefore capture their own values and not the card.
  auto act = [self](auto&& body) {
    return [self, body] {
      if (self) body(*self);
    };
  };
  // The label and the command come from the same captured flag: an entry reading "Mark Message as
  // Read" sends "mail.markRead" even if the message becomes read while the menu is open.
  menu->addAction(m.unread ? pimo::ui::tr("Mark Message as Read") : pimo::ui::tr("Mark Message as Unread"), this,
                  act([id, unread = m.unread](MessageCard& card) {
                    if (card.actions_.performMessageAction)
                      card.actions_.performMessageAction(unread ? QStringLiteral("mail.markRead")
                                                                : QStringLiteral("mail.markUnread"),
                                                         id);
                  }));
  menu->addAction(m.starred ? pimo::ui::tr("Remove Message Star") : pimo::ui::tr("Star Message"), this,
                  act([id](MessageCard& card) {
                    if (card.actions_.performMessageAction)
                      card.actions_.performMessageAction(QStringLiteral("mail.toggleStar"), id);
                  }));
  menu->addSeparator();
  QAction* raw = menu->addAction(pimo::ui::tr("View Raw Source"), this, act([m](MessageCard& card) {
                                   if (card.actions_.showRawSource) card.actions_.showRawSource(m);
                                 }));
  // An entry whose callback is unset stays visible but greyed out.
  raw->setEnabled(static_cast<bool>(actions_.showRawSource));
  QAction* eml = menu->addAction(pimo::ui::tr("Export as EML…"), this, act([m](MessageCard& card) {
                                   if (card.actions_.exportEML) card.actions_.exportEML(m);
                                 }));
  eml->setEnabled(static_cast<bool>(actions_.exportEML));
  QAction* print = menu->addAction(pimo::ui::tr("Print…"), this, act([m](MessageCard& card) {
                                     if (card.actions_.printMessage) card.actions_.printMessage(m);
                                   }));
  print->setEnabled(static_cast<bool>(actions_.printMessage));
  return menu;
}

void MessageCard::paintEvent(QPaintEvent*) {
  if (!inputs_.isConversationCard) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The pen is 0.75 wide and drawn centred on the path, so half of it, 0.375, falls outside.
  // Insetting by that amount keeps the whole border within the widget, where it would otherwise be
  // clipped.
  const QRectF frame = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
  path.addRoundedRect(frame, 12, 12);
  static const PimoColor card = PimoColor::fromBytes(0xFA, 0xFA, 0xFA, 0xFF, 0x15, 0x19, 0x22, 0xFF);
  static const PimoColor border = PimoColor::fromBytes(0xEB, 0xEB, 0xEC, 0xFF, 0x1A, 0x1D, 0x22, 0xFF);
  painter.fillPath(path, card.color());
  painter.setPen(QPen(border.color(), 0.75));
  painter.drawPath(path);
}

}  // namespace pimo::ui
