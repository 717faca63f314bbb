#include "core/imap_draft_sync/frame.h"

#include "core/imap_client/draft_sent.h"

namespace pimo::imap_draft_sync {

std::optional<imap_client::ImapError> check_uid_validity(std::uint32_t uid_validity) {
  if (uid_validity != 0) return std::nullopt;
  return imap_client::ImapError::protocol("expected Draft UIDVALIDITY must be non-zero");
}

asio::awaitable<DraftResult<imap_client::ImapConnection>> open_drafts(const ImapDraftAccess& access,
                                                                      std::string mailbox, std::uint32_t uid_validity,
                                                                      std::string step, bool read_only) {
  using Connection = imap_client::ImapConnection;
  auto connection = co_await imap_client::acquire_connection(access.connection);
  if (!connection) co_return failed<Connection>(std::move(connection.error()));
  auto selected = co_await imap_client::select_draft_mailbox(*connection->session, std::move(mailbox), std::move(step),
                                                             uid_validity, read_only);
  if (!selected) co_return failed<Connection>(std::move(selected.error()));
  co_return std::move(*connection);
}

}  // namespace pimo::imap_draft_sync
