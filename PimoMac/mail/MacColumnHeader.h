// The main window's own chrome, drawn inside its content: the window
// buttons, the 52 px header bar of a column (which also moves and resizes
// the frameless window), the toolbar buttons of the headers, the sidebar's
// surface and the sidebar toggle.
//
//   auto* lights = new MacWindowTrafficLights(root);   // 70 × 28 at (14, 12)
//   auto* header = new MacColumnHeader(MacColumnHeaderSurface::canvas, true, list);
//   header->setContent(row);                           // content from x 88
//   auto* button = new PimoToolbarButton(MacToolbarIconLabel{tr("Archive"), "archivebox"});
//   auto* toggle = new MacSidebarToggleButton(tr("Hide Sidebar"));
//
// GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <variant>
#include <vector>

#include "PimoMac/views/PimoPalette.h"

class QHBoxLayout;
class QVariantAnimation;

namespace pimo::ui {

// ---- window buttons --------------------------------------------------------------

// Close, Minimize and Full Screen as three 12 px discs drawn by the host,
// centred in its frame 20 px apart (x 9, 29, 49 and y 8 in 70 × 28). Only the
// discs take clicks: a click between them reaches the widget behind. A disc
// taken out by other code is noticed at the next layout and all three are
// made again. Alt-click on Full Screen maximises instead.
class MacWindowTrafficLights : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 70;
  static constexpr int kHeight = 28;
  static constexpr int kLeading = 14;
  static constexpr int kTop = 12;
  static constexpr int kDisc = 12;
  static constexpr int kSpacing = 8;

  explicit MacWindowTrafficLights(QWidget* parent = nullptr);
  const std::vector<QPointer<QAbstractButton>>& hostedButtons() const { return hosted_; }
  // Makes the buttons again when one is missing, then places them.
  void installButtonsIfNeeded();
  void layoutHostedButtons();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void removeHostedButtons();
  void installButtons();
  std::vector<QPointer<QAbstractButton>> hosted_;
  bool rebuildQueued_ = false;
};

// ---- column header ---------------------------------------------------------------

enum class MacColumnHeaderSurface { transparent, bar, canvas };

// 52 px high whatever its content; content from 88 px (reservesWindowControls)
// or 14 px, and 14 px before the trailing edge. bar paints the opaque
// windowBackground; transparent and canvas paint nothing. A press on an
// empty part moves the window, within 6 px of the window's edge resizes it.
class MacColumnHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 52;
  static constexpr int kReservedInset = 88;
  static constexpr int kInset = 14;

  MacColumnHeader(MacColumnHeaderSurface surface, bool reservesWindowControls, QWidget* parent = nullptr);
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  MacColumnHeaderSurface surface() const { return surface_; }
  bool reservesWindowControls() const { return reserves_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  MacColumnHeaderSurface surface_;
  bool reserves_;
  QHBoxLayout* row_;
  QPointer<QWidget> content_;
};

// Starts the window system's move of `window`, or its resize when `global`
// lies within 6 px of the window's edge; true when one started.
bool startWindowMoveOrResize(QWidget* window, QPointF global);

// ---- toolbar labels and buttons ---------------------------------------------------------

// Icon only (the title serves accessibility and the tool tip), width × 36.
struct MacToolbarIconLabel {
  QString title;
  QString systemImage;
  int width = 34;
};
// Title beside the icon (12 px semibold, 9 px padding, 36 high) or icon only
// (34 × 36); accent instead of primaryText when prominent.
struct MacToolbarActionLabel {
  QString title;
  QString systemImage;
  bool showsTitle = true;
  bool isProminent = false;
};

// A toolbar button: a 10 px rounded fill while pressed (pressedFill) or
// hovered and enabled (hoverFill), 0.97 scale while pressed, 52 % and
// tertiaryText when disabled; fill changes fade over 0.12 s ease-out, at
// once under reduced motion.
class PimoToolbarButton : public QAbstractButton {
  Q_OBJECT
 public:
  using Label = std::variant<MacToolbarIconLabel, MacToolbarActionLabel>;
  explicit PimoToolbarButton(Label label, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  const Label& label() const { return label_; }
  // Another title or symbol (a status symbol that follows its model).
  void setLabel(Label label);
  // The colour of an enabled icon label instead of primaryText (none: back
  // to primaryText).
  void setTint(const PimoColor* tint);

  bool isHovering() const { return hovering_; }
  // The fill the state asks for (transparent for none).
  QColor targetFill() const;
  qreal contentOpacity() const { return isEnabled() ? 1.0 : 0.52; }
  qreal contentScale() const { return isDown() ? 0.97 : 1.0; }
  bool isAnimating() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void followState();
  QColor labelColor() const;
  Label label_;
  const PimoColor* tint_ = nullptr;
  bool hovering_ = false;
  QColor shownFill_ = Qt::transparent;
  QColor fromFill_ = Qt::transparent;
  QColor toFill_ = Qt::transparent;
  QVariantAnimation* fade_;
};

// ---- sidebar surface and toggle ------------------------------------------------------------

// The sidebar's background: the opaque sidebarBackground. Takes no click and
// is not seen by assistive technologies.
class MacSidebarSurface : public QWidget {
  Q_OBJECT
 public:
  explicit MacSidebarSurface(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A panel painted with one palette token, with an optional 0.5 px separator
// hairline on its trailing edge; the workspace's column backgrounds and
// placeholders. A placeholder is not seen by assistive technologies.
class ColumnPanel : public QWidget {
  Q_OBJECT
 public:
  ColumnPanel(const PimoColor& fill, bool trailingHairline, bool placeholder, QWidget* parent = nullptr);
  bool isPlaceholder() const { return placeholder_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoColor* fill_;
  bool hairline_;
  bool placeholder_;
};

// The 28 × 28 "sidebar.left" button; the whole square takes clicks. title
// is its tool tip and accessible name; objectName "mail.sidebarToggle".
class MacSidebarToggleButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kSide = 28;
  explicit MacSidebarToggleButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace pimo::ui
