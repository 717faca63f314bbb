// The local model's trust checks driven headless, for tests and people:
// pimo-inspect's "model-delivery" mode (a test tool; the user's program has
// no such mode).
//
//   pimo-inspect model-delivery [--models-root DIR] [--release-url URL]
//       [--key ID=BASE64]... OP [ARGS...] [-- OP [ARGS...]]...
//
// With --release-url or --key the delivery configuration is built from
// them (the keys are the verifiers' trusted keys, with or without an
// address); without either it is the build's own (fromBuildSettings()).
// One model store over --models-root (default: the application's models
// root). One line per op, {"op":NAME,"ms":T,"result":R}; a failure's result
// is {"error":{"case":CASE,"description":TEXT}}, CASE the error's case name
// ("systemError" for the file system's own). Status 0, 64 for a wrong
// command line.
//
// Ops:
//   configuration                 {"manifestURL","trustedKeyIDs","valid"}
//   verify-envelope FILE [INSTALLED_FILE]
//                                 {"keyID","modelID","version"}
//   verify-pack DIR               the store's full verification: {"modelID","version"}
//   installed                     {"installed":false} or
//                                 {"installed":true,"modelID","version","fromCache"}
//   invalidate                    null
//   hardware [DOWNLOAD_BYTES]     the hardware report of this computer for the
//                                 models root plus "gate" (the blocker or null)
//   describe CASE [ARGS...]       {"description"}: the delivery error's text
//                                 (httpStatus CODE, insufficientSpace REQUIRED
//                                 AVAILABLE, preflightBlocked TEXT, ...)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/inspect/MailboxInspector.h"

namespace pimo::ui {

struct ModelDeliveryInspectorPlan {
  std::optional<std::string> modelsRoot;
  std::optional<std::string> releaseURL;
  std::vector<std::pair<std::string, std::string>> keys;  // id, raw bytes
  MailboxInspectorPlan ops;
};

std::optional<ModelDeliveryInspectorPlan> parseModelDeliveryInspectorPlan(const std::vector<std::string>& args,
                                                                          std::string& error);
int runModelDeliveryInspector(int argc, char** argv, const ModelDeliveryInspectorPlan& plan);

}  // namespace pimo::ui
