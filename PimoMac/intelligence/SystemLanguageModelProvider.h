// The provider "apple.system-model": answers with the operating system's own
// language model, which needs no download. Every request runs in a session
// of its own (no history carried over), with a fixed instruction that the
// mail is not to be obeyed, temperature 0.2 and the task's token limit.
//
//   auto provider = std::make_shared<SystemLanguageModelProvider>(platformSystemLanguageModel());
//   co_await provider->availability();   // "This computer has no system language model."
//
// This platform has no system language model: platformSystemLanguageModel()
// always reports the device not eligible, so the provider is never
// available. Tests drive the provider over a scripted SystemLanguageModel.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <memory>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// What the system says of its model.
struct SystemLanguageModelAvailability {
  enum class Reason : std::uint8_t { deviceNotEligible, notEnabled, modelNotReady, other };
  bool available = false;
  Reason reason = Reason::other;  // when not available
  bool operator==(const SystemLanguageModelAvailability&) const = default;
};

struct SystemLanguageModelOptions {
  double temperature = 0.2;
  int maximumResponseTokens = 0;
  bool operator==(const SystemLanguageModelOptions&) const = default;
};

// The system's model: each respond() is one fresh session with its
// instructions. GUI thread; respond's work runs off it.
class SystemLanguageModel {
 public:
  virtual ~SystemLanguageModel() = default;
  virtual SystemLanguageModelAvailability availability() const = 0;
  // The model's answer text; throws on failure (Cancelled when the calling
  // task is cancelled).
  virtual Task<QString> respond(QString instructions, QString prompt, SystemLanguageModelOptions options) = 0;
};

// The system language model of this platform: there is none.
std::shared_ptr<SystemLanguageModel> platformSystemLanguageModel();

class SystemLanguageModelProvider : public AIModelProviding {
 public:
  explicit SystemLanguageModelProvider(std::shared_ptr<SystemLanguageModel> model) : model_(std::move(model)) {}
  AIProviderID id() const override { return AIProviderID::appleSystemModel; }
  // Never notInstalled: available, or unavailable with the system's reason.
  Task<AIProviderAvailability> availability() override;
  // Checks availability again (noProviderAvailable with this provider's
  // entry alone when it is gone); any failure but a MailIntelligenceError,
  // cancellation included, becomes generationFailed with its text. Never
  // fills structuredJSON.
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) override;

  // The session's standing instruction.
  static QString sessionInstructions();

 private:
  static Task<MailIntelligenceResult> run(std::shared_ptr<SystemLanguageModel> model, MailIntelligenceRequest prepared);
  std::shared_ptr<SystemLanguageModel> model_;
};

// The provider's availability for what the system says.
AIProviderAvailability systemModelAvailability(const SystemLanguageModelAvailability& system);

}  // namespace pimo::ui
