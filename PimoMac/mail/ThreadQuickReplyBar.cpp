/*
 * Lays out the reply card once in the constructor and refreshes it from inputs_ afterwards.
 * setInputs swaps the whole struct and calls apply, which updates the texts and enabled states and
 * replaces the avatar when its sender changed. The button and menu handlers look up their callback
 * in inputs_ at the click, so new inputs need no reconnecting. The card's background and border
 * are painted here, beneath the child widgets.
 */
#include "PimoMac/mail/ThreadQuickReplyBar.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <utility>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

constexpr int kAvatar = 32;
constexpr int kMinimumHeight = 66;
constexpr qreal kRadius = 12;
constexpr qreal kBorder = 0.75;

}  // namespace

QString ThreadQuickReplyBar::firstName(const QString& senderName) {
  const QStringList words = senderName.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return words.isEmpty() ? senderName : words.first();
}

ThreadQuickReplyBar::ThreadQuickReplyBar(ThreadQuickReplyInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("threadDetail.quickReplyBar"));
  setMinimumHeight(kMinimumHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);

  auto* titles = new QVBoxLayout();
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(4);
  title_ = new TokenLabel(QString(), PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), this);
  title_->setObjectName(QStringLiteral("threadDetail.quickReplyTitle"));
  // The name comes from a mail, so markup in it must show as typed; a QLabel would otherwise
  // detect and render rich text.
  title_->setTextFormat(Qt::PlainText);
  prompt_ = new TokenLabel(pimo::ui::tr("Write a reply"), PimoPalette::tertiaryText(),
                           appFontOfSize(11, QFont::Normal), this);
  prompt_->setObjectName(QStringLiteral("threadDetail.quickReplyPrompt"));
  prompt_->setTextFormat(Qt::PlainText);
  titles->addWidget(title_);
  titles->addWidget(prompt_);
  // Index 0 holds the avatar, made in apply().
  row->addLayout(titles);
  row->addSpacing(12);
  row->addStretch(1);

  const QString moreTitle = pimo::ui::tr("More Reply Options");
  more_ = new PimoToolbarButton(MacToolbarIconLabel{moreTitle, QStringLiteral("ellipsis"), 32}, this);
  more_->setObjectName(QStringLiteral("threadDetail.quickReplyMore"));
  more_->setTint(&PimoPalette::secondaryText());
  menu_ = new QMenu(moreTitle, this);
  menu_->setObjectName(QStringLiteral("threadDetail.quickReplyMenu"));
  // Takes a pointer to the member, not the function itself, so the entry runs whatever callback
  // inputs_ holds at the click.
  auto item = [this](const char* title, const char* symbol, std::function<void()> ThreadQuickReplyInputs::*action) {
    QAction* entry = menu_->addAction(
        SymbolIcon::named(QString::fromLatin1(symbol)).icon(PimoPalette::secondaryText().color()),
        pimo::ui::tr(title));
    connect(entry, &QAction::triggered, this, [this, action] {
      // The entries are not disabled themselves, so canReply is checked here; calling an empty
      // std::function would throw.
      if (inputs_.canReply && inputs_.*action) (inputs_.*action)();
    });
  };
  item("Reply", "arrowshape.turn.up.left", &ThreadQuickReplyInputs::onReply);
  item("Reply All", "arrowshape.turn.up.left.2", &ThreadQuickReplyInputs::onReplyAll);
  item("Forward", "arrowshape.turn.up.right", &ThreadQuickReplyInputs::onForward);
  connect(more_, &QAbstractButton::clicked, this, [this] { openMoreMenu(); });
  row->addWidget(more_);

  const QString replyTitle = pimo::ui::tr("Reply");
  reply_ = new PimoPrimaryActionButton(replyTitle, this);
  reply_->setSymbol(QStringLiteral("arrowshape.turn.up.left"));
  reply_->setObjectName(QStringLiteral("threadDetail.quickReply"));
  reply_->setAccessibleName(replyTitle);
  reply_->setToolTip(replyTitle);
  connect(reply_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.canReply && inputs_.onReply) inputs_.onReply();
  });
  row->addWidget(reply_);
  // Must come last: it uses the labels, both buttons and the menu, which have no value before this
  // constructor sets them.
  apply();
}

// Fields left out of the new inputs fall back to their defaults, so omitting canReply disables the
// bar.
void ThreadQuickReplyBar::setInputs(ThreadQuickReplyInputs inputs) {
  inputs_ = std::move(inputs);
  apply();
}

void ThreadQuickReplyBar::replaceAvatar() {
  // The avatar is named with the sender and coloured from the address, or
  // from the name when there is none.
  const QString seed = inputs_.senderEmail.isEmpty() ? inputs_.senderName : inputs_.senderEmail;
  // The separator keeps the two parts apart: without it, name "ab" with seed "c" and name "a" with
  // seed "bc" would both give "abc".
  const QString key = inputs_.senderName + QChar(0x1F) + seed;
  if (avatar_ && key == avatarKey_) return;
  avatarKey_ = key;
  // The cast relies on the constructor having installed a QHBoxLayout.
  auto* row = static_cast<QHBoxLayout*>(layout());
  // Deleting the widget also takes it out of the layout, so the new avatar becomes the first item
  // again.
  delete avatar_;
  avatar_ = new PimoAvatar(inputs_.senderName, seed, PimoAvatarRole::person, kAvatar, this);
  avatar_->setObjectName(QStringLiteral("threadDetail.quickReplyAvatar"));
  row->insertWidget(0, avatar_, 0, Qt::AlignVCenter);
}

void ThreadQuickReplyBar::apply() {
  replaceAvatar();
  const QString title = format(pimo::ui::tr("Reply to %@"), firstName(inputs_.senderName));
  title_->setText(title);
  // One element for assistive technologies that reads both lines; its
  // controls stay inside it.
  setAccessibleName(title + QStringLiteral(", ") + prompt_->text());
  more_->setEnabled(inputs_.canReply);
  reply_->setEnabled(inputs_.canReply);
  // The menu may be open when replying stops being possible.
  if (!inputs_.canReply) menu_->close();
}

void ThreadQuickReplyBar::openMoreMenu() {
  // Callers can reach this without a click, so the button's state is checked again.
  if (!more_->isEnabled()) return;
  menu_->popup(more_->mapToGlobal(QPoint(0, more_->height())));
}

QSize ThreadQuickReplyBar::minimumSizeHint() const {
  QSize hint = QWidget::minimumSizeHint();
  // A layout that needs 40 still reports 66, and one that needs 80 keeps its 80.
  return {hint.width(), std::max(hint.height(), kMinimumHeight)};
}

void ThreadQuickReplyBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The card fill, then its border stroked inside the edge.
  const QRectF outer = QRectF(rect());
  QPainterPath card;
  card.addRoundedRect(outer, kRadius, kRadius);
  painter.fillPath(card, PimoPalette::windowBackground().color());
  // A stroke is centred on its path, so the path moves in by half the width, 0.375, to keep the
  // full 0.75 inside the widget. The radius shrinks equally, to 11.625, so the corners stay
  // concentric with the fill.
  const QRectF inner = outer.adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
  QPainterPath border;
  border.addRoundedRect(inner, kRadius - kBorder / 2, kRadius - kBorder / 2);
  painter.setPen(QPen(PimoPalette::separator().color(), kBorder));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(border);
}

}  // namespace pimo::ui

#include "moc_ThreadQuickReplyBar.cpp"
