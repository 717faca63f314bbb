// The provider "qwen.local" of the stack built at launch: the downloaded
// local model over the shared model store, so that a pack the delivery
// manager installs is seen by the provider's next request.
//
//   std::shared_ptr<AIModelProviding> local = makeLocalModelProvider(store);
//
// Making it reads nothing; the store is first asked when a status or a
// request needs it.
#pragma once

#include <memory>

#include "PimoMac/intelligence/AIProviderVocabulary.h"

namespace pimo::ui {

class QwenModelStore;

std::shared_ptr<AIModelProviding> makeLocalModelProvider(std::shared_ptr<QwenModelStore> store);

}  // namespace pimo::ui
