/*
 * Shows a list of attachments as a grid of cards and starts the actions on them: preview, open,
 * save one, save all. The strip and the card model hold the same list in the same order, so a row
 * number is an index into both. Clicks, keys and the context menu lead to strip methods, which
 * check the row and hand the work to the mailbox or the preview callback. State returns through a
 * binding that reads the id in progress, the status text and the last saved URL from the mailbox.
 * The grid's height depends on its width, so it is computed anew on each resize and each new list.
 */
#include "PimoMac/mail/AttachmentStrip.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QFileInfo>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "PimoMac/mail/AttachmentSaveAllBlock.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {
namespace {

// Sizes in pixels. The card height is without the gap, so a grid row takes 70 + 12 = 82.
constexpr int kMinColumn = 220, kMaxColumn = 440, kGap = 12, kCardHeight = 70;

// Roles for the delegate, numbered above Qt's own. Through them it gets all it paints from the
// index and needs no access to the model class.
enum CardRole { kindSymbolRole = Qt::UserRole + 1, kindToneRole, sizeTextRole, busyRole, enabledRole };

QColor toneColor(AttachmentTone tone) {
  switch (tone) {
    case AttachmentTone::accent: return PimoPalette::accent().color();
    case AttachmentTone::success: return PimoPalette::success().foreground.color();
    case AttachmentTone::error: return PimoPalette::error().foreground.color();
    case AttachmentTone::secondary: break;
  }
  // Serves the secondary tone and also any number outside the enum, since the delegate casts the
  // tone back from a plain int.
  return PimoPalette::secondaryText().color();
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The cards' rows: one per listed attachment, in the given order.
class AttachmentCardModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setAttachments(const std::vector<wire::MailAttachment>& attachments) {
    // A reset makes the view drop its current card and selection, so no old row number stays
    // current for the new list.
    beginResetModel();
    attachments_ = attachments;
    endResetModel();
  }
  void setSaving(std::optional<QString> saving) {
    // An unchanged id stops here, which avoids needless repaints.
    if (saving == saving_) return;
    saving_ = std::move(saving);
    // All rows are announced, not just the busy one, because a running operation disables every
    // card. An empty list is skipped, as it has no first or last index to name.
    if (!attachments_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
  }
  // The one rule for whether a card can be used: the row exists, no attachment operation is
  // running, and the attachment is downloadable. The range test comes first so that the vector is
  // never read out of bounds; the row -1 of an invalid index gives false.
  bool isEnabledRow(int row) const {
    return row >= 0 && row < rowCount() && !saving_ && isDownloadableAttachment(attachments_[std::size_t(row)]);
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The list is flat, so a valid parent, meaning a card, has no children.
    return parent.isValid() ? 0 : int(attachments_.size());
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return isEnabledRow(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const wire::MailAttachment& a = attachments_[std::size_t(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return q(a.filename);
      case Qt::AccessibleDescriptionRole: return attachmentAccessibleID(a);
      case Qt::ToolTipRole:
        return isPreviewableAttachment(a) ? tr("Preview Attachment") : tr("Open Attachment");
      case kindSymbolRole: return attachmentKind(a).symbol;
      case kindToneRole: return int(attachmentKind(a).tone);
      case sizeTextRole: return attachmentSizeText(a);
      // Busy marks the card whose id is being processed. An attachment without an id is never
      // busy, though it is disabled like the others meanwhile.
      case busyRole: return saving_ && a.attachmentId && *saving_ == q(*a.attachmentId);
      case enabledRole: return isEnabledRow(index.row());
      default: return {};
    }
  }

 private:
  std::vector<wire::MailAttachment> attachments_;
  std::optional<QString> saving_;
};

// Paints one card: the tinted symbol tile, the name (two lines at most), the
// size, and a busy ring while that attachment is being processed.
class AttachmentCardDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The view uses one painter for all cards. Without save and restore, the opacity, pen and font
    // of one card would carry over to the next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The item is its grid cell: the card, then the gaps to its right and below.
    const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5 - kGap, -0.5 - kGap);
    // The half pixel taken off each side keeps the thin border inside the card's area. A cell of
    // 452 by 82 leaves a card of 439 by 69.
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->fillPath(shape, hovered ? PimoPalette::hoverFill().color() : PimoPalette::surface().color());
    painter->setPen(QPen(option.state & QStyle::State_HasFocus ? PimoPalette::focusRing().color()
                                                                : PimoPalette::controlBorder().color(),
                         0.75));
    painter->drawPath(shape);
    const bool enabled = index.data(enabledRole).toBool();
    // Set after the background and border are drawn, so a disabled card keeps its frame at full
    // strength and only its content fades.
    if (!enabled) painter->setOpacity(0.5);

    const QColor tone = toneColor(AttachmentTone(index.data(kindToneRole).toInt()));
    // The tile is 34 px square and centred on the card's height, hence the 17. The inset of 8 px
    // used for the symbol below leaves it 18 px.
    const QRectF tile(card.left() + 12, card.center().y() - 17, 34, 34);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 8, 8);
    QColor tileFill = tone;
    tileFill.setAlphaF(0.1);
    painter->fillPath(tileShape, tileFill);
    SymbolIcon::named(index.data(kindSymbolRole).toString()).paint(*painter, tile.adjusted(8, 8, -8, -8), tone);

    const bool busy = index.data(busyRole).toBool();
    const qreal textLeft = tile.right() + 12;
    // A busy card gives up 20 px of text width for the ring. The ring covers 28 to 12 px from the
    // card's right edge and the text ends at 32, which leaves 4 px between them.
    const qreal textRight = card.right() - 12 - (busy ? 20 : 0);
    const QFont nameFont = appFontOfSize(13, QFont::DemiBold);
    const QFont sizeFont = appFontOfSize(11, QFont::Normal);
    const QFontMetricsF nameMetrics(nameFont), sizeMetrics(sizeFont);
    // The name is measured with wrapping in a rectangle tall enough for many lines, then limited
    // to two. A short name thus takes one line, and drawText clips what goes beyond the second.
    const qreal nameHeight = std::min(nameMetrics.lineSpacing() * 2,
                                      nameMetrics.boundingRect(QRectF(0, 0, textRight - textLeft, 1000),
                                                               Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                                               index.data(Qt::DisplayRole).toString())
                                          .height());
    // Name, 2 px gap and size line are centred as one block, so a card with a one-line name is not
    // top-heavy.
    const qreal blockTop = card.center().y() - (nameHeight + 2 + sizeMetrics.height()) / 2;
    painter->setFont(nameFont);
    painter->setPen(PimoPalette::primaryText().color());
    painter->drawText(QRectF(textLeft, blockTop, textRight - textLeft, nameHeight),
                      Qt::TextWordWrap | Qt::TextWrapAnywhere, index.data(Qt::DisplayRole).toString());
    painter->setFont(sizeFont);
    painter->setPen(PimoPalette::tertiaryText().color());
    painter->drawText(QRectF(textLeft, blockTop + nameHeight + 2, textRight - textLeft, sizeMetrics.height()),
                      Qt::TextSingleLine, sizeMetrics.elidedText(index.data(sizeTextRole).toString(), Qt::ElideRight,
                                                                 textRight - textLeft));
    if (busy) {
      // While an operation runs every card is disabled and painted at half opacity. The ring goes
      // back to full opacity to stand out.
      painter->setOpacity(1);
      painter->setPen(QPen(PimoPalette::accent().color(), 2));
      // Qt counts angles in sixteenths of a degree, and negative spans run clockwise. The arc
      // starts at twelve o'clock and covers 270 degrees, leaving the upper left quarter open.
      painter->drawArc(QRectF(card.right() - 28, card.center().y() - 8, 16, 16), 90 * 16, -270 * 16);
    }
    painter->restore();
  }
  // The card's width is the list's icon width (the grid's column), so the
  // card fills its column.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The decoration size comes from the icon size that arrange() sets. Adding the gaps gives back
    // the grid cell.
    return {option.decorationSize.width() + kGap, kCardHeight + kGap};
  }
};

}  // namespace

// The card grid: a list in icon mode whose grid follows the width (two
// columns of 220 to 440 px where they fit, one otherwise); Space and Return
// run the card's action, the context key its menu.
class AttachmentCardList : public QListView {
 public:
  explicit AttachmentCardList(AttachmentStrip* strip) : QListView(strip), strip_(strip) {
    setObjectName(QStringLiteral("threadDetail.attachmentCards"));
    setAccessibleName(tr("Attachments"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    // Scroll bars stay off because the strip fixes the list's height to what arrange() returns for
    // all rows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setModel(&model_);
    setItemDelegate(new AttachmentCardDelegate(this));
    // No check of the card is needed here, as activateAttachment tests the row itself.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { strip_->activateAttachment(index.row()); });
    // The position arrives in viewport coordinates, so both the lookup of the card and the mapping
    // to the screen go through the viewport.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
      const QModelIndex index = indexAt(point);
      if (index.isValid()) strip_->showCardMenu(index.row(), viewport()->mapToGlobal(point));
    });
  }
  AttachmentCardModel& cards() { return model_; }

  // Sets the grid for a width; returns the height all rows take.
  int arrange(int width) {
    // Two columns begin at a width of 2 * 220 + 12 = 452; at 451 there is one.
    const int columns = width >= 2 * kMinColumn + kGap ? 2 : 1;
    // Each cell is a card and the gap after it; the cells of a row stay
    // within the width (one pixel spare), or the list wraps them onto rows
    // of their own.
    const int cell = std::clamp((width - 1) / columns, 1 + kGap, kMaxColumn + kGap);
    setGridSize(QSize(cell, kCardHeight + kGap));
    // The icon size carries the card's width to the delegate's sizeHint, so it must be set
    // together with the grid size.
    setIconSize(QSize(cell - kGap, kCardHeight));
    // Rounds up to whole rows: 5 cards in 2 columns need (5 + 1) / 2 = 3 rows, or 246 px including
    // the gap below the last one. No cards give a height of 0.
    const int rows = (model_.rowCount() + columns - 1) / columns;
    return std::max(0, rows * (kCardHeight + kGap));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      if (currentIndex().isValid()) strip_->activateAttachment(currentIndex().row());
      event->accept();  // handled even for a card that cannot be opened
      return;
    }
    if (event->key() == Qt::Key_Menu && currentIndex().isValid()) {
      // A key press has no pointer position, so the menu opens at the middle of the current card's
      // cell.
      strip_->showCardMenu(currentIndex().row(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
      event->accept();
      return;
    }
    // Arrow keys and the rest keep the list's normal handling, which moves the current card.
    QListView::keyPressEvent(event);
  }

 private:
  AttachmentStrip* strip_;
  // A member that also has the list as its QObject parent. Members are destroyed before the base
  // class deletes its children, and the model leaves the parent's child list then, so it is not
  // deleted twice.
  AttachmentCardModel model_{this};
};

QString suggestedAttachmentSaveName(const wire::MailAttachment& attachment) {
  // Keeps only the part after the last slash, so that a name holding a path cannot preselect
  // another folder: "a/b.pdf" gives "b.pdf". An empty name or one ending in a slash leaves nothing
  // and gets the default name.
  const QString last = QFileInfo(q(attachment.filename)).fileName();
  return last.isEmpty() ? tr("Attachment") : last;
}

void presentAttachmentSavePanel(QWidget* parent, MailboxModel& mailbox, const wire::MailAttachment& attachment,
                                std::optional<QString> accountID, std::optional<QString> threadID) {
  // Ids passed by the caller win over the selection. They are settled before the panel opens, so a
  // later change of selection does not alter where the save belongs. Without any account no panel
  // appears, while the thread may stay empty.
  const std::optional<QString> account = accountID ? accountID : mailbox.selectedThreadAccountID();
  if (!account) return;
  const std::optional<QString> thread = threadID ? threadID : mailbox.selectedThreadID();
  auto* panel = new QFileDialog(parent, tr("Save…"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setObjectName(QStringLiteral("attachments.savePanel"));
  panel->selectFile(suggestedAttachmentSaveName(attachment));
  // The panel does not block, so the mailbox may be destroyed while it is open; the guarded
  // pointer then turns null and the choice is ignored.
  QPointer<MailboxModel> model(&mailbox);
  // fileSelected, not urlSelected: Qt's own dialog never sends urlSelected.
  QObject::connect(panel, &QFileDialog::fileSelected, panel, [model, attachment, account, thread](const QString& path) {
    if (model && !path.isEmpty())
      model->saveAttachment(attachment, QUrl::fromLocalFile(path), account, thread);  // runs detached
  });
  panel->open();
}

// Builds the rows from top to bottom in the order they are added: header, cards, save-all block,
// reveal button, status line. The binding follows once all of them exist, since it writes to
// several.
AttachmentStrip::AttachmentStrip(MailboxModel& mailbox, QWidget* parent) : QWidget(parent), mailbox_(&mailbox) {
  setObjectName(QStringLiteral("threadDetail.attachmentStrip"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);

  auto* headerRow = new QHBoxLayout();
  header_ = new QLabel();
  header_->setFont(appFontOfSize(14, QFont::DemiBold));
  header_->setObjectName(QStringLiteral("attachments.header"));
  saveAll_ = new QPushButton(SymbolIcon::named(QStringLiteral("arrow.down.to.line")).icon(PimoPalette::secondaryText().color()),
                             tr("Save All…"));
  saveAll_->setObjectName(QStringLiteral("attachments.saveAll"));
  saveAll_->setFlat(true);
  headerRow->addWidget(header_);
  headerRow->addStretch(1);
  headerRow->addWidget(saveAll_);
  stack->addLayout(headerRow);

  cards_ = new AttachmentCardList(this);
  stack->addWidget(cards_);

  block_ = new AttachmentSaveAllBlock(mailbox, this);
  stack->addWidget(block_);

  revealSaved_ = new QPushButton(tr("Show in Files"));
  revealSaved_->setObjectName(QStringLiteral("attachments.revealSaved"));
  revealSaved_->setFlat(true);
  stack->addWidget(revealSaved_, 0, Qt::AlignLeft);

  status_ = new QLabel();
  status_->setObjectName(QStringLiteral("attachments.status"));
  status_->setFont(appFontOfSize(11, QFont::Normal));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  status_->setWordWrap(true);
  stack->addWidget(status_);

  // The list is read at the click, so Save All takes the attachments shown at that moment.
  connect(saveAll_, &QPushButton::clicked, this, [this] { block_->chooseFolderAndSaveAll(attachments_, this); });
  connect(revealSaved_, &QPushButton::clicked, this, [this] {
    if (mailbox_ && mailbox_->lastSavedAttachmentURL()) revealFiles({*mailbox_->lastSavedAttachmentURL()});
  });

  struct Shown {
    std::optional<QString> saving, status;
    std::optional<QUrl> lastSaved;
    bool operator==(const Shown&) const = default;
  };
  bindView(
      this,
      [this] {
        // If the mailbox is gone the snapshot is empty: the status line and reveal button hide,
        // and activateAttachment refuses every card by its own mailbox check.
        return mailbox_ ? Shown{mailbox_->savingAttachmentID(), mailbox_->attachmentStatusMessage(),
                                mailbox_->lastSavedAttachmentURL()}
                        : Shown{};
      },
      [this](const Shown& shown) {
        cards_->cards().setSaving(shown.saving);
        // A running operation blocks Save All just as it disables the cards, so the user cannot
        // start a second one from here.
        saveAll_->setEnabled(!shown.saving);
        revealSaved_->setVisible(shown.lastSaved.has_value());
        status_->setVisible(shown.status.has_value());
        status_->setText(shown.status.value_or(QString()));
      });
  // The binding does not touch the header, the visibility of Save All or the grid, so they get
  // their first values for the empty list here.
  refresh();
}

AttachmentStrip::~AttachmentStrip() = default;

// Defined after AttachmentCardList, because its pointer converts to the QListView base only where
// the class is complete.
QListView* AttachmentStrip::cardGrid() const { return cards_; }

// Replaces both copies of the list in one step. Changing just one would make a card's row point at
// a different attachment. The layout comes last, as the row count decides the height.
void AttachmentStrip::setAttachments(std::vector<wire::MailAttachment> attachments) {
  attachments_ = std::move(attachments);
  cards_->cards().setAttachments(attachments_);
  refresh();
}

void AttachmentStrip::refresh() {
  header_->setText(format(tr("%lld Attachments"), qint64(attachments_.size())));
  // One attachment has its own Save entry in the card menu, so Save All needs at least two.
  saveAll_->setVisible(attachments_.size() >= 2);
  layoutGrid();
}

void AttachmentStrip::layoutGrid() {
  const int height = cards_->arrange(std::max(1, width()));
  // The new height can make the strip's own layout resize it and call this again. The width is the
  // same then, so the same height results and the cycle ends.
  cards_->setFixedHeight(height);
}

void AttachmentStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
}

// Serves clicks, keys and the preview entry of the menu. A disabled row is refused here, so
// callers may pass any index. A previewable attachment goes to the preview callback if one is set
// and an account is selected; everything else is opened through the mailbox.
void AttachmentStrip::activateAttachment(int index) {
  if (!mailbox_ || !cards_->cards().isEnabledRow(index)) return;
  // A copy, so the attachment stays valid even if the callback leads to a new list being set.
  const wire::MailAttachment attachment = attachments_[std::size_t(index)];
  const std::optional<QString> account = mailbox_->selectedThreadAccountID();
  if (onPreview && account && isPreviewableAttachment(attachment)) {
    const auto detail = mailbox_->threadDetail();
    // The preview gets its list from the thread's detail rather than from the strip's own list.
    // Without a loaded detail it starts from an empty one.
    const auto list = previewAttachmentList(detail ? detail->attachments : std::vector<wire::MailAttachment>{}, attachment);
    if (list) onPreview(*list, *account, mailbox_->selectedThreadID());
    return;
  }
  mailbox_->openAttachment(attachment);  // runs detached; reports in the status line
}

void AttachmentStrip::showCardMenu(int index, const QPoint& globalPosition) {
  // Checks only that the row exists. A disabled card still gets its menu, with the entries greyed
  // out.
  if (!mailbox_ || index < 0 || std::size_t(index) >= attachments_.size()) return;
  const wire::MailAttachment attachment = attachments_[std::size_t(index)];
  const bool enabled = cards_->cards().isEnabledRow(index);
  auto* menu = new QMenu(this);
  // popup() returns while the menu is still open, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("attachments.cardMenu"));
  // Without a preview callback the entry is left out rather than disabled.
  if (isPreviewableAttachment(attachment) && onPreview) {
    QAction* preview = menu->addAction(tr("Preview Attachment"), this, [this, index] { activateAttachment(index); });
    preview->setEnabled(enabled);
  }
  // Open and save capture the attachment by value, so they act on the card the menu was opened for
  // even if the list changes meanwhile. The mailbox is tested again when an entry is chosen, as it
  // may be gone by then.
  QAction* open = menu->addAction(SymbolIcon::named(QStringLiteral("arrow.up.right.square")).icon(palette().text().color()),
                                  tr("Open in Default App"), this, [this, attachment] {
                                    if (mailbox_) mailbox_->openAttachment(attachment);
                                  });
  open->setEnabled(enabled);
  QAction* save = menu->addAction(SymbolIcon::named(QStringLiteral("arrow.down.to.line")).icon(palette().text().color()),
                                  tr("Save…"), this, [this, attachment] {
                                    if (mailbox_) presentAttachmentSavePanel(this, *mailbox_, attachment);
                                  });
  save->setEnabled(enabled);
  menu->popup(globalPosition);
}

}  // namespace pimo::ui

#include "moc_AttachmentStrip.cpp"
