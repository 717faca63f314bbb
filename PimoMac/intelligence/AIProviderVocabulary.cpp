/*
 * Maps the assistant's enums to their fixed texts and back, and builds its error values. Each
 * decoder runs through the known cases and compares against the encoder's output, so the texts are
 * spelled in one place only. The errors are made by named factories over one private constructor,
 * which prepares the bytes that what() later hands out.
 */
#include "PimoMac/intelligence/AIProviderVocabulary.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The English descriptions (what()); description() reads them from the catalogue.
constexpr const char* kNoProvider = "No on-device intelligence provider is available.";
// Both constants repeat the English source texts that description() passes to tr(); a change to
// one belongs in the other too.
constexpr const char* kModelNotInstalled = "The local Qwen model must be installed before using this feature.";

}  // namespace

// The text decoder searches this list, so an identity left out here could be written as text but
// not read back.
QList<AIProviderID> allAIProviderIDs() { return {AIProviderID::qwenLocal, AIProviderID::appleSystemModel}; }

QString aiProviderIDText(AIProviderID id) {
  switch (id) {
    case AIProviderID::qwenLocal: return QStringLiteral("qwen.local");
    case AIProviderID::appleSystemModel: return QStringLiteral("apple.system-model");
  }
  // Reached only by a value outside the enum; the empty string matches no text form.
  return {};
}

std::optional<AIProviderID> aiProviderIDFromText(const QString& text) {
  for (AIProviderID id : allAIProviderIDs())
    if (aiProviderIDText(id) == text) return id;
  return std::nullopt;
}

QJsonValue aiProviderIDToJson(AIProviderID id) { return aiProviderIDText(id); }

// Numbers, null and other JSON kinds are refused before the text is compared.
std::optional<AIProviderID> aiProviderIDFromJson(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return aiProviderIDFromText(value.toString());
}

QString mailIntelligenceTaskText(MailIntelligenceTask task) {
  switch (task) {
    case MailIntelligenceTask::summarizeThread: return QStringLiteral("summarizeThread");
    case MailIntelligenceTask::extractStructuredFields: return QStringLiteral("extractStructuredFields");
    case MailIntelligenceTask::draftReply: return QStringLiteral("draftReply");
    case MailIntelligenceTask::classifyMessage: return QStringLiteral("classifyMessage");
  }
  return {};
}

// The list is written out by hand: a new task has to be added here as well as to the switch above,
// or its own text would decode to none.
std::optional<MailIntelligenceTask> mailIntelligenceTaskFromText(const QString& text) {
  for (auto task : {MailIntelligenceTask::summarizeThread, MailIntelligenceTask::extractStructuredFields,
                    MailIntelligenceTask::draftReply, MailIntelligenceTask::classifyMessage})
    if (mailIntelligenceTaskText(task) == text) return task;
  return std::nullopt;
}

// Every named task has its own limit, for example 384 for a thread summary and 192 for a
// classification; 0 comes back only for a value outside the enum.
int maximumResponseTokens(MailIntelligenceTask task) {
  switch (task) {
    case MailIntelligenceTask::summarizeThread: return 384;
    case MailIntelligenceTask::extractStructuredFields: return 768;
    case MailIntelligenceTask::draftReply: return 768;
    case MailIntelligenceTask::classifyMessage: return 192;
  }
  return 0;
}

// utf8_ is built from the member text_, not from the parameter, which has been moved from by then.
// This relies on text_ being declared before utf8_, since members are initialised in declaration
// order.
MailIntelligenceError::MailIntelligenceError(Case which, AIProviderReports reported, QString text)
    : case_(which), reported_(std::move(reported)), text_(std::move(text)), utf8_(text_.toUtf8()) {}

// Carries the reports but no text; the readable sentence is supplied by description().
MailIntelligenceError MailIntelligenceError::noProviderAvailable(AIProviderReports reported) {
  return MailIntelligenceError(Case::noProviderAvailable, std::move(reported), {});
}

MailIntelligenceError MailIntelligenceError::invalidInput(QString text) {
  return MailIntelligenceError(Case::invalidInput, {}, std::move(text));
}

MailIntelligenceError MailIntelligenceError::generationFailed(QString text) {
  return MailIntelligenceError(Case::generationFailed, {}, std::move(text));
}

MailIntelligenceError MailIntelligenceError::modelNotInstalled() {
  return MailIntelligenceError(Case::modelNotInstalled, {}, {});
}

// The fixed sentences are translated at each call, so they follow the catalogue in use at that
// time, whereas a payload text is returned as stored.
QString MailIntelligenceError::description() const {
  switch (case_) {
    case Case::noProviderAvailable: return tr("No on-device intelligence provider is available.");
    case Case::modelNotInstalled: return tr("The local Qwen model must be installed before using this feature.");
    case Case::invalidInput:
    case Case::generationFailed: return text_;
  }
  return text_;
}

// The pointer must stay valid after the return, so it refers to a constant or to the bytes held in
// utf8_. A conversion made here would dangle, and its allocation could fail inside a noexcept
// function. For payload cases the pointer lives as long as this error object.
const char* MailIntelligenceError::what() const noexcept {
  switch (case_) {
    case Case::noProviderAvailable: return kNoProvider;
    case Case::modelNotInstalled: return kModelNotInstalled;
    case Case::invalidInput:
    case Case::generationFailed: break;
  }
  return utf8_.constData();
}

QString mailIntelligenceErrorCaseText(MailIntelligenceError::Case which) {
  switch (which) {
    case MailIntelligenceError::Case::noProviderAvailable: return QStringLiteral("noProviderAvailable");
    case MailIntelligenceError::Case::invalidInput: return QStringLiteral("invalidInput");
    case MailIntelligenceError::Case::generationFailed: return QStringLiteral("generationFailed");
    case MailIntelligenceError::Case::modelNotInstalled: return QStringLiteral("modelNotInstalled");
  }
  return {};
}

std::optional<MailIntelligenceError::Case> mailIntelligenceErrorCaseFromText(const QString& text) {
  using C = MailIntelligenceError::Case;
  // As with the tasks, a case missing from this list cannot be decoded.
  for (C which : {C::noProviderAvailable, C::invalidInput, C::generationFailed, C::modelNotInstalled})
    if (mailIntelligenceErrorCaseText(which) == text) return which;
  return std::nullopt;
}

}  // namespace pimo::ui
