/*
 * Shows one PrivacyBarState as a line of status text, a symbol, a load or hide button and a menu
 * of permissions. setState stores a changed state and rebuild derives the whole display from it,
 * so no widget holds a state of its own. Clicks and menu entries only emit signals; the bar looks
 * different once the host calls setState again. placeActions picks a row or a column for the label
 * and the actions, after each rebuild and each resize.
 */
#include "PimoMac/views/RemoteContentPrivacyBar.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The bar's 11-point captions.
QFont captionFont() { return appFontOfSize(11, QFont::Normal); }

}  // namespace

// The order of the tests decides: loaded images win over a review reason, so a junk message whose
// images are loaded gets the "loaded" text. A reason other than "junk", even an empty string,
// gives the authentication text.
QString privacyBarStatusText(const PrivacyBarState& state) {
  if (state.imagesLoaded) return pimo::ui::tr("Images loaded — the sender may be notified.");
  if (state.reviewReason && *state.reviewReason == QLatin1String("junk"))
    return pimo::ui::tr("Junk message: load images only if you recognize it.");
  if (state.reviewReason) return pimo::ui::tr("Authentication concern: please confirm before loading images.");
  return pimo::ui::tr("Images blocked for privacy.");
}

// Follows the same order as the status text, so symbol and text agree; junk and other reasons
// share one symbol.
QString privacyBarStatusSymbol(const PrivacyBarState& state) {
  if (state.imagesLoaded) return QStringLiteral("eye.fill");
  return state.reviewReason ? QStringLiteral("exclamationmark.shield") : QStringLiteral("eye.slash.fill");
}

QString privacyBarAccessibleLabel(const PrivacyBarState& state) {
  return state.imagesLoaded ? pimo::ui::tr("Remote images loaded") : pimo::ui::tr("Remote images blocked");
}

RemoteContentPrivacyBar::RemoteContentPrivacyBar(const QString& identifier, QWidget* parent) : QWidget(parent) {
  setObjectName(identifier);
  // paintEvent draws the background and border itself.
  setAttribute(Qt::WA_StyledBackground, false);
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(12, 8, 12, 8);
  layout_->setSpacing(12);

  // Label and actions each sit in a widget of their own, so that placeActions can turn the outer
  // layout without disturbing the rows inside them.
  label_ = new QWidget(this);
  auto* labelRow = new QHBoxLayout(label_);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(6);
  symbol_ = new QLabel(label_);
  symbol_->setFixedSize(14, 14);
  status_ = new TokenLabel(QString(), PimoPalette::secondaryText(), captionFont(), label_);
  status_->setObjectName(identifier + QStringLiteral(".status"));
  status_->setWordWrap(true);
  labelRow->addWidget(symbol_, 0, Qt::AlignTop);
  labelRow->addWidget(status_, 1);

  actions_ = new QWidget(this);
  auto* actionRow = new QHBoxLayout(actions_);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(12);
  loadOnce_ = new PimoPrimaryActionButton(pimo::ui::tr("Load Images Once"), actions_);
  loadOnce_->setObjectName(QStringLiteral("remoteContent.loadOnce"));
  loadOnce_->setToolTip(pimo::ui::tr("Load images for this visit only. This does not save a permission."));
  hide_ = new QToolButton(actions_);
  hide_->setObjectName(QStringLiteral("remoteContent.hideImages"));
  hide_->setText(pimo::ui::tr("Hide Images"));
  hide_->setAutoRaise(true);
  hide_->setToolTip(pimo::ui::tr("Hiding images cannot undo a request already sent."));
  options_ = new QToolButton(actions_);
  options_->setObjectName(QStringLiteral("remoteContent.options"));
  options_->setText(pimo::ui::tr("Image Options"));
  options_->setAutoRaise(true);
  options_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Right to left puts the icon, a chevron, after the text instead of before it.
  options_->setLayoutDirection(Qt::RightToLeft);
  options_->setPopupMode(QToolButton::InstantPopup);
  options_->setFont(captionFont());
  options_->setToolTip(pimo::ui::tr("Image permissions do not verify the sender or change junk filtering."));
  options_->setAccessibleName(pimo::ui::tr("Remote Image Options"));
  // The chevron already marks the button as a menu, so the style's own arrow is hidden.
  options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  menu_ = new QMenu(options_);
  options_->setMenu(menu_);
  actionRow->addWidget(loadOnce_);
  actionRow->addWidget(hide_);
  actionRow->addWidget(options_);
  // Both buttons emit the same signal, which carries no direction: the host tells loading from
  // hiding by the state it last set.
  connect(loadOnce_, &QAbstractButton::clicked, this, &RemoteContentPrivacyBar::toggleImagesRequested);
  connect(hide_, &QAbstractButton::clicked, this, &RemoteContentPrivacyBar::toggleImagesRequested);

  layout_->addWidget(label_, 1);
  layout_->addWidget(actions_, 0);
  // Needed here because setState returns early for a state equal to the default one, which would
  // leave the bar without text or menu.
  rebuild();
}

// The one of the two buttons that rebuild shows for the current state.
QAbstractButton* RemoteContentPrivacyBar::toggleButton() const {
  return state_.imagesLoaded ? static_cast<QAbstractButton*>(hide_) : loadOnce_;
}

QString RemoteContentPrivacyBar::statusText() const { return privacyBarStatusText(state_); }

void RemoteContentPrivacyBar::setState(const PrivacyBarState& state) {
  // An equal state leaves the menu and its actions alone, so a host may call this as often as it
  // likes.
  if (state == state_) return;
  state_ = state;
  rebuild();
}

void RemoteContentPrivacyBar::rebuild() {
  const QColor secondary = PimoPalette::secondaryText().color();
  status_->setText(statusText());
  symbol_->setPixmap(QPixmap::fromImage(SymbolIcon::named(privacyBarStatusSymbol(state_)).image(14, secondary)));
  options_->setIcon(SymbolIcon::named(QStringLiteral("chevron.down")).icon(secondary, 11));
  loadOnce_->setVisible(!state_.imagesLoaded);
  hide_->setVisible(state_.imagesLoaded);
  setAccessibleName(privacyBarAccessibleLabel(state_));
  setAccessibleDescription(statusText());

  // Clearing deletes the actions the menu owns, and their connections with them. A pointer to an
  // entry is therefore good only until the next state change.
  menu_->clear();
  QAction* toggle = menu_->addAction(state_.imagesLoaded ? pimo::ui::tr("Hide Images") : pimo::ui::tr("Load Images Once"));
  toggle->setObjectName(QStringLiteral("remoteContent.messagePermission"));
  connect(toggle, &QAction::triggered, this, &RemoteContentPrivacyBar::toggleImagesRequested);
  menu_->addSeparator();
  if (state_.hasMessagePermission) {
    QAction* remove = menu_->addAction(pimo::ui::tr("Remove This Message’s Image Permission"));
    remove->setObjectName(QStringLiteral("remoteContent.removeMessage"));
    connect(remove, &QAction::triggered, this, &RemoteContentPrivacyBar::removeMessagePermissionRequested);
  } else {
    QAction* allow = menu_->addAction(pimo::ui::tr("Always Show Images in This Message"));
    allow->setObjectName(QStringLiteral("remoteContent.allowMessage"));
    // An entry that is not allowed stays visible but greyed out. Removing a permission, in the
    // branch above, has no such condition.
    allow->setEnabled(state_.canAllowMessage);
    connect(allow, &QAction::triggered, this, &RemoteContentPrivacyBar::allowMessageRequested);
  }
  menu_->addSeparator();
  if (state_.isSenderTrusted) {
    QAction* untrust = menu_->addAction(pimo::ui::tr("Stop Auto-loading from This Sender"));
    untrust->setObjectName(QStringLiteral("remoteContent.untrustSender"));
    connect(untrust, &QAction::triggered, this, &RemoteContentPrivacyBar::untrustSenderRequested);
  } else {
    QAction* trust = menu_->addAction(format(pimo::ui::tr("Always Load Images from %@"), state_.senderEmail));
    trust->setObjectName(QStringLiteral("remoteContent.trustSender"));
    trust->setEnabled(state_.canTrustSender);
    connect(trust, &QAction::triggered, this, &RemoteContentPrivacyBar::trustSenderRequested);
  }
  // This entry and the "paused" one below are notes, not commands: they are disabled and connected
  // to nothing.
  QAction* scope = menu_->addAction(pimo::ui::tr("Applies only to this receiving account."));
  scope->setEnabled(false);
  if (state_.reviewReason) {
    QAction* paused = menu_->addAction(pimo::ui::tr("Saved permissions are paused for this message."));
    paused->setEnabled(false);
  }
  // Comes last because the new text and the choice of visible button change the widths it
  // measures.
  placeActions();
  update();
}

// The 24 is the left and right margin of 12 each, the 20 is the symbol's 14 plus its spacing of 6,
// and the 12 is the gap before the actions. With a text 300 wide and actions 250 wide, 300 + 20 +
// 12 + 250 = 582 must fit, so a bar 606 wide keeps one row and one 605 wide stacks them.
void RemoteContentPrivacyBar::placeActions() {
  // One row when the label's text and the actions fit side by side, else
  // the actions under the label.
  const int available = width() - 24;
  const int textWidth = status_->fontMetrics().horizontalAdvance(status_->text()) + 20;
  // A bar that has no usable width yet starts as a row.
  const bool row = available <= 0 || textWidth + 12 + actions_->sizeHint().width() <= available;
  const auto direction = row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Runs on each resize, so the direction is set only when it really differs, which spares a
  // needless new layout.
  if (layout_->direction() != direction) layout_->setDirection(direction);
  layout_->setAlignment(actions_, row ? Qt::AlignVCenter : Qt::AlignLeft);
}

void RemoteContentPrivacyBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeActions();
}

void RemoteContentPrivacyBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A repaint is enough for the frame, since paintEvent asks the palette for its colors each time.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

void RemoteContentPrivacyBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = 0.75;
  // A pen paints half its width to each side of the path. Moving the shape in by 0.375 keeps the
  // whole 0.75 line inside the widget; otherwise its outer half would be cut off.
  const QRectF shape = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath path;
  path.addRoundedRect(shape, 12, 12);
  painter.fillPath(path, PimoPalette::surface().color());
  painter.setPen(QPen(PimoPalette::controlBorder().color(), border));
  painter.drawPath(path);
}

}  // namespace pimo::ui

#include "moc_RemoteContentPrivacyBar.cpp"
