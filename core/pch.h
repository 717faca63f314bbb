// Precompiled header of the mail core: the heavy, stable third-party headers.
#pragma once
#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
