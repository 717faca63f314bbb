#include "PimoMac/views/MenuAccessibility.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QAccessibleObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

namespace pimo::ui {

namespace {

// The menus that are open as popup windows, in the order Qt keeps its
// top-level widgets.
QList<QMenu*> openPopupMenus() {
  QList<QMenu*> menus;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(window);
    if (menu && menu->isVisible() && menu->windowType() == Qt::Popup) menus << menu;
  }
  return menus;
}

bool opensMenuOnClick(const QToolButton* button) {
  return button->popupMode() == QToolButton::InstantPopup && button->menu();
}

QString withoutMnemonics(QString text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) != QLatin1Char('&')) continue;
    text.remove(i, 1);  // "&&" keeps one '&', which the loop then steps over
  }
  return text;
}

// A tool button in the mode that opens a menu on a click, with a menu or
// (a plain button of that look) without one. A menu can be given or taken
// after the accessible is made: each answer looks again.
class MenuButtonAccessible : public QAccessibleWidget {
 public:
  explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }

  QAccessible::Role role() const override {
    return opensMenuOnClick(button()) ? QAccessible::ButtonMenu : QAccessible::Button;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      QString name = button()->accessibleName();
      if (name.isEmpty()) name = withoutMnemonics(button()->text());
      if (name.isEmpty()) name = withoutMnemonics(button()->toolTip());
      return name;
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = button()->isDown();
    if (button()->isCheckable()) {
      s.checkable = true;
      s.checked = button()->isChecked();
    }
    if (opensMenuOnClick(button())) {
      s.hasPopup = true;
      s.expandable = true;
      s.expanded = button()->menu()->isVisible();
      s.collapsed = !s.expanded;
    }
    return s;
  }

  QStringList actionNames() const override {
    if (!button()->isEnabled()) return {};
    if (!opensMenuOnClick(button())) return {pressAction()};
    return {pressAction(), showMenuAction()};
  }

  void doAction(const QString& name) override {
    if (!button()->isEnabled()) return;
    if (name == pressAction() && !opensMenuOnClick(button())) {
      button()->click();
      return;
    }
    if (name == pressAction() || name == showMenuAction()) popUpMenuOf(button());
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The application with its open popup menus after its windows: Qt lists
// only the windows that are not popups.
class ApplicationWithMenus : public QAccessibleApplication {
 public:
  int childCount() const override { return QAccessibleApplication::childCount() + int(openPopupMenus().size()); }

  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QMenu*> menus = openPopupMenus();
    const int at = index - windows;
    return at < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(at)) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    const int found = QAccessibleApplication::indexOfChild(child);
    if (found >= 0 || !child) return found;
    const int at = int(openPopupMenus().indexOf(qobject_cast<QMenu*>(child->object())));
    return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
  }
};

// A button whose accessible was made before it took the mode that opens a
// menu on a click (made, then set up) has Qt's, which cannot be pressed: it
// gets this one before it is first seen.
void adoptMenuButton(QToolButton* button) {
  if (button->popupMode() != QToolButton::InstantPopup) return;
  QAccessibleInterface* current = QAccessible::queryAccessibleInterface(button);
  if (!current || dynamic_cast<MenuButtonAccessible*>(current)) return;
  QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
  (void)QAccessible::queryAccessibleInterface(button);
}

// Menus shown as popups: the tree learns of them as they open,
// and an item triggered while its menu is open (through the tree) closes
// the menu as a click would.
class PopupMenuWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (auto* button = qobject_cast<QToolButton*>(watched)) {
      adoptMenuButton(button);
      return false;
    }
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || menu->windowType() != Qt::Popup) return false;
    if (!menu->property(kWatched).toBool()) {
      menu->setProperty(kWatched, true);
      QPointer<QMenu> guarded(menu);
      connect(menu, &QMenu::triggered, menu, [guarded] {
        // A click has closed the menu already; the tree's trigger has not.
        if (!guarded) return;
        for (QMenu* open = guarded; open && open->isVisible(); open = qobject_cast<QMenu*>(open->parentWidget()))
          open->hide();
      });
    }
    // Qt tells only of the popup's own showing; its place under the
    // application is new to the tree.
    if (QAccessible::isActive()) {
      QAccessibleEvent created(menu, QAccessible::ObjectCreated);
      QAccessible::updateAccessibility(&created);
    }
    return false;
  }

 private:
  static constexpr const char* kWatched = "pimoMenuAccessibilityWatched";
};

QAccessibleInterface* menuAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("QApplication") && object == QCoreApplication::instance()) return new ApplicationWithMenus();
  auto* button = qobject_cast<QToolButton*>(object);
  // Asked once per class of the button's chain, most derived first: the
  // first ask decides.
  if (!button || key != QLatin1String(object->metaObject()->className())) return nullptr;
  if (button->popupMode() != QToolButton::InstantPopup) return nullptr;
  return new MenuButtonAccessible(button);
}

}  // namespace

bool popUpMenuOf(QToolButton* button) {
  QMenu* menu = button ? button->menu() : nullptr;
  if (!menu || !button->isEnabled()) return false;
  if (menu->isVisible()) return true;
  QPoint at = button->mapToGlobal(QPoint(0, button->height()));
  const QSize size = menu->sizeHint();
  if (const QScreen* screen = button->screen()) {
    const QRect area = screen->availableGeometry();
    // Above the button when there is no room below, as a click opens it.
    if (at.y() + size.height() > area.bottom() + 1) at.setY(button->mapToGlobal(QPoint(0, 0)).y() - size.height());
  }
  QPointer<QToolButton> guarded(button);
  button->setDown(true);
  QObject::connect(
      menu, &QMenu::aboutToHide, button,
      [guarded] {
        if (guarded) guarded->setDown(false);
      },
      Qt::SingleShotConnection);
  menu->popup(at);
  return true;
}

void popUpTransientMenu(QMenu* menu, const QPoint& globalPosition) {
  // A chosen action runs after the menu hid: the deletion comes later.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(globalPosition);
}

void ensureMenuAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&menuAccessible);
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(new PopupMenuWatcher(app));
    return true;
  }();
  (void)installed;
}

}  // namespace pimo::ui
