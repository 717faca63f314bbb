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
  // Called once its content is in, before the view first shows at the size
  // it was given: from here on the view shows its vertical bar itself, and
  // lays the content out only at the width it keeps. The first choice goes
  // by the content's size hint (the bar when the hint is taller than the
  // view), checked by the content's height at that width; after it, the
  // bar comes when the content no longer fits at the whole width and goes
  // when it fits beside the bar, each checked at the width in use. (Shown
  // as needed by QScrollArea, a long text is laid out at both widths on
  // every change, and at every width in between when it nearly fits.)
  void prepareFirstLayout();

 protected:
  MailReadingSession& session() { return session_; }
  Clock& clock() { return clock_; }
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Task<void> restore();
  void place(std::optional<double> offset);
  void startRestore();
  // Whether the vertical bar is wanted, measured at the width in use.
  bool wantsBar(bool shown) const;
  void chooseBar();
  MailReadingSession& session_;
  Clock& clock_;
  QString threadKey_;
  std::optional<QString> anchorID_;
  std::optional<QUuid> restoreToken_;
  bool didRestore_ = false;
  bool choosesBar_ = false;  // the vertical bar shown by chooseBar, not as needed
  QHash<QString, QPointer<QWidget>> anchors_;
  TaskHandle restoreTask_;
  QPointer<QPropertyAnimation> animation_;
};

}  // namespace pimo::ui
