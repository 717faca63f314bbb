// The synchronisation strategies: the one object through which code outside
// the engines starts a sync run of an account without knowing which engine
// serves it. The Gmail strategy drives the Gmail REST engine; the IMAP
// strategy runs the IMAP sync pass on the blocking pool. Both are stateless
// and exist once each, as immutable statics shared by every thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::provider::strategy {

using RunResult = std::expected<sync_types::SyncReport, sync_types::SyncError>;

// An operation does nothing until it is first awaited and may be dropped at
// any await point, which abandons the run.
class ProviderSyncStrategy {
 public:
  virtual boost::asio::awaitable<RunResult> bootstrap(std::string account_id, std::int64_t window_days) const = 0;
  // `cancel` is a child of the caller's token; a cancelled token ends the
  // run as Cancelled without waiting for the engine's own checks.
  virtual boost::asio::awaitable<RunResult> incremental(std::string account_id,
                                                        runtime::CancellationToken cancel) const = 0;
  virtual bool is_imap() const = 0;

 protected:
  ~ProviderSyncStrategy() = default;
};

class GmailSyncStrategy final : public ProviderSyncStrategy {
 public:
  boost::asio::awaitable<RunResult> bootstrap(std::string account_id, std::int64_t window_days) const override;
  boost::asio::awaitable<RunResult> incremental(std::string account_id,
                                                runtime::CancellationToken cancel) const override;
  bool is_imap() const override { return false; }
};

class ImapSyncStrategy final : public ProviderSyncStrategy {
 public:
  boost::asio::awaitable<RunResult> bootstrap(std::string account_id, std::int64_t window_days) const override;
  boost::asio::awaitable<RunResult> incremental(std::string account_id,
                                                runtime::CancellationToken cancel) const override;
  bool is_imap() const override { return true; }
};

extern const GmailSyncStrategy GMAIL_SYNC_STRATEGY;
extern const ImapSyncStrategy IMAP_SYNC_STRATEGY;

// The strategy the background receive worker runs for an account of this
// kind: Gmail for "gmail", IMAP for the IMAP providers, none for
// "microsoft" and for an account without a readable kind.
const ProviderSyncStrategy* background_strategy_for(std::optional<ProviderKind> kind);

// The blocking task of the IMAP strategy: admits the run as an activity of
// the account and runs the locked IMAP sync pass with the token. A blank id,
// a refused admission or a token cancelled by then give Cancelled.
RunResult run_imap_sync_blocking(const std::string& account_id, const runtime::CancellationToken& cancel);

}  // namespace pimo::provider::strategy
