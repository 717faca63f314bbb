// The compact bar at the end of an open conversation that invites a reply
// to its sender: the sender's avatar, "Reply to Ann" over "Write a reply",
// the "More Reply Options" menu (Reply, Reply All, Forward) and the Reply
// button. It keeps nothing and calls no model: the reply area fills its
// inputs, including what its three actions do.
//
//   auto* bar = new ThreadQuickReplyBar({.senderName = "Ann Lee", .senderEmail = "ann@pimo.test",
//                                        .canReply = true, .onReply = reply, .onReplyAll = all,
//                                        .onForward = forward});
//   bar->setInputs(inputs);          // the area re-evaluated
//   ThreadQuickReplyBar::firstName("Ann Lee");   // "Ann"
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QMenu;

namespace pimo::ui {

class PimoAvatar;
class PimoPrimaryActionButton;
class PimoToolbarButton;

struct ThreadQuickReplyInputs {
  // The name the bar addresses: the sender's, or the address without one.
  QString senderName;
  // Colours the avatar; never shown as text. May be empty.
  QString senderEmail;
  // Enables the Reply button and the menu.
  bool canReply = false;
  std::function<void()> onReply;
  std::function<void()> onReplyAll;
  std::function<void()> onForward;
};

class ThreadQuickReplyBar : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadQuickReplyBar(ThreadQuickReplyInputs inputs, QWidget* parent = nullptr);

  // The first word of the name, words split at spaces alone; the name
  // unchanged when it holds no word.
  static QString firstName(const QString& senderName);

  void setInputs(ThreadQuickReplyInputs inputs);
  const ThreadQuickReplyInputs& inputs() const { return inputs_; }

  QLabel* titleLabel() const { return title_; }
  QLabel* promptLabel() const { return prompt_; }
  PimoAvatar* avatar() const { return avatar_; }
  PimoPrimaryActionButton* replyButton() const { return reply_; }
  PimoToolbarButton* moreButton() const { return more_; }
  QMenu* moreMenu() const { return menu_; }
  // Opens the menu under its button (nothing while it is disabled).
  void openMoreMenu();

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply();
  void replaceAvatar();

  ThreadQuickReplyInputs inputs_;
  QString avatarKey_;
  PimoAvatar* avatar_ = nullptr;
  QLabel* title_;
  QLabel* prompt_;
  PimoToolbarButton* more_;
  QMenu* menu_;
  PimoPrimaryActionButton* reply_;
};

}  // namespace pimo::ui
