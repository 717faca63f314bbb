// The assistant's front door and the texts it hands a model.
//
//   LocalMailIntelligenceService service(router);
//   QList<AIProviderStatus> statuses = co_await service.providerStatuses();
//   MailIntelligenceResult answer = co_await service.perform(request);
//
// prepareRequest trims the mail text and bounds it to 32,000 characters (as
// a person counts them: grapheme clusters, a CR LF one), keeping its start
// and its end; mailIntelligenceInstructions builds the prompt both providers
// send, with the mail text wrapped as untrusted data that cannot close its
// own wrapper.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

#include "PimoMac/intelligence/AIProviderRouter.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// What the application holds of the assistant.
class MailIntelligenceServing {
 public:
  virtual ~MailIntelligenceServing() = default;
  // Never throws.
  virtual Task<QList<AIProviderStatus>> providerStatuses() = 0;
  // Throws MailIntelligenceError, or Cancelled.
  virtual Task<MailIntelligenceResult> perform(MailIntelligenceRequest request) = 0;
};

// The assistant over its router: no state, no cache, no retry; failures
// pass on unchanged.
class LocalMailIntelligenceService : public MailIntelligenceServing {
 public:
  explicit LocalMailIntelligenceService(std::shared_ptr<const AIProviderRouter> router) : router_(std::move(router)) {}
  Task<QList<AIProviderStatus>> providerStatuses() override;
  Task<MailIntelligenceResult> perform(MailIntelligenceRequest request) override;

 private:
  std::shared_ptr<const AIProviderRouter> router_;
};

// An assistant without providers (where no stack was handed down): every
// provider reports "Provider is not configured." and no request is served.
std::shared_ptr<MailIntelligenceServing> makeProviderlessIntelligenceService();

// How many characters a prepared content holds at most, and what stands for
// the middle that a longer one loses.
inline constexpr int kMailIntelligenceContentLimit = 32000;
inline constexpr int kMailIntelligenceContentHead = 4096;
inline constexpr const char* kMailIntelligenceOmittedMarker = "\n\n[Earlier message content omitted]\n\n";

// The request with its content trimmed of white space and line breaks and,
// past the limit, cut to its first 4,096 characters, the marker and its last
// characters (32,000 in all). Throws MailIntelligenceError::invalidInput
// ("There is no message content to analyze.") when nothing is left.
MailIntelligenceRequest prepareRequest(MailIntelligenceRequest request);

// The whole prompt for a prepared request, ending "/no_think".
QString mailIntelligenceInstructions(const MailIntelligenceRequest& request);

}  // namespace pimo::ui
