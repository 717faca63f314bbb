// The shared components every window uses: action buttons, status badges,
// avatars, notices, full-pane states and the loading state.
//
// All of them paint from PimoPalette tokens at paint time, so they follow the
// appearance without any code of their owner, and draw outlines heavier
// while AccessibilitySettings::increasedContrast() is on. Texts the callers
// pass as localisation keys (badge titles, notice titles, action titles,
// loading titles) go through tr(); messages and state titles are shown as
// given.
//
//   auto* retry = new PimoPrimaryActionButton(tr("Try again"));
//   connect(retry, &QAbstractButton::clicked, model, &Model::retry);
//   auto* badge = new PimoStatusBadge("Active", std::nullopt, PimoStatusTone::success);
//   auto* avatar = new PimoAvatar(name, address, PimoAvatarRole::person, 32);
//   auto* notice = new PimoNotice("Action failed", message, PimoNoticeTone::error, "Dismiss", [=] { ... });
//   auto* state = new PimoStateView({.title = tr("No Conversation Selected"), .systemImage = "envelope"});
//   auto* loading = new PimoLoadingState("Loading Local Mailbox…");
#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/views/PimoPalette.h"

class QPainter;
class QPushButton;
class QTimer;

namespace pimo::ui {

// Outline widths: standard and increased contrast.
qreal outlineWidth(qreal standard, qreal increased);

// A label whose text colour is a palette token, resolved when it paints.
class TokenLabel : public QLabel {
 public:
  TokenLabel(const QString& text, const PimoColor& token, const QFont& font, QWidget* parent = nullptr);
  void setToken(const PimoColor& token);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoColor* token_;
};

// A one-line plain-text label that ends its text with "…" where the whole
// text is wider than the label, instead of cutting it off at its edge. Its
// text (and so its accessible name, unless one is set) stays whole; at its
// smallest it is as wide as the ellipsis.
class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The base of both action button styles: caption semibold text (with an
// optional symbol before it), 12 px on either side, at least 30 px high, a
// rounded rectangle of radius 10. The whole frame is the hit area.
class PimoActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  void setSymbol(const QString& symbolName);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Colours of the current state (for tests and for painting).
  virtual QColor fillColor() const = 0;
  virtual QColor textColor() const = 0;

 protected:
  explicit PimoActionButton(const QString& text, QWidget* parent);
  void paintContent(QPainter& painter) const;
  QString symbol_;
};

class PimoPrimaryActionButton : public PimoActionButton {
  Q_OBJECT
 public:
  explicit PimoPrimaryActionButton(const QString& text, QWidget* parent = nullptr);
  QColor fillColor() const override;
  QColor textColor() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PimoSecondaryActionButton : public PimoActionButton {
  Q_OBJECT
 public:
  explicit PimoSecondaryActionButton(const QString& text, QWidget* parent = nullptr);
  QColor fillColor() const override;
  QColor textColor() const override;
  // controlBorder, 0.75 px (1.25 px at increased contrast), in every state.
  static qreal outlineWidth();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

enum class PimoStatusTone { neutral, info, success, warning, error };

class PimoStatusBadge : public QWidget {
  Q_OBJECT
 public:
  struct Colors {
    QColor text;
    QColor fill;
    QColor outline;
  };
  PimoStatusBadge(const QString& titleKey, std::optional<QString> systemImage, PimoStatusTone tone,
                  QWidget* parent = nullptr);
  static Colors colors(PimoStatusTone tone);
  // The badge's look for painters of many badges (a list's delegate): its
  // size for a shown text with or without a symbol, and its paint into a
  // rectangle of that size.
  static QSizeF badgeSize(const QString& shownText, bool hasSymbol);
  static void paintBadge(QPainter& painter, const QRectF& rect, const QString& shownText, const QString& systemImage,
                         PimoStatusTone tone);
  static const QFont& badgeFont();
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<QString> systemImage_;
  PimoStatusTone tone_;
};

enum class PimoAvatarRole { person, organization, emphasized };

class PimoAvatar : public QWidget {
  Q_OBJECT
 public:
  struct Colors {
    QColor initials;
    QColor fill;
    QColor outline;
  };
  PimoAvatar(const QString& name, std::optional<QString> address, PimoAvatarRole role, qreal size,
             QWidget* parent = nullptr);

  // The initials of a name or address (first characters of the first and
  // last words, or of the two sides of an address), upper-cased; "@" when
  // there is nothing to take them from.
  static QString initials(const QString& text);
  // FNV-1a (32 bit) of the key's UTF-8 bytes.
  static quint32 identityHash(const QString& key);
  // The colour index (0-3) of a person: the hash's two lowest bits.
  static int personHue(const QString& key);
  static Colors colors(PimoAvatarRole role, int hue);
  // The semibold font of the initials: max(size × 0.38, 11) px.
  static QFont initialsFont(qreal size);

  QString text() const { return initials_; }
  int hue() const { return hue_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initials_;
  PimoAvatarRole role_;
  qreal size_;
  int hue_;
};

enum class PimoNoticeTone { info, success, warning, error };

class PimoNotice : public QWidget {
  Q_OBJECT
 public:
  struct Colors {
    QColor icon;
    QColor fill;
    QColor outline;
  };
  PimoNotice(const QString& titleKey, const QString& message, PimoNoticeTone tone,
             std::optional<QString> actionTitleKey = std::nullopt, std::function<void()> action = {},
             QWidget* parent = nullptr);
  static QString symbolName(PimoNoticeTone tone);
  static Colors colors(PimoNoticeTone tone);
  QString title() const;
  QPushButton* actionButton() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PimoNoticeTone tone_;
  TokenLabel* title_ = nullptr;
  QPushButton* button_ = nullptr;
};

enum class PimoStateTone { neutral, info, warning, error };

class PimoStateView : public QWidget {
  Q_OBJECT
 public:
  struct Content {
    QString title{};  // shown as given
    QString message{};
    QString systemImage;
    PimoStateTone tone = PimoStateTone::neutral;
    bool isMessageSelectable = false;
    std::optional<QString> actionTitle{};  // a localisation key
    std::optional<QString> actionSystemImage{};
    std::optional<QString> actionAccessibilityIdentifier{};  // the button's object name
    bool isActionDisabled = false;
    std::function<void()> action{};
  };
  struct Colors {
    QColor icon;
    QColor fill;
    QColor outline;
  };
  explicit PimoStateView(Content content, QWidget* parent = nullptr);
  static Colors colors(PimoStateTone tone);

  QString title() const { return content_.title; }
  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  PimoPrimaryActionButton* actionButton() const { return button_; }
  QRect tileRect() const { return tile_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Geometry {
    int textWidth;
    int titleHeight;
    int messageHeight;
    QSize button;
    int height;
  };
  Geometry measure(int width) const;
  void place();

  Content content_;
  TokenLabel* title_;
  TokenLabel* message_;
  PimoPrimaryActionButton* button_ = nullptr;
  QRect tile_;
};

class PimoLoadingState : public QWidget {
  Q_OBJECT
 public:
  explicit PimoLoadingState(const QString& titleKey, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  // Where the spinner and the text are drawn.
  QRect spinnerRect() const;
  QRect textRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString text_;
  QTimer* timer_;
  int frame_ = 0;
};

// A plain shape: its rectangle filled with a colour of the palette, the
// corners rounded by radius (half the side makes a dot).
class PimoRoundedFill : public QWidget {
 public:
  PimoRoundedFill(const PimoColor& token, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoColor* token_;
  qreal radius_;
};

// Shows or hides w only when that changes whether it is hidden.
// QWidget::setVisible(true) on a widget that is not hidden still lays its
// layout out at once, at the size the widget has then: a widget built
// under a parent that is not on screen yet (a default size of 100 × 30)
// would lay its whole text out at a width it never keeps. Such a widget
// is shown with its parent.
void setVisibleIfChanged(QWidget* w, bool visible);

// Hides decorative widgets (avatar, brand mark, a settings anchor's ring, a
// symbol glyph) from assistive technologies, gives the loading state one
// element and a plain top-level widget the window role; installed on first
// use, and before the first window, since an object keeps the accessible it
// was first given.
void ensureComponentAccessibility();

}  // namespace pimo::ui
