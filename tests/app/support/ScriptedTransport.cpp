/*
 * Plays back prepared replies at two levels: to coroutines that await a transport, and to callers
 * of a C-style core that answers through callbacks. A transport send is logged, takes the front
 * entry of its method's queue, waits for that entry's gate and then throws or returns. A core
 * command is answered from the stored answers, or is held until the test completes it or a cancel
 * ends it; events meet their reader in the same two ways. Each object guards its state with one
 * mutex and runs callbacks only after unlocking, so a callback may call back into the object.
 */
#include "support/ScriptedTransport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pimo::test {

namespace {

// The release function gets only the text and no object, so this count is shared by all
// ScriptedCore instances in the process.
std::atomic<int> scriptedLiveTexts{0};

// Must stay paired with the strdup() in text(): memory from malloc is given back with free, not
// delete.
void releaseScriptedText(char* text) {
  scriptedLiveTexts.fetch_sub(1);
  std::free(text);
}

constexpr const char* kCancelledReply =
    R"({"ok":false,"data":null,"error":{"domainCode":"CANCELLED","providerCode":"REQUEST_CANCELLED",)"
    R"("httpOrProtoCode":499,"retryable":false,"displayKey":"error.cancelled",)"
    R"("debugMessage":"The native request was cancelled"}})";

}  // namespace

// ---- ScriptedTransport ----------------------------------------------------------

QByteArray ScriptedTransport::okReply(const nlohmann::json& data) {
  return QByteArray::fromStdString(nlohmann::json{{"ok", true}, {"data", data}, {"error", nullptr}}.dump());
}

QByteArray ScriptedTransport::errorReply(const nlohmann::json& error) {
  return QByteArray::fromStdString(nlohmann::json{{"ok", false}, {"data", nullptr}, {"error", error}}.dump());
}

void ScriptedTransport::queueReply(const std::string& method, QByteArray reply, std::shared_ptr<ScriptedGate> gate) {
  std::lock_guard lock(mutex_);
  queues_[method].push_back(Scripted{std::move(reply), nullptr, std::move(gate)});
}

// The error decides in send(): when it is set, the empty reply beside it is never returned.
void ScriptedTransport::queueError(const std::string& method, std::exception_ptr error,
                                   std::shared_ptr<ScriptedGate> gate) {
  std::lock_guard lock(mutex_);
  queues_[method].push_back(Scripted{{}, std::move(error), std::move(gate)});
}

std::vector<ScriptedTransport::Sent> ScriptedTransport::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// The entry is bound to the call when it is sent, not when it finishes. If the first of two sends
// takes reply A with a closed gate and the second takes B without one, B returns first, yet each
// call keeps its own reply.
ui::Task<QByteArray> ScriptedTransport::send(std::string method, QByteArray params) {
  Scripted next;
  {
    // Logging and taking the entry share one lock, so the log and the replies keep the same order.
    // The block must end before the co_await: a lock held there would block other senders and
    // might be released on another thread.
    std::lock_guard lock(mutex_);
    // Logged before the queue is checked, so a send that fails for want of a reply still shows in
    // sent().
    sent_.push_back(Sent{method, params, QThread::currentThread()});
    auto& queue = queues_[method];
    if (queue.empty()) throw std::logic_error("no scripted reply for " + method);
    next = std::move(queue.front());
    queue.pop_front();
  }
  if (next.gate) co_await next.gate->wait();
  if (next.error) std::rethrow_exception(next.error);
  co_return next.reply;
}

// ---- ScriptedCore ---------------------------------------------------------------

char* ScriptedCore::text(const std::string& value) {
  scriptedLiveTexts.fetch_add(1);
  return ::strdup(value.c_str());
}

// Takes no lock itself: callers already hold mutex_, which cannot be locked twice by one thread.
void ScriptedCore::record(Call call) { calls_.push_back(std::move(call)); }

// The answer stays for every later command of the method until replaced. Commands already held are
// not answered by it.
void ScriptedCore::answer(const std::string& method, const std::string& reply) {
  std::lock_guard lock(mutex_);
  answers_[method] = reply;
}

bool ScriptedCore::completeHeld(const std::string& method, const std::string& reply) {
  Held held{};
  {
    std::lock_guard lock(mutex_);
    auto it = held_.begin();
    while (it != held_.end() && it->method != method) ++it;
    if (it == held_.end()) return false;
    held = *it;
    // Removed before the callback runs, so no other call can answer the same command a second
    // time.
    held_.erase(it);
  }
  held.done(held.context, text(reply));
  return true;
}

std::size_t ScriptedCore::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void ScriptedCore::setCancelAnswers(bool answers) {
  std::lock_guard lock(mutex_);
  cancelAnswers_ = answers;
}

void ScriptedCore::setBeginResult(bool result) {
  std::lock_guard lock(mutex_);
  beginResult_ = result;
}

// An event goes either to the waiting reader or into the queue, never both. With a reader waiting,
// pushing "a" and then "b" hands over "a" and queues "b" for the next nextEvent().
void ScriptedCore::pushEvent(const std::string& value) {
  std::optional<Held> waiting;
  {
    std::lock_guard lock(mutex_);
    if (waitingEvent_) {
      waiting = waitingEvent_;
      waitingEvent_.reset();
    } else {
      events_.push_back(value);
    }
  }
  if (waiting) waiting->done(waiting->context, text(value));
}

int ScriptedCore::nextEventCalls() const {
  std::lock_guard lock(mutex_);
  return nextEventCalls_;
}

bool ScriptedCore::nextEventWaiting() const {
  std::lock_guard lock(mutex_);
  return waitingEvent_.has_value();
}

void ScriptedCore::setTerminationAnswer(const std::string& value) {
  std::lock_guard lock(mutex_);
  terminationAnswer_ = value;
}

void ScriptedCore::holdTermination() {
  std::lock_guard lock(mutex_);
  holdTermination_ = true;
}

void ScriptedCore::releaseTermination() {
  std::lock_guard lock(mutex_);
  holdTermination_ = false;
  changed_.notify_all();
}

bool ScriptedCore::terminationStarted() const {
  std::lock_guard lock(mutex_);
  return terminationStarted_;
}

std::vector<ScriptedCore::Call> ScriptedCore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedCore::frees() const {
  std::lock_guard lock(mutex_);
  return frees_;
}

int ScriptedCore::liveTexts() const { return scriptedLiveTexts.load(); }

// The handle is this object's address under another type. It must never be dereferenced as a
// PimoCore; the methods here ignore it.
PimoCore* ScriptedCore::create(const char*) { return reinterpret_cast<PimoCore*>(this); }

// Deletes nothing, so a test can still read the log and counters afterwards. Only a waiting event
// reader is ended; held commands stay held.
void ScriptedCore::free(PimoCore*) {
  std::optional<Held> waiting;
  {
    std::lock_guard lock(mutex_);
    ++frees_;
    record({"free", {}, {}, {}});
    waiting = waitingEvent_;
    waitingEvent_.reset();
  }
  // The core closes its event channel: a waiting reader gets "".
  if (waiting) waiting->done(waiting->context, text(""));
}

char* ScriptedCore::version(const PimoCore*) {
  {
    std::lock_guard lock(mutex_);
    record({"version", {}, {}, {}});
  }
  return text("0.1.0");
}

void ScriptedCore::invoke(void* context, PimoReplyFn done, PimoCore*, const char* method, const char* params) {
  // A copy, because answer() may replace the stored text once the lock is released.
  std::optional<std::string> reply;
  {
    std::lock_guard lock(mutex_);
    record({"invoke", {}, method, params});
    if (auto it = answers_.find(method); it != answers_.end())
      reply = it->second;
    else
      held_.push_back(Held{context, done, method, {}});
  }
  if (reply) done(context, text(*reply));
}

void ScriptedCore::invokeRegistered(void* context, PimoReplyFn done, PimoCore*, const char* requestId,
                                    const char* method, const char* params) {
  std::optional<std::string> reply;
  {
    std::lock_guard lock(mutex_);
    record({"invokeRegistered", requestId, method, params});
    // Covers a cancel that came before its command, when there was nothing held to end. After a
    // cancel of "r1", invokeRegistered with "r1" gets the cancelled reply even if its method has
    // an answer. The log is never cleared, so a reused id stays cancelled.
    const bool cancelledBefore = std::any_of(calls_.begin(), calls_.end(), [&](const Call& call) {
      return call.entry == "cancel" && call.requestId == requestId;
    });
    if (cancelledBefore && cancelAnswers_)
      reply = kCancelledReply;
    else if (auto it = answers_.find(method); it != answers_.end())
      reply = it->second;
    else
      held_.push_back(Held{context, done, method, requestId});
  }
  if (reply) done(context, text(*reply));
}

bool ScriptedCore::beginRequest(PimoCore*, const char* requestId) {
  std::lock_guard lock(mutex_);
  record({"begin", requestId, {}, {}});
  return beginResult_;
}

// True only when a held command was found and ended. With cancel answers switched off the command
// stays held and this returns false, so the test can still answer it late through completeHeld().
bool ScriptedCore::cancelRequest(PimoCore*, const char* requestId) {
  std::optional<Held> cancelled;
  {
    std::lock_guard lock(mutex_);
    record({"cancel", requestId, {}, {}});
    if (cancelAnswers_) {
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->requestId == requestId) {
          cancelled = *it;
          held_.erase(it);
          break;
        }
      }
    }
  }
  if (cancelled) cancelled->done(cancelled->context, text(kCancelledReply));
  return cancelled.has_value();
}

void ScriptedCore::nextEvent(void* context, PimoReplyFn done, PimoCore*) {
  std::optional<std::string> ready;
  {
    std::lock_guard lock(mutex_);
    ++nextEventCalls_;
    if (!events_.empty()) {
      ready = events_.front();
      events_.pop_front();
    } else {
      // Reached only with an empty queue, so a waiting reader never overtakes older events. There
      // is room for one waiting reader.
      waitingEvent_ = Held{context, done, {}, {}};
    }
  }
  if (ready) done(context, text(*ready));
}

char* ScriptedCore::prepareForTermination(PimoCore*) {
  std::unique_lock lock(mutex_);
  record({"prepare", {}, {}, {}});
  // Set before the wait, so a test can see that termination has begun while it is still held.
  terminationStarted_ = true;
  // Blocks the calling thread, so releaseTermination() must come from another one. The wait gives
  // up the mutex meanwhile, which lets that call in; without a hold it returns at once.
  changed_.wait(lock, [&] { return !holdTermination_; });
  return text(terminationAnswer_);
}

client::OwnedString::Release ScriptedCore::stringFree() const { return &releaseScriptedText; }

}  // namespace pimo::test
