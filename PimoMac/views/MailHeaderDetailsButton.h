// "Show Message Details": a small button of a message header that opens the
// "Message Details" popup: From, To, Cc, Bcc, Mail Account, Subject, Mailbox
// Time, Time Zone, Message-ID, "Copy Details" and, when offered, "View Raw
// Source".
//
//   auto* button = new MailHeaderDetailsButton("threadDetail.headerDetails", recipients);
//   button->setDetails(details);          // closes an open popup when the id changes
//   button->setOpenRawSource([=] { ... });
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <optional>

#include "PimoMac/mail/MailHeaderDetails.h"

class QLabel;
class QPushButton;

namespace pimo::ui {

class MailHeaderDetailsPopup;

class MailHeaderDetailsButton : public QAbstractButton {
  Q_OBJECT
 public:
  // With a summary the label is "To:" and the summary; else an info symbol.
  MailHeaderDetailsButton(const QString& accessibilityID, std::optional<QString> summary, QWidget* parent = nullptr);
  ~MailHeaderDetailsButton() override;

  void setDetails(const MailHeaderDetails& details);
  const MailHeaderDetails& details() const { return details_; }
  void setOpenRawSource(std::function<void()> action) { openRawSource_ = std::move(action); }

  bool isPresented() const { return popup_ != nullptr; }
  void setPresented(bool presented);
  MailHeaderDetailsPopup* popup() const { return popup_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString accessibilityID_;
  std::optional<QString> summary_;
  MailHeaderDetails details_;
  std::function<void()> openRawSource_;
  QPointer<MailHeaderDetailsPopup> popup_;
};

// The popup itself (made by the button).
class MailHeaderDetailsPopup : public QWidget {
  Q_OBJECT
 public:
  MailHeaderDetailsPopup(const MailHeaderDetails& details, const QString& accessibilityID,
                         std::function<void()> openRawSource, QWidget* parent = nullptr);
  // The field's value label ("<id>.popover.<raw value>"), or null.
  QLabel* value(MailHeaderDetails::FieldID id) const;
  QPushButton* copyButton() const { return copy_; }
  QPushButton* rawSourceButton() const { return rawSource_; }
  bool didCopy() const { return didCopy_; }
  void copyDetails();

 private:
  MailHeaderDetails details_;
  QString base_;
  QPushButton* copy_ = nullptr;
  QPushButton* rawSource_ = nullptr;
  bool didCopy_ = false;
};

}  // namespace pimo::ui
