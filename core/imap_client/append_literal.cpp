#include "core/imap_client/append_literal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/runtime.h"

namespace pimo::imap_client {

LiteralSource file_literal_source(int fd) {
  return [fd](std::span<std::byte> buffer) -> asio::awaitable<std::expected<std::size_t, std::string>> {
    using R = std::expected<std::size_t, std::string>;
    auto* data = buffer.data();
    auto size = buffer.size();
    auto work = [fd, data, size]() -> R {
      for (;;) {
        auto n = ::read(fd, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
      }
    };
    co_return co_await runtime::spawn_blocking(work);
  };
}

asio::awaitable<ImapResult<void>> stream_append_literal(Session& session, LiteralSource source,
                                                        std::uint64_t declared_size, std::string label) {
  using Out = ImapResult<void>;
  std::vector<std::byte> buffer(kAppendLiteralBuffer);
  std::uint64_t remaining = declared_size;
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    auto n = co_await source(std::span(buffer.data(), want));
    if (!n) co_return Out(std::unexpected(ImapError::network(label)));
    if (*n == 0) co_return Out(std::unexpected(ImapError::network(label + ": source ended before the declared literal size")));
    const auto got = std::min(*n, want);
    auto written = co_await session.write_buffer(asio::buffer(buffer.data(), got));
    if (!written) co_return Out(std::unexpected(ImapError::network(label)));
    remaining -= got;
  }
  std::byte extra[1];
  auto tail = co_await source(std::span(extra, 1));
  if (!tail) co_return Out(std::unexpected(ImapError::network(label)));
  if (*tail != 0) co_return Out(std::unexpected(ImapError::network(label + ": source grew beyond the declared literal size")));
  co_return Out{};
}

}  // namespace pimo::imap_client
