// The provider "qwen.local" of the stack built at launch: the downloaded
// local model over the shared model store, so that a pack the delivery
// manager installs is seen by the provider's next request.
//
//   std::shared_ptr<AIModelProviding> local = makeLocalModelProvider(store, probe);
//
// Making it reads nothing and starts nothing; the store is first asked when
// a status or a request needs it, and the runtime is started by the first
// request. probe must outlive the provider.
#pragma once

#include <memory>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/LocalAIHardwareReport.h"

namespace pimo::ui {

class QwenModelStore;

std::shared_ptr<AIModelProviding> makeLocalModelProvider(std::shared_ptr<QwenModelStore> store,
                                                         const HardwareProbe& probe);

}  // namespace pimo::ui
