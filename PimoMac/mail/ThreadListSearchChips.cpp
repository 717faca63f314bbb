/*
 * Turns the filter tokens of the mailbox's search text into a row of capsules with two buttons
 * apiece. rebuild() parses the text, keeps the tokens that have a kind and builds the widgets from
 * them. A click changes no chip directly: an edit goes to the search bar and a removal to the
 * mailbox, and the changed text comes back through searchTextChanged, which rebuilds the row.
 * Visibility has two inputs, the bar's state and the token list, so rebuild() and setBarShown()
 * both work it out.
 */
#include "PimoMac/mail/ThreadListSearchChips.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadListSearchBar.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// One chip: a capsule of subtleFill holding the edit and remove buttons.
class Chip : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath capsule;
    // The half-pixel inset keeps the antialiased edge inside the widget. With a chip 28 high, r is
    // 27 high and the radius 13.5, so both ends are half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, PimoPalette::subtleFill().color());
  }
};

class RowSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PimoPalette::listBackground().color());
  }
};

}  // namespace

ThreadListSearchChips::ThreadListSearchChips(MailboxModel& mailbox, ThreadListSearchBar& bar, QWidget* parent)
    : QScrollArea(parent), mailbox_(&mailbox), bar_(&bar) {
  setObjectName(QStringLiteral("mail.search.filterChips"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  row_ = new RowSurface();
  chips_ = new QHBoxLayout(row_);
  chips_->setContentsMargins(14, 6, 14, 6);
  chips_->setSpacing(6);
  // The stretch stays the last item and pushes the chips to the left; rebuild() counts on it being
  // there.
  chips_->addStretch(1);
  setWidget(row_);
  // A chip's 28 plus the row's 6 above and 6 below: 40.
  setFixedHeight(28 + 12);
  // Queued: a chip's own click changes the text, and its button must not be
  // deleted while it is being clicked.
  connect(&mailbox, &MailboxModel::searchTextChanged, this, &ThreadListSearchChips::rebuild, Qt::QueuedConnection);
  // The signal reports later changes only, so a text already set is read here. barShown_ is still
  // false, so the row stays hidden until setBarShown(true).
  rebuild();
}

QString ThreadListSearchChips::chipTitle(const MailSearchToken& token) {
  if (!token.kind) return token.text;
  const QString title = mailSearchFilterKindTitle(*token.kind);
  return mailSearchFilterKindRequiresValue(*token.kind) ? title + QLatin1Char(' ') + token.value : title;
}

void ThreadListSearchChips::rebuild() {
  if (!mailbox_) return;
  const QString text = mailbox_->searchText();
  // The same text keeps the chips it has. With no tokens the work is done again, which also lets
  // the first call through when the text is empty like the initial shownText_.
  if (text == shownText_ && !tokens_.empty()) return;
  shownText_ = text;
  tokens_.clear();
  for (auto& token : parseSearchTokens(text))
    if (token.kind) tokens_.push_back(std::move(token));
  // Stops at one item, the trailing stretch: three chips make a count of 4 and take three rounds.
  while (chips_->count() > 1) {
    QLayoutItem* item = chips_->takeAt(0);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);  // out of findChild's reach at once
      widget->deleteLater();
    }
    // takeAt() hands over the layout item, and deleting it leaves the widget alone, hence the
    // separate deleteLater() above.
    delete item;
  }
  QFont font = this->font();
  font.setPixelSize(11);
  const QColor textColor = PimoPalette::primaryText().color();
  int at = 0;
  for (const MailSearchToken& token : tokens_) {
    auto* chip = new Chip();
    auto* pair = new QHBoxLayout(chip);
    pair->setContentsMargins(8, 0, 0, 0);
    pair->setSpacing(4);
    auto* edit = new QToolButton();
    const QString title = chipTitle(token);
    edit->setObjectName(QStringLiteral("mail.search.filter.") + QString::number(token.id));
    // Plain text: "&" in a value must not become an accelerator.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    edit->setText(shown);
    edit->setAccessibleName(title);
    edit->setAutoRaise(true);
    edit->setFont(font);
    edit->setCursor(Qt::PointingHandCursor);
    auto* remove = new QToolButton();
    // Both names come from the token's id, which is how editButton() and removeButton() find them:
    // id 2 gives "mail.search.filter.2" and "mail.search.filter.2.remove".
    remove->setObjectName(QStringLiteral("mail.search.filter.") + QString::number(token.id) +
                          QStringLiteral(".remove"));
    remove->setIcon(SymbolIcon::named(QStringLiteral("xmark")).icon(textColor, 12));
    remove->setIconSize(QSize(10, 10));
    remove->setAccessibleName(pimo::ui::tr("Remove Filter"));
    remove->setToolTip(pimo::ui::tr("Remove Filter"));
    remove->setAutoRaise(true);
    remove->setMinimumSize(24, 28);
    pair->addWidget(edit);
    pair->addWidget(remove);
    // The click handlers need a token of their own: the next rebuild clears tokens_, and a
    // captured reference would dangle.
    const MailSearchToken copy = token;
    connect(edit, &QToolButton::clicked, this, [this, copy] { editSearchFilterChip(copy); });
    connect(remove, &QToolButton::clicked, this, [this, copy] { removeSearchFilterChip(copy); });
    // Inserting at 0, 1, 2 and so on keeps the query's order and leaves the stretch behind the
    // chips.
    chips_->insertWidget(at++, chip);
  }
  setVisible(barShown_ && !tokens_.empty());
}

void ThreadListSearchChips::setBarShown(bool shown) {
  barShown_ = shown;
  setVisible(barShown_ && !tokens_.empty());
}

QAbstractButton* ThreadListSearchChips::editButton(int tokenID) const {
  return row_->findChild<QAbstractButton*>(QStringLiteral("mail.search.filter.") + QString::number(tokenID));
}

QAbstractButton* ThreadListSearchChips::removeButton(int tokenID) const {
  return row_->findChild<QAbstractButton*>(QStringLiteral("mail.search.filter.") + QString::number(tokenID) +
                                           QStringLiteral(".remove"));
}

void ThreadListSearchChips::editSearchFilterChip(const MailSearchToken& token) {
  if (!token.kind) return;
  // The token's id goes along as the token index, so the edit replaces this token; the chip's own
  // button is the anchor.
  bar_->applySearchFilterKind(*token.kind, token.id, editButton(token.id));
}

void ThreadListSearchChips::removeSearchFilterChip(const MailSearchToken& token) {
  if (!mailbox_) return;
  // The token is taken out of the text as it is now, not as it was when the chip was built. The
  // chip itself goes with the queued rebuild.
  mailbox_->startSearch(removingSearchToken(token.id, mailbox_->searchText()));
  mailbox_->scheduleSearch();  // detached: at once
}

}  // namespace pimo::ui

#include "moc_ThreadListSearchChips.cpp"
