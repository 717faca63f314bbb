/*
 * Turns the core's callback interface into blocking calls for tests. A call hands the core a
 * context and a callback; the callback stores the reply in a state shared with the PendingReply
 * and wakes the waiter. On top of that sit helpers that parse replies, check their success or
 * error fields and pick events by name. Waits are bounded, so a lost completion becomes a test
 * failure instead of a hang.
 */
#include "support/bridge_client.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pimo::test {

// The context is a heap-allocated shared_ptr that this call deletes, so a context serves for one
// completion.
void PendingReply::callback(void* context, char* text) {
  auto* holder = static_cast<std::shared_ptr<State>*>(context);
  // This copy keeps the state alive after the holder is deleted, even if the waiter has timed out
  // and its PendingReply is gone.
  auto state = *holder;
  delete holder;
  std::lock_guard lock(state->mutex);
  state->text = text ? text : "";
  // The text belongs to the receiver, so it is freed once copied; a null text counts as empty.
  pimo_string_free(text);
  state->thread = std::this_thread::get_id();
  // Raised under the same lock as the text, so a waiter that sees the count above 0 also sees the
  // whole reply.
  ++state->completions;
  state->cv.notify_all();
}

std::optional<std::string> PendingReply::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // The predicate covers a reply that came before the wait began, as well as spurious wakeups.
  if (!state_->cv.wait_for(lock, timeout, [&] { return state_->completions > 0; })) return std::nullopt;
  return state_->text;
}

std::string PendingReply::wait(std::chrono::seconds limit) {
  auto text = wait_for(limit);
  EXPECT_TRUE(text.has_value()) << "no completion within " << limit.count() << " s";
  // After a timeout the failure is recorded and the caller goes on with an empty string.
  return text.value_or("");
}

namespace {

// How long a call's reply may take. A call that reaches a server or waits
// for a worker (a sign-in, a send, a fetch, a mailbox change, a receive, a
// search on the server, an account's removal) can take many seconds on a
// loaded machine; every other call is answered from the store in well under
// a second, and a hang of one fails within 20 s.
std::chrono::seconds reply_limit(std::string_view method) {
  static constexpr std::string_view kFromTheStore[] = {
      "account.health", "account.list",      "account.oauthStart",   "account.setDefault",
      "mail.listFolderStats", "mail.listLabels", "mail.listThreads", "send.list",
  };
  static constexpr std::string_view kMayReachAServer[] = {"account.", "invoices.fetchOriginal", "invoices.scan",
                                                          "mail.",    "search.",                "send.",
                                                          "sync."};
  // Exact names win over prefixes: "account.list" also matches "account." but gets 20 s, while
  // "search." methods get 30 s. A name in neither table gets 20 s.
  const bool local = std::ranges::find(kFromTheStore, method) != std::end(kFromTheStore);
  const bool remote = std::ranges::any_of(kMayReachAServer, [&](std::string_view p) { return method.starts_with(p); });
  return remote && !local ? std::chrono::seconds(30) : std::chrono::seconds(20);
}

}  // namespace

bool PendingReply::completed() const { return completions() > 0; }

int PendingReply::completions() const {
  std::lock_guard lock(state_->mutex);
  return state_->completions;
}

std::thread::id PendingReply::completing_thread() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread;
}

namespace {

std::string invoke_within(PimoCore* core, const std::string& method, const std::string& params,
                          std::chrono::seconds limit) {
  PendingReply reply;
  pimo_core_invoke(reply.context(), PendingReply::callback, core, method.c_str(), params.c_str());
  return reply.wait(limit);
}

}  // namespace

std::string invoke(PimoCore* core, const std::string& method, const std::string& params) {
  return invoke_within(core, method, params, reply_limit(method));
}

std::string invoke_registered(PimoCore* core, const std::string& id, const std::string& method,
                              const std::string& params) {
  // The limit depends on the method alone; the id plays no part in it.
  PendingReply reply;
  pimo_core_invoke_registered(reply.context(), PendingReply::callback, core, id.c_str(), method.c_str(),
                              params.c_str());
  return reply.wait(reply_limit(method));
}

// Takes over a string returned by the core: copies it, then frees it. Don't use the pointer
// afterwards.
std::string take(char* text) {
  std::string out = text ? text : "";
  pimo_string_free(text);
  return out;
}

std::optional<nlohmann::json> next_event_named(PimoCore* core, std::string_view name,
                                               std::chrono::milliseconds limit) {
  // One deadline for the whole search, so a stream of unrelated events cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string others;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each round asks for one event. Events with other names are used up here and will not reach a
    // later call; their names are kept for the failure message.
    PendingReply event;
    pimo_core_next_event(event.context(), PendingReply::callback, core);
    // The time left can be negative by now. Clamped to 0, the wait still picks up an event that
    // has already arrived.
    auto text = event.wait_for(std::max(left, std::chrono::milliseconds(0)));
    // No text means the time ran out; an empty text means the stream ended.
    if (!text || text->empty()) {
      ADD_FAILURE() << "no " << name << " event " << (text ? "before the event stream ended" : "within the limit")
                    << "; events that came instead: [" << others << "]";
      return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    const std::string got = parsed.is_object() ? parsed.value("event", "") : std::string();
    if (got == name) return parsed;
    // An event without a name is listed by its raw text, so that it can still be recognised.
    others += (others.empty() ? "" : ", ") + (got.empty() ? *text : got);
  }
}

nlohmann::json call(PimoCore* core, const std::string& method, const nlohmann::json& params) {
  // Parsing throws on invalid text, so the empty string left by a timeout ends the test here.
  return nlohmann::json::parse(invoke(core, method, params.dump()));
}

nlohmann::json call(PimoCore* core, const std::string& method, const nlohmann::json& params,
                    std::chrono::seconds limit) {
  return nlohmann::json::parse(invoke_within(core, method, params.dump(), limit));
}

nlohmann::json call_ok(PimoCore* core, const std::string& method, const nlohmann::json& params) {
  auto reply = call(core, method, params);
  // An unexpected failure is recorded but does not stop the test; the returned data is then null
  // if the reply has none.
  EXPECT_EQ(reply["ok"], true) << method << " " << params.dump() << ": " << reply.dump();
  return reply["data"];
}

void expect_error(const nlohmann::json& reply, std::string_view domain, std::string_view provider_code, int code,
                  std::string_view message) {
  ASSERT_EQ(reply["ok"], false) << reply.dump();
  const auto& error = reply["error"];
  EXPECT_EQ(error["domainCode"], domain) << reply.dump();
  EXPECT_EQ(error["providerCode"], provider_code) << reply.dump();
  // A negative code stands for "no code": the field must then be null, not merely different.
  if (code < 0) {
    EXPECT_TRUE(error["httpOrProtoCode"].is_null()) << reply.dump();
  } else {
    EXPECT_EQ(error["httpOrProtoCode"], code) << reply.dump();
  }
  // An empty message leaves the debug text unchecked.
  if (!message.empty()) {
    EXPECT_EQ(error["debugMessage"], message) << reply.dump();
  }
}

CoreOnRoot::CoreOnRoot(const std::string& root) : core(pimo_core_new(root.c_str())) {}
CoreOnRoot::~CoreOnRoot() { pimo_core_free(core); }

std::string CoreOnRoot::init_failure() {
  // A core that could not start is asked like any other; its reply then carries the reason.
  auto reply = nlohmann::json::parse(invoke(core, "account.list"));
  // The reply is not const, so a missing "error" reads as null and the result is an empty string.
  const auto& error = reply["error"];
  if (error.is_object() && error["providerCode"] == "CORE_INIT_FAILED") return error["debugMessage"];
  return "";
}

}  // namespace pimo::test
