/*
 * Shows the dialog that chooses a mailbox and a received-time range, starts an invoice scan
 * through the model and then follows its progress. The constructor sets the starting choices,
 * builds the widgets and last installs the bindings of followChoices() and followModel(), whose
 * apply steps write to those widgets. Input travels in a circle: a click or a picked day calls a
 * setter, the binding reads the value back and the widgets are brought in line with it. Start and
 * the retry buttons hand their work to the model without waiting, and the outcome comes back
 * through followModel(). The model may be absent, so its uses are guarded.
 */
#include "PimoMac/invoices/InvoiceScanSheet.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceSheetFrame.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPopoverFrame.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

// ---- the rows of the two lists ----------------------------------------------------------------

void InvoiceScanRowsModel::setRows(std::vector<Row> rows) {
  // A reset makes attached views drop their current index and selection, so an identical set of
  // rows leaves them alone. syncAccountLabel() rebuilds its rows from scratch and relies on this
  // comparison.
  if (rows == rows_) return;
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int InvoiceScanRowsModel::rowCount(const QModelIndex& parent) const {
  // The model is flat: a valid parent is itself a row and has no children, so just the invisible
  // root reports the rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant InvoiceScanRowsModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the present count as well, because an index kept across a setRows()
  // with fewer rows would otherwise read past the vector.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case titleRole: return row.title;
    // A screen reader gets both lines of the row as one phrase: title "Work" with detail "ann" is
    // read as "Work, ann".
    case Qt::AccessibleTextRole: return row.title + QStringLiteral(", ") + row.detail;
    case Qt::AccessibleDescriptionRole: return row.identifier;
    case detailRole: return row.detail;
    // No account is answered with an invalid QVariant, not an empty string. The delegate and the
    // account list's click handler test isValid() to recognise the all-accounts row.
    case accountIDRole: return row.accountID ? QVariant(*row.accountID) : QVariant();
    // Invalid when the row has no thread, which is how paint() knows to leave out the Open Email
    // button.
    case threadIDRole: return row.threadID ? QVariant(*row.threadID) : QVariant();
    case selectedRole: return row.selected;
    case identifierRole: return row.identifier;
    default: return {};
  }
}

InvoiceScanRowDelegate::InvoiceScanRowDelegate(Kind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

QSize InvoiceScanRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The height depends on the kind alone, never on the texts. syncAccountLabel() counts on that
  // when it computes the list's height from the number of rows.
  return {option.rect.width(), kind_ == Kind::candidate ? kCandidateRowHeight : kAccountRowHeight};
}

QRect InvoiceScanRowDelegate::openButtonRect(const QRect& row) {
  const QFontMetrics metrics(appFontOfSize(11, QFont::DemiBold));
  // The 24 is 12 px of padding at either side and the 18 is the 12 px icon with a 6 px gap after
  // it. The font must be the one paint() uses for the caption, or the text no longer fits the
  // frame.
  const int width = metrics.horizontalAdvance(tr("Open Email")) + 24 + 18;
  // QRect::right() is the last pixel inside, hence the + 1. For a row from 0 to 599 and a width of
  // 102 the button starts at 498 and ends at 599, flush with the row.
  return QRect(row.right() - width + 1, row.top() + 10, width, 30);
}

// Paints the whole row itself without the base class, so the style draws no selection background.
// The tint and checkmark come from selectedRole, the chosen account, and not from the view's own
// selection; the view contributes just the focus state.
void InvoiceScanRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  const QString title = index.data(InvoiceScanRowsModel::titleRole).toString();
  const QString detail = index.data(InvoiceScanRowsModel::detailRole).toString();
  const bool focused = option.state & QStyle::State_HasFocus;
  if (kind_ == Kind::candidate) {
    const bool hasThread = index.data(InvoiceScanRowsModel::threadIDRole).isValid();
    const QRect button = openButtonRect(r);
    // The texts stop 12 px before the button when there is one and use the full row width
    // otherwise, so long titles are elided instead of running under it.
    const int textRight = hasThread ? button.left() - 12 : r.right();
    painter->setFont(PimoTypography::body());
    painter->setPen(PimoPalette::primaryText().color());
    // The metrics are taken from the painter after its font is set, since both the eliding and the
    // position of the second line depend on the font in use.
    const QFontMetrics body(painter->font());
    painter->drawText(QRect(r.left(), r.top() + 8, textRight - r.left(), body.height()), Qt::AlignLeft,
                      body.elidedText(title, Qt::ElideRight, textRight - r.left()));
    painter->setFont(PimoTypography::caption());
    painter->setPen(PimoPalette::secondaryText().color());
    const QFontMetrics caption(painter->font());
    // The detail line hangs from the measured title height with a 4 px gap: with a title 16 px
    // high it starts at 12 + 16 = 28 px, and the title ends at 8 + 16 = 24 px.
    painter->drawText(QRect(r.left(), r.top() + 12 + body.height(), textRight - r.left(), caption.height()),
                      Qt::AlignLeft, caption.elidedText(detail, Qt::ElideRight, textRight - r.left()));
    if (hasThread) {
      paintRoundedShape(*painter, button, 10, PimoPalette::surface().color(), PimoPalette::controlBorder().color(),
                        PimoSecondaryActionButton::outlineWidth());
      const QColor text = PimoPalette::primaryText().color();
      SymbolIcon::named(QStringLiteral("arrow.up.right.square"))
          .paint(*painter, QRectF(button.left() + 12, button.center().y() - 6, 12, 12), text);
      painter->setFont(appFontOfSize(11, QFont::DemiBold));
      painter->setPen(text);
      // The left inset of 30 is the padding, icon and gap (12 + 12 + 6) that openButtonRect()
      // reserved. Change these numbers together.
      painter->drawText(button.adjusted(30, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, tr("Open Email"));
    }
    // A divider between two rows, none after the last.
    if (index.row() + 1 < index.model()->rowCount()) {
      painter->setPen(QPen(PimoPalette::separator().color(), 1));
      painter->drawLine(QPointF(r.left(), r.bottom() + 0.5), QPointF(r.right(), r.bottom() + 0.5));
    }
  } else {
    const bool selected = index.data(InvoiceScanRowsModel::selectedRole).toBool();
    const QVariant account = index.data(InvoiceScanRowsModel::accountIDRole);
    if (selected) paintRoundedShape(*painter, r, 10, PimoPalette::accent().color(0.10), Qt::transparent, 0);
    // Centres the 28 px tile vertically. Dividing by 2.0 keeps the half pixel when the difference
    // is odd.
    const QPointF tile(r.left() + 8, r.top() + (r.height() - 28) / 2.0);
    if (account.isValid()) {
      // The hue is derived from the account ID, not the title, and AccountIcon does the same, so
      // an account has one colour in the list and on the chooser's face.
      paintAvatar(*painter, tile, PimoAvatar::initials(title), PimoAvatarRole::organization,
                  PimoAvatar::personHue(account.toString()), 28);
    } else {
      paintRoundedShape(*painter, QRectF(tile, QSizeF(28, 28)), 28 * 0.28, PimoPalette::iconTile().color(),
                        PimoPalette::separator().color(), 0.5);
      SymbolIcon::named(QStringLiteral("tray.full.fill"))
          .paint(*painter, QRectF(tile + QPointF(7, 7), QSizeF(14, 14)), PimoPalette::secondaryText().color());
    }
    const int left = r.left() + 8 + 28 + 10;
    // Keeps 30 px free at the right whether or not the row is selected, so the text does not move
    // when the choice changes. The checkmark starts 22 px from the edge, which leaves 8 px between
    // it and the text.
    const int right = r.right() - 30;
    painter->setFont(PimoTypography::bodySemibold());
    painter->setPen(PimoPalette::primaryText().color());
    const QFontMetrics strong(painter->font());
    painter->drawText(QRect(left, r.top() + 7, right - left, strong.height()), Qt::AlignLeft,
                      strong.elidedText(title, Qt::ElideRight, right - left));
    painter->setFont(PimoTypography::caption());
    painter->setPen(PimoPalette::tertiaryText().color());
    const QFontMetrics caption(painter->font());
    painter->drawText(QRect(left, r.top() + 9 + strong.height(), right - left, caption.height()), Qt::AlignLeft,
                      caption.elidedText(detail, Qt::ElideRight, right - left));
    if (selected)
      SymbolIcon::named(QStringLiteral("checkmark"))
          .paint(*painter, QRectF(r.right() - 22, r.center().y() - 6, 12, 12), PimoPalette::accent().color());
  }
  if (focused) {
    painter->setPen(QPen(PimoPalette::focusRing().color(), 2));
    // The focus ring is an outline over a finished row, so any brush is switched off first; a
    // filled rectangle would cover the texts.
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 8, 8);
  }
  // Views hand the same painter on from item to item, so the font, pen, brush and render hint
  // changed above must be put back.
  painter->restore();
}

// ---- small pieces -----------------------------------------------------------------------------

namespace {

// A card: its frame (card surface, standard border) around a labelled
// heading, a divider and the body.
QWidget* sectionCard(const QString& title, const QString& symbol, QWidget* body, const char* name) {
  // The card is made without a parent and belongs to whichever layout the caller adds it to.
  auto* card = new SurfaceCard();
  card->setObjectName(QLatin1String(name));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  heading->addWidget(new SymbolGlyph(symbol, 14, PimoPalette::primaryText(), 16, card));
  heading->addWidget(screenLabel(title, PimoPalette::primaryText(), PimoTypography::bodySemibold(), card));
  heading->addStretch(1);
  column->addLayout(heading);
  column->addWidget(new HairlineDivider(Qt::Horizontal, 0, card));
  // Adding the body to the card's layout also reparents it to the card, so callers may pass a
  // widget without a parent, as buildRangeCard() returns.
  column->addWidget(body);
  return card;
}

// One range option: the preset's title in a rounded frame, highlighted in
// the accent colour when chosen.
class RangeOptionButton : public QAbstractButton {
 public:
  // The button is checkable but belongs to no exclusive group. That one option is ticked at a time
  // comes from the toggled handler in buildRangeCard() together with followChoices().
  RangeOptionButton(InvoiceScanPreset preset, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("invoices.scanRange.") + preset.rawValue());
    setText(preset.title());
    setAccessibleName(preset.title());
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    return {QFontMetrics(PimoTypography::caption()).horizontalAdvance(text()) + 16, 32};
  }
  // The small minimum lets the row of options shrink below its preferred widths; paintEvent() then
  // elides the title to the width that remains.
  QSize minimumSizeHint() const override { return {40, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool chosen = isChecked();
    paintRoundedShape(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10,
                      chosen ? PimoPalette::accent().color(0.10) : PimoPalette::cardBackground().color(),
                      chosen ? PimoPalette::accent().color(0.55) : PimoPalette::controlBorder().color(), 0.75);
    if (hasFocus()) {
      painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    QFont font = PimoTypography::caption();
    // The chosen title is drawn heavier and so may be wider than sizeHint() measured. The metrics
    // below are therefore built from this adjusted font and not from the plain caption font.
    font.setWeight(chosen ? QFont::DemiBold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(chosen ? PimoPalette::accent().color() : PimoPalette::secondaryText().color());
    painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 8));
  }
};

// The account chooser's face: a field-like frame over the whole button.
class AccountPickerButton : public QAbstractButton {
 public:
  // The button paints no text of its own. buildAccountPicker() lays the icon and the two labels
  // over it as child widgets.
  explicit AccountPickerButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("invoices.scanAccount"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {300, 52}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedShape(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, PimoPalette::surface().color(),
                      PimoPalette::fieldBorder().color(), 0.75);
    if (hasFocus()) {
      painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    // The 10 px chevron sits 12 px from the right edge. The 34 px right margin of the layout in
    // buildAccountPicker() keeps the labels clear of it.
    SymbolIcon::named(QStringLiteral("chevron.up.chevron.down"))
        .paint(painter, QRectF(width() - 12 - 10, (height() - 10) / 2.0, 10, 10), PimoPalette::secondaryText().color());
  }
};

// The all-accounts tile or the chosen account's avatar, 32 px.
class AccountIcon : public QWidget {
 public:
  // Title and account are fixed for the widget's life, so a new choice means a new icon.
  // syncAccountLabel() replaces the one in the slot.
  AccountIcon(QString title, std::optional<QString> accountID, QWidget* parent)
      : QWidget(parent), title_(std::move(title)), accountID_(std::move(accountID)) {
    setFixedSize(32, 32);
    // Mouse events pass through to the button beneath; otherwise a click on the icon would not
    // open the account list.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (accountID_) {
      paintAvatar(painter, QPointF(0, 0), PimoAvatar::initials(title_), PimoAvatarRole::organization,
                  PimoAvatar::personHue(*accountID_), 32);
      return;
    }
    paintRoundedShape(painter, QRectF(0.25, 0.25, 31.5, 31.5), 32 * 0.28, PimoPalette::iconTile().color(),
                      PimoPalette::separator().color(), 0.5);
    // The symbol is 0.42 of the 32 px tile: 13.44 px with 9.28 px on either side, which adds up to
    // 32.
    SymbolIcon::named(QStringLiteral("tray.full.fill"))
        .paint(painter, QRectF(9.28, 9.28, 13.44, 13.44), PimoPalette::secondaryText().color());
  }

 private:
  QString title_;
  std::optional<QString> accountID_;
};

// One reading of the values the range card depends on. The apply step derives the strip's text and
// the form notice from this reading alone, so the two agree with each other.
struct ChoiceState {
  InvoiceScanPreset preset;
  QDateTime start;
  QDateTime end;
  QDateTime now;
  bool operator==(const ChoiceState&) const = default;
};

// One reading of the model together with the choices that decide whether Start is enabled.
// scanText is filled just when a scan record exists, while message is the model's own status text
// and can be there without one.
struct ModelState {
  std::optional<wire::InvoicesScanStatusResponse> scan;
  bool scanning = false;
  std::optional<QString> message;
  std::optional<QString> scanText;
  bool canStart = false;
  bool rangeError = false;
  bool operator==(const ModelState&) const = default;
};

}  // namespace

// ---- the sheet ---------------------------------------------------------------------------------

InvoiceScanSheet::InvoiceScanSheet(InvoiceScanSheetInputs inputs, QWidget* parent)
    : QDialog(parent),
      model_(inputs.model),
      accounts_(std::move(inputs.accounts)),
      openMessage_(std::move(inputs.openMessage)) {
  setObjectName(QStringLiteral("invoices.scanSheet"));
  setWindowTitle(pimo::ui::tr("Scan Mailboxes for Invoices"));
  setAccessibleName(pimo::ui::tr("Scan Mailboxes for Invoices"));
  setFixedSize(kWidth, kIdleHeight);
  // The choices are set before the widgets exist. They are the source of truth, and the bindings
  // at the end copy them into the chooser, the options and the date pickers.
  setSelectedAccountID(inputs.initialAccountID);
  // Taken from the model's clock when there is a model, so the default dates and the ranges
  // computed later share one present. Local time matters because the pickers show and change
  // calendar days.
  const QDateTime now = model_ ? model_->clock().wallNow().toLocalTime() : QDateTime::currentDateTime();
  setCustomStartDate(defaultCustomScanStart(now));
  setCustomEndDate(now);

  InvoiceSheetFrame frame =
      buildInvoiceSheetFrame(this, QStringLiteral("doc.text.magnifyingglass"),
                             pimo::ui::tr("Scan Mailboxes for Invoices"),
                             pimo::ui::tr("Choose how far back Pimo should look for invoice attachments."));
  badgeSlot_ = frame.badgeSlot;
  frame.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // One of the two shows at a time (a layout, not a stack, so that their
  // wrapped texts get their height for the width).
  setup_ = buildSetupForm();
  progress_ = buildProgressSection();
  progress_->hide();
  frame.body->addWidget(setup_);
  frame.body->addWidget(progress_);
  // The slot stays empty until followModel() has an update to show, and the notice in it is
  // replaced rather than edited.
  updateNoticeSlot_ = new QVBoxLayout();
  updateNoticeSlot_->setContentsMargins(0, 0, 0, 0);
  frame.body->addLayout(updateNoticeSlot_);
  candidatePanel_ = buildCandidatePanel();
  frame.body->addWidget(candidatePanel_);
  frame.body->addStretch(1);

  // The footer.
  hint_ = new InvoiceTintLabel(PimoPalette::secondaryText(), PimoTypography::caption(), frame.footer);
  hint_->setObjectName(QStringLiteral("invoices.scanHint"));
  hint_->setText(pimo::ui::tr("Runs in background"));
  hint_->setWordWrap(false);
  frame.footerRow->addWidget(hint_);
  frame.footerRow->addStretch(1);
  close_ = new PimoSecondaryActionButton(pimo::ui::tr("Close"), frame.footer);
  close_->setObjectName(QStringLiteral("invoices.closeScan"));
  // Close goes through reject(), the same way out as Escape. It sends the model no control action.
  connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
  frame.footerRow->addWidget(close_);
  retryRanges_ = new PimoSecondaryActionButton(pimo::ui::tr("Retry Failed Ranges"), frame.footer);
  retryRanges_->setObjectName(QStringLiteral("invoices.retryFailedRanges"));
  retryRanges_->setSymbol(QStringLiteral("arrow.clockwise"));
  connect(retryRanges_, &QAbstractButton::clicked, this, &InvoiceScanSheet::retryFailedRanges);
  frame.footerRow->addWidget(retryRanges_);
  retryCandidates_ = new PimoSecondaryActionButton(pimo::ui::tr("Retry Candidate Emails"), frame.footer);
  retryCandidates_->setObjectName(QStringLiteral("invoices.retryFailedCandidates"));
  retryCandidates_->setSymbol(QStringLiteral("envelope.arrow.triangle.branch"));
  connect(retryCandidates_, &QAbstractButton::clicked, this, &InvoiceScanSheet::retryFailedCandidates);
  frame.footerRow->addWidget(retryCandidates_);
  start_ = new PimoPrimaryActionButton(pimo::ui::tr("Start Scan"), frame.footer);
  start_->setObjectName(QStringLiteral("invoices.confirmScan"));
  connect(start_, &QAbstractButton::clicked, this, &InvoiceScanSheet::startScan);
  frame.footerRow->addWidget(start_);

  // The popover of account rows: a frameless tool window (popups are left
  // out of the accessibility tree).
  popover_ = new PimoPopoverFrame(accountButton_);
  popover_->setObjectName(QStringLiteral("invoices.scanAccountPopover"));
  popover_->setAccessibleName(pimo::ui::tr("Mail Source"));
  auto* popoverColumn = new QVBoxLayout(popover_);
  popoverColumn->setContentsMargins(12, 12, 12, 12);
  accountRows_ = new InvoiceScanRowsModel(this);
  accountList_ = new QListView(popover_);
  accountList_->setObjectName(QStringLiteral("invoices.scanAccountRows"));
  accountList_->setAccessibleName(pimo::ui::tr("Mail Source"));
  accountList_->setModel(accountRows_);
  accountList_->setItemDelegate(new InvoiceScanRowDelegate(InvoiceScanRowDelegate::Kind::account, accountList_));
  accountList_->setFrameShape(QFrame::NoFrame);
  // QListView puts this spacing on both sides of an item, so a row takes 4 px more than its
  // delegate height. syncAccountLabel() adds the same 4.
  accountList_->setSpacing(2);
  accountList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  accountList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The popover's 320 px less its 12 px margins at left and right, so 296 px. syncPopover() sets
  // the 320.
  accountList_->setFixedWidth(320 - 24);
  accountList_->viewport()->setAutoFillBackground(false);
  auto choose = [this](const QModelIndex& index) {
    const QVariant id = index.data(InvoiceScanRowsModel::accountIDRole);
    // The all-accounts row carries no ID and becomes an empty choice, which startScan() passes on
    // as no list of accounts.
    chooseAccount(id.isValid() ? InvoiceScanAccountChoice(id.toString()) : std::nullopt);
  };
  connect(accountList_, &QAbstractItemView::clicked, this, choose);
  // Whether a single click also activates an item depends on the platform. When both signals
  // arrive, the second call merely repeats the same choice.
  connect(accountList_, &QAbstractItemView::activated, this, choose);
  popoverColumn->addWidget(accountList_);
  // When the popover is dismissed from its own side, the flag must follow. If it stayed true, the
  // next click on the chooser would toggle it to false and nothing would open.
  connect(popover_, &PimoPopoverFrame::dismissed, this, [this] { setIsAccountPickerPresented(false); });

  // The bindings come last because their apply steps write to the options, pickers, slots, badge
  // and footer buttons, which must all exist by then.
  followChoices();
  followModel();
}

// The popover is deleted while the sheet's members are still alive, since a destructor's body runs
// before member and child destruction. A signal it sends while closing thus still finds a complete
// sheet. QObject removes a deleted child from its parent, so it is not deleted twice.
InvoiceScanSheet::~InvoiceScanSheet() { delete popover_; }

QWidget* InvoiceScanSheet::buildSetupForm() {
  auto* form = new QWidget();
  form->setObjectName(QStringLiteral("invoices.scanSetup"));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(sectionCard(pimo::ui::tr("Mail Source"), QStringLiteral("tray.full.fill"), buildAccountPicker(),
                                "invoices.scanMailSource"));
  column->addWidget(sectionCard(pimo::ui::tr("Received Time"), QStringLiteral("calendar"), buildRangeCard(),
                                "invoices.scanReceivedTime"));
  // Filled by followChoices() with either the privacy note or the date range error.
  formNoticeSlot_ = new QVBoxLayout();
  formNoticeSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(formNoticeSlot_);
  return form;
}

QWidget* InvoiceScanSheet::buildAccountPicker() {
  accountButton_ = new AccountPickerButton(nullptr);
  auto* row = new QHBoxLayout(accountButton_);
  row->setContentsMargins(12, 0, 12 + 10 + 12, 0);
  row->setSpacing(12);
  accountIconSlot_ = new QHBoxLayout();
  accountIconSlot_->setContentsMargins(0, 0, 0, 0);
  row->addLayout(accountIconSlot_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  accountTitle_ = screenLabel(QString(), PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold), accountButton_);
  accountTitle_->setObjectName(QStringLiteral("title"));
  accountSubtitle_ = screenLabel(QString(), PimoPalette::secondaryText(), PimoTypography::caption(), accountButton_);
  accountSubtitle_->setObjectName(QStringLiteral("subtitle"));
  for (QLabel* label : {accountTitle_, accountSubtitle_}) {
    // The labels cover most of the button, so they let mouse events through to it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
  }
  row->addLayout(texts, 1);
  // The click just flips the flag. The binding in followChoices() shows or hides the popover, so
  // clicks, choices and dismissals share one path.
  connect(accountButton_, &QAbstractButton::clicked, this,
          [this] { setIsAccountPickerPresented(!isAccountPickerPresented()); });
  return accountButton_;
}

QWidget* InvoiceScanSheet::buildRangeCard() {
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* options = new QHBoxLayout();
  options->setSpacing(8);
  for (InvoiceScanPreset preset : InvoiceScanPreset::allCases()) {
    auto* button = new RangeOptionButton(preset, body);
    // An option ticked, however (a click, Space, the screen reader's
    // toggle), chooses its range; the chosen option stays ticked.
    connect(button, &QAbstractButton::toggled, this, [this, button, preset](bool on) {
      // Clicking the ticked option first unticks it; preset() still names it, so it is ticked
      // again. When another option is chosen, followChoices() unticks the old one, but by then
      // preset() names the new one and the old stays off.
      if (on) setPreset(preset);
      else if (this->preset() == preset) button->setChecked(true);
    });
    // The buttons must be stored in the order of allCases(): followChoices() pairs them by
    // position and rangeButton() uses which() as the index.
    rangeButtons_.push_back(button);
    options->addWidget(button, 1);
  }
  column->addLayout(options);

  customRow_ = new QWidget(body);
  customRow_->setObjectName(QStringLiteral("invoices.scanCustomRange"));
  auto* custom = new QVBoxLayout(customRow_);
  custom->setContentsMargins(0, 0, 0, 0);
  custom->setSpacing(12);
  custom->addWidget(new HairlineDivider(Qt::Horizontal, 0, customRow_));
  auto* pickers = new QHBoxLayout();
  pickers->setSpacing(16);
  pickers->addStretch(1);
  auto makeEdit = [this, pickers](const QString& title, const char* name) {
    pickers->addWidget(screenLabel(title, PimoPalette::secondaryText(), PimoTypography::caption(), customRow_));
    auto* edit = new QDateEdit(customRow_);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(title);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    // QDateEdit by default accepts nothing before 14 September 1752. The wide bounds matter
    // because setDate() clamps to them, and followChoices() blocks the signals while writing, so a
    // clamped day would silently differ from the stored one.
    edit->setMinimumDate(QDate(100, 1, 1));
    edit->setMaximumDate(QDate(9999, 12, 31));
    pickers->addWidget(edit);
    return edit;
  };
  fromEdit_ = makeEdit(pimo::ui::tr("From"), "invoices.scanFrom");
  throughEdit_ = makeEdit(pimo::ui::tr("Through"), "invoices.scanThrough");
  pickers->addStretch(1);
  custom->addLayout(pickers);
  column->addWidget(customRow_);
  // A picked day keeps the chosen instant's time of day.
  connect(fromEdit_, &QDateEdit::dateChanged, this, [this](QDate day) {
    // With 3 March 14:30 stored, picking 10 March gives 10 March 14:30 local time. Building the
    // value from the day alone would move the start to midnight.
    QDateTime next = customStartDate().toLocalTime();
    next.setDate(day);
    // A day that gives no valid date and time is dropped, and the stored start stays as it was.
    if (next.isValid()) setCustomStartDate(next);
  });
  connect(throughEdit_, &QDateEdit::dateChanged, this, [this](QDate day) {
    QDateTime next = customEndDate().toLocalTime();
    next.setDate(day);
    if (next.isValid()) setCustomEndDate(next);
  });

  // The summary strip.
  auto* strip = new QWidget(body);
  strip->setObjectName(QStringLiteral("invoices.scanRangeSummary"));
  strip->setFixedHeight(34);
  strip->setAttribute(Qt::WA_StyledBackground, false);
  // The fill is a child of the strip but not in its layout, so its stacking and its size have to
  // be managed by hand.
  auto* stripFill = new PimoRoundedFill(PimoPalette::selectedFill(), 10, strip);
  stripFill->lower();
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(12, 0, 12, 0);
  stripRow->setSpacing(8);
  stripRow->addWidget(new SymbolGlyph(QStringLiteral("calendar.badge.clock"), 13, PimoPalette::accent(), 14, strip));
  rangeText_ = screenLabel(QString(), PimoPalette::secondaryText(), PimoTypography::caption(), strip);
  rangeText_->setObjectName(QStringLiteral("invoices.scanRangeText"));
  stripRow->addWidget(rangeText_);
  stripRow->addStretch(1);
  column->addWidget(strip);
  // The fill follows the strip's size.
  struct Follow : QObject {
    QWidget* fill;
    explicit Follow(QWidget* f, QObject* parent) : QObject(parent), fill(f) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      // By the time the resize event arrives the strip already has its new size, so rect() is
      // current. The cast holds because the filter is installed on a widget only.
      if (event->type() == QEvent::Resize) fill->setGeometry(static_cast<QWidget*>(watched)->rect());
      // Returning false lets the strip handle the event itself as well, including the layout of
      // its row.
      return false;
    }
  };
  // The strip owns both the filter and the fill, so neither outlives it and the raw pointer in the
  // filter needs no check of its own.
  strip->installEventFilter(new Follow(stripFill, strip));
  return body;
}

QAbstractButton* InvoiceScanSheet::rangeButton(InvoiceScanPreset preset) const {
  // There is no bounds check: which() has to be the preset's position in allCases(), the order in
  // which buildRangeCard() stored the buttons.
  return rangeButtons_[static_cast<std::size_t>(preset.which())];
}

InvoiceScanRange InvoiceScanSheet::scanRange() const {
  // The clock is read at the time of the call, so a scan started some minutes after the sheet
  // opened gets its range from the moment of starting.
  const QDateTime now = model_ ? model_->clock().wallNow() : QDateTime::currentDateTime();
  return scanDateRange(preset(), customStartDate(), customEndDate(), now);
}

bool InvoiceScanSheet::canStart() const {
  // Reads the live values rather than the last ModelState, so startScan() decides on what is true
  // when it runs. Without a model the answer is false.
  return model_ && canStartScan(accounts_, model_->isScanning(), preset(), customStartDate(), customEndDate());
}

void InvoiceScanSheet::followChoices() {
  // The choices: the chosen option, the pickers, the strip and the form's
  // notice.
  QPointer<InvoiceModel> watched = model_;
  // The first function reads the values and the second puts them into the widgets. The model is
  // held through a QPointer, which turns null when the model is destroyed, so a later reading does
  // not touch a dead object.
  bindView(
      this,
      [this, watched]() -> ChoiceState {
        const InvoiceScanPreset chosen = preset();
        QDateTime start = customStartDate();
        QDateTime end = customEndDate();
        // The strip is computed afresh for the clock's present; a minute is
        // enough of a step for its dates.
        const QDateTime now = watched ? watched->clock().wallNow() : QDateTime();
        return {chosen, std::move(start), std::move(end), now};
      },
      [this](const ChoiceState& state) {
        // The signals are left on here. The newly ticked button calls setPreset() with the value
        // already stored, and the old one sees that preset() has moved on and stays unticked.
        for (std::size_t i = 0; i < rangeButtons_.size(); ++i)
          rangeButtons_[i]->setChecked(InvoiceScanPreset::allCases()[i] == state.preset);
        // The row is merely hidden for the other presets. The custom dates remain stored and are
        // back when the custom option is chosen again.
        setVisibleIfChanged(customRow_, state.preset == InvoiceScanPreset::custom);
        {
          // Without the blockers these writes would come back through dateChanged as if the user
          // had picked a day, and would set the very values being shown.
          const QSignalBlocker blockFrom(fromEdit_);
          const QSignalBlocker blockThrough(throughEdit_);
          fromEdit_->setDate(state.start.toLocalTime().date());
          throughEdit_->setDate(state.end.toLocalTime().date());
        }
        rangeText_->setText(scanRangeText(scanDateRange(state.preset, state.start, state.end, state.now)));
        const bool error = hasInvalidScanDateRange(state.preset, state.start, state.end);
        // The notice is rebuilt only when it changes between error and information, not for each
        // new date or clock reading. formNoticeIsError_ records which of the two is in the slot.
        if (formNoticeIsError_ != error) {
          formNoticeIsError_ = error;
          formNotice_ = error ? new PimoNotice(QStringLiteral("Check the Date Range"),
                                               pimo::ui::tr("The start date must be before the end date."),
                                               PimoNoticeTone::error)
                              : new PimoNotice(QStringLiteral("Private by Default"),
                                               pimo::ui::tr("Pimo checks headers and attachment types first, then opens full content only for likely invoices."),
                                               PimoNoticeTone::info);
          formNotice_->setObjectName(QStringLiteral("invoices.scanFormNotice"));
          replaceSlotWidget(formNoticeSlot_, formNotice_);
        }
      });
  // The account chooser's face and its rows.
  bindView(
      this, [this] { return selectedAccountID(); },
      [this](const InvoiceScanAccountChoice&) { syncAccountLabel(); });
  // The single place that turns the flag into a window: the chooser's click, chooseAccount() and
  // the popover's dismissal change nothing but the flag.
  bindView(this, [this] { return isAccountPickerPresented(); }, [this](bool shown) { syncPopover(shown); });
}

void InvoiceScanSheet::syncAccountLabel() {
  const InvoiceScanAccountChoice id = selectedAccountID();
  const QString title = selectedAccountTitle(accounts_, id);
  // The icon cannot be changed once made, so a fresh one takes the place of the old.
  replaceSlotWidget(accountIconSlot_, new AccountIcon(title, id, accountButton_));
  accountTitle_->setText(title);
  accountSubtitle_->setText(selectedAccountSubtitle(id));
  accountButton_->setAccessibleName(title);
  accountButton_->setAccessibleDescription(selectedAccountSubtitle(id));
  std::vector<InvoiceScanRowsModel::Row> rows;
  // The first row stands for all accounts: it has no account ID and is marked as selected exactly
  // when no account is chosen.
  rows.push_back({tr("All Connected Accounts"), tr("Search every connected mailbox"), std::nullopt, std::nullopt,
                  !id.has_value(), {}});
  for (const wire::MailAccount& account : accounts_) {
    const QString accountID = QString::fromStdString(account.accountId);
    // Comparing an empty optional with an ID gives false, so with all accounts chosen none of
    // these rows is marked. The marks are part of the rows, so a new choice makes setRows() see a
    // difference and refresh the list.
    rows.push_back({scanAccountTitle(account), QString::fromStdString(account.identity), accountID, std::nullopt,
                    id == accountID, {}});
  }
  accountRows_->setRows(std::move(rows));
  // The list has no scroll bars, so it must be tall enough for all its rows. Two accounts make
  // three rows with the all-accounts one, hence three times the row height plus 4 px of spacing.
  accountList_->setFixedHeight(accountRows_->rowCount() * (InvoiceScanRowDelegate::kAccountRowHeight + 4));
}

void InvoiceScanSheet::syncPopover(bool shown) {
  if (!shown) {
    // A popover that closed itself is already hidden when its dismissal reaches this point through
    // the flag, and is not hidden a second time.
    if (popover_->isVisible()) popover_->hide();
    return;
  }
  // The width is fixed before the popover is presented, so that it does not change size once on
  // screen.
  popover_->setFixedWidth(320);
  popover_->presentUnderAnchor();
  // Focus moves to the list after the popover is shown, so the arrow keys work on the accounts at
  // once.
  accountList_->setFocus();
}

void InvoiceScanSheet::chooseAccount(InvoiceScanAccountChoice accountID) {
  setSelectedAccountID(std::move(accountID));
  setIsAccountPickerPresented(false);
}

void InvoiceScanSheet::followModel() {
  QPointer<InvoiceModel> watched = model_;
  bindView(
      this,
      [this, watched]() -> ModelState {
        // Without a model the default state has no scan and canStart false: the sheet shows the
        // setup form with Start disabled.
        if (!watched) return {};
        // Every source is read before any branch: the record's text also
        // depends on the library's counts.
        const InvoiceScanPreset chosen = preset();
        const QDateTime start = customStartDate();
        const QDateTime end = customEndDate();
        ModelState state;
        state.scan = watched->activeScan();
        state.scanning = watched->isScanning();
        state.message = watched->statusMessage();
        const std::optional<wire::InvoiceListTotals> totals = watched->libraryTotals();
        const SharedValue<InvoiceSummaryList> visible = watched->sharedVisibleInvoices();
        Q_UNUSED(totals);
        Q_UNUSED(visible);
        // The text is made here, in the reading step, so that the apply step works from finished
        // values and does not go back to the model.
        if (state.scan) state.scanText = watched->scanStatusText(*state.scan);
        state.canStart = canStartScan(accounts_, state.scanning, chosen, start, end);
        state.rangeError = hasInvalidScanDateRange(chosen, start, end);
        return state;
      },
      [this](const ModelState& state) {
        // Layout, badge and footer follow the scan record through isScanRunning(). The model's own
        // scanning flag is a separate value and takes part only in canStartScan().
        const bool running = isScanRunning(state.scan);
        // The height is fixed per state, so the sheet changes size when a scan begins or ends and
        // cannot be resized by the user.
        setFixedSize(kWidth, running ? kRunningHeight : kIdleHeight);
        setVisibleIfChanged(setup_, !running);
        setVisibleIfChanged(progress_, running);
        // The badge is replaced only when running changes, so the progress readings in between
        // leave it in place.
        if (badgeRunning_ != running) {
          badgeRunning_ = running;
          badge_ = running ? new PimoStatusBadge(QStringLiteral("In Progress"),
                                                 QStringLiteral("arrow.triangle.2.circlepath"), PimoStatusTone::success)
                           : new PimoStatusBadge(QStringLiteral("Headers First"), QStringLiteral("lock.fill"),
                                                 PimoStatusTone::info);
          badge_->setObjectName(QStringLiteral("invoices.scanBadge"));
          replaceSlotWidget(badgeSlot_, badge_);
        }
        // The record is dereferenced without a check, so isScanRunning() must be false for an
        // empty one. Keep that rule if its meaning changes.
        if (running) showProgress(*state.scan);

        // The scan update: the record's text while a record exists, else
        // the model's message.
        const std::optional<QString> update = state.scan ? state.scanText : state.message;
        // The message can be selected for copying, and a rebuilt notice would lose the selection.
        // It is therefore replaced only when the text itself differs.
        if (update != updateNoticeText_) {
          updateNoticeText_ = update;
          // With no text the pointer stays null, and that null is handed to the slot in place of a
          // notice.
          updateNotice_ = nullptr;
          if (update) {
            updateNotice_ = new PimoNotice(QStringLiteral("Scan Update"), *update, PimoNoticeTone::info);
            updateNotice_->setObjectName(QStringLiteral("invoices.scanUpdate"));
            updateNotice_->setAccessibleName(pimo::ui::tr("Scan Update"));
            // The label is looked up by the name the notice gave it and then renamed. The search
            // has to come before the renaming, and is done once for each new notice.
            if (auto* message = updateNotice_->findChild<QLabel*>(QStringLiteral("message"))) {
              message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
              message->setObjectName(QStringLiteral("invoices.scanUpdate.message"));
            }
          }
          replaceSlotWidget(updateNoticeSlot_, updateNotice_);
        }
        // The pointer refers into this state and holds only for the length of the call; null
        // stands for no record.
        showCandidates(state.scan ? &*state.scan : nullptr);

        // The footer.
        const QString hint = running ? pimo::ui::tr("You can close this window while the scan continues.")
                                     : pimo::ui::tr("The scan runs locally and can continue in the background.");
        // The constructor creates hint_ as an InvoiceTintLabel, which is what makes this cast
        // valid. The visible text stays short, and the longer sentence goes to the tooltip and the
        // accessible description.
        static_cast<InvoiceTintLabel*>(hint_)->setSymbol(running ? QStringLiteral("clock.arrow.circlepath")
                                                                 : QStringLiteral("lock.fill"));
        hint_->setToolTip(hint);
        hint_->setAccessibleName(pimo::ui::tr("Runs in background"));
        hint_->setAccessibleDescription(hint);
        // Retries are offered only once the scan has stopped and its record allows them. A
        // finished record thus shows the setup form, its update text and any retry buttons
        // together.
        setVisibleIfChanged(retryRanges_, !running && canRetryFailedRanges(state.scan));
        setVisibleIfChanged(retryCandidates_, !running && canRetryFailedCandidates(state.scan));
        setVisibleIfChanged(start_, !running);
        start_->setEnabled(state.canStart);
      });
}

void InvoiceScanSheet::startScan() {
  // The check is repeated here because the button's enabled state comes from the last reading, and
  // the model or the dates may have changed since.
  if (!canStart()) return;
  const InvoiceScanRange range = scanRange();
  std::optional<QStringList> ids;
  // A chosen account becomes a list of one ID. With all accounts the optional stays empty, which
  // is not the same as an empty list.
  if (const InvoiceScanAccountChoice id = selectedAccountID()) ids = QStringList{*id};
  // Nothing waits for the task here: what becomes of the scan reaches the sheet through the model
  // values that followModel() reads.
  Task<void> started = model_->startScan(std::move(ids), range.start, range.end);
}

// The two retry buttons differ only in the action name, which controlScan() passes to the model
// unchanged, so the spelling matters.
void InvoiceScanSheet::retryFailedRanges() { controlScan(QStringLiteral("retryFailedRanges")); }
void InvoiceScanSheet::retryFailedCandidates() { controlScan(QStringLiteral("retryFailedCandidates")); }

void InvoiceScanSheet::controlScan(const QString& action) {
  // Without a model the request is dropped silently. As in startScan(), the result shows up
  // through followModel().
  if (model_) Task<void> started = model_->controlScan(action);
}

void InvoiceScanSheet::openCandidate(int position) {
  if (position < 0 || position >= candidateRows_->rowCount()) return;
  // The row is copied, not referenced, because the IDs are used after reject(), when the sheet and
  // its row model may be gone.
  const InvoiceScanRowsModel::Row row = candidateRows_->rows()[static_cast<std::size_t>(position)];
  // The thread can only be opened with both IDs. A row lacking either does nothing, and the sheet
  // stays open.
  if (!row.threadID || !row.accountID) return;
  // The sheet goes first, then the mail workspace opens the thread.
  auto open = openMessage_;
  // The callback was copied to a local beforehand, so from here on no member is touched and it
  // does not matter whether closing destroys the sheet.
  reject();
  // An empty std::function would throw when called, so a sheet made without the callback simply
  // closes.
  if (open) open(*row.accountID, *row.threadID);
}

void InvoiceScanSheet::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    // click() takes the same path as the mouse, and the visibility test keeps Return from starting
    // a scan while one is running.
    if (start_->isVisible() && start_->isEnabled()) start_->click();
    // The key is consumed even when Start is hidden or disabled. Passed on, it would let QDialog
    // press its default button, which could be Close or a retry.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape rejects
}

void InvoiceScanSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The sheet fills its own background with the palette's surface colour, looked up again at each
  // repaint.
  painter.fillRect(rect(), PimoPalette::surface().color());
}

}  // namespace pimo::ui
