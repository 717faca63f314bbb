// The pieces every settings page is built from, so that all pages share one
// look, and the two that act on a navigation request.
//
//   auto* page = new PimoSettingsPane(title, subtitle, "gearshape", navigation);
//   auto* card = new PimoSettingsCard();
//   card->addRow(new PimoSettingsSectionHeader(title, "globe"));
//   card->addDivider();
//   card->addRow(new PimoSettingsToggleRow(title, std::nullopt));
//   page->addCard(new SettingsAnchor("language", card, navigation));
//
// PimoSettingsPane: a SettingsScrollView on the canvas colour holding a
//   column (32 px side insets, 24 px top and bottom, at most 780 px wide
//   insets included, centred): the header (a 16 px symbol in a 22 px box,
//   the 24 px title, the subtitle indented 30 px) and the cards, 24 px apart.
// PimoSettingsCard: rows 14 px apart inside 16 px, on the card colour in a
//   rounded rectangle of radius 12 outlined 0.75 px.
// PimoSettingsToggleRow: title (13 px) over an optional detail (11 px,
//   wrapping), 4 px apart, a switch at the right; at least 38 px high.
// PimoSettingsActionRow: the same with a small push button kept at its
//   full width; at least 42 px high.
// The switch carries the row's title as its accessible name; the action
// button its own title, with the row's title as description. Both are
// reached with Tab. Callers enable, disable and name rows themselves.
//
// SettingsScrollView scrolls, once per destination id while it is shown and
// after one turn of the event loop, the SettingsAnchor inside it whose id is
// the destination's anchor to the top (animated 0.2 s ease in and out, at
// once under reduced motion); an anchor it does not hold leaves it where it
// is. Each showing scrolls again to the destination that stands.
// SettingsAnchor rings its content (2 px, accent at 55 %, radius 12) while
// the destination's anchor equals its id exactly; the ring takes no clicks
// and assistive technologies do not see it. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <optional>

#include "PimoMac/settings/SettingsNavigation.h"

class QBoxLayout;
class QDialog;
class QFrame;
class QMessageBox;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace pimo::ui {

class TokenLabel;

class SettingsScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit SettingsScrollView(SettingsNavigationModel* navigation, QWidget* parent = nullptr);
  SettingsNavigationModel* navigation() const { return navigation_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void destinationArrived();
  void scrollToAnchor(const QString& anchor);

  QPointer<SettingsNavigationModel> navigation_;
  std::optional<QUuid> handled_;  // the destination scrolled to while shown
  int generation_ = 0;            // a newer key or a hide ends a pending scroll
  QPointer<QPropertyAnimation> animation_;
};

class SettingsAnchor : public QWidget {
  Q_OBJECT
 public:
  // Takes content as its only child.
  SettingsAnchor(const QString& id, QWidget* content, SettingsNavigationModel* navigation, QWidget* parent = nullptr);
  QString anchorID() const { return objectName(); }
  bool isRinged() const;
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  QWidget* ring_;
};

// The painted ring of an anchor: decorative, transparent for the mouse.
class SettingsAnchorRing : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsAnchorRing(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PimoSettingsPane : public QWidget {
  Q_OBJECT
 public:
  PimoSettingsPane(const QString& title, const QString& subtitle, const QString& systemImage,
                   SettingsNavigationModel* navigation, QWidget* parent = nullptr);
  void addCard(QWidget* card);
  SettingsScrollView* scrollView() const { return scroll_; }
  // The padded column (at most 780 px wide).
  QWidget* column() const { return column_; }

 private:
  SettingsScrollView* scroll_;
  QWidget* column_;
  QVBoxLayout* cards_;
};

class PimoSettingsCard : public QWidget {
  Q_OBJECT
 public:
  explicit PimoSettingsCard(QWidget* parent = nullptr);
  void addRow(QWidget* row);
  void addLayout(QBoxLayout* layout);
  void addDivider();
  QVBoxLayout* rows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* rows_;
};

class PimoSettingsSectionHeader : public QWidget {
  Q_OBJECT
 public:
  PimoSettingsSectionHeader(const QString& title, const QString& systemImage, QWidget* parent = nullptr);
};

// A switch-style check box of the small control size, tinted with the accent.
class PimoSwitch : public QCheckBox {
  Q_OBJECT
 public:
  explicit PimoSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 18}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

class PimoSettingsToggleRow : public QWidget {
  Q_OBJECT
 public:
  PimoSettingsToggleRow(const QString& title, const std::optional<QString>& detail, QWidget* parent = nullptr);
  PimoSwitch* toggle() const { return switch_; }
  TokenLabel* titleLabel() const { return title_; }

 protected:
  // The whole row turns the switch.
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TokenLabel* title_;
  PimoSwitch* switch_;
};

class PimoSettingsActionRow : public QWidget {
  Q_OBJECT
 public:
  PimoSettingsActionRow(const QString& title, const QString& detail, const QString& actionTitle,
                        QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  Q_SIGNAL void triggered();

 private:
  QPushButton* button_;
};

// A caption in the given palette colour that wraps (11 px).
TokenLabel* settingsCaption(const QString& text, bool secondary, QWidget* parent = nullptr);
// A row of texts over a detail, left, and `trailing` at the right: the
// form of the rows that are neither a switch nor one button. The title
// labels `labelled` (a control of `trailing`) for a screen reader.
QWidget* settingsTextRow(const QString& title, TokenLabel* detail, QBoxLayout* trailing, int minimumHeight,
                         QWidget* parent = nullptr, QWidget* labelled = nullptr);
// A settings sheet's window: named, titled, window-modal, exactly `size`,
// filled with the canvas colour; its root column, without margins or
// spacing.
QVBoxLayout* settingsSheetFrame(QDialog& sheet, const QString& objectName, const QString& title, QSize size);
// The style sheet of a settings text field of `type` ("QLineEdit", ...):
// canvas fill (chip fill when locked), radius 10, a field-border outline,
// `padding` px at the sides.
QString settingsFieldStyle(const char* type, int padding, bool locked = false);
// A 1 px separator line across its parent.
QFrame* settingsDivider(QWidget* parent);
// The label above a settings field: caption, medium weight, secondary text.
TokenLabel* settingsFieldLabel(const QString& text, QWidget* parent);
// The error notice of a settings page or sheet: the one shown in `slot`
// (kept in `shown`) goes, and with an error a PimoNotice titled `title` in
// the error tone takes its place, its texts plain and selectable.
void showSettingsErrorNotice(QVBoxLayout* slot, QPointer<QWidget>& shown, const std::optional<QString>& error,
                             const QString& title, const QString& name);
// A window-modal warning over `parent` titled `title` with `message`, its
// texts plain, deleted when closed; the caller adds the buttons.
QMessageBox* settingsAlert(const QString& title, const QString& message, const QString& name, QWidget* parent);
// The scrolling area of a sheet: `content` at its full width, scrolling
// vertically.
QScrollArea* settingsSheetScroll(QWidget* content, QWidget* parent);
// A sheet's header: the symbol in a 44 px accent tile (hidden from
// assistive technologies), the 19 px title over the caption; `trailing`
// (may be none) at the right.
QWidget* settingsSheetHeader(const QString& symbol, const QString& title, const QString& subtitle, QWidget* trailing,
                             QWidget* parent);

}  // namespace pimo::ui
