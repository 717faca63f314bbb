/*
 * Builds the shared widgets of the settings pages and sheets, and lets a page follow a navigation
 * request. A pane puts its column inside a SettingsScrollView; cards line up in that column under
 * the header, and a card wrapped in a SettingsAnchor becomes a place to scroll to. The navigation
 * model is the state that scroll view and anchors share: a new destination makes the matching
 * anchor show its ring and, independently of that, makes the visible scroll view find the anchor
 * by object name and move to it. A destination set while the view is hidden is picked up when it
 * is next shown. The free functions supply the smaller parts: rows, field styles, notices, alerts
 * and the frame of a sheet.
 */
#include "PimoMac/settings/PimoSettingsComponents.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <algorithm>

#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// Counts the column's own 32 px side insets, so a card is at most 780 - 32 - 32 = 716 px wide.
constexpr int kColumnMaxWidth = 780;
// Shared by the card's outline and the anchor's ring, so that the ring follows the card's corners.
constexpr qreal kCardRadius = 12;

// The page under the scroll view: the canvas colour everywhere.
class SettingsCanvas : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PimoPalette::canvas().color());
  }
};

// The text column of a row: the title over the detail, 4 px apart.
QVBoxLayout* rowTexts(TokenLabel* title, TokenLabel* detail) {
  // The layout has no parent yet; the caller must add it to a row's layout, which also gives the
  // labels their parent widget. A null detail leaves the title alone in the column.
  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  texts->addWidget(title);
  if (detail) texts->addWidget(detail);
  return texts;
}

}  // namespace

TokenLabel* settingsCaption(const QString& text, bool secondary, QWidget* parent) {
  return wrappingLabel(text, secondary ? PimoPalette::secondaryText() : PimoPalette::tertiaryText(),
                       PimoFont::caption(), false, parent);
}

QWidget* settingsTextRow(const QString& title, TokenLabel* detail, QBoxLayout* trailing, int minimumHeight,
                         QWidget* parent, QWidget* labelled) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  auto* titleLabel = screenLabel(title, PimoPalette::primaryText(), PimoFont::body(), row);
  // The detail may arrive without a parent; from here the row owns it.
  if (detail) detail->setParent(row);
  // Only the texts have a stretch factor, so they take the spare width and the trailing controls
  // stay at the right edge.
  line->addLayout(rowTexts(titleLabel, detail), 1);
  line->addSpacing(16);
  if (trailing) line->addLayout(trailing);
  // Both are children of the row: Qt counts only a sibling label.
  if (labelled) titleLabel->setBuddy(labelled);
  row->setMinimumHeight(minimumHeight);
  return row;
}

// The three strings fill %1 to %3 in one call and the number then fills %4, the marker that is
// left. With "QLineEdit" and 10 the rule starts with "QLineEdit {" and ends with "padding: 0 10px;
// }". QColor::name() gives #rrggbb, so an alpha value in a palette colour does not reach the style
// sheet.
QString settingsFieldStyle(const char* type, int padding, bool locked) {
  const PimoColor& fill = locked ? PimoPalette::chipFill() : PimoPalette::canvas();
  return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 10px; padding: 0 %4px; }")
      .arg(QString::fromLatin1(type), fill.color().name(), PimoPalette::fieldBorder().color().name())
      .arg(padding);
}

QFrame* settingsDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // A plain QFrame line is drawn in the palette's WindowText colour, so the separator colour has
  // to be set in that role.
  QPalette colours = line->palette();
  colours.setColor(QPalette::WindowText, PimoPalette::separator().color());
  line->setPalette(colours);
  return line;
}

TokenLabel* settingsFieldLabel(const QString& text, QWidget* parent) {
  QFont font = PimoFont::caption();
  font.setWeight(QFont::Medium);
  return screenLabel(text, PimoPalette::secondaryText(), font, parent);
}

// Replaces the notice instead of adding to it: the old one goes first, whether or not there is a
// new error. Only std::nullopt means "no error"; an empty string still shows a notice with its
// title. The caller must keep `shown` between calls, as it is the only link to the notice on
// screen.
void showSettingsErrorNotice(QVBoxLayout* slot, QPointer<QWidget>& shown, const std::optional<QString>& error,
                             const QString& title, const QString& name) {
  if (shown) {
    // deleteLater() waits for the event loop, so without hide() the old and the new notice would
    // be visible together until then. `shown` is a QPointer and clears itself once the old notice
    // is destroyed.
    shown->hide();
    shown->deleteLater();
  }
  if (!error) return;
  auto* notice = new PimoNotice(title, *error, PimoNoticeTone::error);
  notice->setObjectName(name);
  // A QLabel guesses by default whether its text is rich text. Plain text makes markup inside an
  // error message appear literally.
  for (QLabel* label : notice->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  shown = notice;
  slot->addWidget(notice);
}

// The title serves both as window title and as main text. The box is returned unshown and without
// buttons. As it deletes itself when closed, a caller that keeps it needs a QPointer, not a raw
// pointer.
QMessageBox* settingsAlert(const QString& title, const QString& message, const QString& name, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
  box->setObjectName(name);
  box->setTextFormat(Qt::PlainText);
  // Must come before the lookup below: QMessageBox creates the informative label only when it gets
  // a text. The box's own setTextFormat() covers just the main text, hence the second call on that
  // label.
  box->setInformativeText(message);
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QScrollArea* settingsSheetScroll(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the viewport's width. With the horizontal bar off, content with a
  // wider minimum would be cut at the right.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidget(content);
  return scroll;
}

namespace {

// The accent tile of a sheet's header: 9 % fill, an 18 % outline, radius 12.
class SheetIconTile : public QWidget {
 public:
  SheetIconTile(const QString& symbol, QWidget* parent) : QWidget(parent) {
    setFixedSize(44, 44);
    auto* centre = new QHBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(new SymbolGlyph(symbol, 18, PimoPalette::accent(), 44, this), 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.75 px pen. On the 44 px tile the path runs from 0.375 to 43.625, so
    // the outline covers exactly 0 to 44 and is not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 12, 12);
    painter.fillPath(shape, PimoPalette::accent().color(0.09));
    painter.setPen(QPen(PimoPalette::accent().color(0.18), 0.75));
    painter.drawPath(shape);
  }
};

}  // namespace

QWidget* settingsSheetHeader(const QString& symbol, const QString& title, const QString& subtitle, QWidget* trailing,
                             QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(16);
  row->addWidget(new SheetIconTile(symbol, header), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* titleLabel = screenLabel(title, PimoPalette::primaryText(), appFontOfSize(19, QFont::DemiBold), header);
  // Gives the title a fixed name by which findChild() can reach it in a sheet.
  titleLabel->setObjectName(QStringLiteral("title"));
  texts->addWidget(titleLabel);
  texts->addWidget(screenLabel(subtitle, PimoPalette::tertiaryText(), PimoFont::caption(), header));
  row->addLayout(texts, 1);
  if (trailing) {
    row->addSpacing(16);
    trailing->setParent(header);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }
  return header;
}

// ---- the scroll view -----------------------------------------------------------------

SettingsScrollView::SettingsScrollView(SettingsNavigationModel* navigation, QWidget* parent)
    : QScrollArea(parent), navigation_(navigation) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without a model the view is an ordinary scroll area. The value handed to the second function
  // is ignored: destinationArrived() reads the model itself, so a change and a showEvent take the
  // same path.
  if (navigation_)
    bindView(
        this, [navigation] { return navigation->bindableDestination().value(); },
        [this](const OptionalSettingsDestination&) { destinationArrived(); });
}

void SettingsScrollView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  destinationArrived();
}

void SettingsScrollView::hideEvent(QHideEvent* event) {
  QScrollArea::hideEvent(event);
  // Shown again, the page places itself at the destination again.
  handled_.reset();
  // Ends a scroll that is still waiting for its turn: one queued with generation 1 finds 2 when it
  // runs and returns.
  ++generation_;
}

// Called both on a change and on each showing, so it must cope with repeats: the same id is
// handled once until a hide resets `handled_`. A new request for the same anchor needs a new id to
// scroll again.
void SettingsScrollView::destinationArrived() {
  if (!isVisible() || !navigation_) return;
  const OptionalSettingsDestination destination = navigation_->destination();
  if (!destination || handled_ == destination->id) return;
  // Recorded before the scroll is tried. If the page does not hold the anchor, nothing is retried
  // until another id arrives or the view is hidden and shown again.
  handled_ = destination->id;
  // The newest request wins. If two arrive before the event loop turns, they capture, say, 4 and
  // 5; the first finds 5 in generation_ and returns, and only the second scrolls.
  const int generation = ++generation_;
  const QString anchor = destination->anchor;
  // One turn, so that a page just shown is laid out first.
  QTimer::singleShot(0, this, [this, generation, anchor] {
    if (generation != generation_ || !isVisible()) return;
    scrollToAnchor(anchor);
  });
}

void SettingsScrollView::scrollToAnchor(const QString& anchorID) {
  QWidget* page = widget();
  if (!page) return;
  // Searches all descendants, by the object name that the SettingsAnchor constructor sets from its
  // id.
  SettingsAnchor* anchor = page->findChild<SettingsAnchor*>(anchorID);
  if (!anchor) return;
  // Applies pending layout changes now, so that the position read below is current.
  if (page->layout()) page->layout()->activate();
  QScrollBar* bar = verticalScrollBar();
  // An anchor near the end of the page cannot reach the top: at y = 900 with a bar maximum of 600
  // the target is 600.
  const int target = std::clamp(anchor->mapTo(page, QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
  // Two running animations would both write the bar's value. A stopped one deletes itself, which
  // the QPointer notices, so the pointer may be null here.
  if (animation_) animation_->stop();
  const AppMotion::Motion& motion = AppMotion::standard();
  // A zero duration means no animation: the bar jumps to the target.
  if (motion.durationMs() == 0) {
    bar->setValue(target);
    return;
  }
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(motion.durationMs());
  animation->setEasingCurve(motion.curve());
  // Starts from the present position, so a scroll that replaces a running one goes on from where
  // that one stopped.
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  animation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- the anchor ----------------------------------------------------------------------

SettingsAnchorRing::SettingsAnchorRing(QWidget* parent) : QWidget(parent) {
  // Decorative (hidden from assistive technologies by the components'
  // accessibility), which must be in place before the first ring.
  ensureComponentAccessibility();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void SettingsAnchorRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 2 px line inside the bounds.
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCardRadius, kCardRadius);
  painter.setPen(QPen(PimoPalette::accent().color(0.55), 2));
  painter.drawPath(path);
}

SettingsAnchor::SettingsAnchor(const QString& id, QWidget* content, SettingsNavigationModel* navigation,
                               QWidget* parent)
    : QWidget(parent), content_(content), ring_(new SettingsAnchorRing(this)) {
  // The id doubles as the object name, which scrollToAnchor() searches for and anchorID() returns.
  // Renaming the widget from outside would break the scrolling, while the ring would still compare
  // with the original id.
  setObjectName(id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(content);
  ring_->hide();
  // The ring was created before the content became a child, so it would lie beneath the content
  // without this.
  ring_->raise();
  // Without a model the anchor can still be found by its name but never shows a ring.
  if (navigation) {
    QPointer<SettingsNavigationModel> source(navigation);
    bindView(
        this,
        [source, id] {
          const OptionalSettingsDestination destination = source->bindableDestination().value();
          return destination && destination->anchor == id;
        },
        [this](bool ringed) {
          ring_->setVisible(ringed);
          ring_->raise();
        });
  }
}

// Asks whether the ring would show if the anchor did. Plain isVisible() would be false whenever
// the page itself is hidden.
bool SettingsAnchor::isRinged() const { return ring_->isVisibleTo(this); }

void SettingsAnchor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ring is not in the layout, because it has to cover the content and not sit below it; its
  // size must therefore be followed by hand.
  ring_->setGeometry(rect());
}

// ---- the pane ------------------------------------------------------------------------

PimoSettingsPane::PimoSettingsPane(const QString& title, const QString& subtitle, const QString& systemImage,
                                   SettingsNavigationModel* navigation, QWidget* parent)
    : QWidget(parent), scroll_(new SettingsScrollView(navigation, this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
  auto* canvas = new SettingsCanvas(scroll_);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(0, 0, 0, 0);
  centring->setSpacing(0);
  column_ = new QWidget(canvas);
  column_->setObjectName(QStringLiteral("settings.pane.column"));
  column_->setMaximumWidth(kColumnMaxWidth);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The column takes the width up to its maximum; only what is left over
  // goes to the sides, equally.
  centring->addStretch(0);
  // On a canvas 1000 px wide the column gets 780 and each side 110. The top alignment keeps a
  // short column at its own height instead of stretching it down a tall window.
  centring->addWidget(column_, 1, Qt::AlignTop);
  centring->addStretch(0);
  auto* stack = new QVBoxLayout(column_);
  stack->setContentsMargins(32, 24, 32, 24);
  stack->setSpacing(24);

  auto* header = new QWidget(column_);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(8);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(8);
  titleLine->addWidget(new SymbolGlyph(systemImage, 16, PimoPalette::secondaryText(), 22, header), 0, Qt::AlignVCenter);
  auto* titleLabel = screenLabel(title, PimoPalette::primaryText(), PimoFont::paneTitle(), header);
  titleLabel->setObjectName(QStringLiteral("settings.pane.title"));
  titleLine->addWidget(titleLabel, 1);
  headerColumn->addLayout(titleLine);
  auto* subtitleLabel = wrappingLabel(subtitle, PimoPalette::secondaryText(), PimoFont::body(), false, header);
  subtitleLabel->setObjectName(QStringLiteral("settings.pane.subtitle"));
  // 22 px symbol box plus 8 px spacing: the subtitle starts exactly under the title text. Change
  // the three together.
  subtitleLabel->setContentsMargins(30, 0, 0, 0);
  headerColumn->addWidget(subtitleLabel);
  stack->addWidget(header);
  // The same layout that holds the header, so cards follow it in the order of the addCard() calls.
  cards_ = stack;
  // Comes last, when the canvas already has its layout and the scroll area can size it.
  scroll_->setWidget(canvas);
}

// The pane takes ownership of the card. To be a navigation target the card must be wrapped in a
// SettingsAnchor before it is passed in.
void PimoSettingsPane::addCard(QWidget* card) {
  card->setParent(column_);
  cards_->addWidget(card);
}

// ---- the card and its rows -----------------------------------------------------------

PimoSettingsCard::PimoSettingsCard(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(16, 16, 16, 16);
  rows_->setSpacing(14);
}

void PimoSettingsCard::addRow(QWidget* row) {
  row->setParent(this);
  rows_->addWidget(row);
}

// For rows that are bare layouts: widgets already in the layout become children of the card.
void PimoSettingsCard::addLayout(QBoxLayout* layout) { rows_->addLayout(layout); }

void PimoSettingsCard::addDivider() { rows_->addWidget(new HairlineDivider(Qt::Horizontal, 0, this)); }

void PimoSettingsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintRoundedShape(painter, QRectF(rect()), kCardRadius, PimoPalette::cardBackground().color(),
                    PimoPalette::cardBorder().color(), outlineWidth(0.75, 1.25));
}

PimoSettingsSectionHeader::PimoSettingsSectionHeader(const QString& title, const QString& systemImage,
                                                     QWidget* parent)
    : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new SymbolGlyph(systemImage, 14, PimoPalette::primaryText(), 16, this), 0, Qt::AlignVCenter);
  auto* label = screenLabel(title, PimoPalette::primaryText(), PimoFont::sectionTitle(), this);
  label->setAccessibleName(title);
  line->addWidget(label, 1);
}

PimoSwitch::PimoSwitch(QWidget* parent) : QCheckBox(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Replaces the check box's drawing entirely, so a text set on the switch would not appear. At the
// hinted 32 x 18 px the track runs from 0.5 to 31.5 and is 17 high, the radius is 8.5 and the knob
// 17 - 4 = 13 wide. Its left edge is at 2.5 when off and at 31.5 - 2 - 13 = 16.5 when on, 2 px
// from the end either way.
void PimoSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = track.height() / 2;
  const bool on = isChecked();
  QColor fill = on ? PimoPalette::accent().color() : PimoPalette::controlBorder().color();
  // Scales the colour's own alpha instead of replacing it, so a translucent palette colour becomes
  // fainter, not stronger.
  if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  const qreal knob = track.height() - 4;
  const qreal x = on ? track.right() - 2 - knob : track.left() + 2;
  QColor knobColor(Qt::white);
  if (!isEnabled()) knobColor.setAlphaF(0.8);
  painter.setBrush(knobColor);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  if (hasFocus()) {
    // The brush still holds the knob's colour and would fill the whole track.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(PimoPalette::focusRing().color(0.6), 1.5));
    painter.drawRoundedRect(track, radius, radius);
  }
}

PimoSettingsToggleRow::PimoSettingsToggleRow(const QString& title, const std::optional<QString>& detail,
                                             QWidget* parent)
    : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  title_ = screenLabel(title, PimoPalette::primaryText(), PimoFont::body(), this);
  TokenLabel* detailLabel = detail ? settingsCaption(*detail, false, this) : nullptr;
  line->addLayout(rowTexts(title_, detailLabel), 1);
  line->addSpacing(16);
  switch_ = new PimoSwitch(this);
  switch_->setAccessibleName(title);
  if (detail) switch_->setAccessibleDescription(*detail);
  line->addWidget(switch_, 0, Qt::AlignVCenter);
  setMinimumHeight(38);
}

// A click on the switch itself is consumed by the check box and does not come here, so it is not
// turned twice. Releasing outside the row cancels: in a row 40 px high, a release at y = 50
// changes nothing. click() sends the same signals as a direct click, so callers need to connect
// only to the switch.
void PimoSettingsToggleRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && switch_->isEnabled())
    switch_->click();
  QWidget::mouseReleaseEvent(event);
}

PimoSettingsActionRow::PimoSettingsActionRow(const QString& title, const QString& detail, const QString& actionTitle,
                                             QWidget* parent)
    : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  auto* titleLabel = screenLabel(title, PimoPalette::primaryText(), PimoFont::body(), this);
  line->addLayout(rowTexts(titleLabel, settingsCaption(detail, false, this)), 1);
  line->addSpacing(16);
  button_ = new QPushButton(actionTitle, this);
  // Keeps the button at its natural size; a long detail wraps instead of squeezing it.
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_->setAccessibleDescription(title);
  line->addWidget(button_, 0, Qt::AlignVCenter);
  // Only the button triggers the action; unlike in the toggle row, a click on the texts does
  // nothing.
  connect(button_, &QPushButton::clicked, this, &PimoSettingsActionRow::triggered);
  setMinimumHeight(42);
}

// Call it once, on a dialog that has no layout yet, since the column is installed as the dialog's
// own. The caller adds header, content and footer to it and sets any margins there.
QVBoxLayout* settingsSheetFrame(QDialog& sheet, const QString& objectName, const QString& title, QSize size) {
  sheet.setObjectName(objectName);
  sheet.setWindowTitle(title);
  sheet.setWindowModality(Qt::WindowModal);
  sheet.setFixedSize(size);
  sheet.setAutoFillBackground(true);
  QPalette colours = sheet.palette();
  // Child widgets inherit this palette, so those that fill themselves with the Window role match
  // the sheet.
  colours.setColor(QPalette::Window, PimoPalette::canvas().color());
  sheet.setPalette(colours);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

}  // namespace pimo::ui

#include "moc_PimoSettingsComponents.cpp"
