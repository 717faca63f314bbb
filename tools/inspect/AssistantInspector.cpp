/*
 * Answers one JSON request about the mail assistant with one JSON object, using the program's own
 * request preparation, router and service around providers the request describes.
 * runAssistantInspector reads and parses the input, assistantInspectorAnswer picks a handler by
 * "op", and the handler checks its fields before doing any work. For routing, providerFrom builds
 * providers that share one Journal, and routed copies that journal into the answer once the
 * service's task has finished. Two kinds of failure stay apart: a malformed request gives no value
 * plus an error string and ends in status 64, while a caught MailIntelligenceError becomes an
 * ordinary "error" answer with status 0.
 */
#include "tools/inspect/AssistantInspector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QStringList>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/intelligence/AIProviderRouter.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/SystemLanguageModelProvider.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// Its own namespace: the inspector modes compile in unity batches.
namespace assistant_inspect {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr int kUsage = 64;

// What the providers of one request saw.
struct Journal {
  // Appended in call order with repeats kept, so a provider asked twice shows up twice.
  std::vector<std::string> asked;
  // Noted before the provider runs, so an id here means an attempt and not a success.
  std::vector<std::string> generated;
  // Keyed by id text: a second generate under the same id replaces the first prompt. Only
  // ScriptedProvider writes here, so the system provider leaves no entry.
  std::map<std::string, std::string> prompts;
};

// std::nullopt_t converts to any std::optional, so a handler can set the error and leave in one
// return statement.
std::nullopt_t refuse(std::string& error, std::string message) {
  error = std::move(message);
  return std::nullopt;
}

std::string text(const QString& value) { return value.toStdString(); }
std::string text(AIProviderID id) { return text(aiProviderIDText(id)); }

ordered_json availabilityJson(const AIProviderAvailability& availability) {
  switch (availability.which()) {
    case AIProviderAvailability::Case::available: return "available";
    case AIProviderAvailability::Case::notInstalled: return "notInstalled";
    case AIProviderAvailability::Case::unavailable: return ordered_json{{"unavailable", text(availability.reason())}};
  }
  return nullptr;
}

// Reads back the three shapes availabilityJson writes; anything else is refused rather than
// defaulted.
std::optional<AIProviderAvailability> availabilityFrom(const json& value) {
  if (value == "available") return AIProviderAvailability::available();
  if (value == "notInstalled") return AIProviderAvailability::notInstalled();
  // The object may hold just this key: {"unavailable":"off"} passes, {"unavailable":"off","x":1}
  // does not. contains must come before the subscript, because operator[] on a const json requires
  // the key to exist.
  if (value.is_object() && value.size() == 1 && value.contains("unavailable") && value["unavailable"].is_string())
    return AIProviderAvailability::unavailable(QString::fromStdString(value["unavailable"].get<std::string>()));
  return std::nullopt;
}

ordered_json errorJson(const MailIntelligenceError& error) {
  ordered_json body{{"case", text(mailIntelligenceErrorCaseText(error.which()))},
                    {"description", text(error.description())}};
  // Only this case carries the per-provider availabilities, so the other errors have no "reported"
  // key.
  if (error.which() == MailIntelligenceError::Case::noProviderAvailable) {
    ordered_json reported = ordered_json::object();
    for (auto it = error.reported().cbegin(); it != error.reported().cend(); ++it)
      reported[text(it.key())] = availabilityJson(it.value());
    body["reported"] = reported;
  }
  // The body sits under its own "error" key, which lets routed add "asked", "generated" and
  // "prompts" beside it.
  return ordered_json{{"error", body}};
}

// An absent field and one of the wrong type both give none. A caller that must tell them apart
// checks contains first, as requestFrom does for the schema.
std::optional<QString> stringField(const json& object, const char* name) {
  if (!object.contains(name) || !object[name].is_string()) return std::nullopt;
  return QString::fromStdString(object[name].get<std::string>());
}

std::optional<AIProviderID> idFrom(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return aiProviderIDFromText(QString::fromStdString(value.get<std::string>()));
}

std::optional<MailIntelligenceRequest> requestFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto taskText = stringField(value, "task");
  const auto content = stringField(value, "content");
  const auto locale = stringField(value, "localeIdentifier");
  if (!taskText || !content || !locale) return std::nullopt;
  const auto task = mailIntelligenceTaskFromText(*taskText);
  if (!task) return std::nullopt;
  MailIntelligenceRequest request{*task, *content, *locale, std::nullopt};
  // A null schema counts as absent, but any other non-string, such as 5, refuses the whole request
  // instead of being dropped.
  if (value.contains("outputSchema") && !value["outputSchema"].is_null()) {
    const auto schema = stringField(value, "outputSchema");
    if (!schema) return std::nullopt;
    request.outputSchema = *schema;
  }
  return request;
}

std::optional<MailIntelligenceError> failureFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto caseText = stringField(value, "case");
  if (!caseText) return std::nullopt;
  const auto which = mailIntelligenceErrorCaseFromText(*caseText);
  if (!which) return std::nullopt;
  // "text" is optional and defaults to empty; the cases below that take no payload ignore it.
  const QString payload = stringField(value, "text").value_or(QString());
  switch (*which) {
    case MailIntelligenceError::Case::noProviderAvailable: return MailIntelligenceError::noProviderAvailable({});
    case MailIntelligenceError::Case::invalidInput: return MailIntelligenceError::invalidInput(payload);
    case MailIntelligenceError::Case::generationFailed: return MailIntelligenceError::generationFailed(payload);
    case MailIntelligenceError::Case::modelNotInstalled: return MailIntelligenceError::modelNotInstalled();
  }
  return std::nullopt;
}

// A provider that says what it was told to and answers, or fails, as told;
// it keeps the prompt it was handed.
class ScriptedProvider : public AIModelProviding {
 public:
  // Expects exactly one of answer and failure to be set; providerFrom checks this before
  // constructing.
  ScriptedProvider(AIProviderID id, AIProviderAvailability availability, std::optional<QString> answer,
                   std::optional<MailIntelligenceError> failure, std::shared_ptr<Journal> journal)
      : id_(id), availability_(std::move(availability)), answer_(std::move(answer)), failure_(std::move(failure)),
        journal_(std::move(journal)) {}
  AIProviderID id() const override { return id_; }
  Task<AIProviderAvailability> availability() override { co_return availability_; }
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) override {
    // Recorded before the throw below, so a provider scripted to fail still shows the prompt it
    // was handed.
    journal_->prompts[text(id_)] = text(mailIntelligenceInstructions(prepared));
    if (failure_) throw *failure_;
    co_return MailIntelligenceResult{id_, answer_.value_or(QString()), std::nullopt};
  }

 private:
  AIProviderID id_;
  AIProviderAvailability availability_;
  std::optional<QString> answer_;
  std::optional<MailIntelligenceError> failure_;
  std::shared_ptr<Journal> journal_;
};

// Any provider, with a note of every question put to it.
class RecordedProvider : public AIModelProviding {
 public:
  RecordedProvider(std::shared_ptr<AIModelProviding> inner, std::shared_ptr<Journal> journal)
      : inner_(std::move(inner)), journal_(std::move(journal)) {}
  AIProviderID id() const override { return inner_->id(); }
  Task<AIProviderAvailability> availability() override {
    // This method is no coroutine: the note is made when the call happens, not when the returned
    // task runs, so the list follows the order of the calls.
    journal_->asked.push_back(text(inner_->id()));
    return inner_->availability();
  }
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) override {
    journal_->generated.push_back(text(inner_->id()));
    return inner_->generate(std::move(prepared));
  }

 private:
  std::shared_ptr<AIModelProviding> inner_;
  std::shared_ptr<Journal> journal_;
};

// Null stands for a malformed entry, which routed turns into a refusal quoting that entry.
std::shared_ptr<AIModelProviding> providerFrom(const json& value, const std::shared_ptr<Journal>& journal) {
  if (!value.is_object()) return nullptr;
  const auto id = value.contains("id") ? idFrom(value["id"]) : std::nullopt;
  if (!id) return nullptr;
  std::shared_ptr<AIModelProviding> inner;
  if (value.contains("system")) {
    // Only the JSON value true is accepted: false, 1 and "true" are all refused, as is any id but
    // the system model's. Script fields beside "system" are not read.
    if (value["system"] != true || *id != AIProviderID::appleSystemModel) return nullptr;
    inner = std::make_shared<SystemLanguageModelProvider>(platformSystemLanguageModel());
  } else {
    const auto availability = value.contains("availability") ? availabilityFrom(value["availability"]) : std::nullopt;
    if (!availability) return nullptr;
    std::optional<QString> answer = stringField(value, "answer");
    std::optional<MailIntelligenceError> failure;
    if (value.contains("fails")) {
      failure = failureFrom(value["fails"]);
      // A "fails" that cannot be read refuses the provider; otherwise a misspelt case would pass
      // unnoticed next to an "answer".
      if (!failure) return nullptr;
    }
    // Equal flags mean both or neither were given. A non-string "answer" reads as absent, so
    // {"answer":5} without "fails" is refused here.
    if (answer.has_value() == failure.has_value()) return nullptr;  // one or the other
    inner = std::make_shared<ScriptedProvider>(*id, *availability, std::move(answer), std::move(failure), journal);
  }
  // The system provider is wrapped as well, so "asked" and "generated" cover both kinds.
  return std::make_shared<RecordedProvider>(std::move(inner), journal);
}

// Runs a task to its end on this thread's event loop.
template <typename T>
T finish(Task<T> task) {
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // A task already finished skips the wait above. routed calls this inside its try for perform, so
  // a MailIntelligenceError leaving here becomes an answer.
  return task.takeResult();
}

template <typename T>
ordered_json stringList(const std::vector<T>& items) {
  // Starts as an array so that an empty list prints as [] and not null.
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

std::optional<QStringList> wordsFrom(const json& value) {
  if (!value.is_array()) return std::nullopt;
  QStringList words;
  for (const auto& word : value) {
    // One non-string spoils the whole list; an empty list is valid and differs from none.
    if (!word.is_string()) return std::nullopt;
    words.append(QString::fromStdString(word.get<std::string>()));
  }
  return words;
}

// Both fields are optional, and a missing one yields []. "sendStatus" gives one label per word,
// "evidence" one per inner list: [["a","b"],[]] gives two labels.
std::optional<ordered_json> labels(const json& request, std::string& error) {
  ordered_json sendStatus = ordered_json::array();
  ordered_json evidence = ordered_json::array();
  if (request.contains("sendStatus")) {
    const auto words = wordsFrom(request["sendStatus"]);
    if (!words) return refuse(error, "sendStatus is a list of words");
    for (const QString& word : *words) sendStatus.push_back(text(sendingIdentityStatusLabel(word)));
  }
  if (request.contains("evidence")) {
    if (!request["evidence"].is_array()) return refuse(error, "evidence is a list of lists of words");
    for (const auto& list : request["evidence"]) {
      const auto words = wordsFrom(list);
      if (!words) return refuse(error, "evidence is a list of lists of words");
      evidence.push_back(text(identityVerificationEvidenceLabel(*words)));
    }
  }
  return ordered_json{{"sendStatus", sendStatus}, {"evidence", evidence}};
}

std::optional<ordered_json> prompt(const json& request, std::string& error) {
  const auto parsed = request.contains("request") ? requestFrom(request["request"]) : std::nullopt;
  if (!parsed) return refuse(error, "the request is {\"task\",\"content\",\"localeIdentifier\",\"outputSchema\"?}");
  try {
    // Preparation can reject the request, and that rejection is the answer. No provider takes part
    // in this op.
    const MailIntelligenceRequest prepared = prepareRequest(*parsed);
    return ordered_json{{"prepared", text(prepared.content)}, {"prompt", text(mailIntelligenceInstructions(prepared))}};
  } catch (const MailIntelligenceError& failure) {
    return errorJson(failure);
  }
}

std::optional<ordered_json> routed(const std::string& op, const json& request, std::string& error) {
  auto journal = std::make_shared<Journal>();
  QList<std::shared_ptr<AIModelProviding>> providers;
  if (!request.contains("providers") || !request["providers"].is_array())
    return refuse(error, "providers is a list");
  for (const auto& entry : request["providers"]) {
    auto provider = providerFrom(entry, journal);
    if (!provider) return refuse(error, "a provider is malformed: " + entry.dump());
    providers.append(std::move(provider));
  }
  QList<AIProviderID> preferred;
  if (!request.contains("preferred") || !request["preferred"].is_array())
    return refuse(error, "preferred is a list of provider ids");
  for (const auto& entry : request["preferred"]) {
    const auto id = idFrom(entry);
    if (!id) return refuse(error, "no provider id " + entry.dump());
    preferred.append(*id);
  }
  LocalMailIntelligenceService service(std::make_shared<const AIProviderRouter>(providers, preferred));
  ordered_json answer;
  // "statuses" never reads the "request" field, so it may be left out; "providers" and "preferred"
  // are still required.
  if (op == "statuses") {
    ordered_json statuses = ordered_json::array();
    for (const AIProviderStatus& status : finish(service.providerStatuses()))
      statuses.push_back({{"providerID", text(status.providerID)}, {"availability", availabilityJson(status.availability)}});
    answer = {{"statuses", statuses}};
  } else {
    const auto parsed = request.contains("request") ? requestFrom(request["request"]) : std::nullopt;
    if (!parsed) return refuse(error, "the request is {\"task\",\"content\",\"localeIdentifier\",\"outputSchema\"?}");
    try {
      const MailIntelligenceResult result = finish(service.perform(*parsed));
      answer = {{"result", {{"providerID", text(result.providerID)}, {"text", text(result.text)}}}};
    } catch (const MailIntelligenceError& failure) {
      answer = errorJson(failure);
    }
  }
  // The journal is read only after finish has returned, when the providers have made their notes.
  // A failed perform passes through here too, so its answer also shows who was asked.
  answer["asked"] = stringList(journal->asked);
  answer["generated"] = stringList(journal->generated);
  // Begins as an object so that no prompts prints as {}; the std::map behind it gives the ids in
  // sorted order.
  ordered_json prompts = ordered_json::object();
  for (const auto& [id, handed] : journal->prompts) prompts[id] = handed;
  answer["prompts"] = prompts;
  return answer;
}

}  // namespace assistant_inspect

// Whenever this returns none, error holds the message for the user.
std::optional<nlohmann::ordered_json> assistantInspectorAnswer(const nlohmann::json& request, std::string& error) {
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    error = "the request is a JSON object with an \"op\"";
    return std::nullopt;
  }
  const std::string op = request["op"].get<std::string>();
  if (op == "prompt") return assistant_inspect::prompt(request, error);
  if (op == "route" || op == "statuses") return assistant_inspect::routed(op, request, error);
  if (op == "labels") return assistant_inspect::labels(request, error);
  error = "unknown op " + op;
  return std::nullopt;
}

int runAssistantInspector(int argc, char** argv) {
  // Must exist before finish pumps events through it.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  // Installed before the request is answered, so the catalogue is in place when labels and
  // descriptions are built.
  installCatalogue(languageFromEnvironment());
  // Reads to end of input, so the request may span several lines. The extra parentheses keep this
  // from being parsed as a function declaration.
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // With exceptions switched off, bad JSON comes back as a discarded value, which is tested below
  // before anything looks inside it.
  const nlohmann::json request = nlohmann::json::parse(input, nullptr, false);
  std::string error;
  const auto answer = request.is_discarded() ? std::nullopt : assistantInspectorAnswer(request, error);
  if (!answer) {
    // Refusals go to stderr and leave stdout empty, so a reader of stdout sees either one full
    // answer line or nothing.
    std::fprintf(stderr, "pimo-inspect: %s\n", request.is_discarded() ? "the request is not JSON" : error.c_str());
    return assistant_inspect::kUsage;
  }
  const std::string line = answer->dump();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace pimo::ui
