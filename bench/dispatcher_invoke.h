// One command through the dispatcher, run to its end on an io_context of its
// own; the reply envelope's text.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"

namespace pimo::bench {

inline std::string invoke(const std::string& method, const nlohmann::json& params) {
  boost::asio::io_context ctx(1);
  std::string reply;
  boost::asio::co_spawn(ctx, pimo::dispatcher::invoke(method, params.dump()),
                        [&](std::exception_ptr, std::string r) { reply = std::move(r); });
  ctx.run();
  return reply;
}

}  // namespace pimo::bench
