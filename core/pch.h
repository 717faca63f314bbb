// Precompiled header of the core's layer libraries: the standard, Asio,
// nlohmann::json and spdlog headers that nearly every unit parses, parsed
// once, and core/extern_templates.h, so that every unit uses the templates
// compiled once in core/extern_templates.cpp. Only outside headers and that
// one belong here: a change to a header listed here recompiles the whole
// core.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>
#include <sqlite3.h>

#include "core/extern_templates.h"
