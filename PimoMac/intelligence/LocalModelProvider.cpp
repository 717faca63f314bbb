// The local model of this build: the sidecar runtime over the shared store.
#include "PimoMac/intelligence/LocalModelProvider.h"

#include "PimoMac/intelligence/QwenLocalProvider.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/SidecarQwenRuntime.h"

namespace pimo::ui {

std::shared_ptr<AIModelProviding> makeLocalModelProvider(std::shared_ptr<QwenModelStore> store,
                                                         const HardwareProbe& probe) {
  return std::make_shared<QwenLocalProvider>(std::move(store), std::make_shared<SidecarQwenRuntimeLoader>(), probe);
}

}  // namespace pimo::ui
