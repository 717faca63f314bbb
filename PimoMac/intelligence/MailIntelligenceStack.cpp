/*
 * Assembles the assistant and the model delivery from one set of arguments. The shorter overload
 * fills in defaults and calls the longer one, which builds from the bottom up: store, providers,
 * router and service, then downloader and delivery manager. Both branches get the same store
 * pointer, and the arguments are moved away only where they are last used, so the order of the
 * statements matters.
 */
#include "PimoMac/intelligence/MailIntelligenceStack.h"

#include <QtNetwork/QSslCertificate>

#include "PimoMac/intelligence/AIProviderRouter.h"
#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "PimoMac/intelligence/LocalModelProvider.h"
#include "PimoMac/intelligence/QwenModelDownloader.h"
#include "PimoMac/intelligence/QwenModelSignature.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/SystemLanguageModelProvider.h"

namespace pimo::ui {

MailIntelligenceComponents makeLocalIntelligenceStack(QString modelsRoot, QwenModelDeliveryConfiguration configuration) {
  return makeLocalIntelligenceStack(std::move(modelsRoot), std::move(configuration), systemHardwareProbe(), {});
}

MailIntelligenceComponents makeLocalIntelligenceStack(QString modelsRoot, QwenModelDeliveryConfiguration configuration,
                                                      const HardwareProbe& probe,
                                                      QList<QSslCertificate> extraCertificates) {
  // Copied out because two verifiers need the keys, and the second is made in the same call that
  // moves the configuration away.
  const QwenTrustedKeys keys = configuration.trustedKeys;
  // modelsRoot is passed as a copy here; the delivery manager takes the original further down.
  auto store = std::make_shared<QwenModelStore>(modelsRoot, std::make_shared<QwenModelSignatureVerifier>(keys));
  std::shared_ptr<AIModelProviding> local = makeLocalModelProvider(store, probe);
  auto system = std::make_shared<SystemLanguageModelProvider>(platformSystemLanguageModel());
  auto router = std::make_shared<const AIProviderRouter>(
      QList<std::shared_ptr<AIModelProviding>>{local, system},
      QList<AIProviderID>{AIProviderID::qwenLocal, AIProviderID::appleSystemModel});
  auto service = std::make_shared<LocalMailIntelligenceService>(router);
  auto downloader = std::make_shared<NetworkQwenModelDownloader>(std::move(extraCertificates));
  // Has to come before the manager is made: the configuration is moved from there, and nothing
  // dependable would be left to validate.
  const bool configured = configuration.validate();
  auto manager = std::make_shared<QwenModelDeliveryManager>(std::move(configuration), std::move(modelsRoot), store,
                                                            std::make_shared<QwenModelSignatureVerifier>(keys),
                                                            downloader, probe);
  return MailIntelligenceComponents{std::move(service), std::move(manager), configured};
}

}  // namespace pimo::ui
