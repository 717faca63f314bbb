// The body area of one message in the reading pane: the download states of
// its body and the body itself.
//
//   auto* content = new MessageContent(clock, defaults, {.loadBody = load, .loadInlineImage = images});
//   content->setInputs({.message = m, .accountID = "a1", .isLoadingBody = false});
//
// First that holds: downloading (the loading placeholder, "message.<id>.bodyLoading");
// "bodyState" "metadataOnly" (snippet, error, "Download Message";
// ".bodyMetadataOnly"); "unavailable" ("Body not downloaded", error, "Try
// Again" when retryable; ".bodyUnavailable"); otherwise the body: HTML
// through MailHTMLBodyView (".htmlBody") when not blank, else plain text
// (".plainBody"): the body text when not blank, else the snippet. Every mail
// text is shown as plain text, never read as markup. While the pane's find
// bar is open a loaded body shows as its readable text with the matches
// painted (MailFindText, "mail.bodyFind.text.<id>") in place of the body.
// Given the pane's translator, a loaded body sits in an
// InlineMailTranslationBody over its readable text (the plain body preferred
// even while the HTML shows), made anew when that text changes; the wrapper
// then shows the find text, of the translation while that is on screen.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QVBoxLayout;

namespace pimo::ui {

class Clock;
class UserDefaults;
class InlineMailTranslationBody;
class MailBodyFindModel;
class MailFindText;
class MailTranslationCache;
class TranslationBackend;

// Stands in for a body being downloaded: the status line over five skeleton
// bars. With isDownloading, after 8 s on the clock the status says the
// server is slow; the wait ends with the placeholder.
class MailBodyLoadingPlaceholder : public QWidget {
  Q_OBJECT
 public:
  MailBodyLoadingPlaceholder(bool isDownloading, Clock& clock, QWidget* parent = nullptr);
  ~MailBodyLoadingPlaceholder() override;
  QString statusText() const;
  bool isSlow() const { return slow_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Task<void> waitForSlowServer();
  void applyText();
  Clock& clock_;
  bool downloading_;
  bool slow_ = false;
  QWidget* statusRow_;
  QLabel* status_;
  TaskHandle wait_;
};

struct MessageContentInputs {
  wire::MailMessage message;
  QString accountID;
  bool isLoadingBody = false;
  std::optional<QString> bodyErrorMessage;
  // A pending request to translate this body.
  std::optional<QUuid> translationRequest;
};

// What a loaded body needs to sit under its translation bar: the pane's
// translator and cache, and whom to tell of a request taken up. Without a
// backend bodies show bare.
struct MessageTranslation {
  TranslationBackend* backend = nullptr;
  MailTranslationCache* cache = nullptr;
  std::function<void(QUuid)> onRequestHandled;
};

struct MessageContentActions {
  std::function<void(QString messageID)> loadBody;
  InlineImageLoader loadInlineImage;
  MessageTranslation translation;
};

class MessageContent : public QWidget {
  Q_OBJECT
 public:
  MessageContent(Clock& clock, UserDefaults& defaults, MessageContentActions actions, QWidget* parent = nullptr);
  void setInputs(const MessageContentInputs& inputs);
  const MessageContentInputs& inputs() const { return inputs_; }

  MessageBodyState shownState() const { return state_; }
  // The HTML body view, or null while another state shows.
  // A MailHTMLBodyView (PimoMac/views/MailWebModule.h), or null.
  QWidget* htmlBody() const { return html_; }
  // The find text shown in place of the body, or null.
  MailFindText* findText() const;
  // The translation wrapper of a loaded body, or null (no translator, or
  // another state).
  InlineMailTranslationBody* translationBody() const { return wrapper_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* wrapForTranslation(QWidget* body, const QString& readable, const QString& messageID);
  void followFind();
  void applyFind();
  Clock& clock_;
  UserDefaults& defaults_;
  MessageContentActions actions_;
  MessageContentInputs inputs_;
  bool hasInputs_ = false;
  MessageBodyState state_ = MessageBodyState::loaded;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  QWidget* html_ = nullptr;
  InlineMailTranslationBody* wrapper_ = nullptr;
  QString readableDigest_;
  QString shownKey_;
  QPointer<MailBodyFindModel> find_;
  MailFindText* findText_ = nullptr;
};

}  // namespace pimo::ui
