#include "core/provider_acceptance/run.h"

#include <filesystem>

#include "core/provider_acceptance/reports.h"
#include "core/provider_acceptance/snapshot.h"
#include "core/provider_acceptance/soak.h"

namespace pimo::provider_acceptance {

AuditOutcome run_audit(std::string_view storage_root, const AuditRequest& request) {
  // Before anything touches an account: every store operation below works on
  // the copy, which goes when this function returns.
  auto snapshot = DatabaseSnapshot::create(std::filesystem::path(storage_root));
  if (!snapshot) return snapshot.error();
  if (const auto* soak = std::get_if<SoakHealth>(&request.operation)) {
    auto report = evaluate_soak_health(soak->policy);
    if (!report) return report.error();
    return AuditDocument{soak_health_report_json(*report), soak_health_passed(*report)};
  }
  return OperationNotAvailable{};
}

}  // namespace pimo::provider_acceptance
