#include "core/imap_client/locations.h"

#include <algorithm>

#include "core/db.h"

namespace pimo::imap_client {

boost::asio::awaitable<std::expected<void, std::string>> clear_stale_imap_location(std::string account_id,
                                                                                   std::string scope_kind,
                                                                                   std::string id,
                                                                                   environment::Shared env) {
  const std::int64_t now = std::max<std::int64_t>(0, environment::or_default(std::move(env))->wall_ms());
  auto clear = [now, account_id = std::move(account_id), scope_kind = std::move(scope_kind),
                id = std::move(id)](db::Connection& c) -> std::expected<void, std::string> {
    return mail::clear_stale_imap_location(c, now, account_id, scope_kind, id);
  };
  co_return co_await db::spawn_db(clear);
}

boost::asio::awaitable<std::expected<std::vector<mail::ImapMutationGroup>, std::string>> load_imap_mutation_groups(
    std::string account_id, std::string message_id) {
  auto load = [account_id = std::move(account_id), message_id = std::move(message_id)](db::Connection& c) {
    return mail::imap_mutation_groups_for_message(c, account_id, message_id);
  };
  co_return co_await db::spawn_db(load);
}

}  // namespace pimo::imap_client
