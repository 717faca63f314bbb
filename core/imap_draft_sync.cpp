#include "core/imap_draft_sync.h"

#include <utility>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_lifecycle.h"
#include "core/draft_sync_queue.h"
#include "core/events.h"
#include "core/imap_draft_sync/operation_store.h"
#include "core/imap_draft_sync/processing.h"
#include "core/imap_draft_sync/scan.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/text.h"

namespace pimo::imap_draft_sync {

namespace asio = boost::asio;
using draft_sync::PassResult;
using draft_sync::PassSummary;

namespace {

constexpr const char* kLogTarget = "pimo::imap_draft_sync";

void warn_pass(std::string_view message, std::string_view account_id, std::string_view error_class,
               std::string_view error) {
  logging::logger(kLogTarget).warn("{} account_id={} error_class={} error={}", message, account_id, error_class, error);
}

// The account's draft counts and the app's view of its drafts after a
// committed change; a failed recount is only logged.
asio::awaitable<void> announce_drafts_changed(const std::string& account_id, std::string_view refresh_warning) {
  auto refreshed = co_await account_health::refresh_draft_counts(account_id);
  if (!refreshed) warn_pass(refresh_warning, account_id, "draft_health_refresh_failed", refreshed.error());
  events::emit_drafts_changed(account_id);
}

}  // namespace

draft_sync::DraftWorkers& imap_draft_workers() {
  static draft_sync::DraftWorkers* workers = new draft_sync::DraftWorkers(draft_sync::DraftWorkers::Traits{
      provider::is_imap_kind,
      kLogTarget,
      "IMAP draft synchronization pass stopped",
      "imap_draft_sync_pass_failed",
  });
  return *workers;
}

void wake_imap_account(std::string_view account_id) { imap_draft_workers().wake(account_id); }

asio::awaitable<std::expected<ImapDraftAccess, std::string>> load_access(std::string account_id) {
  using Out = std::expected<ImapDraftAccess, std::string>;
  auto resolve = [account_id]() { return sync_imap::resolve_credentials(account_id); };
  auto credentials = co_await runtime::spawn_blocking(std::move(resolve));
  if (!credentials) co_return Out(std::unexpected(std::string("IMAP draft synchronization needs account reconnection")));
  const auto kind = provider::from_wire(credentials->account.provider);
  if (!kind || !provider::is_imap_kind(*kind)) {
    co_return Out(std::unexpected(std::string("IMAP draft worker received a non-IMAP account")));
  }
  co_return ImapDraftAccess{sync_imap::connection_request(*credentials), *kind};
}

asio::awaitable<PassResult> process_imap_account(std::string account_id, ImapDraftTransport& transport,
                                                 AccessLoader load) {
  const std::string id(text::trim_unicode(account_id));
  if (id.empty()) co_return PassSummary{};
  // Held for the whole pass: a removal of the account waits for it.
  auto activity = account_lifecycle::begin_account_activity("account:" + id, std::nullopt);
  if (!activity) co_return PassSummary{};
  const auto account = account::get_account(id);
  if (!account) co_return PassSummary{};
  const auto kind = provider::from_wire(account->provider);
  if (!kind || !provider::is_imap_kind(*kind)) co_return PassSummary{};
  const std::string kind_word(provider::as_wire(*kind));

  std::expected<ImapDraftAccess, std::string> access = std::unexpected(std::string());
  if (load) {
    access = co_await load(id);
  } else {
    access = co_await load_access(id);
  }
  if (!access) co_return PassResult(std::unexpected(std::move(access.error())));
  if (access->provider != *kind) {
    co_return PassResult(std::unexpected(std::string("IMAP account provider changed during Draft synchronization")));
  }

  // Operations parked by an authentication failure come back once a
  // read-only look at the account proves its access again.
  auto parked = co_await draft_sync::schedule_draft_access_verification(id, kind_word);
  if (!parked) co_return PassResult(std::unexpected(std::move(parked.error())));
  if (*parked > 0) {
    auto inspected = co_await transport.inspect(*access, false);
    if (inspected && *inspected) {
      auto resumed = co_await draft_sync::resume_drafts_after_verified_access(id, kind_word);
      if (!resumed) co_return PassResult(std::unexpected(std::move(resumed.error())));
    }
  }

  PassSummary summary;
  // The core's end lets the operation in hand record its outcome and takes
  // no further one (nor the scan).
  while (summary.processed < draft_sync::kPassBatch && !runtime::shutdown_requested()) {
    auto claimed = co_await claim_next_operation(id, draft_sync::now_millis());
    if (!claimed) co_return PassResult(std::unexpected(std::move(claimed.error())));
    if (!*claimed) break;
    ImapDraftOperation& op = **claimed;
    StepResult handled;
    if (op.provider_kind != *kind) {
      handled = co_await mark_conflicted(op, "IMAP_DRAFT_ACCOUNT_PROVIDER_CHANGED");
    } else {
      if (op.stage == "preparing") handled = co_await prepare_operation(op, *kind);
      if (handled) handled = co_await process_operation(op, *access, transport);
    }
    if (!handled) co_return PassResult(std::unexpected(std::move(handled.error())));
    co_await announce_drafts_changed(id, "IMAP draft transition committed but account health refresh failed");
    ++summary.processed;
  }

  if (runtime::shutdown_requested()) co_return summary;
  // One step of the Drafts mailbox scan: its `more` asks for another pass,
  // its `changed` announces imported, conflicted or removed drafts.
  auto scanned = co_await scan_drafts_mailbox(transport, id, *kind, *access);
  if (!scanned) co_return PassResult(std::unexpected(std::move(scanned.error())));
  if (scanned->drafts_changed) {
    co_await announce_drafts_changed(id, "IMAP remote Draft import committed but account counts could not refresh");
  }
  summary.more = scanned->more_windows;
  co_return summary;
}

void install_imap_draft_worker() {
  static ImapDraftTransport* transport = new ProductionImapDraftTransport();
  imap_draft_workers().set_pass(
      [](std::string account_id) { return process_imap_account(std::move(account_id), *transport); });
}

}  // namespace pimo::imap_draft_sync
