/*
 * Puts a search field, a match counter and step buttons in front of a find model. User input goes
 * straight to the model as a new query, a step of +1 or -1, or a cleared presented flag; two
 * bindings bring the results back into the count, the buttons and the field. The bar holds no
 * search state of its own and keeps a plain reference to the model, which must outlive it.
 */
#include "PimoMac/views/MailBodyFindBar.h"

#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The title is used three times: as the text that the icon-only style hides, as the tooltip and as
// the accessible name. The button has no parent until the caller adds it to a layout.
QToolButton* iconButton(const QString& title, const QString& symbol, const QString& name) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setText(title);
  button->setToolTip(title);
  button->setAccessibleName(title);
  button->setIcon(SymbolIcon::named(symbol).icon(PimoPalette::primaryText().color()));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// What the count and the step buttons depend on, gathered so that they are updated together.
struct BarState {
  QString count;
  bool hasMatches = false;
  bool operator==(const BarState&) const = default;
};

}  // namespace

// The selected index counts from zero, so index 1 of 5 matches gives "2 / 5". Zero matches are
// handled before formatting, since no position exists then.
QString MailBodyFindBar::countText(const MailBodyFindModel& model) {
  const auto count = model.matches().size();
  const qint64 index = model.selectedIndex();
  if (count == 0) return pimo::ui::tr("No Matches");
  return format(pimo::ui::tr("%lld / %lld"), index + 1, static_cast<qint64>(count));
}

MailBodyFindBar::MailBodyFindBar(MailBodyFindModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("mail.bodyFind.bar"));
  setAccessibleName(pimo::ui::tr("Find in Message…"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  field_ = new QLineEdit();
  field_->setObjectName(QStringLiteral("mail.bodyFind.query"));
  field_->setPlaceholderText(pimo::ui::tr("Find in loaded messages"));
  field_->setAccessibleName(pimo::ui::tr("Find in loaded messages"));
  field_->setClearButtonEnabled(false);
  row->addWidget(field_, 1);
  count_ = new TokenLabel(QString(), PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal));
  count_->setObjectName(QStringLiteral("mail.bodyFind.count"));
  // Wide enough for "999 / 999", so the row does not move as the count changes.
  count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("0000 / 0000")));
  count_->setAlignment(Qt::AlignCenter);
  row->addWidget(count_);
  previous_ = iconButton(pimo::ui::tr("Previous Match"), QStringLiteral("chevron.up"),
                         QStringLiteral("mail.bodyFind.previous"));
  next_ = iconButton(pimo::ui::tr("Next Match"), QStringLiteral("chevron.down"), QStringLiteral("mail.bodyFind.next"));
  row->addWidget(previous_);
  row->addWidget(next_);
  done_ = new PimoSecondaryActionButton(pimo::ui::tr("Done"));
  done_->setObjectName(QStringLiteral("mail.bodyFind.done"));
  row->addWidget(done_);

  // The lambdas below capture the model pointer instead of the bar, because they need nothing else
  // from it.
  MailBodyFindModel* m = &model_;
  // textEdited fires for the user's edits and not for setText, so the binding that writes the
  // query back into the field cannot start another search.
  connect(field_, &QLineEdit::textEdited, this, [m](const QString& text) { m->setQuery(text); });
  connect(field_, &QLineEdit::returnPressed, this, [m] { m->moveSelection(1); });
  connect(previous_, &QAbstractButton::clicked, this, [m] { m->moveSelection(-1); });
  connect(next_, &QAbstractButton::clicked, this, [m] { m->moveSelection(1); });
  // Done just clears the model's flag. The bar does not hide itself here; whoever shows it by that
  // flag has to react.
  connect(done_, &QAbstractButton::clicked, this, [m] { m->setIsPresented(false); });
  // The keys work wherever the focus is in the pane while the bar shows.
  auto shortcut = [this](QKeySequence keys, QAbstractButton* button) {
    // The window context makes the key work outside the bar too. The activation goes through
    // click(), after a test that the button is enabled and visible, so it follows the same path as
    // the mouse.
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, button, [button] {
      if (button->isEnabled() && button->isVisible()) button->click();
    });
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), next_);
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), previous_);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape is limited to focus inside the bar, unlike the two step keys, so it keeps its other
  // uses elsewhere in the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, done_, [this] { done_->click(); });
  // The key is appended to the tooltip alone, as in "Next Match (Ctrl+G)"; the accessible name set
  // by iconButton stays plain.
  previous_->setToolTip(previous_->toolTip() + QStringLiteral(" (") +
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G).toString(QKeySequence::NativeText) + ')');
  next_->setToolTip(next_->toolTip() + QStringLiteral(" (") +
                    QKeySequence(Qt::CTRL | Qt::Key_G).toString(QKeySequence::NativeText) + ')');

  bindView(
      this, [m] { return BarState{countText(*m), !m->matches().isEmpty()}; },
      [this](const BarState& s) {
        count_->setText(s.count);
        previous_->setEnabled(s.hasMatches);
        next_->setEnabled(s.hasMatches);
      });
  bindView(
      this, [m] { return m->query(); },
      [this](const QString& q) {
        // Setting the text moves the cursor to the end, so it is skipped when the field already
        // holds the query. Otherwise typing in the middle of a word would throw the cursor out of
        // place.
        if (field_->text() != q) field_->setText(q);
      });
}

void MailBodyFindBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Selecting the old query lets the first typed letter replace it, while Return still steps
  // through its matches.
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void MailBodyFindBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::surface().color());
  // A separator half a logical pixel high along the bottom edge: in a bar 48 high it covers 47.5
  // to 48.
  painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), PimoPalette::separator().color());
}

}  // namespace pimo::ui

#include "moc_MailBodyFindBar.cpp"
