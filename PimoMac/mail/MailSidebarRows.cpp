// The sidebar's rows: the navigation, folder, action, pinned-search,
// account-header and add-account rows, and how assistive technology sees
// them.
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "PimoMac/mail/MailSidebarView.h"
#include "PimoMac/mail/MailSidebarState.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

using Kind = SidebarRowButton::Kind;

// The property that shows a row's child to assistive technology (the badge,
// the attention marker); the title is the row's own name.
constexpr char kAccessibleChild[] = "pimoSidebarAccessibleChild";

// The defaults are the sizes of navigation and pinned rows. metricsOf() fills the struct by
// position, so reordering the fields silently changes every other kind of row.
struct Metrics {
  int leading = 12;
  int trailing = 12;
  int minHeight = 36;
  qreal radius = 10;
  int symbolPx = 14;
  int symbolFrame = 20;
};

// Values follow the field order: a folder row starts 28 from the left, is at least 31 high, and
// has a corner radius of 8 and a 12 pixel symbol in an 18 pixel frame. Account headers have radius
// 0, and paintEvent() still rounds their focus ring.
Metrics metricsOf(Kind kind) {
  switch (kind) {
    case Kind::folder:
    case Kind::action: return {28, 12, 31, 8, 12, 18};
    case Kind::account: return {12, 12, 34, 0, 10, 12};
    case Kind::addAccount: return {12, 12, 34, 0, 12, 20};
    case Kind::pinned:
    case Kind::navigation: break;
  }
  return {};
}

// Keeps the background fill to two kinds. An action row that is selected still gets the selected
// symbol colour and title weight, but no fill behind it.
bool drawsSelection(Kind kind) { return kind == Kind::navigation || kind == Kind::folder; }

// Accent marks a selected row only while its window is active; a selected folder in an inactive
// window falls back to the secondary colour. Unselected folder and action symbols are one step
// fainter than unselected navigation symbols. The returned reference is handed on to widgets such
// as SymbolGlyph.
const PimoColor& symbolToken(const SidebarRowButton::Look& look) {
  switch (look.kind) {
    case Kind::navigation:
      return look.selected && look.windowActive ? PimoPalette::accent() : PimoPalette::secondaryText();
    case Kind::folder:
    case Kind::action:
      if (!look.selected) return PimoPalette::tertiaryText();
      return look.windowActive ? PimoPalette::accent() : PimoPalette::secondaryText();
    case Kind::account: return PimoPalette::tertiaryText();  // the chevron
    case Kind::addAccount: return PimoPalette::accent();
    case Kind::pinned: return PimoPalette::secondaryText();
  }
  return PimoPalette::secondaryText();
}

// Differs from the symbol for an unselected folder: its badge is secondary while its symbol is
// tertiary, so the number stands out more than the glyph.
const PimoColor& badgeToken(const SidebarRowButton::Look& look) {
  if (look.kind == Kind::navigation) return symbolToken(look);
  return look.selected && look.windowActive ? PimoPalette::accent() : PimoPalette::secondaryText();
}

// Depends on the kind alone. Selection shows in the weight from titleFont(), so neither a
// selection nor a window change alters the title's colour.
const PimoColor& titleToken(const SidebarRowButton::Look& look) {
  switch (look.kind) {
    case Kind::folder: return PimoPalette::secondaryText();
    case Kind::action: return PimoPalette::tertiaryText();  // muted
    case Kind::addAccount: return PimoPalette::secondaryText();
    case Kind::navigation:
    case Kind::pinned:
    case Kind::account: break;
  }
  return PimoPalette::primaryText();
}

// Selection raises the weight to DemiBold and leaves the size alone. Add-account, pinned and
// account rows look the same selected or not.
QFont titleFont(const SidebarRowButton::Look& look) {
  switch (look.kind) {
    case Kind::navigation: return appFontOfSize(13, look.selected ? QFont::DemiBold : QFont::Medium);
    case Kind::folder:
    case Kind::action: return appFontOfSize(12, look.selected ? QFont::DemiBold : QFont::Normal);
    case Kind::addAccount: return appFontOfSize(13, QFont::Medium);
    case Kind::pinned:
    case Kind::account: break;
  }
  return appFontOfSize(13, QFont::Normal);
}

QFont badgeFont() { return appFontOfSize(11, QFont::Medium); }

// The account's dot, 7 × 7, dimmed while the window is inactive.
class AccountDot : public QWidget {
 public:
  // Keeps the address of the colour, not a copy, so the colour passed in must outlive the dot.
  AccountDot(const PimoColor& color, bool active, QWidget* parent)
      : QWidget(parent), color_(&color), active_(active) {
    setFixedSize(7, 7);
    // Lets a press on the dot reach the row beneath it, which is the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setColor(const PimoColor& color) {
    // Compares addresses, not colour values: it skips the repaint only when handed the same
    // palette entry again.
    if (color_ == &color) return;
    color_ = &color;
    update();
  }
  void setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is asked for on each paint, at full opacity in an active window and 0.58
    // otherwise.
    painter.setBrush(color_->color(active_ ? 1.0 : 0.58));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  const PimoColor* color_;
  bool active_;
};

// A row as a button named by its title, selected while it is the selection,
// with only its badge and marker as children.
class SidebarRowAccessible : public QAccessibleWidget {
 public:
  explicit SidebarRowAccessible(SidebarRowButton* row) : QAccessibleWidget(row, QAccessible::Button) {}
  QAccessible::State state() const override {
    // Starts from the base state so that flags such as disabled or focused survive, then adds what
    // a plain button would not report.
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = row()->isSelectedRow();
    s.focusable = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    // The button's own text has been through menuTitle(), so the name comes from accessibleName(),
    // which holds the title unchanged.
    if (t == QAccessible::Name) return row()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
  void doAction(const QString& name) override {
    // Goes through click(), so a press from assistive technology emits clicked() and runs the same
    // action as the mouse. Any other action, or a press on a disabled row, is left to the base
    // class.
    if (name == pressAction() && row()->isEnabled())
      row()->click();
    else
      QAccessibleWidget::doAction(name);
  }
  // childCount(), child() and indexOfChild() all rebuild the list from shown(), so they agree with
  // each other as badges and markers come and go. Changing one to another source would break the
  // index mapping.
  int childCount() const override { return static_cast<int>(shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto all = shown();
    // An index outside the list, for example one kept from before the badge was deleted, gives
    // null.
    return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? static_cast<int>(shown().indexOf(child->object())) : -1;
  }

 private:
  SidebarRowButton* row() const { return static_cast<SidebarRowButton*>(widget()); }
  QList<QObject*> shown() const {
    QList<QObject*> out;
    // The search includes nested widgets, but only those carrying the property count, so the
    // title, symbol and chevron stay out. isHidden() asks about the widget itself, so a badge
    // still counts while an ancestor is hidden.
    for (QWidget* w : row()->findChildren<QWidget*>())
      if (w->property(kAccessibleChild).toBool() && !w->isHidden()) out << w;
    return out;
  }
};

// Qt calls the factory with a class name and the object. The names must match the meta-object
// names including the namespace, so renaming either class means changing its string here. Null
// lets Qt go on to other factories or a base class.
QAccessibleInterface* sidebarAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("pimo::ui::SidebarRowButton"))
    if (auto* row = qobject_cast<SidebarRowButton*>(object)) return new SidebarRowAccessible(row);
  // A section's header is a heading.
  if (key == QLatin1String("pimo::ui::SidebarSectionHeader"))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Heading);
  return nullptr;
}

}  // namespace

// The function-local static installs the factory on the first call only, which lets every row's
// constructor call this.
void installSidebarAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&sidebarAccessible);
    return true;
  }();
  (void)installed;
}

// Builds the child widgets once for the look's kind; setLook() and setWindowActive() later update
// them in place. The argument has been moved from, so the body reads look_ only.
SidebarRowButton::SidebarRowButton(const QString& identifier, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
  installSidebarAccessibility();
  setObjectName(identifier);
  setText(menuTitle(look_.title));  // a stored name plants no accelerator
  setAccessibleName(look_.title);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  const Metrics m = metricsOf(look_.kind);
  setMinimumHeight(m.minHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A copy: the action may give the row its next one.
    if (auto action = action_) action();
  });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (auto menu = contextMenu_) menu(at);
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(m.leading, 0, m.trailing, 0);
  row->setSpacing(12);
  // Exactly one of dot_ and symbol_ is created, and the other methods test them before use.
  if (look_.kind == Kind::account) {
    dot_ = new AccountDot(look_.dot ? *look_.dot : PimoPalette::accent(), look_.windowActive, this);
    row->addWidget(dot_);
  } else {
    symbol_ = new SymbolGlyph(look_.symbol, m.symbolPx, symbolToken(look_), m.symbolFrame, this);
    row->addWidget(symbol_);
  }
  // Shows the title as stored, unlike the button text, and passes mouse presses through to the
  // row.
  title_ = new TokenLabel(look_.title, titleToken(look_), titleFont(look_), this);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // one line, cut at the row's end
  row->addWidget(title_, 1);
  row->addSpacing(8);
  // Must follow the title and its spacing, because the badge's place is counted from them.
  showCount();
  if (look_.kind == Kind::account) {
    // The chevron does not exist yet, so the marker is appended and the chevron then lands after
    // it. Later calls find the chevron and insert before it.
    showAttention();
    chevron_ = new SymbolGlyph(look_.symbol, 10, PimoPalette::tertiaryText(), 12, this);
    row->addWidget(chevron_);
  }
}

// The badge after the title while there is a count above zero.
void SidebarRowButton::showCount() {
  const bool counted = look_.count && *look_.count > 0;
  if (!counted) {
    // Deleting the widget also takes its item out of the layout, and clearing the pointer lets a
    // later count create a new badge. Deleting null does nothing.
    delete badge_;
    badge_ = nullptr;
    return;
  }
  if (!badge_) {
    badge_ = new TokenLabel(QString(), badgeToken(look_), badgeFont(), this);
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setProperty(kAccessibleChild, true);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = static_cast<QHBoxLayout*>(layout());
    // In a folder row the symbol is item 0, the title 1 and the spacing 2, so the badge goes in at
    // 3. In an account header this also puts it ahead of the marker and chevron.
    row->insertWidget(row->indexOf(title_) + 2, badge_);  // after the title's spacing
  }
  badge_->setText(compactCountText(*look_.count));
  // Assistive technology hears the whole number where the badge shows the short one.
  badge_->setAccessibleName(fullCountText(*look_.count));
  badge_->setToken(badgeToken(look_));
}

// An account header's marker, before its chevron, while the account needs
// attention.
void SidebarRowButton::showAttention() {
  if (!look_.needsAttention) {
    delete attention_;
    attention_ = nullptr;
    return;
  }
  // The marker's text and colour never vary, so an existing one is kept.
  if (attention_) return;
  // Not transparent, so that its tooltip shows; a press still reaches the
  // header.
  auto* marker = new QWidget(this);
  marker->setObjectName(QStringLiteral("attention"));
  const QString text = pimo::ui::tr("This account needs attention");
  marker->setToolTip(text);
  marker->setAccessibleName(text);
  marker->setProperty(kAccessibleChild, true);
  auto* markerRow = new QHBoxLayout(marker);
  markerRow->setContentsMargins(0, 0, 0, 0);
  markerRow->addWidget(new SymbolGlyph(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                       PimoPalette::warning().foreground, 12, marker));
  auto* row = static_cast<QHBoxLayout*>(layout());
  const int chevron = chevron_ ? row->indexOf(chevron_) : -1;
  row->insertWidget(chevron >= 0 ? chevron : row->count(), marker);
  attention_ = marker;
}

void SidebarRowButton::setLook(Look look) {
  // The kind is fixed for the row's life, since the children and margins were built for it; a
  // different kind in the new look is ignored.
  look.kind = look_.kind;
  // Compared before the move overwrites the old title.
  const bool titled = look.title != look_.title;
  look_ = std::move(look);
  if (titled) {
    setText(menuTitle(look_.title));
    setAccessibleName(look_.title);
    title_->setText(look_.title);
  }
  title_->setToken(titleToken(look_));
  // Selection can change the weight, as from Normal to DemiBold on a folder row; an equal font is
  // not set again.
  if (const QFont font = titleFont(look_); title_->font() != font) title_->setFont(font);
  if (symbol_) {
    symbol_->setSymbol(look_.symbol);
    symbol_->setColor(symbolToken(look_));
  }
  if (dot_) {
    auto* dot = static_cast<AccountDot*>(dot_);
    // A look without a dot colour falls back to accent, as in the constructor.
    dot->setColor(look_.dot ? *look_.dot : PimoPalette::accent());
    dot->setActive(look_.windowActive);
  }
  showCount();
  if (look_.kind == Kind::account) {
    showAttention();
    chevron_->setSymbol(look_.symbol);
  }
  // The fill is painted by the row itself and depends on the selection, so the children's own
  // updates are not enough.
  update();
}

void SidebarRowButton::setContextMenu(std::function<void(const QPoint&)> menu) {
  contextMenu_ = std::move(menu);
  // With an empty function the default policy returns and Qt stops emitting
  // customContextMenuRequested.
  setContextMenuPolicy(contextMenu_ ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
}

// Refreshes only what depends on the window's state: symbol or dot, badge, and the fill through
// update(). The title and chevron use the same colours either way.
void SidebarRowButton::setWindowActive(bool active) {
  if (look_.windowActive == active) return;
  look_.windowActive = active;
  if (symbol_) symbol_->setColor(symbolToken(look_));
  if (dot_) static_cast<AccountDot*>(dot_)->setActive(active);
  if (badge_) badge_->setToken(badgeToken(look_));
  update();
}

QColor SidebarRowButton::selectionFill() const {
  // Transparent has alpha 0, which paintEvent() takes as nothing to fill.
  if (!look_.selected || !drawsSelection(look_.kind)) return Qt::transparent;
  return look_.windowActive ? PimoPalette::accent().color(0.09) : PimoPalette::tertiaryText().color(0.08);
}

QColor SidebarRowButton::symbolColor() const { return symbolToken(look_).color(); }

QSize SidebarRowButton::sizeHint() const {
  QSize hint = layout() ? layout()->sizeHint() : QSize(200, 0);
  // The vertical policy is Fixed, so this height is the one the row gets. A folder row whose
  // contents need 20 is still 31 high, while larger contents make it grow.
  return {hint.width(), std::max(hint.height(), metricsOf(look_.kind).minHeight)};
}

void SidebarRowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = metricsOf(look_.kind).radius;
  const QColor fill = selectionFill();
  // The fill goes first so that the focus ring lies on top of it; the child widgets paint over
  // both.
  if (fill.alpha() > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, fill);
  }
  if (hasFocus()) {
    QPainterPath ring;
    // A 2 pixel pen reaches 1 pixel to each side of its path, so the inset of 1 keeps the ring
    // inside the widget. The radius is at least 6: account headers with 0 get 6, folders keep 8.
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), std::max<qreal>(radius, 6), std::max<qreal>(radius, 6));
    painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
    painter.drawPath(ring);
  }
}

}  // namespace pimo::ui
