// The assistant's provider "qwen.local": the downloaded local model, run by
// the local model runtime (SidecarQwenRuntime.h) over the pack the model
// store hands out.
//
//   auto provider = std::make_shared<QwenLocalProvider>(store, std::make_shared<SidecarQwenRuntimeLoader>());
//   AIProviderAvailability now = co_await provider->availability();
//   MailIntelligenceResult answer = co_await provider->generate(prepareRequest(request));
//
// Nothing loads at construction or in availability(): the model loads on
// the first request, and stays loaded while the installed pack's manifest
// stays equal; a different manifest loads the new pack at the next request
// (the old generator is released), and availability() while idle finds a
// removed pack and frees the model. One request at a time: a second one
// fails at once ("Local intelligence is already working. ..."), it is not
// queued. A failed load keeps the earlier generator. A generator whose
// runtime has ended (a crash, an out-of-memory kill) is dropped, and the
// next request loads again. The answer comes back cleaned: reasoning blocks
// removed, white space trimmed, and for a request with a schema the JSON
// kept when the text is a JSON object or array.
//
// Lives on the GUI thread; its tasks never block it (the hardware gate and
// the store run on worker threads, the model in its own process).
#pragma once

#include <QtCore/QObject>

#include <memory>
#include <optional>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/SidecarQwenRuntime.h"

namespace pimo::ui {

class QwenLocalProvider : public QObject, public AIModelProviding {
 public:
  // probe: this computer's unless a test gives its own; it must outlive the
  // provider.
  QwenLocalProvider(std::shared_ptr<QwenModelStoring> store, std::shared_ptr<QwenRuntimeLoading> runtimeLoader,
                    const HardwareProbe& probe = systemHardwareProbe(), QObject* parent = nullptr);

  AIProviderID id() const override { return AIProviderID::qwenLocal; }
  Task<AIProviderAvailability> availability() override;
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) override;

  // Whether a request is running.
  bool isGenerating() const { return isGenerating_; }
  // The loaded generator, if any.
  const std::shared_ptr<QwenTextGenerating>& generator() const { return generator_; }
  // The generator for the installed model, loaded as a request would load
  // it (the same busy guard and failures), without generating.
  Task<std::shared_ptr<QwenTextGenerating>> loadGenerator();

  // Step 9 of a request: every "<think>…</think>" block removed, from the
  // first opening tag to the first closing tag after it, again and again; an
  // unclosed opening tag and all after it stays, as does a lone closing tag.
  static QString removingReasoningBlocks(QString text);
  // The text's UTF-8 when it parses as a JSON object or array.
  static std::optional<QByteArray> structuredJSON(const QString& text);

 private:
  Task<std::optional<QString>> blocker();
  Task<std::shared_ptr<QwenTextGenerating>> chooseGenerator();
  Task<MailIntelligenceResult> answer(MailIntelligenceRequest prepared, CancellationToken caller);
  void dropGenerator();

  std::shared_ptr<QwenModelStoring> store_;
  std::shared_ptr<QwenRuntimeLoading> runtimeLoader_;
  const HardwareProbe& probe_;
  std::optional<QwenModelManifest> loadedManifest_;
  std::shared_ptr<QwenTextGenerating> generator_;
  bool isGenerating_ = false;
};

}  // namespace pimo::ui
