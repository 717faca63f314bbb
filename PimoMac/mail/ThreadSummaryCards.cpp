/*
 * Builds each summary card as a complete widget tree inside its constructor; no card is changed
 * afterwards, so a new state is shown by constructing another card. The constructors share one
 * order: frameCard lays the tinted frame and hands back the column inside it, then addHeader,
 * addDivider and the card's own body fill that column from top to bottom. Widgets are mostly made
 * without a parent and get one when their layout joins the card's. Clicks go out through the
 * callbacks captured at construction. summaryCardTexts walks the finished layouts, and the loading
 * card uses it on itself for its accessible name, so that call has to come after everything is
 * attached.
 */
#include "PimoMac/mail/ThreadSummaryCards.h"

#include <QtGui/QClipboard>
#include <QtGui/QEnterEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/OnboardingButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/WrappedTextLabel.h"

namespace pimo::ui {

namespace {

// SummaryCardFrame and SummaryTile keep the address of the colour returned here, so it must refer
// to a palette entry that outlives the cards, not to a temporary.
const PimoColor& accentTint() { return PimoPalette::accent(); }
const PimoColor& warningTint() { return PimoPalette::warning().foreground; }

// The card's frame: the card fill, corner radius 12, and a 0.75 px outline
// of the tint at 16 % inside its edge.
class SummaryCardFrame : public QWidget {
 public:
  // The tint is kept as a pointer and turned into a QColor at each paint, so no resolved colour is
  // cached in the frame.
  SummaryCardFrame(const PimoColor& tint, QWidget* self) : QWidget(self), tint_(&tint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintRoundedShape(p, rect(), 12, PimoPalette::cardBackground().color(), tint_->color(0.16), 0.75);
  }

 private:
  const PimoColor* tint_;
};

// The header's 34 × 34 tile: the symbol in the tint on the tint at 10 %,
// corner radius 10, outlined with the tint at 20 %. Decorative.
class SummaryTile : public QWidget {
 public:
  SummaryTile(QString symbol, const PimoColor& tint) : symbol_(std::move(symbol)), tint_(&tint) {
    setFixedSize(34, 34);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintRoundedShape(p, rect(), 10, tint_->color(0.10), tint_->color(0.20), 0.75);
    // The 14 px symbol starts at 10, which centres it: 10 + 14 + 10 = 34, the fixed side. A change
    // of the tile's size has to change these numbers too.
    SymbolIcon::named(symbol_).paint(p, QRectF(10, 10, 14, 14), tint_->color());
  }

 private:
  QString symbol_;
  const PimoColor* tint_;
};

// A plain-style symbol button of 28 × 28: the symbol in the secondary text
// colour, the primary one while the pointer is over it when it fills on
// hover (the hover fill, corner radius 10); tertiary while disabled. The
// whole square takes clicks; focus draws the ring.
class SummaryIconButton : public QAbstractButton {
 public:
  SummaryIconButton(const QString& symbol, qreal symbolSide, bool fillsOnHover)
      : symbol_(symbol), side_(symbolSide), fillsOnHover_(fillsOnHover) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }
  // The symbol is drawn by paintEvent, not by the base class, so a change shows only after
  // update().
  void setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
  }
  bool isHovering() const { return hovering_; }

 protected:
  // Records only where the pointer is. Whether that counts as hover is decided in paintEvent,
  // which also asks if the button is enabled.
  void enterEvent(QEnterEvent* event) override {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button disabled under a resting pointer loses its hover look at the next paint, without
    // waiting for a leave event.
    const bool hover = hovering_ && isEnabled();
    if (fillsOnHover_ && hover) paintRoundedShape(p, rect(), 10, PimoPalette::hoverFill().color(), std::nullopt, 0);
    if (hasFocus()) {
      p.setPen(QPen(PimoPalette::focusRing().color(), 2));
      // The 2 px pen is centred on its path, so the path is moved in by 1 px to keep the ring's
      // outer half from being clipped at the widget's edge.
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    // Disabled is tested first and wins over the rest. A button that does not fill on hover keeps
    // the secondary colour under the pointer.
    const QColor colour = !isEnabled()        ? PimoPalette::tertiaryText().color()
                          : (fillsOnHover_ && hover) ? PimoPalette::primaryText().color()
                                                     : PimoPalette::secondaryText().color();
    // Centres the symbol in the fixed 28 px square: a side of 13 gives an inset of 7.5, a side of
    // 12 gives 8. The arithmetic is in qreal, so the half pixel is kept.
    const qreal inset = (28 - side_) / 2;
    SymbolIcon::named(symbol_).paint(p, QRectF(inset, inset, side_, side_), colour);
  }

 private:
  QString symbol_;
  qreal side_;
  bool fillsOnHover_;
  bool hovering_ = false;
};

// A horizontal rule of the separator colour.
class SummaryRule : public QWidget {
 public:
  SummaryRule() {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), PimoPalette::separator().color());
  }
};

// A placeholder line: a capsule 6 px high of the tertiary text at 14 %.
class SummaryPlaceholderBar : public QWidget {
 public:
  // A maximumWidth of 0 or less means no cap: the bar then takes the full width the layout offers.
  explicit SummaryPlaceholderBar(int maximumWidth) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (maximumWidth > 0) setMaximumWidth(maximumWidth);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Radius 3 is half the fixed height of 6, which makes the ends round; the two belong together.
    paintRoundedShape(p, rect(), 3, PimoPalette::tertiaryText().color(0.14), std::nullopt, 0);
  }
};

// Plain text format keeps the label from guessing at markup in the value. The label has no parent
// yet; the caller must put it into a layout that reaches a card.
QLabel* plainLabel(const QString& value, const PimoColor& colour, qreal px, QFont::Weight weight, bool wraps) {
  auto* label = new TokenLabel(value, colour, appFontOfSize(px, weight));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wraps);
  return label;
}

// A model's text: selectable, never read as markup, measured once for its
// width (a plain QLabel's height for a wrapped text overshoots in a column).
QLabel* selectableLabel(const QString& value, const PimoColor& colour, qreal px) {
  auto* label = new WrappedTextLabel(value, colour, appFontOfSize(px, QFont::Normal));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Has to come after setTextInteractionFlags, which sets a focus policy of its own: with these
  // flags it would leave the label focusable by click only, out of reach of the Tab key.
  label->setFocusPolicy(Qt::StrongFocus);
  // As wide as the card; its height follows its width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // setSizePolicy replaces the whole policy, and a newly made one has no height-for-width. Without
  // this line the layout would not ask the label how tall its wrapped text is at the given width.
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

// The card's column inside its frame.
QVBoxLayout* frameCard(QWidget* card, const PimoColor& tint, const char* name) {
  // Two nested layouts result: the card's own holds just the frame, and the returned one belongs
  // to the frame. Content must go into the returned column to lie on the painted background. Both
  // have zero margins, so every row added has to bring its own.
  card->setObjectName(QString::fromLatin1(name));
  card->setAttribute(Qt::WA_StyledBackground, false);
  auto* outer = new QVBoxLayout(card);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new SummaryCardFrame(tint, card);
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// The header row: tile, title over subtitle, a space of at least 12, the
// trailing controls (may be null).
void addHeader(QVBoxLayout* column, const QString& symbol, const QString& title, const QString& subtitle,
               const PimoColor& tint, QWidget* trailing) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(new SummaryTile(symbol, tint), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(plainLabel(title, PimoPalette::primaryText(), 13, QFont::DemiBold, false));
  titles->addWidget(plainLabel(subtitle, PimoPalette::tertiaryText(), 11, QFont::Normal, false));
  row->addLayout(titles);
  row->addSpacing(12);
  row->addStretch(1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
  // Joining the column is what gives the row's widgets their parent, the frame, and with it their
  // owner. Until here the tile, the labels and the trailing controls have none.
  column->addLayout(row);
}

// SummaryRule fills its whole rectangle, so the 16 px inset on either side comes from this
// wrapping row.
void addDivider(QVBoxLayout* column) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(16, 0, 16, 0);
  row->addWidget(new SummaryRule());
  column->addLayout(row);
}

// Returns a parentless row with zero layout margins; the caller places it and adds any margins on
// the widget itself. The indicator is given the address of its colour, not a copy.
QWidget* spinnerRow(const QString& text, const PimoColor& colour, qreal px, QFont::Weight weight) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new PimoOnboardingProgressIndicator(nullptr, &PimoPalette::tertiaryText()), 0, Qt::AlignVCenter);
  layout->addWidget(plainLabel(text, colour, px, weight, false), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

// Declared ahead because collectWidget and collectLayout call each other.
void collectLayout(const QLayout* layout, QStringList& out);

void collectWidget(const QWidget* w, QStringList& out) {
  // isHidden rather than !isVisible: the children of a card that is not on screen yet are not
  // visible, but they are not hidden either. The loading card depends on this, as it collects its
  // texts while still being constructed.
  if (w->isHidden()) return;
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (!label->text().isEmpty()) out << label->text();
    return;
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    // The icon buttons here have no text, so their accessible name is what gets listed, such as
    // "Copy Summary".
    out << (button->accessibleName().isEmpty() ? button->text() : button->accessibleName());
    return;
  }
  if (const auto* badge = qobject_cast<const PimoStatusBadge*>(w)) {
    out << badge->text();
    return;
  }
  // Any other widget adds nothing itself and is only a way down to its children. A child that is
  // in no layout is not found.
  if (w->layout()) collectLayout(w->layout(), out);
}

// Items are visited in the order they were added. Spacings and stretches are neither widget nor
// layout and fall through both tests.
void collectLayout(const QLayout* layout, QStringList& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget())
      collectWidget(w, out);
    else if (QLayout* inner = item->layout())
      collectLayout(inner, out);
  }
}

}  // namespace

// A null card, or one without a layout, gives an empty list. The walk starts below the card, so
// whether the card itself is hidden makes no difference.
QStringList summaryCardTexts(const QWidget* card) {
  QStringList out;
  if (card && card->layout()) collectLayout(card->layout(), out);
  return out;
}

// ---- result --------------------------------------------------------------------------------------

ThreadSummaryResultCard::ThreadSummaryResultCard(ThreadSummaryResultInputs inputs,
                                                 std::function<void(bool)> setCollapsed,
                                                 std::function<void()> onRegenerate, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* column = frameCard(this, accentTint(), "threadDetail.summary");
  setAccessibleName(pimo::ui::tr("Summary"));

  auto* controls = new QWidget();
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const bool collapsed = inputs.isCollapsed;
  auto* toggle = new SummaryIconButton(collapsed ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"), 13, false);
  toggle->setObjectName(QStringLiteral("threadDetail.summaryToggle"));
  const QString toggleName = collapsed ? pimo::ui::tr("Expand Summary") : pimo::ui::tr("Collapse Summary");
  toggle->setAccessibleName(toggleName);
  toggle->setToolTip(toggleName);
  // The toggle does not fold this card; it reports the opposite of the state the card was built
  // with. Built collapsed, it calls setCollapsed(false), and a second click on the same card sends
  // false again. The owner has to build the next card. An empty callback is skipped, since calling
  // an empty std::function throws.
  connect(toggle, &QAbstractButton::clicked, this, [setCollapsed = std::move(setCollapsed), collapsed] {
    if (setCollapsed) setCollapsed(!collapsed);
  });
  row->addWidget(toggle);
  auto* copy = new SummaryIconButton(QStringLiteral("doc.on.doc"), 13, false);
  copy->setObjectName(QStringLiteral("threadDetail.copySummary"));
  copy->setAccessibleName(pimo::ui::tr("Copy Summary"));
  copy->setToolTip(pimo::ui::tr("Copy Summary"));
  // The lambda holds its own copy of the text, so copying also works on a collapsed card, which
  // has no body label.
  connect(copy, &QAbstractButton::clicked, this, [text = inputs.text] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
  });
  row->addWidget(copy);
  auto* regenerate = new SummaryIconButton(QStringLiteral("arrow.clockwise"), 12, true);
  regenerate->setObjectName(QStringLiteral("threadDetail.regenerateSummary"));
  regenerate->setAccessibleName(pimo::ui::tr("Regenerate Summary"));
  regenerate->setToolTip(pimo::ui::tr("Regenerate Summary"));
  // While a summary is being made, this button cannot ask for another one.
  regenerate->setEnabled(!inputs.isRefreshing);
  connect(regenerate, &QAbstractButton::clicked, this, [onRegenerate = std::move(onRegenerate)] {
    if (onRegenerate) onRegenerate();
  });
  row->addWidget(regenerate);
  toggle_ = toggle;
  copy_ = copy;
  regenerate_ = regenerate;

  addHeader(column, QStringLiteral("sparkles"), pimo::ui::tr("Summary"), pimo::ui::tr("On-device"), accentTint(),
            controls);
  addDivider(column);
  // Stale and refreshing are independent, so both rows can appear, the stale notice first. Each
  // has a bottom margin of 0 and relies on what follows for the space beneath it.
  if (inputs.isStale) {
    QLabel* stale = plainLabel(pimo::ui::tr("Message content changed. Refresh this summary."),
                               PimoPalette::warning().text, 11, QFont::Normal, true);
    stale->setObjectName(QStringLiteral("threadDetail.summaryStale"));
    stale->setAccessibleName(stale->text());
    stale->setContentsMargins(16, 10, 16, 0);
    column->addWidget(stale);
  }
  if (inputs.isRefreshing) {
    QWidget* spinner = spinnerRow(pimo::ui::tr("Refreshing Summary…"), PimoPalette::secondaryText(), 11, QFont::Normal);
    // These are the widget's own margins, which come on top of the zero margins of the row's
    // layout.
    spinner->setContentsMargins(12, 12, 12, 0);
    column->addWidget(spinner);
  }
  // A collapsed card is built without the body rather than with a hidden one, so no
  // "threadDetail.summaryText" child exists then.
  if (!collapsed) {
    QLabel* body = selectableLabel(inputs.text, PimoPalette::secondaryText(), 13);
    body->setObjectName(QStringLiteral("threadDetail.summaryText"));
    body->setContentsMargins(16, 16, 16, 16);
    column->addWidget(body);
  } else if (inputs.isStale || inputs.isRefreshing) {
    // With no body to follow, the last notice would touch the frame's lower edge; this gives it 12
    // px. Collapsed with neither notice, the card ends at the divider.
    column->addSpacing(12);
  }
}

// ---- loading -------------------------------------------------------------------------------------

ThreadSummaryLoadingCard::ThreadSummaryLoadingCard(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* column = frameCard(this, accentTint(), "threadDetail.summaryLoading");
  addHeader(column, QStringLiteral("sparkles"), pimo::ui::tr("Summary"), pimo::ui::tr("Processing on-device"),
            accentTint(), nullptr);
  addDivider(column);
  auto* body = new QVBoxLayout();
  body->setContentsMargins(16, 16, 16, 16);
  body->setSpacing(12);
  body->addWidget(
      spinnerRow(pimo::ui::tr("Creating a concise summary…"), PimoPalette::secondaryText(), 13, QFont::DemiBold));
  auto* bars = new QVBoxLayout();
  bars->setSpacing(7);
  // 0 leaves the first bar uncapped, while the next two stop at 360 and 260 px, so on a wide card
  // they end like lines of a paragraph.
  bars->addWidget(new SummaryPlaceholderBar(0));
  bars->addWidget(new SummaryPlaceholderBar(360));
  bars->addWidget(new SummaryPlaceholderBar(260));
  body->addLayout(bars);
  // The body must be attached before the accessible name is set: the text walk starts at the
  // card's layout and would otherwise find only the header's texts.
  column->addLayout(body);
  // One element for assistive technology: what the card says, together.
  setAccessibleName(summaryCardTexts(this).join(QStringLiteral(", ")));
}

// ---- recovery ------------------------------------------------------------------------------------

ThreadSummaryRecoveryCard::ThreadSummaryRecoveryCard(ThreadSummaryRecoveryInputs inputs, std::function<void()> onAction,
                                                     QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
  QVBoxLayout* column = frameCard(this, warningTint(), "threadDetail.summaryRecovery");
  setAccessibleName(pimo::ui::tr("Quick Summary"));
  // A local model this build cannot download: nothing to set up or retry,
  // so the card says that once, with what still works.
  const bool impossible = inputs.needsSetup && !inputs.canDownload;
  // Three cases come from two flags. needsSetup with canDownload offers setup; needsSetup without
  // it is the impossible case; without needsSetup the card offers a retry, and canDownload plays
  // no part.
  const bool setUp = inputs.needsSetup && !impossible;
  // The badge has two wordings for the three cases: "Unavailable" stands for both the impossible
  // case and a failure that can be retried.
  auto* badge = new PimoStatusBadge(setUp ? QStringLiteral("Setup needed") : QStringLiteral("Unavailable"),
                                    QStringLiteral("exclamationmark"), PimoStatusTone::warning);
  addHeader(column, QStringLiteral("sparkles"), pimo::ui::tr("Quick Summary"),
            impossible ? pimo::ui::tr("Not available in this version of Pimo") : pimo::ui::tr("Local AI needs attention"),
            warningTint(), badge);
  addDivider(column);
  auto* body = new QVBoxLayout();
  body->setContentsMargins(16, 16, 16, 16);
  body->setSpacing(12);
  // In the impossible case the fixed explanation replaces inputs.message, which is then not shown
  // anywhere on the card.
  QLabel* message = selectableLabel(
      impossible ? pimo::ui::tr(
                       "Summaries need a local model, which this version of Pimo can’t download. You can still read, "
                       "search and reply to your mail as usual.")
                 : inputs.message,
      PimoPalette::secondaryText(), 13);
  message->setObjectName(QStringLiteral("threadDetail.summaryFailure"));
  body->addWidget(message);
  if (setUp)
    body->addWidget(plainLabel(
        pimo::ui::tr("Install Pimo’s verified local model to create summaries privately on this computer."),
        PimoPalette::tertiaryText(), 11, QFont::Normal, true));
  // The accessory is added in all three cases, even when there is no action button under it. The
  // layout gives it a parent in the card, which then deletes it.
  if (accessory) body->addWidget(accessory);
  // In the impossible case no button is made and action_ stays null, so users of actionButton()
  // have to check for that.
  if (!impossible) {
    auto* action = new PimoPrimaryActionButton(setUp ? pimo::ui::tr("Set Up Private Intelligence")
                                                     : pimo::ui::tr("Try Again"));
    action->setObjectName(QStringLiteral("threadDetail.summaryRecoveryAction"));
    action->setFocusPolicy(Qt::StrongFocus);
    action->setEnabled(!inputs.isBusy);
    // The same callback runs for setup and for retry. The card does not pass on which one was
    // offered, so the owner must know it from the inputs it supplied.
    connect(action, &QAbstractButton::clicked, this, [onAction = std::move(onAction)] {
      if (onAction) onAction();
    });
    body->addWidget(action, 0, Qt::AlignLeft);
    action_ = action;
  }
  column->addLayout(body);
}

}  // namespace pimo::ui

#include "moc_ThreadSummaryCards.cpp"
