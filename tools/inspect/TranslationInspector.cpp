#include "tools/inspect/TranslationInspector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/ApertiumTranslationBackend.h"
#include "PimoMac/intelligence/LanguageRecognizer.h"
#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr int kUsage = 64;

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

void print(const Json& line) {
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string text(const nlohmann::json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json stateJson(const MailTranslationState& state) {
  Json json{{"case", s(mailTranslationStateCaseName(state.which))}};
  switch (state.which) {
    case MailTranslationState::Case::translating:
      json["completed"] = state.completed;
      json["total"] = state.total;
      break;
    case MailTranslationState::Case::translated:
      json["text"] = s(state.text);
      break;
    case MailTranslationState::Case::failed:
      json["message"] = s(state.text);
      break;
    default:
      break;
  }
  return json;
}

Json optionalText(const std::optional<QString>& value) { return value ? Json(s(*value)) : Json(nullptr); }

// The object the inspector's tasks resume on; one translation cache for
// the whole invocation, as one reading pane has.
class TranslationInspector : public QObject {
 public:
  explicit TranslationInspector(std::optional<QString> modes) : modes_(std::move(modes)) {}
  // false: the request is not one.
  bool answer(const nlohmann::json& request, Task<void>& pending);

 private:
  Task<void> languages();
  Task<void> translate(QString source, QString sourceIdentifier, QString target, bool automatic,
                       std::optional<std::int64_t> cancelAfterPieces);

  // This computer's translator, or one over the modes folder given.
  std::unique_ptr<ApertiumTranslationBackend> makeBackend() {
    return modes_ ? std::make_unique<ApertiumTranslationBackend>(clock_, *modes_)
                  : std::make_unique<ApertiumTranslationBackend>(clock_);
  }

  std::optional<QString> modes_;
  QtClock clock_;
  MailTranslationCache cache_;
};

bool TranslationInspector::answer(const nlohmann::json& request, Task<void>& pending) {
  const std::string op = text(request, "op");
  if (op == "readable") {
    const auto html = request.find("html");
    std::optional<QString> body;
    if (html != request.end() && html->is_string()) body = q(html->get<std::string>());
    if (request.contains("plain")) {
      print({{"text", s(readableMessageText(q(text(request, "plain")), body))}});
    } else {
      print({{"text", s(plainTextFromMailHTML(body.value_or(QString())))}});
    }
    return true;
  }
  if (op == "segments") {
    const auto max = request.find("max");
    const std::int64_t maximum =
        max != request.end() && max->is_number_integer() ? max->get<std::int64_t>() : kMaximumSegmentCharacters;
    try {
      Json pieces = Json::array();
      for (const QString& piece : translationSegments(q(text(request, "text")), maximum)) pieces.push_back(s(piece));
      print({{"pieces", pieces}});
    } catch (const MailIntelligenceError& error) {
      print({{"error", {{"case", s(mailIntelligenceErrorCaseText(error.which()))}, {"description", s(error.description())}}}});
    }
    return true;
  }
  if (op == "match") {
    QList<TranslationLanguage> languages;
    const auto list = request.find("languages");
    if (list == request.end() || !list->is_array()) return false;
    for (const auto& id : *list) {
      if (!id.is_string()) return false;
      languages.append(TranslationLanguage(q(id.get<std::string>())));
    }
    print({{"match", optionalText(matchingLanguageIdentifier(q(text(request, "identifier")), languages))}});
    return true;
  }
  if (op == "detect") {
    const auto language = recognizedLanguage(q(text(request, "text")));
    print({{"language", language ? Json(s(language->identifier())) : Json(nullptr)}});
    return true;
  }
  if (op == "pairs") {
    const auto backend = makeBackend();
    const MailTranslationModel model(QString(), UserDefaults::standard(), *backend, nullptr);
    Json pairs = Json::array();
    for (const QString& pair : model.automaticPairs()) pairs.push_back(s(pair));
    print({{"pairs", pairs}});
    return true;
  }
  if (op == "languages") {
    pending = languages();
    return true;
  }
  if (op == "translate") {
    std::optional<std::int64_t> cancelAfter;
    const auto after = request.find("cancelAfterPieces");
    if (after != request.end() && after->is_number_integer()) cancelAfter = after->get<std::int64_t>();
    const auto automatic = request.find("automatic");
    const std::string source = text(request, "source");
    pending = translate(q(text(request, "text")), source.empty() ? QStringLiteral("auto") : q(source),
                        q(text(request, "target")), automatic != request.end() && automatic->is_boolean() && automatic->get<bool>(),
                        cancelAfter);
    return true;
  }
  return false;
}

Task<void> TranslationInspector::languages() {
  const auto backend = makeBackend();
  MailTranslationModel model(QString(), UserDefaults::standard(), *backend, nullptr);
  co_await model.loadLanguages();
  Json list = Json::array();
  for (const TranslationLanguage& language : model.languages()) {
    list.push_back({{"id", s(language.minimalIdentifier())}, {"name", s(language.displayName())}});
  }
  print({{"languages", list}});
}

Task<void> TranslationInspector::translate(QString source, QString sourceIdentifier, QString target, bool automatic,
                                           std::optional<std::int64_t> cancelAfterPieces) {
  const auto owned = makeBackend();
  ApertiumTranslationBackend& backend = *owned;
  MailTranslationModel model(std::move(source), UserDefaults::standard(), backend, &cache_);
  std::deque<Task<void>> runs;
  bool cancelled = false;
  QObject::connect(&model, &MailTranslationModel::stateChanged, &model, [&] {
    const MailTranslationState state = model.state();
    print({{"state", stateJson(state)}});
    if (cancelAfterPieces && !cancelled && state.which == MailTranslationState::Case::translating &&
        state.completed >= *cancelAfterPieces) {
      cancelled = true;
      // After this report, as a reader's click would come.
      QMetaObject::invokeMethod(&model, [&model] { model.cancel(); }, Qt::QueuedConnection);
    }
  });
  // The view's part: a session for every configuration handed out.
  QObject::connect(&model, &MailTranslationModel::configurationChanged, &model, [&] {
    if (const auto configuration = model.configuration()) {
      runs.push_back(model.run(backend.makeSession(*configuration)));
    }
  });

  co_await model.loadLanguages();
  model.setSourceIdentifier(sourceIdentifier);
  if (!target.isEmpty()) model.setTargetIdentifier(target);
  model.restoreCachedTranslation();
  if (automatic) {
    model.setAutomaticPair(true);
    co_await model.startAutomaticTranslationIfNeeded();
  } else {
    model.setPrefersOriginal(false);
    co_await model.translate(false);
  }
  while (!runs.empty() || model.state().isBusy()) {
    if (runs.empty()) {
      const bool slept = co_await clock_.sleepFor(10ms);
      static_cast<void>(slept);
      continue;
    }
    Task<void> run = std::move(runs.front());
    runs.pop_front();
    co_await std::move(run);
  }
  Json final = stateJson(model.state());
  print({{"final", final}, {"processes", backend.processesStarted()}});
}

Task<void> nothingPending() { co_return; }

}  // namespace

int runTranslationInspector(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pimo-inspect"));
  installCatalogue(languageFromEnvironment());
  std::optional<QString> modes;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--modes") modes = QString::fromLocal8Bit(argv[i + 1]);
  }
  TranslationInspector inspector(modes);
  bool refused = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    Task<void> placeholder = nothingPending();
    if (request.is_discarded() || !request.is_object() || !inspector.answer(request, placeholder)) {
      print({{"error", "not a translation request"}});
      refused = true;
      continue;
    }
    while (!placeholder.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    placeholder.takeResult();
  }
  return refused ? kUsage : 0;
}

}  // namespace pimo::ui
