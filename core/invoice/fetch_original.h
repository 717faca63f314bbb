// "invoices.fetchOriginal": follows the trusted download link in the mail an
// invoice came from, stores the issuer's originals, extracts that mail again
// at once (a job queued first, so the worker retries it when this command
// does not finish it) and answers what was obtained. The store operations
// behind it find the invoice's source mail and list its documents' formats.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/handler_support_fwd.h"
#include "core/invoice/remote_original/detect.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::fetch_original {

inline constexpr std::int64_t kJobDelayMs = 300'000;
inline constexpr std::string_view kNoLink = "no trusted invoice download link was found in the source email";

struct OriginalSource {
  std::string scope_id;
  remote_original::SourceLink link;
  // The message's bodies as the download reads them.
  std::string text;
};

// The live invoice's scope and its source mail with a trusted link; none
// when no live invoice has the id; kNoLink when its mail holds no link.
std::expected<std::optional<OriginalSource>, std::string> original_source(db::Connection& conn,
                                                                          std::string_view invoice_id);
// The distinct formats of the documents recorded for the message.
std::expected<std::vector<std::string>, std::string> document_formats(db::Connection& conn, std::string_view account_id,
                                                                      std::string_view message_id);

// The reply to a failed download's code (none carries a protocol code).
handler_support::CoreResponseEnvelope download_failure(std::string_view code);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_fetch_original(const nlohmann::json& params);

}  // namespace pimo::invoice::fetch_original
