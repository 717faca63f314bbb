// The scroll view of an open conversation that keeps the reader's place:
// when shown (and again for each new navigation token) it restores the
// offset the reading session remembers for the thread, or scrolls a target
// anchor to the top; 100 ms later it places it once more for late layout;
// only then does it report the offsets the reader scrolls to. It saves the
// session at once when it goes away.
//
//   auto* view = new MailReadingScrollView(session, clock, "a1:t9");
//   view->registerAnchor("threadDetail.message.m2", card);
//   view->setTarget("threadDetail.message.m2", navigationID);   // a notification's message
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QScrollArea>

#include <optional>

#include "PimoMac/support/Task.h"

class QPropertyAnimation;

namespace pimo::ui {

class Clock;
class MailReadingSession;

class MailReadingScrollView : public QScrollArea {
  Q_OBJECT
 public:
  MailReadingScrollView(MailReadingSession& session, Clock& clock, QString threadKey, QWidget* parent = nullptr);
  ~MailReadingScrollView() override;

  const QString& threadKey() const { return threadKey_; }
  // A new token (or a first one) places the view again.
  void setTarget(std::optional<QString> anchorID, std::optional<QUuid> restoreToken);
  bool didRestore() const { return didRestore_; }

  void registerAnchor(const QString& id, QWidget* widget);
  QWidget* anchor(const QString& id) const;
  // The anchor's top at the top of the view; animated: ease-out, 0.12 s.
  void scrollToAnchor(const QString& id, bool animated);

 protected:
  MailReadingSession& session() { return session_; }
  Clock& clock() { return clock_; }
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Task<void> restore();
  void place(std::optional<double> offset);
  void startRestore();
  MailReadingSession& session_;
  Clock& clock_;
  QString threadKey_;
  std::optional<QString> anchorID_;
  std::optional<QUuid> restoreToken_;
  bool didRestore_ = false;
  QHash<QString, QPointer<QWidget>> anchors_;
  TaskHandle restoreTask_;
  QPointer<QPropertyAnimation> animation_;
};

}  // namespace pimo::ui
