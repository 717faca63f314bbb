/*
 * Shows a searchable list of commands in a dialog and runs one from the keyboard or the mouse. The
 * rows are throwaway widgets: rebuildRows() makes them afresh from shownActions(), which filters
 * the owner's list by the typed text. The highlight is kept as an action id and not as a row, so
 * it survives a rebuild; setHighlight() copies it into a property on the rows, which their
 * painting and their accessible state both read. Return and a row click both end in
 * dismissThenPerform(), which closes the dialog before the command starts.
 */
#include "PimoMac/mail/MailQuickActions.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QAccessibleWidget>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PressHold.h"

namespace pimo::ui {

namespace {

constexpr char kRowProperty[] = "pimoQuickActionRow";
// Painting and the accessible state both read this property, so what is drawn and what a screen
// reader hears cannot differ.
constexpr char kHighlightProperty[] = "pimoHighlighted";
constexpr int kPadding = 12;
constexpr int kIconFrame = 24;
constexpr int kIconSide = 16;

}  // namespace

// One command: symbol, title, a spacer and the hint, on the accent at 12 %
// while highlighted.
class QuickActionRow : public QAbstractButton {
  Q_OBJECT
 public:
  QuickActionRow(const MailQuickAction& action, bool highlighted, QWidget* parent)
      : QAbstractButton(parent), symbol_(action.systemImage), hint_(action.shortcut) {
    // setHighlight() finds a row again by this name, so the prefix here and the one it compares
    // with must stay the same.
    setObjectName(QStringLiteral("mail.quickActions.") + action.id);
    setText(action.title);
    setAccessibleName(action.title);
    setAccessibleDescription(action.shortcut);
    setEnabled(action.isEnabled);
    setFocusPolicy(Qt::NoFocus);  // the field keeps the keyboard
    setProperty(kRowProperty, true);
    setProperty(kHighlightProperty, highlighted);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  bool isHighlighted() const { return property(kHighlightProperty).toBool(); }

  // The taller of title and icon frame sets the height: with a body font 17 high the frame wins,
  // and a row is 12 * 2 + 24 = 48 high.
  QSize sizeHint() const override {
    const QFontMetrics title(PimoTypography::body());
    return {kWidth, kPadding * 2 + std::max(title.height(), kIconFrame)};
  }
  // No minimum width, so the rows can shrink when a vertical scroll bar takes part of the list;
  // the title is then elided.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHighlighted()) {
      p.setPen(Qt::NoPen);
      p.setBrush(PimoPalette::accent().color(0.12));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // Multiplied into the colour's own alpha, not put in its place: a palette colour at 0.8 comes
    // out at 0.36 in a disabled row.
    const qreal alpha = isEnabled() ? 1.0 : 0.45;
    QRectF inner = QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
    QColor primary = PimoPalette::primaryText().color();
    primary.setAlphaF(primary.alphaF() * alpha);
    // Centres the icon in its frame: (24 - 16) / 2 puts it 4 from the inner left edge, and the
    // text starts at 24 + 8 = 32.
    const QRectF icon(inner.left() + (kIconFrame - kIconSide) / 2.0, inner.center().y() - kIconSide / 2.0,
                      kIconSide, kIconSide);
    SymbolIcon::named(symbol_).paint(p, icon, primary);
    QRectF text = inner.adjusted(kIconFrame + 8, 0, 0, 0);
    if (!hint_.isEmpty()) {
      p.setFont(PimoTypography::caption());
      QColor tertiary = PimoPalette::tertiaryText().color();
      tertiary.setAlphaF(tertiary.alphaF() * alpha);
      p.setPen(tertiary);
      // The hint goes first because its width decides what is left for the title: a hint 30 wide
      // takes 38 off the right side, 8 of them as a gap.
      const int hintWidth = QFontMetrics(PimoTypography::caption()).horizontalAdvance(hint_);
      p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, hint_);
      text.adjust(0, 0, -(hintWidth + 8), 0);
    }
    p.setFont(PimoTypography::body());
    p.setPen(primary);
    const QString title = QFontMetrics(PimoTypography::body()).elidedText(this->text(), Qt::ElideRight,
                                                                        static_cast<int>(text.width()));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
  }

 private:
  // The dialog's width less the 16 of layout margin on both sides: 540 - 32 = 508.
  static constexpr int kWidth = MailQuickActionsView::kWidth - 32;
  QString symbol_;
  QString hint_;
};

namespace {

// A row is a button that also says whether it is the highlighted one.
class QuickActionRowAccessible : public QAccessibleWidget {
 public:
  explicit QuickActionRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // Read from the row at the time of the question, so nothing has to be updated here when the
    // highlight moves.
    s.selected = widget()->property(kHighlightProperty).toBool();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // click() emits the same signal as a mouse click, so a press from assistive technology takes
    // the route through run().
    if (name == pressAction() && widget()->isEnabled()) static_cast<QAbstractButton*>(widget())->click();
  }
};

// Qt asks with the class name from the meta-object, namespace included; renaming or moving the row
// class means changing this string. Null leaves other classes to the remaining factories.
QAccessibleInterface* quickActionAccessible(const QString& key, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && key == QLatin1String("pimo::ui::QuickActionRow")) return new QuickActionRowAccessible(widget);
  return nullptr;
}

void ensureRowAccessibility() {
  // The initializer of a local static runs on the first call only, so one registration serves all
  // palettes of the process.
  static const bool installed = [] {
    QAccessible::installFactory(&quickActionAccessible);
    return true;
  }();
  (void)installed;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(PimoTypography::caption());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
  label->setPalette(palette);
  return label;
}

}  // namespace

MailQuickActionsView::MailQuickActionsView(std::vector<MailQuickAction> actions, QString contextTitle,
                                           std::function<void()> dismiss, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)), dismiss_(std::move(dismiss)) {
  // Comes before any row exists, so no row can be asked for its accessible interface while the
  // factory is still unknown.
  ensureRowAccessibility();
  setObjectName(QStringLiteral("mail.quickActions"));
  setAccessibleName(pimo::ui::tr("Quick Actions"));
  setWindowTitle(pimo::ui::tr("Quick Actions"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);

  auto* top = new QHBoxLayout();
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("mail.quickActions.query"));
  field_->setPlaceholderText(pimo::ui::tr("Search Actions"));
  field_->setAccessibleName(pimo::ui::tr("Search Actions"));
  field_->setClearButtonEnabled(false);
  // Lets eventFilter() see Up and Down before the line edit handles them.
  field_->installEventFilter(this);
  top->addWidget(field_, 1);
  auto* done = new QPushButton(pimo::ui::tr("Done"), this);
  done->setObjectName(QStringLiteral("mail.quickActionsDone"));
  // Return belongs to the field (it runs the highlight), never to "Done".
  done->setAutoDefault(false);
  done->setDefault(false);
  top->addWidget(done);
  stack->addLayout(top);

  context_ = secondaryLabel(contextTitle, this);
  context_->setObjectName(QStringLiteral("mail.quickActions.context"));
  context_->setWordWrap(true);
  // Room for two lines of caption text: with a line spacing of 14 that is 14 * 2 + 2 = 30. A
  // longer wrapped title is cut off there.
  context_->setMaximumHeight(QFontMetrics(PimoTypography::caption()).lineSpacing() * 2 + 2);
  stack->addWidget(context_);

  empty_ = secondaryLabel(pimo::ui::tr("No Actions Found"), this);
  empty_->setObjectName(QStringLiteral("mail.quickActions.empty"));
  empty_->setFont(PimoTypography::body());
  empty_->setContentsMargins(8, 8, 8, 8);
  stack->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("mail.quickActions.list"));
  // The list widget follows the viewport's width, which is what stretches the rows across it.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* list = new QWidget(scroll_);
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  scroll_->setWidget(list);
  stack->addWidget(scroll_, 1);

  connect(done, &QPushButton::clicked, this, &MailQuickActionsView::reject);
  connect(field_, &QLineEdit::textChanged, this, [this] {
    // Whatever was highlighted, the new list starts at its first enabled command.
    highlighted_.reset();
    // The order matters. With the highlight empty the new rows start plain; setHighlight() then
    // needs them in place to mark one, and because the id goes from none to some it also scrolls
    // that row into view, even if the same command was highlighted before.
    rebuildRows();
    setHighlight(firstEnabledActionID(shownActions()));
  });
  connect(field_, &QLineEdit::returnPressed, this, &MailQuickActionsView::runHighlightedAction);
  // These first rows carry no highlight; showEvent() sets it when the dialog first appears.
  rebuildRows();
}

QString MailQuickActionsView::query() const { return field_->text(); }

void MailQuickActionsView::setActions(std::vector<MailQuickAction> actions) {
  // The list is replaced at once although the rows may follow later. A click in between still
  // works, since the row's handler looks its id up in the current list.
  actions_ = std::move(actions);
  // A press on a row lands before the rows are replaced.
  applyUnlessPressed(this, [this] { rebuildRows(); });
}

void MailQuickActionsView::setContextTitle(const QString& title) { context_->setText(title); }

void MailQuickActionsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show sets focus and highlight; showing the dialog again leaves both as the user
  // had them.
  if (std::exchange(shownOnce_, true)) return;
  field_->setFocus(Qt::OtherFocusReason);
  setHighlight(firstEnabledActionID(shownActions()));
}

void MailQuickActionsView::rebuildRows() {
  const std::vector<MailQuickAction> shown = shownActions();
  empty_->setVisible(shown.empty());
  // Empties the layout from the front, the trailing stretch included; that item has no widget and
  // is simply deleted.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // A row may be the one whose click is being handled: it goes later.
    if (QWidget* old = item->widget()) {
      old->hide();
      // Deletion waits for the event loop, so the old row is taken out of the list now. Otherwise
      // setHighlight() would still find it among the children, under the same object name as its
      // replacement.
      old->setParent(nullptr);
      old->deleteLater();
    }
    // takeAt() hands the layout item over to the caller, and deleting it does not delete the
    // widget it held.
    delete item;
  }
  QWidget* list = scroll_->widget();
  for (const MailQuickAction& action : shown) {
    auto* row = new QuickActionRow(action, highlighted_ == action.id, list);
    const QString id = action.id;
    connect(row, &QAbstractButton::clicked, this, [this, id] {
      // Looks the action up anew by id, so a click runs the current command with its current
      // enabled state; an id that is no longer shown does nothing. The local copy also keeps the
      // candidate alive if the command replaces the list.
      const std::vector<MailQuickAction> now = shownActions();
      for (const MailQuickAction& candidate : now)
        if (candidate.id == id) return run(candidate);
    });
    rows_->addWidget(row);
    row->show();
  }
  // Keeps a short list at the top instead of spreading the rows over the height.
  rows_->addStretch(1);
}

void MailQuickActionsView::setHighlight(std::optional<QString> id) {
  // Compared before the member is overwritten; the scrolling at the end depends on it.
  const bool changed = highlighted_ != id;
  highlighted_ = std::move(id);
  QuickActionRow* target = nullptr;
  for (auto* row : scroll_->widget()->findChildren<QuickActionRow*>(Qt::FindDirectChildrenOnly)) {
    const bool on = highlighted_ && row->objectName() == QStringLiteral("mail.quickActions.") + *highlighted_;
    // Only rows whose state flips are repainted and announced: moving from one command to the next
    // touches two rows, however long the list is.
    if (row->isHighlighted() != on) {
      row->setProperty(kHighlightProperty, on);
      row->update();
      QAccessible::State state;
      // In a state change event the flag names what changed, not its new value; the value is read
      // from the row's accessible state, so the property has to be set first.
      state.selected = true;
      QAccessibleStateChangeEvent notice(row, state);
      QAccessible::updateAccessibility(&notice);
    }
    if (on) target = row;
  }
  // Scrolls only for a new id, so setting the same highlight again does not pull the list away
  // from where the user scrolled it.
  if (changed && target) scroll_->ensureWidgetVisible(target, 0, 0);
}

void MailQuickActionsView::moveHighlight(int delta) {
  setHighlight(movedHighlight(shownActions(), highlighted_, delta));
}

void MailQuickActionsView::runHighlightedAction() {
  // Held in a local because the action is used through a pointer while the command is handed on.
  const std::vector<MailQuickAction> shown = shownActions();
  if (const MailQuickAction* action = highlightedActionToRun(shown, highlighted_))
    dismissThenPerform(action->perform);
}

void MailQuickActionsView::run(const MailQuickAction& action) {
  if (action.isEnabled) dismissThenPerform(action.perform);
}

// Takes the callable by value, so it stays intact if dismissing makes the owner replace the
// actions. The dismiss callback must not delete the dialog, which is still used after it.
void MailQuickActionsView::dismissThenPerform(std::function<void()> perform) {
  // The palette is gone before the command starts: a command that opens a
  // sheet or a window opens it over the workspace.
  if (dismiss_) dismiss_();
  // Calls done() of the base class and not reject(), which would call dismiss_ a second time.
  QDialog::done(QDialog::Rejected);
  if (perform) perform();
}

void MailQuickActionsView::reject() {
  if (dismiss_) dismiss_();
  QDialog::reject();
}

bool MailQuickActionsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      moveHighlight(key == Qt::Key_Down ? 1 : -1);
      // Swallows the key, so the text cursor in the field does not move along with the highlight.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace pimo::ui

#include "MailQuickActions.moc"

#include "moc_MailQuickActions.cpp"
