#include "core/imap_client/lanes.h"
#include "core/imap_client/lane_registry.h"

#include <algorithm>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/environment.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::imap_client {

// ---- The lock -----------------------------------------------------------------

struct AsyncLock::State : std::enable_shared_from_this<State> {
  struct Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    bool granted = false;
    bool abandoned = false;
  };
  mutable std::mutex mutex;
  bool held = false;
  std::deque<std::shared_ptr<Waiter>> waiters;

  void release() {
    std::lock_guard lock(mutex);
    while (!waiters.empty()) {
      auto w = std::move(waiters.front());
      waiters.pop_front();
      if (w->abandoned) continue;
      w->granted = true;
      asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
      return;
    }
    held = false;
  }
};

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

AsyncLock::Hold& AsyncLock::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void AsyncLock::Hold::release() {
  if (auto s = std::move(state_)) s->release();
}

bool AsyncLock::is_free() const {
  std::lock_guard lock(state_->mutex);
  return !state_->held;
}

bool AsyncLock::has_waiters() const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::any_of(state_->waiters, [](const auto& w) { return !w->abandoned; });
}

asio::awaitable<std::optional<AsyncLock::Hold>> AsyncLock::lock(std::function<void()> queued) {
  auto state = state_;
  auto waiter = std::make_shared<State::Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(state->mutex);
    if (!state->held) {
      state->held = true;
      co_return std::optional<Hold>(Hold(state));
    }
    waiter->timer.expires_at(std::chrono::steady_clock::time_point::max());
    state->waiters.push_back(waiter);
  }
  if (queued) queued();
  boost::system::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(state->mutex);
  if (waiter->granted) co_return std::optional<Hold>(Hold(state));
  waiter->abandoned = true;
  std::erase(state->waiters, waiter);
  co_return std::nullopt;
}

// ---- IDLE registration ------------------------------------------------------------

IdleRegistration::IdleRegistration(std::shared_ptr<ImapConnectionCoordinator> coordinator,
                                   std::shared_ptr<runtime::CancellationToken> token)
    : coordinator_(std::move(coordinator)), token_(std::move(token)) {}

IdleRegistration::~IdleRegistration() {
  if (!coordinator_ || !token_) return;
  std::lock_guard lock(coordinator_->idle_mutex_);
  if (auto current = coordinator_->idle_slot_.lock(); current && current == token_) coordinator_->idle_slot_.reset();
}

IdleRegistration ImapConnectionCoordinator::register_idle(const std::shared_ptr<ImapConnectionCoordinator>& c) {
  auto token = std::make_shared<runtime::CancellationToken>();
  std::shared_ptr<runtime::CancellationToken> previous;
  {
    std::lock_guard lock(c->idle_mutex_);
    previous = c->idle_slot_.lock();
    c->idle_slot_ = token;
  }
  if (previous) previous->cancel();
  return IdleRegistration(c, std::move(token));
}

void ImapConnectionCoordinator::interrupt_idle(const std::shared_ptr<ImapConnectionCoordinator>& c) {
  std::shared_ptr<runtime::CancellationToken> token;
  {
    std::lock_guard lock(c->idle_mutex_);
    token = c->idle_slot_.lock();
  }
  if (token) token->cancel();
}

// ---- Registry -----------------------------------------------------------------------

std::string lane_key(const ImapConnectionRequest& request, std::string_view login) {
  std::string key = request.starttls ? "STARTTLS" : "TLS";
  key += '\x1f';
  key += text::ascii_lower(request.host);
  key += '\x1f';
  key += std::to_string(request.port);
  key += '\x1f';
  key += text::ascii_lower(text::trim_unicode(login));
  return key;
}

std::shared_ptr<ImapConnectionCoordinator> LaneRegistry::coordinator(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto it = map_.find(key); it != map_.end())
    if (auto live = it->second.lock()) return live;
  std::erase_if(map_, [](const auto& entry) { return entry.second.expired(); });
  auto created = std::make_shared<ImapConnectionCoordinator>();
  map_[key] = created;
  return created;
}

namespace {
// The registry in use. The cell only points at it (the core owns it); it
// is never destroyed, so a lookup during the process's exit finds it.
struct LaneRegistrySlot {
  std::mutex mutex;
  std::shared_ptr<LaneRegistry> current;
};
LaneRegistrySlot& lane_registry_slot() {
  static auto* const slot = new LaneRegistrySlot;
  return *slot;
}

std::shared_ptr<LaneRegistry> current_lane_registry() {
  auto& slot = lane_registry_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<LaneRegistry>();
  return slot.current;
}
}  // namespace

void use_lane_registry(std::shared_ptr<LaneRegistry> registry) {
  auto& slot = lane_registry_slot();
  std::lock_guard lock(slot.mutex);
  slot.current = std::move(registry);
}

void drop_lane_registry(const std::shared_ptr<LaneRegistry>& registry) {
  auto& slot = lane_registry_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.current == registry) slot.current.reset();
}

std::shared_ptr<ImapConnectionCoordinator> connection_coordinator(const ImapConnectionRequest& request,
                                                                  std::string_view login) {
  return current_lane_registry()->coordinator(lane_key(request, login));
}

// ---- Acquisition ----------------------------------------------------------------------

asio::awaitable<deadlines::Outcome<AsyncLock::Hold>> wait_for_lane(
    const std::shared_ptr<ImapConnectionCoordinator>& coordinator, std::optional<deadlines::Duration> limit,
    std::optional<runtime::CancellationToken> interrupt, bool preempt_idle) {
  auto* lane = &coordinator->lane;
  std::function<void()> queued;
  if (preempt_idle) queued = [coordinator] { ImapConnectionCoordinator::interrupt_idle(coordinator); };
  auto wait = [lane, queued]() -> asio::awaitable<std::optional<AsyncLock::Hold>> {
    co_return co_await lane->lock(queued);
  };
  auto outcome =
      co_await deadlines::with_deadline<std::optional<AsyncLock::Hold>>(limit, wait(), std::move(interrupt));
  deadlines::Outcome<AsyncLock::Hold> out{outcome.ending, std::nullopt};
  // A wait its caller gave up (a sync step cancelled while it stood in the
  // queue) ended before its limit: it is interrupted, not timed out.
  const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
  if (outcome.completed() && *outcome.value) out.value = std::move(**outcome.value);
  else if (outcome.completed() || cancelled) out.ending = deadlines::Ending::Interrupted;
  co_return out;
}

asio::awaitable<ImapResult<ImapConnection>> acquire_connection(ImapConnectionRequest request) {
  using Out = ImapResult<ImapConnection>;
  auto coordinator = connection_coordinator(request, request.login);
  ImapConnectionCoordinator::interrupt_idle(coordinator);
  const bool queued = !coordinator->lane.is_free();
  const auto clock = environment::process_default();
  const auto asked = clock->steady_now();
  auto lane =
      co_await wait_for_lane(coordinator, deadlines::duration(deadlines::Step::ConnectionQueue), std::nullopt, true);
  if (queued) {
    // How long an operation stood behind the lane's holder (an IDLE session
    // gives it back within about 4 s of the interrupt).
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - asked);
    logging::logger("pimo::sync").debug("IMAP connection lane waited waited_ms={} acquired={}", waited.count(),
                                        lane.completed());
  }
  if (lane.ending == deadlines::Ending::Interrupted) {
    // Nothing waited out the lane's limit: no queue failure is recorded.
    co_return Out(std::unexpected(ImapError::network("IMAP connection queue wait cancelled")));
  }
  if (!lane.completed()) {
    auto waited = static_cast<std::uint64_t>(deadlines::table_duration(deadlines::Step::ConnectionQueue).count());
    sync_runtime_diagnostics::record_failure(Stage::connection_queue, FailureCode::timeout, waited, 0);
    co_return Out(std::unexpected(ImapError::network("IMAP connection queue timed out")));
  }
  auto session = co_await open_session(request);
  if (!session) co_return Out(std::unexpected(session.error()));  // the lane is released here
  ImapConnection connection;
  connection.session = std::move(*session);
  connection.coordinator = std::move(coordinator);
  connection.lane = std::move(*lane.value);
  co_return Out(std::move(connection));
}

}  // namespace pimo::imap_client
