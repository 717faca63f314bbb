// The shape every command router shares.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support.h"

namespace pimo::dispatcher {

// A router answers nothing when it declines the method (the method is not one
// of its own and nothing has been done), or the reply of the handler it ran.
// A router matches whole method names only and never declines a method after
// it has started to work on it. The parameters are lent for the call; a
// handler copies what it needs before its first wait.
using RouteResult = std::optional<handler_support::CoreResponseEnvelope>;

}  // namespace pimo::dispatcher
