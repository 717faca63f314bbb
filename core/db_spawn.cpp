#include "core/db_spawn.h"

#include "core/metrics.h"

namespace pimo::db {

namespace detail {

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void record_spawn_metric(std::string_view name, double milliseconds) {
  metrics::histogram(std::string(name)).record(milliseconds);
}

template boost::asio::awaitable<std::expected<void, std::string>> await_store_operation(
    std::move_only_function<std::expected<void, std::string>(std::chrono::steady_clock::time_point)>);
template boost::asio::awaitable<std::expected<bool, std::string>> await_store_operation(
    std::move_only_function<std::expected<bool, std::string>(std::chrono::steady_clock::time_point)>);
template boost::asio::awaitable<std::expected<std::int64_t, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::int64_t, std::string>(std::chrono::steady_clock::time_point)>);
template boost::asio::awaitable<std::expected<std::string, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::string, std::string>(std::chrono::steady_clock::time_point)>);
template boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::optional<std::string>, std::string>(std::chrono::steady_clock::time_point)>);
template boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> await_store_operation(
    std::move_only_function<std::expected<std::vector<std::string>, std::string>(std::chrono::steady_clock::time_point)>);

}  // namespace detail

}  // namespace pimo::db
