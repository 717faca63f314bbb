#include "tools/inspect/IntelligenceInspector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/MailIntelligenceStack.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/TextDigest.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::ui {

// Its own namespace: the inspector modes compile in unity batches.
namespace intelligence_inspect {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct Cancellation {};
using Outcome = std::variant<MailIntelligenceResult, MailIntelligenceError, Cancellation>;

std::string text(const QString& value) { return value.toStdString(); }

// The assistant of the mode: answers each request with the next queued
// outcome, at the next turn of the loop.
class QueuedService : public MailIntelligenceServing {
 public:
  std::deque<Outcome> next;
  Task<QList<AIProviderStatus>> providerStatuses() override { return statuses(); }
  Task<MailIntelligenceResult> perform(MailIntelligenceRequest) override { return answer(this); }

 private:
  static Task<QList<AIProviderStatus>> statuses() { co_return QList<AIProviderStatus>{}; }
  static Task<MailIntelligenceResult> answer(QueuedService* self) {
    if (self->next.empty()) throw MailIntelligenceError::generationFailed(QStringLiteral("No answer is queued."));
    Outcome outcome = std::move(self->next.front());
    self->next.pop_front();
    co_await nextTurn();
    if (auto* result = std::get_if<MailIntelligenceResult>(&outcome)) co_return *result;
    if (auto* error = std::get_if<MailIntelligenceError>(&outcome)) throw *error;
    throw Cancelled();
  }
};

ordered_json availabilityJson(const AIProviderAvailability& availability) {
  switch (availability.which()) {
    case AIProviderAvailability::Case::available: return "available";
    case AIProviderAvailability::Case::notInstalled: return "notInstalled";
    case AIProviderAvailability::Case::unavailable: return ordered_json{{"unavailable", text(availability.reason())}};
  }
  return nullptr;
}

const char* stateCase(ThreadIntelligenceState::Case which) {
  switch (which) {
    case ThreadIntelligenceState::Case::idle: return "idle";
    case ThreadIntelligenceState::Case::generating: return "generating";
    case ThreadIntelligenceState::Case::ready: return "ready";
    case ThreadIntelligenceState::Case::failed: return "failed";
  }
  return "";
}

const char* selfTestCase(ThreadIntelligenceSelfTest::Case which) {
  switch (which) {
    case ThreadIntelligenceSelfTest::Case::idle: return "idle";
    case ThreadIntelligenceSelfTest::Case::running: return "running";
    case ThreadIntelligenceSelfTest::Case::passed: return "passed";
    case ThreadIntelligenceSelfTest::Case::failed: return "failed";
  }
  return "";
}

ordered_json optionalText(const std::optional<MailIntelligenceResult>& result) {
  return result ? ordered_json(text(result->text)) : ordered_json(nullptr);
}

class Inspector : public QObject {
 public:
  Inspector() : service_(std::make_shared<QueuedService>()), model_(service_, clock_) {}

  Task<void> run() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ordered_json answer;
      try {
        answer = co_await handle(json::parse(line));
      } catch (const json::exception& error) {
        answer = ordered_json{{"error", std::string("not a request: ") + error.what()}};
      } catch (const std::invalid_argument& error) {
        answer = ordered_json{{"error", error.what()}};
      }
      // The error texts may quote the line's bytes: never a reason to stop.
      const std::string out = answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    QCoreApplication::exit(0);
  }

 private:
  static wire::MailThreadDetail threadOf(const json& request) {
    if (!request.contains("thread")) throw std::invalid_argument("the request has no thread");
    auto decoded = wire::decode<wire::MailThreadDetail>(request["thread"]);
    if (!decoded) throw std::invalid_argument("the thread does not decode");
    return *decoded;
  }
  static std::optional<QString> accountOf(const json& request) {
    if (!request.contains("account") || request["account"].is_null()) return std::nullopt;
    return QString::fromStdString(request["account"].get<std::string>());
  }

  ordered_json report(const wire::MailThreadDetail& thread, const std::optional<QString>& account) const {
    const ThreadIntelligenceState s = model_.state();
    ordered_json keys = ordered_json::array();
    for (const QString& key : model_.summaryRecency()) keys.push_back(text(key));
    return ordered_json{{"state",
                         {{"case", stateCase(s.which)},
                          {"threadID", text(s.threadID)},
                          {"message", text(s.message)},
                          {"needsSetup", s.needsSetup}}},
                        {"current", optionalText(model_.currentSummary(thread, account))},
                        {"displayed", optionalText(model_.displayedSummary(thread, account))},
                        {"stale", model_.isSummaryStale(thread, account)},
                        {"keys", std::move(keys)}};
  }

  static Outcome outcomeOf(const json& request) {
    if (request.contains("answer"))
      return MailIntelligenceResult{AIProviderID::qwenLocal, QString::fromStdString(request["answer"].get<std::string>()),
                                    std::nullopt};
    if (!request.contains("error")) throw std::invalid_argument("next needs an answer or an error");
    const json& error = request["error"];
    const std::string name = error.value("case", std::string());
    const QString payload = QString::fromStdString(error.value("text", std::string()));
    if (name == "cancelled") return Cancellation{};
    const auto which = mailIntelligenceErrorCaseFromText(QString::fromStdString(name));
    if (!which) throw std::invalid_argument("unknown error case: " + name);
    switch (*which) {
      case MailIntelligenceError::Case::noProviderAvailable: return MailIntelligenceError::noProviderAvailable({});
      case MailIntelligenceError::Case::invalidInput: return MailIntelligenceError::invalidInput(payload);
      case MailIntelligenceError::Case::generationFailed: return MailIntelligenceError::generationFailed(payload);
      case MailIntelligenceError::Case::modelNotInstalled: return MailIntelligenceError::modelNotInstalled();
    }
    throw std::invalid_argument("unknown error case: " + name);
  }

  Task<ordered_json> handle(json request) {
    const std::string op = request.value("op", std::string());
    if (op == "threadText") {
      const QString threadText = ThreadIntelligenceModel::threadText(threadOf(request));
      co_return ordered_json{{"text", text(threadText)}, {"fingerprint", text(sha256HexDigest(threadText))}};
    }
    if (op == "next") {
      service_->next.push_back(outcomeOf(request));
      co_return ordered_json{{"queued", service_->next.size()}};
    }
    if (op == "summarize") {
      const wire::MailThreadDetail thread = threadOf(request);
      const std::optional<QString> account = accountOf(request);
      co_await model_.summarize(thread, account, request.value("force", false));
      co_return report(thread, account);
    }
    if (op == "query") {
      co_return report(threadOf(request), accountOf(request));
    }
    if (op == "selfTest") {
      co_await model_.runSelfTest();
      const ThreadIntelligenceSelfTest s = model_.selfTestState();
      co_return ordered_json{{"selfTest", {{"case", selfTestCase(s.which)}, {"message", text(s.message)}}}};
    }
    if (op == "stack") {
      const MailIntelligenceComponents parts = makeLocalIntelligenceStack(
          QwenModelStore::defaultModelsRoot(), QwenModelDeliveryConfiguration::fromBuildSettings());
      ThreadIntelligenceModel stackModel(parts.service, clock_);
      co_await stackModel.refreshProviderStatuses();
      ordered_json statuses = ordered_json::array();
      for (const AIProviderStatus& status : stackModel.providerStatuses().value_or(QList<AIProviderStatus>{}))
        statuses.push_back(
            {{"providerID", text(aiProviderIDText(status.providerID))}, {"availability", availabilityJson(status.availability)}});
      co_return ordered_json{{"statuses", std::move(statuses)},
                             {"label", text(stackModel.availabilityLabel())},
                             {"deliveryConfigured", parts.isDeliveryConfigured}};
    }
    throw std::invalid_argument("unknown op: " + op);
  }

  ManualClock clock_;
  std::shared_ptr<QueuedService> service_;
  ThreadIntelligenceModel model_;
};

}  // namespace intelligence_inspect

int runIntelligenceInspector(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  installCatalogue(languageFromEnvironment());
  intelligence_inspect::Inspector inspector;
  QTimer::singleShot(0, &inspector, [&inspector] { (void)inspector.run(); });
  return app.exec();
}

}  // namespace pimo::ui
