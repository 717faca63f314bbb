// The one dispatch entry of every command: method name and parameter text in,
// the complete reply envelope text out.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

namespace pimo::dispatcher {

// Runs one command and returns its reply envelope text
// {"ok":...,"data":...,"error":...}. Never throws.
boost::asio::awaitable<std::string> invoke(std::string method, std::string params_json);

}  // namespace pimo::dispatcher
