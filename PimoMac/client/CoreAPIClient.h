// The one typed way to send the mail core a command.
//
//   CoreAPIClient client(service);                       // any CoreTransport
//   auto page = co_await client.request<wire::ListThreadsResponse>(
//       "mail.listThreads", wire::ListThreadsRequest{.folder = "inbox", .limit = 20});
//
// One call: the request record is encoded on the "coding" pool, the bytes go
// through the transport, the reply is decoded and checked on the "coding"
// pool, and the caller continues on its own context. The three steps follow
// one another off the caller's thread: the caller suspends once and is
// resumed once, with the result. The caller's thread never writes or parses
// JSON. The transport's task is started from the pool and runs on its own
// context; the caller's cancellation reaches it as it would a child task.
//
// A call ends with the response record or throws:
// - wire::CoreAPIError: invalidResponse (the reply is not an envelope of the
//   response type; the whole reply text, or "<non-UTF8 response>"),
//   coreError ("ok" false; its error body, or {"UNKNOWN", retryable false,
//   "Unknown core error"} when it has none), missingResponseData ("ok" true
//   without data);
// - the transport's own errors, unchanged (PimoCoreServiceError,
//   ui::Cancelled for an abandoned cancellable command).
// The client never looks at the caller's cancellation: only the transport
// does, for the three cancellable commands. It keeps no state and logs
// nothing (parameters carry passwords and secrets).
#pragma once

#include <QtCore/QByteArray>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "PimoMac/CoreEnvelope.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::client {

// Method name and parameter bytes in, the reply's bytes out. The client
// calls send() on the coding pool, for any number of calls at once: what a
// transport does itself belongs in its task, which runs on its own context
// (the core service's serial context; the application's thread for a
// coroutine without a context object).
class CoreTransport {
 public:
  virtual ~CoreTransport() = default;
  virtual ui::Task<QByteArray> send(std::string method, QByteArray params) = 0;
};

// Whether bytes are valid UTF-8.
bool isValidUtf8(const QByteArray& bytes);

// The check of a decoded envelope: the data, or the error the call ends with.
template <class Response>
std::variant<Response, wire::CoreAPIError> checkEnvelope(wire::CoreResponseEnvelope<Response>&& envelope) {
  if (envelope.ok) {
    if (envelope.data) return std::move(*envelope.data);
    return wire::CoreAPIError::missingResponseData();
  }
  if (envelope.error) return wire::CoreAPIError::coreError(std::move(*envelope.error));
  wire::CoreErrorBody fallback;
  fallback.domainCode = "UNKNOWN";
  fallback.retryable = false;
  fallback.debugMessage = "Unknown core error";
  return wire::CoreAPIError::coreError(std::move(fallback));
}

// Reply bytes to the response record or the error (steps on the pool).
template <class Response>
std::variant<Response, wire::CoreAPIError> readReply(const QByteArray& reply) {
  auto parsed = nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
  if (!parsed.is_discarded()) {
    auto envelope = wire::decode<wire::CoreResponseEnvelope<Response>>(std::move(parsed));
    if (envelope) return checkEnvelope<Response>(std::move(*envelope));
  }
  return wire::CoreAPIError::invalidResponse(isValidUtf8(reply) ? reply.toStdString()
                                                                 : std::string("<non-UTF8 response>"));
}

// The coding of one call. Found by argument-dependent lookup, so a test's
// own record type may bring its own (to see where coding runs).
template <class Request>
QByteArray encodeCommandParams(const Request& params) {
  return QByteArray::fromStdString(wire::toText(params));
}
template <class Response>
std::variant<Response, wire::CoreAPIError> decodeCommandReply(std::type_identity<Response>, const QByteArray& reply) {
  return readReply<Response>(reply);
}

class CoreAPIClient {
 public:
  explicit CoreAPIClient(std::shared_ptr<CoreTransport> transport) : transport_(std::move(transport)) {}

  const std::shared_ptr<CoreTransport>& transport() const { return transport_; }

  template <class Response, class Request>
  ui::Task<Response> request(std::string method, const Request& params) const {
    return run<Response, Request>(transport_, std::move(method), params);
  }

 private:
  template <class Response, class Request>
  static ui::Task<Response> run(std::shared_ptr<CoreTransport> transport, std::string method, Request params) {
    const ui::CancellationToken token = co_await ui::currentTaskToken();
    auto result = co_await CallSteps<Response, Request>(std::move(transport), std::move(method), std::move(params),
                                                        token);
    if (auto* error = std::get_if<wire::CoreAPIError>(&result)) throw *error;
    co_return std::move(std::get<Response>(result));
  }

  // The three steps of a call as one wait of the caller: each step starts
  // the next from the thread it ended on, and the last resumes the caller.
  template <class Response, class Request>
  class CallSteps {
    using Result = std::variant<Response, wire::CoreAPIError>;
    // Shared by the steps; outlives a caller that went away.
    struct State {
      std::shared_ptr<CoreTransport> transport;
      std::string method;
      Request params;
      ui::CancellationToken token;
      ui::Resumer caller;
      std::optional<Result> result;
      std::exception_ptr error;
      ui::CancellationRegistration link;  // the caller's cancellation, to the transport's task
    };

   public:
    CallSteps(std::shared_ptr<CoreTransport> transport, std::string method, Request params,
              ui::CancellationToken token)
        : state_(std::make_shared<State>()) {
      state_->transport = std::move(transport);
      state_->method = std::move(method);
      state_->params = std::move(params);
      state_->token = std::move(token);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(ui::Resumer caller) {
      state_->caller = std::move(caller);
      auto state = state_;
      ui::workPool(ui::WorkPool::coding).start([state] { encodeAndSend(state); });
    }
    Result await_resume() {
      if (state_->error) std::rethrow_exception(state_->error);
      return std::move(*state_->result);
    }

   private:
    static void fail(const std::shared_ptr<State>& state, std::exception_ptr error) {
      state->error = std::move(error);
      state->caller.resume();
    }
    // On the pool.
    static void encodeAndSend(const std::shared_ptr<State>& state) {
      QByteArray bytes;
      try {
        bytes = encodeCommandParams(state->params);
      } catch (...) {
        fail(state, std::current_exception());
        return;
      }
      std::shared_ptr<ui::Task<QByteArray>> sending;
      try {
        sending = std::make_shared<ui::Task<QByteArray>>(state->transport->send(state->method, std::move(bytes)));
      } catch (...) {
        fail(state, std::current_exception());
        return;
      }
      const ui::TaskHandle handle = sending->handle();
      state->link = state->token.onCancel([handle] { handle.cancel(); });
      handle.whenFinished([state, sending] { replied(state, *sending); });
    }
    // On the thread that ended the transport's task.
    static void replied(const std::shared_ptr<State>& state, ui::Task<QByteArray>& sending) {
      state->link.reset();
      QByteArray reply;
      try {
        reply = sending.takeResult();
      } catch (...) {
        fail(state, std::current_exception());
        return;
      }
      ui::workPool(ui::WorkPool::coding).start([state, reply = std::move(reply)] {
        try {
          state->result.emplace(decodeCommandReply(std::type_identity<Response>{}, reply));
        } catch (...) {
          state->error = std::current_exception();
        }
        state->caller.resume();
      });
    }

    std::shared_ptr<State> state_;
  };

  std::shared_ptr<CoreTransport> transport_;
};

}  // namespace pimo::client
