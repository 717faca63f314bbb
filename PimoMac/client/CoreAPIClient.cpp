/*
 * Carries one call to the core through encoding, sending and decoding while the calling coroutine
 * is suspended. Encoding and decoding run on the coding pool and the transport's task runs between
 * them, with one shared state passed along. A failure in any step is stored in that state and
 * thrown again when the caller resumes. The helpers at the top parse replies and log failed calls.
 */
#include "PimoMac/client/CoreAPIClient.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QLoggingCategory>

namespace pimo::client {

namespace {

// Where a failed call's codes and the core's own words go: people read the
// description of its kind instead.
Q_LOGGING_CATEGORY(coreCallLog, "pimo.core.calls", QtInfoMsg)

}  // namespace

bool isValidUtf8(const QByteArray& bytes) { return QByteArrayView(bytes).isValidUtf8(); }

wire::CoreAPIError loggedCoreError(wire::CoreErrorBody body) {
  wire::CoreAPIError error = wire::CoreAPIError::coreError(std::move(body));
  qCInfo(coreCallLog, "core call failed: %s", qUtf8Printable(error.diagnostic()));
  return error;
}

std::optional<nlohmann::json> parseReply(const QByteArray& reply) {
  // The last argument turns exceptions off, so malformed or empty input comes back as a discarded
  // value. The JSON text null is valid and is returned as a value.
  auto parsed = nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

wire::CoreAPIError invalidReply(const QByteArray& reply) {
  // Bytes that are not UTF-8 are replaced by a fixed text, so the error holds only valid text.
  wire::CoreAPIError error = wire::CoreAPIError::invalidResponse(isValidUtf8(reply) ? reply.toStdString()
                                                                                    : std::string("<non-UTF8 response>"));
  qCInfo(coreCallLog, "core call failed: %s", qUtf8Printable(error.diagnostic()));
  return error;
}

// Shared by the steps; outlives a caller that went away.
struct CoreAPIClient::CallSteps::State {
  std::shared_ptr<CoreTransport> transport;
  std::string method;
  std::function<QByteArray()> encode;
  std::function<void(const QByteArray&)> decode;
  ui::CancellationToken token;
  ui::Resumer caller;
  std::exception_ptr error;
  ui::CancellationRegistration link;  // the caller's cancellation, to the transport's task
};

void CoreAPIClient::CallSteps::fail(const std::shared_ptr<State>& state, std::exception_ptr error) {
  // Stored before resuming, because await_resume reads it as soon as the caller runs.
  state->error = std::move(error);
  state->caller.resume();
}

// On the thread that ended the transport's task.
void CoreAPIClient::CallSteps::replied(const std::shared_ptr<State>& state, ui::Task<QByteArray>& sending) {
  // The task has ended, so a later cancellation has nothing left to reach.
  state->link.reset();
  QByteArray reply;
  try {
    reply = sending.takeResult();
  } catch (...) {
    fail(state, std::current_exception());
    return;
  }
  // Decoding moves to the pool so that a large reply does not hold up the thread that ended the
  // task.
  ui::workPool(ui::WorkPool::coding).start([state, reply = std::move(reply)] {
    try {
      state->decode(reply);
    } catch (...) {
      state->error = std::current_exception();
    }
    state->caller.resume();
  });
}

// On the pool.
void CoreAPIClient::CallSteps::encodeAndSend(const std::shared_ptr<State>& state) {
  QByteArray bytes;
  try {
    bytes = state->encode();
  } catch (...) {
    fail(state, std::current_exception());
    return;
  }
  std::shared_ptr<ui::Task<QByteArray>> sending;
  try {
    // Held by a shared pointer because the finish callback needs the task after this function
    // returns.
    sending = std::make_shared<ui::Task<QByteArray>>(state->transport->send(state->method, std::move(bytes)));
  } catch (...) {
    fail(state, std::current_exception());
    return;
  }
  const ui::TaskHandle handle = sending->handle();
  // Linked before whenFinished, since replied() clears the link, perhaps on another thread; the
  // other way round, a quick reply could leave it set. Cancelling does not resume the caller
  // itself: that waits for the task to finish.
  state->link = state->token.onCancel([handle] { handle.cancel(); });
  handle.whenFinished([state, sending] { replied(state, *sending); });
}

CoreAPIClient::CallSteps::CallSteps(std::shared_ptr<CoreTransport> transport, std::string method,
                                    std::function<QByteArray()> encode,
                                    std::function<void(const QByteArray&)> decode, ui::CancellationToken token)
    : state_(std::make_shared<State>()) {
  state_->transport = std::move(transport);
  state_->method = std::move(method);
  state_->encode = std::move(encode);
  state_->decode = std::move(decode);
  state_->token = std::move(token);
}

void CoreAPIClient::CallSteps::await_suspend(ui::Resumer caller) {
  // Must be in place before the pool job starts, which may finish and resume the caller at once.
  state_->caller = std::move(caller);
  auto state = state_;
  ui::workPool(ui::WorkPool::coding).start([state] { encodeAndSend(state); });
}

void CoreAPIClient::CallSteps::await_resume() {
  if (state_->error) std::rethrow_exception(state_->error);
}

}  // namespace pimo::client
