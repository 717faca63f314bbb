// The one dispatch entry of every command: method name and parameter text in,
// the complete reply envelope text out.
//
// A dispatch reads the parameters (JSON null when the text is not JSON),
// admits the command for every account it touches (refusing work for an
// account that is being removed), offers it to the routers in their fixed
// order (account, mail, send, drafts, invoices, search/sync), records the
// dispatch metrics and writes {"ok","data","error"} as compact JSON.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher/router.h"
#include "core/handler_support_fwd.h"

namespace pimo::db {
class Connection;
}  // namespace pimo::db

namespace pimo::dispatcher {

// Runs one command and returns its reply envelope text
// {"ok":...,"data":...,"error":...}. Never throws.
boost::asio::awaitable<std::string> invoke(std::string method, std::string params_json);

// Kinds of object whose owning account is looked up when a command names the
// object instead of the account.
enum class IndirectOwner { Outbox, Draft, Identity };

struct IndirectOwnerSelection {
  IndirectOwner kind;
  std::string_view key;  // the parameter that holds the object id
};

// The owner kind and parameter key of a method (exact, case-sensitive match of
// the whole name), or nothing.
std::optional<IndirectOwnerSelection> indirect_owner_selector(std::string_view method);

// An owner account id, no owner, or a failure text.
using OwnerLookupResult = std::expected<std::optional<std::string>, std::string>;

// Runs the owner lookup of `kind` for `object_id` on the given connection.
OwnerLookupResult indirect_account_id_in_connection(db::Connection& conn, IndirectOwner kind,
                                                    std::string_view object_id);

// The parameter text read as one JSON value (nesting at most 128 levels,
// only JSON white space after it); JSON null when it is not valid JSON.
nlohmann::json parse_params(std::string_view params_json);

// The reply text of an envelope: compact, "ok", "data", "error" in this order,
// the error body in declared order. Writing failures give kSerializeFailureReply.
// The data is released while it is written.
std::string write_reply(handler_support::CoreResponseEnvelope envelope);

inline constexpr std::string_view kSerializeFailureReply =
    R"({"ok":false,"data":null,"error":{"domainCode":"PROTOCOL_IMAP_DISABLED","providerCode":"DISPATCHER_SERIALIZE_ERROR","httpOrProtoCode":500,"retryable":false,"displayKey":"ffi.bridge.error","debugMessage":"Failed to serialize response envelope"}})";

using RouterFn = std::function<boost::asio::awaitable<RouteResult>(const std::string&, const nlohmann::json&)>;

// What a dispatch calls outside itself; tests replace parts of it.
struct Services {
  // Looks up an object's owning account as a store operation on the blocking
  // pool. A thrown exception counts as a failed join of the blocking task.
  std::function<boost::asio::awaitable<OwnerLookupResult>(IndirectOwner, std::string)> owner_lookup;
  // The account ids of all Gmail accounts, one per mailbox; the first is the
  // fallback account of "mail." and "send." commands that name none.
  std::function<std::vector<std::string>()> gmail_account_ids;
  // The routers, asked in this order until one accepts the method.
  std::vector<RouterFn> routers;
};

// The services of a running core: the real owner lookup, account registry
// and the six routers in their fixed order.
const Services& default_services();

boost::asio::awaitable<std::string> invoke(std::string method, std::string params_json, const Services& services);

}  // namespace pimo::dispatcher
