// One audit run on a validated request: the private snapshot first, then the
// operation; the snapshot is removed before the run returns.
#pragma once

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/provider_acceptance/document.h"
#include "core/provider_acceptance/front.h"

namespace pimo::provider_acceptance {

// A finished run: its document ("ok" true) and whether the audit passed.
struct AuditDocument {
  nlohmann::json document;
  bool passed = false;
};
// A validated operation that this build does not run yet.
struct OperationNotAvailable {};

using AuditOutcome = std::variant<AuditDocument, AuditFailure, OperationNotAvailable>;

// Runs on the caller's thread; the storage root is used as given.
AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request);

}  // namespace pimo::provider_acceptance
