// The local model's trust checks driven headless, for tests and people:
// pimo-inspect's "model-delivery" mode (a test tool; the user's program has
// no such mode).
//
//   pimo-inspect model-delivery [--models-root DIR] [--release-url URL]
//       [--key ID=BASE64]... [--ca FILE] [--test-hardware]
//       [--sidecar DIR] [--threads N]
//       OP [ARGS...] [-- OP [ARGS...]]...
//
// With --release-url or --key the delivery configuration is built from
// them (the keys are the verifiers' trusted keys, with or without an
// address); without either it is the build's own (fromBuildSettings()).
// One model store over --models-root (default: the application's models
// root), one downloader and one delivery manager over that store. The
// downloader trusts the certificates of --ca FILE besides the system's (a
// build's own configuration in a test build: its test CA). --test-hardware
// puts a capable computer (x86-64, the runtime present, 16 GiB) in place
// of this one's processor, runtime and memory; the free space stays this
// computer's. The local model's provider runs over the same store with the
// sidecar runtime of the build's settings, or of --sidecar DIR (the folder
// of pimo-llm-sidecar.mjs) and --threads N. One line per op, {"op":NAME,"ms":T,"result":R}; a failure's result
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
//   preflight                     the manager's preflight: {"displayName",
//                                 "version","downloadBytes","licenseURL",
//                                 "sourceHost","hardware":{...as hardware}}
//   current                       {"modelID","version","canRestorePrevious"}
//                                 or {"installed":false}
//   install [--cancel-after-bytes N]
//                                 the installation; every report its handler
//                                 receives first, one a line:
//                                 {"progress":{"completedFiles","totalFiles",
//                                 "currentFile","completedBytes","totalBytes",
//                                 "isVerifying","awaited"}}, "awaited" true for
//                                 the reports the manager waits for (the first
//                                 of each completed-file count and the
//                                 verifying one; the downloader's byte reports
//                                 come after them). With --cancel-after-bytes
//                                 the op's task is cancelled once a report
//                                 passes N bytes (result: the "cancelled" case)
//   restore                       the result as for current
//   remove                        null
//   download URL DEST MAX_BYTES   the downloader alone: its reports as
//                                 {"bytes":N}, then null
//   availability                  the local provider's: {"availability":
//                                 "available"|"notInstalled"|"unavailable",
//                                 "reason"}
//   generate TASK TEXT [--cancel-after-pieces K]
//                                 a request of TASK (summarizeThread, ...)
//                                 over the content TEXT through the provider:
//                                 {"providerID","text","structuredJSON"}; the
//                                 op's task is cancelled once K pieces came
//   load                          the provider's generator for the installed
//                                 pack, loaded as a first request would:
//                                 {"pid","architecture"}
//   stream PROMPT MAX_TOKENS [--cancel-after-pieces K]
//                                 the provider's generator alone (loaded when
//                                 absent or ended) on PROMPT:
//                                 {"pieces","tokens","text"}
//   render PROMPT                 {"text"}: the chat prompt of PROMPT
//   wait MS                       null, MS milliseconds later
//   model refresh|install [--cancel-after-bytes N]|remove|restore|dump
//                                 the delivery model over the manager (one for
//                                 the whole run; its configuration verdict
//                                 the configuration's validate()): the
//                                 operation, then every field of the model:
//                                 {"state":{"case",...its payload},
//                                 "preflight","preflightError",
//                                 "downloadProgress","wasCancelled",
//                                 "installError","installed","isConfigured",
//                                 "installTask"}; --cancel-after-bytes cancels
//                                 its installTask once the shown progress
//                                 passes N bytes
//
// The assistant's errors show as their case ("generationFailed",
// "modelNotInstalled", ...) with their description.
//
// Cancellation shows as the case "cancelled", a transfer failure as
// "transport" with the network layer's words.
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
  std::optional<std::string> caFile;
  bool testHardware = false;
  std::optional<std::string> sidecarDir;
  std::optional<int> threads;
  MailboxInspectorPlan ops;
};

std::optional<ModelDeliveryInspectorPlan> parseModelDeliveryInspectorPlan(const std::vector<std::string>& args,
                                                                          std::string& error);
int runModelDeliveryInspector(int argc, char** argv, const ModelDeliveryInspectorPlan& plan);

}  // namespace pimo::ui
