// The IDLE push session of an account: one session on "INBOX" that waits up
// to 240 s for the server to report a change, and gives its connection up
// within seconds when another operation of the account claims the lane.
// Claimed while it waits for the lane or opens, it keeps its turn: once it
// holds the lane it first looks at the Inbox (SELECT and the comparison
// with what was received), so that mail which came while others held the
// lane is noticed then, and gives way after that look (at most
// kIdlePreemptedCleanup after the claim).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/opening.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::imap_client {

enum class IdleSessionOutcome : std::uint8_t { Changed = 0, TimedOut = 1, Preempted = 2, Unsupported = 3, Failed = 4 };

// "changed", "timed_out", "preempted", "unsupported", "failed".
std::string_view idle_outcome_label(IdleSessionOutcome outcome);

inline constexpr std::chrono::milliseconds kIdlePeriod{240'000};
inline constexpr std::chrono::milliseconds kIdlePreemptedCleanup{2'000};

// Gives the account's connection settings and secret.
using IdleCredentialResolver =
    std::function<asio::awaitable<std::expected<ImapConnectionRequest, sync_types::SyncError>>(std::string account_id)>;

struct IdleSessionRequest {
  std::function<void()> established;  // called once when IDLE is in force
  bool push_disabled = false;         // the session then never completes
  std::optional<std::chrono::milliseconds> start_delay;
  std::string account_id;
  std::optional<provider::ProviderKind> provider;
  IdleCredentialResolver resolve_credentials;
  // Whether the Inbox as SELECT reports it (UIDVALIDITY, UIDNEXT) holds
  // mail the store has not received yet: mail that came while no IDLE was
  // in force (between two sessions, or during the sync before this one)
  // brings no notification, so the session then ends at once as Changed.
  // Empty: never.
  std::function<asio::awaitable<bool>(std::uint32_t uid_validity, std::uint32_t uid_next)> unreceived_mail;
  // The owner's end of the session: it ends at once, wherever it is.
  runtime::CancellationToken stop;
};

// Runs one session to its end; never fails (failures are logged and give
// Failed).
asio::awaitable<IdleSessionOutcome> run_idle_session(IdleSessionRequest request);

}  // namespace pimo::imap_client
