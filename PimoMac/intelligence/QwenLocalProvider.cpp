/*
 * Answers a prepared mail request with a local model and turns what goes wrong on the way into
 * sentences a person can read. A request passes the hardware gate, takes the busy flag, gets a
 * generator from chooseGenerator(), and has its raw text cleaned in answer(). The flag guards
 * generator_ and loadedManifest_ across suspensions: while it is set, availability() leaves both
 * alone and a second request is refused. Cancellation travels as Cancelled, unwrapped, while other
 * failures of loading or generating become a MailIntelligenceError.
 */
#include "PimoMac/intelligence/QwenLocalProvider.h"

#include <exception>
#include <utility>

#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/support/JsonTemplates.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace {

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

QString busyText() { return tr("Local intelligence is already working. Please try again when it finishes."); }

// Rethrows the stored exception to sort it by type: a store error brings its own description,
// anything else goes to the runtime's wording. Inside the second handler std::current_exception()
// is the exception just rethrown.
QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QwenModelStoreError& error) {
    return error.description();
  } catch (...) {
    return qwenFailureDescription(std::current_exception());
  }
}

}  // namespace

QwenLocalProvider::QwenLocalProvider(std::shared_ptr<QwenModelStoring> store,
                                     std::shared_ptr<QwenRuntimeLoading> runtimeLoader, const HardwareProbe& probe,
                                     QObject* parent)
    : QObject(parent), store_(std::move(store)), runtimeLoader_(std::move(runtimeLoader)), probe_(probe) {}

// For "a<think>x</think>b", open is 1 and close is 9, so 9 + 8 - 1 = 16 characters go and "ab"
// stays. Blocks do not nest: "<think>a<think>b</think>c</think>" leaves "c</think>", whose lone
// closing tag ends the loop.
QString QwenLocalProvider::removingReasoningBlocks(QString text) {
  for (;;) {
    const qsizetype open = text.indexOf(kThinkOpen);
    if (open < 0) return text;
    const qsizetype close = text.indexOf(kThinkClose, open + kThinkOpen.size());
    if (close < 0) return text;
    text.remove(open, close + kThinkClose.size() - open);
  }
}

std::optional<QByteArray> QwenLocalProvider::structuredJSON(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value. A bare number or string parses but is refused, and what is returned is the text's own
  // bytes, not a re-serialized document.
  const nlohmann::json parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  return bytes;
}

// The lambda takes a pointer to the probe rather than this, so the worker thread touches no
// provider state. An empty result means the hardware is acceptable.
Task<std::optional<QString>> QwenLocalProvider::blocker() {
  const HardwareProbe* probe = &probe_;
  auto gate = [probe] { return LocalAIHardwareReport::hardwareBlocker(*probe); };
  co_return co_await offload(WorkPool::fileOps, gate);
}

// Both go together, since loadedManifest_ describes the model in generator_ and is compared only
// to decide on reuse.
void QwenLocalProvider::dropGenerator() {
  generator_.reset();
  loadedManifest_.reset();
}

Task<AIProviderAvailability> QwenLocalProvider::availability() {
  if (const std::optional<QString> sentence = co_await blocker()) co_return AIProviderAvailability::unavailable(*sentence);
  std::optional<InstalledQwenModel> installed;
  std::optional<QString> failure;
  try {
    installed = co_await store_->installedModel();
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  // A store that cannot be read counts as unavailable with its reason, which keeps it apart from a
  // model that is simply not installed.
  if (failure) co_return AIProviderAvailability::unavailable(*failure);
  if (!installed) {
    // The person removed the model: free it, unless a request uses it.
    if (!isGenerating_) dropGenerator();
    co_return AIProviderAvailability::notInstalled();
  }
  co_return AIProviderAvailability::available();
}

// Callers set isGenerating_ first. This suspends in the store and in the loader, and without the
// flag two requests could each load a model.
Task<std::shared_ptr<QwenTextGenerating>> QwenLocalProvider::chooseGenerator() {
  const std::optional<InstalledQwenModel> installed = co_await store_->installedModel();
  if (!installed) throw MailIntelligenceError::modelNotInstalled();
  // A generator whose runtime ended can never answer again.
  if (generator_ && !generator_->isUsable()) dropGenerator();
  if (generator_ && loadedManifest_ == installed->manifest) co_return generator_;
  std::shared_ptr<QwenTextGenerating> loaded;
  try {
    loaded = co_await runtimeLoader_->loadGenerator(installed->directory);
  } catch (const Cancelled&) {
    // Passed on as it is, so that a cancelled load is not reported as a model that could not be
    // loaded.
    throw;
  } catch (...) {
    throw MailIntelligenceError::generationFailed(
        format(tr("The local Qwen model could not be loaded: %@"), failureText(std::current_exception())));
  }
  // Reached only after a successful load, and with no suspension between the two assignments, so
  // other tasks on this thread see a matching pair.
  generator_ = loaded;
  loadedManifest_ = installed->manifest;
  co_return loaded;
}

Task<std::shared_ptr<QwenTextGenerating>> QwenLocalProvider::loadGenerator() {
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  const std::optional<QString> sentence = co_await blocker();
  if (token.isCancelled()) throw Cancelled();
  if (sentence) throw MailIntelligenceError::generationFailed(*sentence);
  // Checked after the last suspension before the flag is set. Testing it before the hardware check
  // would let two calls both find it false and both go on.
  if (isGenerating_) throw MailIntelligenceError::generationFailed(busyText());
  isGenerating_ = true;
  try {
    std::shared_ptr<QwenTextGenerating> generator = co_await chooseGenerator();
    isGenerating_ = false;
    co_return generator;
  } catch (...) {
    // Cleared on failure too; otherwise each later request would be turned away as busy.
    isGenerating_ = false;
    throw;
  }
}

// A task's token sees its caller's cancellation only once the caller awaits
// it, after the task's first suspension: the checks of the caller's
// cancellation read the token of generate(), which the caller awaits from
// the hardware check on, never that of a step that may run to its end at
// once.
Task<MailIntelligenceResult> QwenLocalProvider::generate(MailIntelligenceRequest prepared) {
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  const std::optional<QString> sentence = co_await blocker();
  if (token.isCancelled()) throw Cancelled();
  if (sentence) throw MailIntelligenceError::generationFailed(*sentence);
  if (isGenerating_) throw MailIntelligenceError::generationFailed(busyText());
  isGenerating_ = true;
  try {
    // The caller's token goes along because answer() has to check it again once the model has
    // finished.
    MailIntelligenceResult result = co_await answer(std::move(prepared), token);
    isGenerating_ = false;
    co_return result;
  } catch (...) {
    isGenerating_ = false;
    throw;
  }
}

Task<MailIntelligenceResult> QwenLocalProvider::answer(MailIntelligenceRequest prepared, CancellationToken caller) {
  const std::shared_ptr<QwenTextGenerating> generator = co_await chooseGenerator();
  const QString prompt = mailIntelligenceInstructions(prepared);
  QString raw;
  std::exception_ptr failure;
  try {
    // The exception is kept instead of handled here, so that a dead generator is dropped before
    // the failure is sorted and thrown on.
    raw = co_await generator->generate(prompt, maximumResponseTokens(prepared.task));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Ordinary failures keep the generator; a dead one goes, so that the
    // next request starts the runtime again.
    if (!generator->isUsable() && generator_ == generator) dropGenerator();
    try {
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      throw;
    } catch (const MailIntelligenceError&) {
      throw;
    } catch (...) {
      throw MailIntelligenceError::generationFailed(failureText(std::current_exception()));
    }
  }
  // A cancellation that arrived while the model was working discards the finished text.
  if (caller.isCancelled()) throw Cancelled();
  const QString text = removingReasoningBlocks(raw).trimmed();
  if (text.isEmpty()) throw MailIntelligenceError::generationFailed(tr("The local Qwen model returned an empty response."));
  std::optional<QByteArray> json;
  // Text that is not a JSON object or array does not fail the request: json stays empty and the
  // caller still gets the text.
  if (prepared.outputSchema) json = structuredJSON(text);
  co_return MailIntelligenceResult{AIProviderID::qwenLocal, text, std::move(json)};
}

}  // namespace pimo::ui
