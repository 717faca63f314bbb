/*
 * Runs one IMAP IDLE session on the Inbox and reports how it ended. run_idle_session applies the
 * start delay and hands over to IdleRun, which resolves credentials, queues for the connection
 * lane, logs in, selects the Inbox, idles, and leaves with DONE and LOGOUT. Two tokens steer it:
 * during the look at the Inbox a claim by another user starts a short grace, and after the look it
 * interrupts at once. The free coroutines carry the protocol exchanges, and IdleRun turns their
 * results into outcomes.
 */
#include "core/imap_client/idle_session.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/steps.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using deadlines::Ending;
using deadlines::Step;
using Outcome = IdleSessionOutcome;

// How one step ended: its value, or the session ends (preempted or failed).
struct StepFailure {
  std::string step;
  ImapError error;
};

// The end of a step that did not give a value.
struct Stop {
  bool preempted = false;
  std::optional<StepFailure> failure;
};

// ConnectionEnded covers a closed stream, a BYE and an unexpected tagged status; Failed means that
// reading itself gave an error, whose text goes into cause.
enum class WaitEnd : std::uint8_t { Notified, ConnectionEnded, Failed };
struct WaitResult {
  WaitEnd end = WaitEnd::Failed;
  std::string cause;
};

// Data that tells of a change in the mailbox. An untagged OK, which some servers send to keep the
// connection alive, is not among them, so it does not end the wait.
bool is_notification(const Response& r) {
  return std::holds_alternative<ExistsData>(r) || std::holds_alternative<ExpungeData>(r) ||
         std::holds_alternative<FetchData>(r) || std::holds_alternative<VanishedData>(r) ||
         std::holds_alternative<RecentData>(r) || std::holds_alternative<FlagsData>(r);
}

asio::awaitable<WaitResult> wait_for_notification(Session& session) {
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r) co_return WaitResult{WaitEnd::Failed, r.error().cause()};
    if (!*r) co_return WaitResult{WaitEnd::ConnectionEnded, {}};
    session.count(**r);
    if (is_notification(**r)) co_return WaitResult{WaitEnd::Notified, {}};
    if (auto* st = std::get_if<StatusResponse>(&**r)) {
      if (st->status == Status::Bye) co_return WaitResult{WaitEnd::ConnectionEnded, {}};
      // IDLE is the only command running and DONE has not been sent, so a tagged status means the
      // server ended IDLE by itself and no notification will follow.
      if (st->tag) co_return WaitResult{WaitEnd::ConnectionEnded, {}};
    }
  }
}

// Sends "IDLE" and reads until the continuation; gives the tag.
asio::awaitable<ClientResult<std::string>> start_idle(Session& session) {
  using Out = ClientResult<std::string>;
  // The tag is kept for finish_idle, because the completion of IDLE normally comes after DONE.
  auto tag = co_await session.send(CommandLine("IDLE"));
  if (!tag) co_return tag;
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r) co_return Out(std::unexpected(r.error()));
    if (!*r) co_return Out(std::unexpected(ClientFailure::lost()));
    session.count(**r);
    if (std::holds_alternative<Continuation>(**r)) co_return tag;
    if (auto* st = std::get_if<StatusResponse>(&**r)) {
      if (!st->tag && st->status == Status::Bye) co_return Out(std::unexpected(ClientFailure::lost()));
      if (st->tag) {
        // With one command outstanding, another tag means the two sides are out of step, so it
        // counts as a parse failure, not as a refusal.
        if (*st->tag != *tag) co_return Out(std::unexpected(ClientFailure::parse(std::string(kUnrelatedCompletion))));
        // A completion before the continuation means IDLE never began, so even an OK becomes a
        // failure here, of kind Bad.
        auto kind = st->status == Status::No ? ClientFailure::Kind::No : ClientFailure::Kind::Bad;
        co_return Out(std::unexpected(ClientFailure{kind, completion_text(*st)}));
      }
    }
  }
}

// Writes DONE and waits for the IDLE command's completion.
asio::awaitable<ClientResult<StatusResponse>> finish_idle(Session& session, std::string tag) {
  // DONE ends the running IDLE and is not a command of its own: it goes out without a tag, and the
  // answer carries the tag of IDLE.
  auto written = co_await session.write_raw("DONE\r\n");
  if (!written) co_return ClientResult<StatusResponse>(std::unexpected(written.error()));
  co_return co_await session.complete(tag, {}, ParseLimits{});
}

// LOGOUT whose answer is judged: the server's BYE before the tagged OK is
// part of a clean LOGOUT, and so is the end of the stream after that BYE.
asio::awaitable<ClientResult<StatusResponse>> clean_logout(Session& session) {
  using Out = ClientResult<StatusResponse>;
  auto tag = co_await session.send(CommandLine("LOGOUT"));
  if (!tag) co_return Out(std::unexpected(tag.error()));
  bool bye = false;
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r) {
      // No tagged answer came, so an empty StatusResponse stands for success.
      if (bye) co_return Out(StatusResponse{});
      co_return Out(std::unexpected(r.error()));
    }
    if (!*r) {
      if (bye) co_return Out(StatusResponse{});
      co_return Out(std::unexpected(ClientFailure::lost()));
    }
    session.count(**r);
    auto* st = std::get_if<StatusResponse>(&**r);
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye) bye = true;
      continue;
    }
    if (*st->tag != *tag) co_return Out(std::unexpected(ClientFailure::parse(std::string(kUnrelatedCompletion))));
    if (st->status == Status::Ok) co_return Out(std::move(*st));
    auto kind = st->status == Status::No ? ClientFailure::Kind::No : ClientFailure::Kind::Bad;
    co_return Out(std::unexpected(ClientFailure{kind, completion_text(*st)}));
  }
}

// Cancels `look` once `grace` has passed, unless `ended` comes first: the
// bound on the look at the Inbox of a session another user claimed.
asio::awaitable<void> end_look_after(runtime::CancellationToken look, runtime::CancellationToken ended,
                                     std::chrono::milliseconds grace) {
  // Nothing raises this signal, so the wait ends by ended or by the deadline, and the deadline
  // alone cancels the look.
  const runtime::WakeSignal never;
  const auto waited = co_await runtime::wait_for_wake(never, ended, std::chrono::steady_clock::now() + grace);
  if (waited == runtime::WakeResult::Deadline) look.cancel();
}

// Cancels its token when it goes: the end of a look, however it ends.
struct LookEnd {
  // run() hands a copy to end_look_after; cancelling it when run() returns wakes that waiter,
  // which then leaves look alone instead of sitting out the grace.
  runtime::CancellationToken ended;
  ~LookEnd() { ended.cancel(); }
};

// One pass through an IDLE session, used for one run(). It refers to the request without owning
// it, and holds the session in a member so that end(), fail() and give_up() can drop it whatever
// the step.
class IdleRun {
 public:
  explicit IdleRun(IdleSessionRequest& request) : request_(request) {}

  asio::awaitable<Outcome> run() {
    auto resolved = co_await request_.resolve_credentials(request_.account_id);
    if (!resolved) co_return fail("credentials", resolved.error());
    auto coordinator = connection_coordinator(*resolved, resolved->login);
    // Registered before the queue for the lane, so a claim made during the wait is already
    // recorded in token_.
    auto registration = ImapConnectionCoordinator::register_idle(coordinator);
    token_ = registration.token();

    // Another user's claim leaves this session its turn in the queue; only
    // the owner's stop ends the wait.
    look_ = request_.stop.child();
    auto lane = co_await wait_for_lane(coordinator, std::nullopt, request_.stop);
    if (lane.ending == Ending::Interrupted || !lane.completed()) co_return Outcome::Preempted;
    // Holding the lane, the session looks at the Inbox before it gives way
    // to a claim, for at most kIdlePreemptedCleanup after the claim (or
    // after the lane came, for a claim made while it waited).
    const LookEnd look_end;
    const auto ex = co_await asio::this_coro::executor;
    // A claim starts a countdown instead of cancelling look_ at once. The callback captures copies
    // and not this, because the detached coroutine may still be finishing after the IdleRun is
    // gone.
    const auto grace = token_.on_cancel([ex, look = look_, ended = look_end.ended] {
      asio::co_spawn(ex, end_look_after(look, ended, kIdlePreemptedCleanup), asio::detached);
    });

    const ImapConnectionRequest settings = *resolved;
    auto open = [&settings]() { return open_session(settings); };
    // There are two layers here and in the steps below: the outer one tells whether the step was
    // interrupted or ran out of time, the inner one what the step itself gave. Without a limit
    // only look_ can cut the step short, so end() gets no timeout text.
    auto opened = co_await raced<ImapResult<std::unique_ptr<Session>>>(std::nullopt, open, look_);
    if (!opened) co_return end(opened.error());
    if (!*opened) co_return fail("open session", (*opened).error());
    session_ = std::move(**opened);
    Session* s = session_.get();

    auto capabilities = [s]() { return request_capabilities(*s); };
    auto caps = co_await raced<ClientResult<std::vector<std::string>>>(deadlines::duration(Step::Command), capabilities,
                                                                        look_);
    if (!caps) co_return end(caps.error(), "CAPABILITY timed out before IDLE");
    if (!*caps) co_return fail("CAPABILITY", command_error("CAPABILITY", caps->error()));
    const bool idle = has_capability(caps->value(), "IDLE");
    // Unsupported is reported only after a clean LOGOUT; if that fails or times out the outcome is
    // Failed, and a stop or a spent grace makes it Preempted.
    if (!idle) {
      auto logout = [s]() { return clean_logout(*s); };
      auto out = co_await raced<ClientResult<StatusResponse>>(deadlines::duration(Step::Command), logout, look_);
      if (!out) co_return end(out.error(), "LOGOUT timed out after IDLE capability probe");
      if (!*out) co_return fail("LOGOUT", command_error("LOGOUT", out->error()));
      co_return Outcome::Unsupported;
    }

    auto select = [s]() {
      return select_mailbox_as(*s, "INBOX", false, "SELECT INBOX timed out before IDLE", "SELECT INBOX");
    };
    auto selected = co_await raced<ImapResult<SelectAnswer>>(std::nullopt, select, look_);
    if (!selected) co_return end(selected.error());
    if (!*selected) co_return fail("SELECT INBOX", selected->error());
    const SelectAnswer& inbox = selected->value();
    // Mail that arrived before the SELECT would raise no notification during IDLE, so the caller
    // is asked first, with the UIDVALIDITY and UIDNEXT of the answer. Without the callback or
    // either number the question is skipped and the session goes on toward IDLE.
    if (request_.unreceived_mail && inbox.uid_validity && inbox.uid_next &&
        co_await request_.unreceived_mail(*inbox.uid_validity, *inbox.uid_next)) {
      // Claimed meanwhile: the lane goes back at once, and the mail found
      // is still reported.
      if (token_.is_cancelled()) {
        drop();
        co_return Outcome::Changed;
      }
      auto logout = [s]() { return clean_logout(*s); };
      auto out = co_await raced<ClientResult<StatusResponse>>(deadlines::duration(Step::Command), logout, look_);
      if (!out) co_return end(out.error(), "LOGOUT timed out before IDLE");
      if (!*out) co_return fail("LOGOUT", command_error("LOGOUT", out->error()));
      co_return Outcome::Changed;
    }
    // The look is over and so is its grace. A claim made before this point is caught by the check
    // that follows, a later one by token_ in the next races.
    token_.remove_callback(grace);
    if (token_.is_cancelled()) {
      drop();
      co_return Outcome::Preempted;
    }

    auto begin = [s]() { return start_idle(*s); };
    // Interrupted here, the session is dropped without DONE, since the server may not have entered
    // IDLE yet.
    auto started = co_await raced<ClientResult<std::string>>(deadlines::duration(Step::Command), begin, token_);
    if (!started) co_return end(started.error(), "IDLE initialization timed out");
    if (!*started) co_return fail("IDLE initialization", command_error("IDLE initialization", started->error()));
    std::string tag = **started;
    if (request_.established) {
      // Moved out and cleared before the call, so it fires at most once, and not before the server
      // has confirmed IDLE.
      auto fire = std::move(request_.established);
      request_.established = nullptr;
      fire();
    }

    auto wait = [s]() { return wait_for_notification(*s); };
    auto waited = co_await deadlines::with_deadline<WaitResult>(std::optional(kIdlePeriod), wait(), token_);
    // Holds the result until the session has closed properly: a failed DONE or LOGOUT turns even a
    // seen change into Failed. Reaching kIdlePeriod is no error and leaves TimedOut.
    Outcome remembered = Outcome::TimedOut;
    if (waited.ending == Ending::Interrupted) {
      co_await give_up(tag);
      co_return Outcome::Preempted;
    }
    if (waited.completed()) {
      const auto& w = *waited.value;
      if (w.end == WaitEnd::Failed) co_return fail("IDLE wait", ImapError::network("IDLE wait failed: " + w.cause));
      if (w.end == WaitEnd::ConnectionEnded)
        co_return fail("IDLE wait", ImapError::network("IDLE connection ended before a provider notification"));
      remembered = Outcome::Changed;
    }

    auto done = [s, tag]() { return finish_idle(*s, tag); };
    // No token is passed from here on, so a claim does not cut the closing short; only the command
    // deadline bounds it.
    auto terminated = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, done());
    if (!terminated.completed()) co_return fail("IDLE termination", ImapError::network("IDLE termination timed out"));
    if (!*terminated.value)
      co_return fail("IDLE termination", command_error("IDLE termination", terminated.value->error()));
    auto logout = [s]() { return clean_logout(*s); };
    auto out = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, logout());
    if (!out.completed()) co_return fail("LOGOUT", ImapError::network("LOGOUT timed out after IDLE"));
    if (!*out.value) co_return fail("LOGOUT", command_error("LOGOUT", out.value->error()));
    co_return remembered;
  }

 private:
  // A step raced against an interrupt (looked at first) and its deadline:
  // the value, or how the step ended (Interrupted or TimedOut).
  template <class T, class Make>
  asio::awaitable<std::expected<T, Ending>> raced(std::optional<std::chrono::milliseconds> limit, Make& make,
                                                  const runtime::CancellationToken& interrupt) {
    auto done = co_await deadlines::with_deadline<T>(limit, make(), interrupt);
    if (!done.completed()) co_return std::expected<T, Ending>(std::unexpected(done.ending));
    co_return std::expected<T, Ending>(std::move(*done.value));
  }

  Outcome end(Ending ending, std::string_view timeout_text = {}) {
    if (ending == Ending::Interrupted) {
      drop();
      return Outcome::Preempted;
    }
    return fail("deadline", ImapError::network(std::string(timeout_text)));
  }

  // Ends IDLE after preemption: DONE within 2 s and, when it finished in
  // time, LOGOUT within 2 s; both results are ignored.
  asio::awaitable<void> give_up(std::string tag) {
    Session* s = session_.get();
    auto done = [s, tag]() { return finish_idle(*s, tag); };
    auto finished = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(
        std::optional(kIdlePreemptedCleanup), done());
    // completed() speaks of time alone, so a DONE answered with an error still leads to LOGOUT.
    // After a timeout the server may still be in IDLE, where it expects DONE and no other command.
    if (finished.completed()) {
      auto logout = [s]() { return send_logout(*s); };
      (void)co_await deadlines::with_deadline<ClientResult<StatusResponse>>(std::optional(kIdlePreemptedCleanup),
                                                                            logout());
    }
    drop();
  }

  // Closes without LOGOUT. It does nothing when no session is open, as when the credentials fail.
  void drop() {
    if (session_) session_->close();
    session_.reset();
  }

  Outcome fail(std::string_view step, const ImapError& error) { return fail(step, to_sync_error(error)); }

  Outcome fail(std::string_view step, const sync_types::SyncError& error) {
    drop();
    // Once the core is terminating, a step that fails is its connection
    // being cut: the session ends as preempted, with no push failure.
    if (runtime::shutdown_requested()) return Outcome::Preempted;
    std::string_view provider = request_.provider ? provider::as_wire(*request_.provider) : "unknown";
    logging::logger("pimo::sync_health")
        .warn("content-safe IMAP push failure stage=idle provider={} recovery_code={}", provider, error.failure_kind());
    logging::logger("pimo::sync")
        .warn("IMAP IDLE unavailable; retaining scheduled polling fallback account_id={} step={} category={}",
              request_.account_id, step, error.failure_kind());
    return Outcome::Failed;
  }

  IdleSessionRequest& request_;
  runtime::CancellationToken token_;  // claims by other users, and the stop
  runtime::CancellationToken look_;   // the stop, and the end of a claimed look's grace
  std::unique_ptr<Session> session_;
};

asio::awaitable<void> stay_pending() {
  auto ex = co_await asio::this_coro::executor;
  // A timer set to the end of time does not expire in practice, so cancellation is what ends this
  // wait; redirect_error turns that into an error code instead of an exception.
  asio::steady_timer timer(ex, std::chrono::steady_clock::time_point::max());
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

std::string_view idle_outcome_label(IdleSessionOutcome outcome) {
  switch (outcome) {
    case Outcome::Changed: return "changed";
    case Outcome::TimedOut: return "timed_out";
    case Outcome::Preempted: return "preempted";
    case Outcome::Unsupported: return "unsupported";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

asio::awaitable<IdleSessionOutcome> run_idle_session(IdleSessionRequest request) {
  // Checked first, so a disabled session neither resolves credentials nor queues for the lane.
  if (request.push_disabled) {
    // Pending until the caller drops the session.
    co_await stay_pending();
    co_return Outcome::Preempted;
  }
  // A missing, zero or negative delay starts at once. During the delay nothing is registered or
  // held yet.
  if (request.start_delay && request.start_delay->count() > 0) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, *request.start_delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // IdleRun keeps a reference to request, which lives in this coroutine's frame until run() has
  // finished.
  IdleRun run(request);
  co_return co_await run.run();
}

}  // namespace pimo::imap_client
