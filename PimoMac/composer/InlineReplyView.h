// The inline reply: a compact card under an open thread in which a short
// plain-text answer is written, sent with ten seconds to take it back, or
// moved into a composer window. It edits the centre's inline-reply composer
// of the thread and keeps nothing of its own but a review waiting for an
// answer; every action goes through the composer.
//
//   InlineReplyView::Actions actions;
//   actions.onOpenComposeWindow = [&] { center.markReplyOpenedInWindow(*reply); scenes.openWindow("composer", reply->id()); };
//   actions.onOutboxChanged = [&] { return center.refreshOutboxOverview(); };
//   actions.onDone = [&] { center.unregisterComposer(reply->id()); };
//   auto* card = new InlineReplyView(center.inlineReply(key), accountAddress, std::move(actions));
//
// The card takes the keyboard focus when it appears with an editable reply
// and saves a draft with unsaved edits when it goes.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/composer/ComposerModel.h"

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace pimo::ui {

class PimoPrimaryActionButton;

class InlineReplyView : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onOpenComposeWindow;
    // Awaited after every send and every undo.
    std::function<Task<void>()> onOutboxChanged;
    std::function<void()> onDone;
  };

  InlineReplyView(std::shared_ptr<ComposerModel> model, QString accountAddress, Actions actions,
                  QWidget* parent = nullptr);
  ~InlineReplyView() override;

  // Whether the reply accepts edits now: not sending, no send waiting in
  // its grace period, not one side of a conflict, not sent.
  static bool isEditable(const ComposerModel& model);
  // The one footer button: "Undo Send", "Done" or "Send".
  QAbstractButton* footerButton() const { return footerButton_; }
  QPlainTextEdit* body() const { return body_; }
  QComboBox* fromPicker() const { return from_; }
  const std::optional<ComposerSendReview>& pendingReview() const { return pendingReview_; }
  QMessageBox* reviewAlert() const;

  // The footer's actions.
  void send();
  void undoSend();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Shown;
  void apply(const Shown& shown);
  void startSend(std::optional<QString> fingerprint);
  void presentReview();
  void disappear();

  std::shared_ptr<ComposerModel> model_;
  QString accountAddress_;
  Actions actions_;
  std::optional<ComposerSendReview> pendingReview_;
  QPointer<QMessageBox> reviewAlert_;
  bool appeared_ = false;
  QLabel* to_ = nullptr;
  QComboBox* from_ = nullptr;
  QLabel* address_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* failure_ = nullptr;
  QLabel* status_ = nullptr;
  QHBoxLayout* footer_ = nullptr;
  QAbstractButton* footerButton_ = nullptr;
  // "Open Compose Window": offered while the reply can still be edited.
  QAbstractButton* expand_ = nullptr;
  QString footerKind_;
};

}  // namespace pimo::ui
