// One mail account's attention preferences on this computer: notify only for
// VIP senders, the VIP senders and the muted conversations, each removable.
//
//   auto* section = new MailAttentionSettings(accountID);   // the shared store
//
// The section keeps no state of its own: it rebuilds its rows from the
// store whenever the store changes and writes only through the store. VIP
// senders are added from a message's More menu and conversations muted from
// the thread view, so this section lists, removes and toggles.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QVBoxLayout;

namespace pimo::ui {

class MailAttentionStore;

class MailAttentionSettings : public QWidget {
  Q_OBJECT
 public:
  explicit MailAttentionSettings(QString accountID, MailAttentionStore* store = nullptr, QWidget* parent = nullptr);

  const QString& accountID() const { return accountID_; }

 private:
  void rebuild();

  QString accountID_;
  MailAttentionStore* store_;
  QVBoxLayout* column_;
  QPointer<QWidget> rows_;
};

}  // namespace pimo::ui
