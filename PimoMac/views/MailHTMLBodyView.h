// The HTML body of one message (or of a thread without messages): the
// privacy bar when the HTML refers to remote images, the safe view under a
// placeholder until it is ready, a white card in dark appearance for HTML
// that declares no dark styling, and "Read Full Message" for a body taller
// than the preview.
//
//   MailHTMLBodyInputs in;
//   in.html = message.bodyHtml; in.senderEmail = ...; in.accountID = ...;
//   in.messageID = message.messageId; in.inlineImageLoader = loader;
//   in.accessibilityBaseID = "message." + id + ".htmlBody";
//   auto* body = new MailHTMLBodyView(UserDefaults::standard());
//   body->setInputs(in);
//
// The remote-content decision: the person's choice for this visit, else
// blocked for a message under review, else a sender rule, else a message
// rule (PimoMac/mail/RemoteContentTrustStore.h). The stored permissions
// are observed, so a rule saved anywhere applies at once.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>

#include "PimoMac/mail/RemoteContentTrustStore.h"
#include "PimoMac/views/RemoteContentPrivacyBar.h"
#include "PimoMac/views/SafeMailHTMLView.h"

class QLabel;

namespace pimo::ui {

class UserDefaults;
class FullMailHTMLReader;

struct MailHTMLBodyInputs {
  QString html;
  QString senderEmail;
  QString accountID;
  std::optional<QString> messageID;
  QString subject;
  std::optional<QString> remoteContentReviewReason;
  InlineImageLoader inlineImageLoader;
  QString accessibilityBaseID;
  // The plain body, shown instead when the renderer ends abnormally.
  QString plainText;
};

class MailHTMLBodyView : public QWidget {
  Q_OBJECT
 public:
  explicit MailHTMLBodyView(UserDefaults& defaults, QWidget* parent = nullptr);
  ~MailHTMLBodyView() override;

  void setInputs(const MailHTMLBodyInputs& inputs);
  const MailHTMLBodyInputs& inputs() const { return inputs_; }
  RemoteImageContext context() const;

  bool shouldLoadRemoteContent() const;
  bool showsPrivacyBar() const;
  PrivacyBarState privacyBarState() const;
  std::optional<bool> remoteContentOverride() const { return override_; }

  SafeMailHTMLView* htmlView() const { return html_; }
  RemoteContentPrivacyBar* privacyBar() const { return bar_; }
  // The open full reader, or null.
  FullMailHTMLReader* fullReader() const;
  // The stand-in shown until the body is ready.
  QWidget* placeholder() const { return placeholder_; }
  // The plain text shown after the renderer ended abnormally, or null.
  QLabel* fallbackText() const { return fallback_; }

  // The bar's five actions.
  void toggleImages();
  void allowMessage();
  void removeMessagePermission();
  void trustSender();
  void untrustSender();
  void openFullReader();

  // Every change of the decision or the bar's state.
  Q_SIGNAL void remoteContentChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void applyReady();
  void showFallback();
  bool darkCard() const;
  UserDefaults& defaults_;
  MailHTMLBodyInputs inputs_;
  bool hasInputs_ = false;
  std::optional<bool> override_;
  QString permissions_;
  RemoteContentPrivacyBar* bar_ = nullptr;
  QWidget* card_ = nullptr;
  SafeMailHTMLView* html_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QWidget* longFooter_ = nullptr;
  QLabel* fallback_ = nullptr;
  QPointer<FullMailHTMLReader> reader_;
  QPropertyNotifier heightWatch_;
  QPropertyNotifier longWatch_;
  QPropertyNotifier readyWatch_;
};

}  // namespace pimo::ui
