// "mail.batchModify": one action on up to 1000 threads of a Gmail account,
// applied locally and staged in one transaction, then executed against the
// provider with at most 8 calls in flight.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/handler_support_fwd.h"
#include "core/mail/mutations.h"

namespace pimo::mail::batch {

inline constexpr std::size_t kMaxBatchThreads = 1000;
inline constexpr std::size_t kBatchExecutionsInFlight = 8;

// The local change of every thread and one staged thread record each, in
// one transaction of its own.
std::expected<std::vector<mutations::StagedMutation>, std::string> apply_batch_locally(
    db::Connection& conn, const std::string& account_id, const std::vector<std::string>& thread_ids,
    const std::vector<std::string>& add_label_ids, const std::vector<std::string>& remove_label_ids);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> batch_modify(const nlohmann::json& params);

}  // namespace pimo::mail::batch
