// This build has no runtime for the local model: the provider tells from
// the store whether a pack is installed, and never serves.
#include "PimoMac/intelligence/LocalModelProvider.h"

#include <exception>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

class UnservedLocalModelProvider : public AIModelProviding {
 public:
  explicit UnservedLocalModelProvider(std::shared_ptr<QwenModelStore> store) : store_(std::move(store)) {}
  AIProviderID id() const override { return AIProviderID::qwenLocal; }
  // No pack: notInstalled; a verified pack: unavailable (nothing can run
  // it); a pack the store refuses: unavailable with the store's reason.
  Task<AIProviderAvailability> availability() override { return check(store_); }
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest) override { return refuse(store_); }

 private:
  static Task<AIProviderAvailability> check(std::shared_ptr<QwenModelStore> store) {
    std::optional<InstalledQwenModel> installed;
    try {
      installed = co_await store->installedModel();
    } catch (const QwenModelStoreError& error) {
      co_return AIProviderAvailability::unavailable(error.description());
    } catch (const std::exception& error) {
      co_return AIProviderAvailability::unavailable(QString::fromUtf8(error.what()));
    }
    if (!installed) co_return AIProviderAvailability::notInstalled();
    co_return AIProviderAvailability::unavailable(pimo::ui::tr("The local model cannot run in this build."));
  }
  static Task<MailIntelligenceResult> refuse(std::shared_ptr<QwenModelStore> store) {
    const AIProviderAvailability availability = co_await check(store);
    if (availability.which() == AIProviderAvailability::Case::notInstalled)
      throw MailIntelligenceError::modelNotInstalled();
    throw MailIntelligenceError::generationFailed(availability.reason());
  }
  std::shared_ptr<QwenModelStore> store_;
};

}  // namespace

std::shared_ptr<AIModelProviding> makeLocalModelProvider(std::shared_ptr<QwenModelStore> store) {
  return std::make_shared<UnservedLocalModelProvider>(std::move(store));
}

}  // namespace pimo::ui
