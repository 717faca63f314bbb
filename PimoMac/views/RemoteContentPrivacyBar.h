// The strip above a message body that says whether its remote images are
// blocked or loaded, and lets the person load them once, hide them again, or
// save a permission for the message or the sender. It stores nothing: the
// host fills its state and carries out the five actions it signals.
//
//   auto* bar = new RemoteContentPrivacyBar(QStringLiteral("message.m1.htmlBody.remoteContent"));
//   bar->setState({.imagesLoaded = false, .senderEmail = "ann@example.org", ...});
//   connect(bar, &RemoteContentPrivacyBar::toggleImagesRequested, ...);
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <optional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace pimo::ui {

class PimoActionButton;

struct PrivacyBarState {
  bool imagesLoaded = false;
  QString senderEmail;
  bool isSenderTrusted = false;
  bool hasMessagePermission = false;
  bool canAllowMessage = false;
  bool canTrustSender = false;
  std::optional<QString> reviewReason;
  bool operator==(const PrivacyBarState&) const = default;
};

// The status text, its symbol and the bar's accessible label for a state.
QString privacyBarStatusText(const PrivacyBarState& state);
QString privacyBarStatusSymbol(const PrivacyBarState& state);
QString privacyBarAccessibleLabel(const PrivacyBarState& state);

class RemoteContentPrivacyBar : public QWidget {
  Q_OBJECT
 public:
  explicit RemoteContentPrivacyBar(const QString& identifier, QWidget* parent = nullptr);

  void setState(const PrivacyBarState& state);
  const PrivacyBarState& state() const { return state_; }
  QString statusText() const;
  // The permission menu as it stands (its entries carry their identifiers
  // as object names).
  QMenu* permissionMenu() const { return menu_; }
  QAbstractButton* toggleButton() const;

  Q_SIGNAL void toggleImagesRequested();
  Q_SIGNAL void allowMessageRequested();
  Q_SIGNAL void removeMessagePermissionRequested();
  Q_SIGNAL void trustSenderRequested();
  Q_SIGNAL void untrustSenderRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void placeActions();
  PrivacyBarState state_;
  QBoxLayout* layout_ = nullptr;
  QLabel* symbol_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* label_ = nullptr;
  QWidget* actions_ = nullptr;
  PimoActionButton* loadOnce_ = nullptr;
  QToolButton* hide_ = nullptr;
  QToolButton* options_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace pimo::ui
