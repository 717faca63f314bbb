// The two store operations of the IMAP mutation path, each on the blocking
// pool with one pooled connection and the pool's wait and total metrics:
// clearing a stale IMAP location and reading the location groups of one
// message.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/environment.h"
#include "core/mail/imap_locations.h"

namespace pimo::imap_client {

// Scope "thread" clears every message of the thread `id`; any other scope
// the message `id`. The time comes from `env` (the process default when
// null), 0 before 1970.
boost::asio::awaitable<std::expected<void, std::string>> clear_stale_imap_location(
    std::string account_id, std::string scope_kind, std::string id, environment::Shared env = nullptr);

boost::asio::awaitable<std::expected<std::vector<mail::ImapMutationGroup>, std::string>> load_imap_mutation_groups(
    std::string account_id, std::string message_id);

}  // namespace pimo::imap_client
