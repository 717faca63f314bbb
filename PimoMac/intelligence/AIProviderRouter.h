// Which provider answers a request: the first, in a fixed order of
// preference, that says it can serve now. Nothing is cached: every request
// asks afresh, and a provider that said it could serve and then fails ends
// the request (no other provider is tried). When none can serve, the error
// says why: the local model must be installed, or no provider is available
// (with what each one reported).
//
//   AIProviderRouter router({local, system}, {AIProviderID::qwenLocal, AIProviderID::appleSystemModel});
//   QList<AIProviderStatus> statuses = co_await router.providerStatuses();
//   MailIntelligenceResult answer = co_await router.perform(request);   // throws MailIntelligenceError
//
// GUI thread. The router's providers and order never change; a request in
// flight holds them, so it may outlive the router.
#pragma once

#include <QtCore/QList>

#include <memory>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class AIProviderRouter {
 public:
  // Of providers with the same id only the first counts; a preferred id need
  // not have a provider.
  AIProviderRouter(const QList<std::shared_ptr<AIModelProviding>>& providers, QList<AIProviderID> preferred);

  // One status per preferred id, in order, the providers asked one after
  // the other; an id without a provider is unavailable, "Provider is not
  // configured.". Never throws.
  Task<QList<AIProviderStatus>> providerStatuses() const;
  // Prepares the request (prepareRequest: an empty one fails before any
  // provider is asked) and hands it to the first available provider,
  // passing its failure on unchanged. Throws MailIntelligenceError, or what
  // the answering provider threw (Cancelled).
  Task<MailIntelligenceResult> perform(MailIntelligenceRequest request) const;

 private:
  struct Setup;
  // They take the setup, not the router: a request in flight keeps its
  // providers whatever becomes of the router.
  static Task<QList<AIProviderStatus>> askStatuses(std::shared_ptr<const Setup> setup);
  static Task<MailIntelligenceResult> route(std::shared_ptr<const Setup> setup, MailIntelligenceRequest request);
  std::shared_ptr<const Setup> setup_;
};

}  // namespace pimo::ui
