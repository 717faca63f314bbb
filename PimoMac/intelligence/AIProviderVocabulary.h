// The words every part of the private assistant speaks: which provider
// answers (the downloaded local model or the system's own model), what it
// is asked to do, the request and its answer, how a provider says whether it
// can serve, and the assistant's one error.
//
//   MailIntelligenceRequest request{MailIntelligenceTask::summarizeThread, threadText, u"en"_s, {}};
//   try {
//     MailIntelligenceResult answer = co_await service.perform(request);
//   } catch (const MailIntelligenceError& error) {
//     failure = error.description();   // the text a person reads
//   }
//
// Provider identities and tasks have fixed text forms, decoded exactly (case
// and all): anything else is no identity and no task. A provider's own
// model output is hostile text: it is shown as plain text only.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <optional>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

// Who answers. Equal identities have equal text forms.
enum class AIProviderID : std::uint8_t {
  qwenLocal,         // "qwen.local": the downloaded local model
  appleSystemModel,  // "apple.system-model": the system's own language model
};

// Every identity, in case order.
QList<AIProviderID> allAIProviderIDs();
QString aiProviderIDText(AIProviderID id);
// None for any text that is not exactly a text form.
std::optional<AIProviderID> aiProviderIDFromText(const QString& text);
// As a JSON string, and back (none for anything else).
QJsonValue aiProviderIDToJson(AIProviderID id);
std::optional<AIProviderID> aiProviderIDFromJson(const QJsonValue& value);

// What the assistant is asked to do; the text forms are the case names.
enum class MailIntelligenceTask : std::uint8_t {
  summarizeThread = 0,
  extractStructuredFields = 1,
  draftReply = 2,
  classifyMessage = 3,
};

QString mailIntelligenceTaskText(MailIntelligenceTask task);
std::optional<MailIntelligenceTask> mailIntelligenceTaskFromText(const QString& text);
// The longest answer, in model tokens, that a provider lets its model give.
int maximumResponseTokens(MailIntelligenceTask task);

struct MailIntelligenceRequest {
  MailIntelligenceTask task = MailIntelligenceTask::summarizeThread;
  // The mail text to work on (for a summary, the whole thread's readable
  // text); trimmed and bounded before any provider sees it.
  QString content;
  // The locale whose language the answer uses ("en", "zh_CN").
  QString localeIdentifier;
  // A schema the answer must follow, quoted in the prompt.
  std::optional<QString> outputSchema;
};

struct MailIntelligenceResult {
  AIProviderID providerID = AIProviderID::qwenLocal;
  // Trimmed, never empty.
  QString text;
  // The UTF-8 of text when the request had a schema and the text is JSON
  // (the local model only).
  std::optional<QByteArray> structuredJSON;
  bool operator==(const MailIntelligenceResult&) const = default;
};

// Whether a provider can take a request now.
class AIProviderAvailability {
 public:
  enum class Case : std::uint8_t { available, notInstalled, unavailable };

  static AIProviderAvailability available() { return AIProviderAvailability(Case::available, {}); }
  // Its model has not been installed (the local model only).
  static AIProviderAvailability notInstalled() { return AIProviderAvailability(Case::notInstalled, {}); }
  // reason: a sentence a person reads, already localised.
  static AIProviderAvailability unavailable(QString reason) {
    return AIProviderAvailability(Case::unavailable, std::move(reason));
  }

  Case which() const { return case_; }
  bool isAvailable() const { return case_ == Case::available; }
  // Empty unless unavailable.
  const QString& reason() const { return reason_; }
  bool operator==(const AIProviderAvailability&) const = default;

 private:
  AIProviderAvailability(Case which, QString reason) : case_(which), reason_(std::move(reason)) {}
  Case case_;
  QString reason_;
};

struct AIProviderStatus {
  AIProviderID providerID;
  AIProviderAvailability availability;
  bool operator==(const AIProviderStatus&) const = default;
};

using AIProviderReports = QMap<AIProviderID, AIProviderAvailability>;

// The assistant's one error, thrown by its tasks. description() is what a
// person reads: the two fixed texts are looked up in the catalogue each time
// they are read; the payload texts are shown as their makers gave them.
class MailIntelligenceError : public std::exception {
 public:
  enum class Case : std::uint8_t { noProviderAvailable, invalidInput, generationFailed, modelNotInstalled };

  // reported: what each provider said on the way (may be empty).
  static MailIntelligenceError noProviderAvailable(AIProviderReports reported);
  static MailIntelligenceError invalidInput(QString text);
  static MailIntelligenceError generationFailed(QString text);
  static MailIntelligenceError modelNotInstalled();

  Case which() const { return case_; }
  // noProviderAvailable only.
  const AIProviderReports& reported() const { return reported_; }
  // invalidInput and generationFailed only.
  const QString& text() const { return text_; }
  QString description() const;
  // The English description, for logs.
  const char* what() const noexcept override;

  bool operator==(const MailIntelligenceError& other) const {
    return case_ == other.case_ && reported_ == other.reported_ && text_ == other.text_;
  }

 private:
  MailIntelligenceError(Case which, AIProviderReports reported, QString text);
  Case case_;
  AIProviderReports reported_;
  QString text_;
  QByteArray utf8_;
};

// "noProviderAvailable", "invalidInput", "generationFailed", "modelNotInstalled".
QString mailIntelligenceErrorCaseText(MailIntelligenceError::Case which);
std::optional<MailIntelligenceError::Case> mailIntelligenceErrorCaseFromText(const QString& text);

// A provider of answers: the local model or the system's model. Providers
// live on the GUI thread and their operations are kit tasks; the model's own
// work runs elsewhere (a sidecar process, a work pool), never blocking it.
class AIModelProviding {
 public:
  virtual ~AIModelProviding() = default;
  // Constant for the life of the provider.
  virtual AIProviderID id() const = 0;
  // Never throws.
  virtual Task<AIProviderAvailability> availability() = 0;
  // prepared: a request prepareRequest made (trimmed, not empty, bounded).
  // Throws MailIntelligenceError, or Cancelled when the calling task is
  // cancelled.
  virtual Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) = 0;
};

}  // namespace pimo::ui
