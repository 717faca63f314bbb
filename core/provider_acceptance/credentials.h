// The keychain preflight of the audit's provider operations and the audit
// code of a failed sync step.
//
// A keychain read may block for as long as an authorisation prompt stays
// open, so the preflight reads on a detached thread of its own and waits a
// bounded time; the password never leaves that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "core/provider_acceptance/document.h"
#include "core/sync_types.h"

namespace pimo::provider_acceptance {

// What a probe reports: the item is there, no item is stored, the read failed.
enum class CredentialProbeOutcome : std::uint8_t { Present = 0, Missing = 1, ReadFailed = 2 };

// Runs `probe` on a detached thread named "provider-audit-keychain" (cut to
// the platform's 15 characters) and waits until `deadline` after the start of
// the wait. A probe that answers none, or throws, counts as a thread that
// ended without an outcome. A late outcome is dropped without blocking.
std::expected<void, AuditFailure> await_credential_probe(
    std::function<std::optional<CredentialProbeOutcome>()> probe, std::chrono::steady_clock::duration deadline);

// Success when the account's IMAP password can be read within 30 seconds.
std::expected<void, AuditFailure> preflight_imap_keychain(std::string_view account_id);

// The audit code and retry flag of a sync engine failure.
AuditFailure classify_sync_error(const sync_types::SyncError& error);

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: the preflight's wait (nullopt restores 30 seconds).
void set_keychain_deadline_for_tests(std::optional<std::chrono::steady_clock::duration> deadline);
#endif

}  // namespace pimo::provider_acceptance
