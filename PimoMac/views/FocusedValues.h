// Values that the view in charge of a window publishes for the commands of
// that window's menu bar, one registry per top-level window:
//
//   FocusedValues::of(this).triageActions = MailTriageActions{...};   // the mailbox view
//   FocusedValues::of(this).triageActions = std::nullopt;             // when it goes away
//
// The properties are bindable: a menu that reads them inside a binding
// follows every change. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace pimo::ui {

// The triage actions of the main mailbox view.
struct MailTriageActions {
  bool canNavigate = false;
  bool canActOnSelection = false;
  bool selectionIsUnread = false;
  qint64 selectionCount = 0;
  std::optional<QString> undoTitle;  // none: nothing to undo
  std::function<void()> selectNext;
  std::function<void()> selectPrevious;
  std::function<void()> archive;
  std::function<void()> toggleRead;
  std::function<void()> undo;
};

// The quick-action commands of the main mailbox view.
struct MailQuickActionCommands {
  std::function<void()> showQuickActions;
  std::function<void()> findInMessage;
  bool canFindInMessage = false;
};

class FocusedValues : public QObject {
  Q_OBJECT
 public:
  // The registry of widget's window, made on first use.
  static FocusedValues& of(QWidget* widget);
  // The registry of widget's window, or none when nothing was published.
  static FocusedValues* find(const QWidget* widget);

  QProperty<std::optional<MailTriageActions>> triageActions;
  QProperty<std::optional<MailQuickActionCommands>> quickActionCommands;

 private:
  explicit FocusedValues(QObject* parent) : QObject(parent) {}
};

}  // namespace pimo::ui
