/*
 * Builds a card from a header button, a snippet for the closed state and a body area that is
 * created on first opening. setInputs stores the new inputs, fills the header texts, then settles
 * what is shown; toggle and setExpanded end in the same applyExpansion step, so visibility is
 * decided in one place. The message is handed to the body content only while the card is open,
 * with contentCurrent_ remembering whether that has happened since the last inputs. What the user
 * asks for leaves through the callbacks in actions_, which are tested before the card itself calls
 * them.
 */
#include "PimoMac/mail/MessageCard.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

#include <utility>

#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailHeaderDetailsButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The header row as one button: the whole padded rectangle takes clicks,
// its labels let them through. The avatar, the unread dot, the star and the
// chevron are painted here, in room the layout keeps for them (the avatar in
// the left margin, the chevron in the right one, the dot before the name and
// the star after it), so a card is a few widgets, not a dozen.
class CardHeaderButton : public QAbstractButton {
 public:
  static constexpr int kPadding = 12;
  static constexpr int kAvatar = 32;
  static constexpr int kChevron = 28;
  static constexpr int kDot = 6;
  // Serves both as the line layout's spacing and in the room kept for the dot and the star. The
  // two uses must agree with the offsets in paintEvent, or the marks drift from the name.
  static constexpr int kLineSpacing = 4;

  explicit CardHeaderButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Qt repaints the button on enter and leave because of this attribute; the underMouse() test
    // in paintEvent depends on it.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // The fallback height of 56 equals the 32 px avatar plus 12 px of padding above and below.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 56); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(0, 56); }

  // What the header paints besides its labels. `name` is the label the dot
  // and the star sit beside, `dotRoom` and `starRoom` the room kept for them
  // in its line.
  void setDecorations(QString initials, int hue, bool unread, bool starred, bool expanded) {
    // A null chevron counts as a change, so the first call goes through even when every argument
    // equals the field defaults. Without that test, such a header would have no chevron.
    const bool changed = initials != initials_ || hue != hue_ || unread != unread_ || starred != starred_ ||
                         expanded != expanded_ || chevron_.isNull();
    if (!changed) return;
    // Must run before expanded_ is overwritten below, since it compares the old state with the new
    // one. The pixmap is kept between calls and redrawn only when the direction flips.
    if (chevron_.isNull() || expanded != expanded_)
      chevron_ = SymbolIcon::named(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"))
                     .pixmap(10, PimoPalette::secondaryText().color());
    if (starred && star_.isNull())
      star_ = SymbolIcon::named(QStringLiteral("star.fill")).pixmap(10, PimoPalette::star().color());
    initials_ = std::move(initials);
    hue_ = hue;
    unread_ = unread;
    starred_ = starred;
    expanded_ = expanded;
    if (dotRoom && starRoom) {
      // An unread message keeps 6 + 4 = 10 px before the name, a read one 0. The gap is part of
      // the spacer because a box layout adds no spacing of its own around spacer items.
      dotRoom->changeSize(unread_ ? kDot + kLineSpacing : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      const int star = starred_ ? kLineSpacing + static_cast<int>(star_.deviceIndependentSize().width()) : 0;
      starRoom->changeSize(star, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      // changeSize does not notify the layout, which would go on using its cached sizes and leave
      // the name where it was.
      if (layout()) layout()->invalidate();
    }
    update();
  }

  // Set by the MessageCard constructor. The spacers belong to the line's layout, so they are not
  // deleted here; setDecorations and paintEvent both accept null pointers.
  QLabel* name = nullptr;
  QSpacerItem* dotRoom = nullptr;
  QSpacerItem* starRoom = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (underMouse() || hasFocus()) {
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 12, 12);
      painter.fillPath(path, PimoPalette::hoverFill().color());
      painter.restore();
    }
    // Centred in the padded rectangle as the layout centres a fixed item.
    const int inner = height() - 2 * kPadding;
    // With a height of 70 the inner height is 46, so the avatar starts at 12 + (46 - 32) / 2 = 19
    // and the chevron box at 12 + (46 - 28) / 2 = 21. At 56 they start at 12 and 14.
    paintAvatar(painter, QPointF(kPadding, kPadding + (inner - kAvatar) / 2), initials_, PimoAvatarRole::person,
                      hue_, kAvatar);
    style()->drawItemPixmap(&painter,
                            QRect(width() - kPadding - kChevron, kPadding + (inner - kChevron) / 2, kChevron, kChevron),
                            Qt::AlignCenter, chevron_);
    if (!name) return;
    // The label is a direct child of this button, so its geometry is already in the painter's
    // coordinates. Reading it at each paint lets the dot and star follow the name as its width
    // changes.
    const QRect line = name->geometry();
    if (unread_) {
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(PimoPalette::accent().color());
      // The header's left margin is 56, so an unread name starts at 56 + 10 = 66 and the dot at 66
      // - 4 - 6 = 56, exactly at the start of its reserved room.
      const QRectF dot(line.left() - kLineSpacing - kDot, line.top() + (line.height() - kDot) / 2, kDot, kDot);
      painter.drawRoundedRect(dot, kDot / 2.0, kDot / 2.0);
      painter.restore();
    }
    if (starred_ && !star_.isNull()) {
      const QSizeF size = star_.deviceIndependentSize();
      const int h = static_cast<int>(size.height());
      // QRect::right() is left + width - 1, hence the + 1. A name at 56 that is 100 wide has
      // right() 155, which puts the star at 160, 4 px past its edge.
      painter.drawPixmap(QPointF(line.right() + 1 + kLineSpacing, line.top() + (line.height() - h) / 2), star_);
    }
  }

 private:
  QString initials_;
  int hue_ = 0;
  bool unread_ = false;
  bool starred_ = false;
  bool expanded_ = false;
  QPixmap chevron_;
  QPixmap star_;
};

// Plain text format keeps markup in a sender's name or address from being interpreted. The label
// has no parent until a layout adopts it.
QLabel* plain(const PimoColor& colour, qreal px, QFont::Weight weight) {
  auto* label = new TokenLabel(QString(), colour, appFontOfSize(px, weight));
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// The card shows no message until setInputs is called. initiallyExpanded only sets the flag: no
// body is made and onExpansionChange is not called for it. The clock and defaults are kept by
// reference and used again when the body is made, so they must outlive the card.
MessageCard::MessageCard(Clock& clock, UserDefaults& defaults, MessageCardActions actions, bool initiallyExpanded,
                         QWidget* parent)
    : QWidget(parent), clock_(clock), defaults_(defaults), actions_(std::move(actions)), expanded_(initiallyExpanded) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  headerRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(headerRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* header = new CardHeaderButton(headerRow_);
  // Kept under the base type, but applyExpansion casts it back to CardHeaderButton, so nothing
  // else may be assigned to header_.
  header_ = header;
  auto* label = new QHBoxLayout(header_);
  constexpr int pad = CardHeaderButton::kPadding;
  // The painted avatar and chevron take the margins' room beyond the padding.
  label->setContentsMargins(pad + CardHeaderButton::kAvatar + 12, pad, pad + CardHeaderButton::kChevron + 12, pad);
  label->setSpacing(12);
  // Keeps the row at least as tall as the painted avatar, which the layout knows nothing about;
  // two short labels alone could make it lower.
  label->addStrut(CardHeaderButton::kAvatar);
  auto* names = new QVBoxLayout();
  names->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(CardHeaderButton::kLineSpacing);
  header->dotRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  line->addItem(header->dotRoom);
  name_ = plain(PimoPalette::primaryText(), 13, QFont::DemiBold);
  line->addWidget(name_);
  header->name = name_;
  header->starRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  line->addItem(header->starRoom);
  // Takes up the spare width, so the name and the star room stay together at the left.
  line->addStretch(1);
  names->addLayout(line);
  recipients_ = plain(PimoPalette::tertiaryText(), 11, QFont::Normal);
  names->addWidget(recipients_);
  label->addLayout(names, 1);
  label->addSpacing(12);
  time_ = plain(PimoPalette::tertiaryText(), 11, QFont::Normal);
  time_->setAttribute(Qt::WA_TransparentForMouseEvents, false);  // its tooltip
  label->addWidget(time_, 0, Qt::AlignVCenter);
  row->addWidget(header_, 1);
  // Placed beside the header button rather than inside it, so a click on the details does not also
  // toggle the card.
  details_ = new MailHeaderDetailsButton(QString(), std::nullopt, headerRow_);
  row->addWidget(details_, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  layout_->addWidget(headerRow_);

  connect(header_, &QAbstractButton::clicked, this, &MessageCard::toggle);
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu cannot be deleted here; it frees itself on closing
    // instead of piling up under the card.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header_->mapToGlobal(at));
  });

  // The divider and the body area are made the first time the card opens.
  snippet_ = new TokenLabel(QString(), PimoPalette::secondaryText(), appFontOfSize(13, QFont::Normal), this);
  snippet_->setTextFormat(Qt::PlainText);
  snippet_->setWordWrap(true);
  snippet_->setContentsMargins(12, 0, 12, 12);
  layout_->addWidget(snippet_);
}

QString collapsedCardText(const wire::MailMessage& message) {
  const QString snippet = q(message.snippet).trimmed();
  if (message.bodyState == std::optional<std::string>("metadataOnly"))
    return snippet == q(message.subject).trimmed() ? QString() : snippet;
  // Empty HTML is passed as no HTML at all, so the reader can tell a missing part from a present
  // one.
  const std::optional<QString> html = message.bodyHtml.empty() ? std::nullopt : std::optional(q(message.bodyHtml));
  // White space is collapsed before the cut, so the 200 characters are not spent on blank lines
  // and indents: "Hi,\n\n  Ann" becomes "Hi, Ann".
  const QString body = readableMessageText(q(message.bodyText), html).simplified();
  return body.isEmpty() ? snippet : firstCharacters(body, 200);
}

void MessageCard::makeBody() {
  // applyExpansion calls this on every pass with the card open; a second run would insert another
  // divider and body.
  if (bodyFrame_) return;
  // Made under a card not on screen yet, the frames show with it (an
  // explicit show would lay the body out at once, at the card's made size).
  auto* dividerFrame = new QWidget(this);
  auto* dividerRow = new QHBoxLayout(dividerFrame);
  dividerRow->setContentsMargins(12, 0, 12, 0);
  auto* rule = new QWidget();
  rule->setFixedHeight(1);
  // A plain child widget paints no background by itself; the fill with the palette's Window colour
  // is what draws the line.
  rule->setAutoFillBackground(true);
  QPalette rulePalette = rule->palette();
  rulePalette.setColor(QPalette::Window, PimoPalette::separator().color());
  rule->setPalette(rulePalette);
  dividerRow->addWidget(rule);
  divider_ = dividerFrame;
  // The header holds index 0 and the snippet follows it, so inserting at 1 and then 2 gives
  // header, divider, body, snippet.
  layout_->insertWidget(1, divider_);

  bodyFrame_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(bodyFrame_);
  bodyLayout->setContentsMargins(16, 16, 16, 16);
  content_ = new MessageContent(clock_, defaults_,
                                {.loadBody = actions_.loadBody,
                                 .loadInlineImage = actions_.loadInlineImage,
                                 .translation = actions_.translation},
                                bodyFrame_);
  bodyLayout->addWidget(content_);
  layout_->insertWidget(2, bodyFrame_);
}

void MessageCard::setInputs(const MessageCardInputs& inputs) {
  const bool first = !hasInputs_;
  // Only the change from false to true counts. If forceExpanded stays true over several updates, a
  // card the user has closed meanwhile stays closed.
  const bool forceRose = !first && inputs.forceExpanded && !inputs_.forceExpanded;
  // Not for the first inputs: the column has chosen the card's expansion.
  const bool requestCame =
      !first && inputs.translationRequest && inputs.translationRequest != inputs_.translationRequest;
  // The comparisons above need the previous inputs, so they must come before this assignment.
  inputs_ = inputs;
  hasInputs_ = true;
  const QString id = q(inputs_.message.messageId);
  setObjectName(QStringLiteral("message.") + id + QStringLiteral(".card"));
  header_->setObjectName(QStringLiteral("message.") + id + QStringLiteral(".toggle"));
  details_->setObjectName(QStringLiteral("message.") + id + QStringLiteral(".details"));
  // Marks the content stale even while the card is closed; the next applyExpansion with the card
  // open passes the new inputs on.
  contentCurrent_ = false;
  // Must precede the expansion step, which reads the snippet's text to decide whether to show it.
  applyHeader();
  // forceExpanded opens the card when first shown and each time it turns on.
  if ((first && inputs_.forceExpanded) || forceRose || requestCame)
    setExpanded(true);
  else
    applyExpansion();
}

// Fills the texts that do not depend on the expansion. The avatar, marks and chevron are left to
// applyExpansion, because the chevron changes with each toggle too.
void MessageCard::applyHeader() {
  const wire::MailMessage& m = inputs_.message;
  const bool card = inputs_.isConversationCard;
  setVisibleIfChanged(headerRow_, card);
  name_->setText(displayName(m.sender, m.senderEmail));
  setVisibleIfChanged(recipients_, !m.recipientsTo.empty());
  recipients_->setText(pimo::ui::tr("To ") + q(m.recipientsTo));
  time_->setText(inputs_.timeText);
  MailHeaderDetails details = inputs_.headerDetails.value_or(MailHeaderDetails{});
  time_->setToolTip(details.detailedTimeText.isEmpty() ? pimo::ui::tr("Exact time unavailable in this cache.")
                                                       : details.detailedTimeText);
  details_->setDetails(details);
  QPointer<MessageCard> self(this);
  // The handler reads inputs_ when it runs, so it shows the message the card holds at that time,
  // not the one present when it was installed.
  if (actions_.showRawSource)
    details_->setOpenRawSource([self] {
      if (self && self->actions_.showRawSource) self->actions_.showRawSource(self->inputs_.message);
    });
  snippet_->setText(collapsedCardText(m));
}

void MessageCard::applyExpansion() {
  const wire::MailMessage& m = inputs_.message;
  const bool card = inputs_.isConversationCard;
  // Outside a conversation the body is open whatever expanded_ says, as there is no header to open
  // it with.
  const bool open = expanded_ || !card;
  if (open) makeBody();
  if (divider_) setVisibleIfChanged(divider_, card && open);
  if (bodyFrame_) bodyFrame_->layout()->setContentsMargins(card ? QMargins(16, 16, 16, 16) : QMargins());
  // A folded card makes no body: its content is given the message the
  // first time the card shows open, and kept current while it does.
  if (open && !contentCurrent_) {
    contentCurrent_ = true;
    content_->setInputs({.message = inputs_.message,
                         .accountID = inputs_.accountID,
                         .isLoadingBody = inputs_.isLoadingBody,
                         .bodyErrorMessage = inputs_.bodyErrorMessage,
                         .translationRequest = inputs_.translationRequest});
  }
  // Showing the frame lays it out at once at the size it has: one hidden
  // until now still has the size it was made with, so it takes the card's
  // width first and the body is laid out at the width it keeps.
  if (open && bodyFrame_->isHidden()) bodyFrame_->resize(width(), bodyFrame_->height());
  if (bodyFrame_) setVisibleIfChanged(bodyFrame_, open);
  // An empty snippet is hidden, since its margins would still take up space under the header.
  setVisibleIfChanged(snippet_, card && !open && !snippet_->text().isEmpty());
  const QString name = displayName(m.sender, m.senderEmail);
  header_->setAccessibleName(expanded_ ? format(pimo::ui::tr("Collapse message from %@"), name)
                                       : format(pimo::ui::tr("Expand message from %@"), name));
  // The hue is keyed on the address where there is one, so a sender whose display name varies
  // keeps the same seed.
  const QString seed = m.senderEmail.empty() ? q(m.sender) : q(m.senderEmail);
  static_cast<CardHeaderButton*>(header_)->setDecorations(PimoAvatar::initials(name), PimoAvatar::personHue(seed),
                                                          m.unread, m.starred, expanded_);
  update();
}

void MessageCard::toggle() {
  const bool wasOpen = expanded_;
  setExpanded(!expanded_);
  // wasOpen is taken before the flip, so closing never asks for a body. The request goes out after
  // the card has opened, and again at each later opening while the state is still "metadataOnly".
  if (!wasOpen && inputs_.message.bodyState == std::optional<std::string>("metadataOnly") && actions_.loadBody)
    actions_.loadBody(q(inputs_.message.messageId));
}

void MessageCard::setExpanded(bool expanded) {
  // An unchanged state still refreshes the card, which setInputs relies on, but does not notify. A
  // listener that sets the same value back therefore causes no loop.
  if (expanded == expanded_) {
    applyExpansion();
    return;
  }
  expanded_ = expanded;
  applyExpansion();
  // Called last, so the listener finds the card already in its new state.
  if (actions_.onExpansionChange) actions_.onExpansionChange(expanded_);
}

QMenu* MessageCard::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // The actions work on this copy. If the card gets other inputs while the menu is open, the
  // chosen entry still applies to the message it was opened for, and the read action matches its
  // label.
  const wire::MailMessage m = inputs_.message;
  const QString id = q(m.messageId);
  QPointer<MessageCard> self(this);
  // Wraps each action so that it does nothing once the card is gone; the menu can outlive the card
  // when its parent is another widget.
  auto act = [self](auto&& body) {
    return [self, body] {
      if (self) body(*self);
    };
  };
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
  // Without a callback the entry stays visible but disabled. std::function converts to bool only
  // explicitly, hence the cast.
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
  // Inset by half the 0.75 px pen, so the stroke stays within the widget: at a width of 300 the
  // path runs from 0.375 to 299.625 and the stroke's outer edges fall on 0 and 300.
  const QRectF frame = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
  path.addRoundedRect(frame, 12, 12);
  // Created at the first paint and shared by all cards; color() is asked again at each paint.
  static const PimoColor card = PimoColor::fromBytes(0xFA, 0xFA, 0xFA, 0xFF, 0x15, 0x19, 0x22, 0xFF);
  static const PimoColor border = PimoColor::fromBytes(0xEB, 0xEB, 0xEC, 0xFF, 0x1A, 0x1D, 0x22, 0xFF);
  painter.fillPath(path, card.color());
  painter.setPen(QPen(border.color(), 0.75));
  painter.drawPath(path);
}

}  // namespace pimo::ui

#include "moc_MessageCard.cpp"
