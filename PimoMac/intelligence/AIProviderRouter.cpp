/*
 * Chooses a provider by walking the preferred ids in order and asking each for its availability.
 * The constructor builds one Setup that is constant from then on, and both public methods hand it
 * to static coroutines that share its ownership. A status query visits every preferred id, while a
 * request stops at the first provider that is available.
 */
#include "PimoMac/intelligence/AIProviderRouter.h"

#include <QtCore/QMap>

#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

struct AIProviderRouter::Setup {
  QMap<AIProviderID, std::shared_ptr<AIModelProviding>> providers;
  QList<AIProviderID> preferred;
};

namespace {

AIProviderAvailability providerNotConfigured() { return AIProviderAvailability::unavailable(tr("Provider is not configured.")); }

}  // namespace

AIProviderRouter::AIProviderRouter(const QList<std::shared_ptr<AIModelProviding>>& providers,
                                   QList<AIProviderID> preferred) {
  auto setup = std::make_shared<Setup>();
  for (const auto& provider : providers) {
    if (!provider) continue;
    const AIProviderID id = provider->id();
    // QMap::insert would replace an earlier entry, so this test is what lets the first provider of
    // an id win.
    if (!setup->providers.contains(id)) setup->providers.insert(id, provider);
  }
  setup->preferred = std::move(preferred);
  setup_ = std::move(setup);
}

Task<QList<AIProviderStatus>> AIProviderRouter::providerStatuses() const { return askStatuses(setup_); }

Task<MailIntelligenceResult> AIProviderRouter::perform(MailIntelligenceRequest request) const {
  return route(setup_, std::move(request));
}

Task<QList<AIProviderStatus>> AIProviderRouter::askStatuses(std::shared_ptr<const Setup> setup) {
  QList<AIProviderStatus> statuses;
  for (const AIProviderID id : setup->preferred) {
    // An id without an entry yields a null pointer here, which marks it as not configured.
    const std::shared_ptr<AIModelProviding> provider = setup->providers.value(id);
    if (!provider) {
      statuses.append({id, providerNotConfigured()});
      continue;
    }
    AIProviderAvailability availability = co_await provider->availability();
    statuses.append({id, std::move(availability)});
  }
  co_return statuses;
}

Task<MailIntelligenceResult> AIProviderRouter::route(std::shared_ptr<const Setup> setup,
                                                     MailIntelligenceRequest request) {
  // Done before the loop, so a request that is refused here costs no provider a question.
  const MailIntelligenceRequest prepared = prepareRequest(std::move(request));
  AIProviderReports reported;
  for (const AIProviderID id : setup->preferred) {
    const std::shared_ptr<AIModelProviding> provider = setup->providers.value(id);
    if (!provider) {
      reported.insert(id, providerNotConfigured());
      continue;
    }
    AIProviderAvailability availability = co_await provider->availability();
    // Read before the move below, which may leave the object without its contents.
    const bool available = availability.isAvailable();
    reported.insert(id, std::move(availability));
    if (available) co_return co_await provider->generate(prepared);
  }
  // Reached when no provider could serve, also with an empty preference list. One notInstalled
  // report outweighs the others: with one provider not installed and another unavailable, the
  // error is modelNotInstalled and the reports are not passed on.
  for (const AIProviderAvailability& availability : reported)
    if (availability.which() == AIProviderAvailability::Case::notInstalled)
      throw MailIntelligenceError::modelNotInstalled();
  throw MailIntelligenceError::noProviderAvailable(std::move(reported));
}

}  // namespace pimo::ui
