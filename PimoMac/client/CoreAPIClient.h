// The one typed way to send the mail core a command.
//
//   CoreAPIClient client(service);                       // any CoreTransport
//   auto page = co_await client.request<wire::ListThreadsResponse>(
//       "mail.listThreads", wire::ListThreadsRequest{.folder = "inbox", .limit = 20});
//
// One call: the request record is encoded on the "coding" pool, the bytes go
// through the transport, the reply is decoded and checked on the "coding"
// pool, and the caller continues on its own context. The three steps follow
// one another off the caller's thread, and the call's own task has no
// context (ui::Unbound): it ends where the decoding ended, and the caller
// suspends once and is resumed once, on its own context, with the result.
// No other thread's turn (the application's among them) comes between. The
// caller's thread never writes or parses JSON. The transport's task is
// started from the pool and runs on its own context; the caller's
// cancellation reaches it as it would a child task.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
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

// The error of a failed reply, its code and the core's words written to the
// log (people read its description instead).
wire::CoreAPIError loggedCoreError(wire::CoreErrorBody body);

// The check of a decoded envelope: the data, or the error the call ends with.
template <class Response>
std::variant<Response, wire::CoreAPIError> checkEnvelope(wire::CoreResponseEnvelope<Response>&& envelope) {
  if (envelope.ok) {
    if (envelope.data) return std::move(*envelope.data);
    return wire::CoreAPIError::missingResponseData();
  }
  if (envelope.error) return loggedCoreError(std::move(*envelope.error));
  wire::CoreErrorBody fallback;
  fallback.domainCode = "UNKNOWN";
  fallback.retryable = false;
  fallback.debugMessage = "Unknown core error";
  return loggedCoreError(std::move(fallback));
}

// The reply's text parsed, or none when it is not JSON; and the error of a
// reply that is not an envelope of the response type.
std::optional<nlohmann::json> parseReply(const QByteArray& reply);
wire::CoreAPIError invalidReply(const QByteArray& reply);

// Reply bytes to the response record or the error (steps on the pool). The
// envelope is read straight from the text; a text that reading leaves to
// the parsed route (every failure among them) is parsed and decoded, which
// gives the same record or the error.
template <class Response>
std::variant<Response, wire::CoreAPIError> readReply(const QByteArray& reply) {
  if (auto envelope = wire::readText<wire::CoreResponseEnvelope<Response>>(
          std::string_view(reply.constData(), static_cast<std::size_t>(reply.size()))))
    return checkEnvelope<Response>(std::move(*envelope));
  if (auto parsed = parseReply(reply)) {
    auto envelope = wire::decode<wire::CoreResponseEnvelope<Response>>(std::move(*parsed));
    if (envelope) return checkEnvelope<Response>(std::move(*envelope));
  }
  return invalidReply(reply);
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

  // The parameters are taken by value: a record moved in (an attachment's
  // Base64 of many megabytes) is never copied on the caller's thread.
  // g++ 12 at -O2 reads the move of `method` into the call's coroutine frame
  // as a copy of its small-string buffer of up to the string's length (a
  // command name past 15 characters lives on the heap, and only a string of
  // at most 15 is copied from that buffer), and warns of bounds that are
  // never passed. False here, and silenced for this function alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  template <class Response, class Request>
  ui::Task<Response> request(std::string method, Request params) const {
    return run<Response, Request>(ui::Unbound{}, transport_, std::move(method), std::move(params));
  }
#pragma GCC diagnostic pop

 private:
  // The three steps of a call as one wait of the caller: each step starts
  // the next from the thread it ended on, and the last resumes the caller.
  // The records' coding comes as two functions, so that the steps are
  // compiled once rather than once a command: `encode` gives the parameter
  // bytes and `decode` keeps what it reads of the reply, both on the coding
  // pool; what either throws ends the call.
  class CallSteps {
   public:
    CallSteps(std::shared_ptr<CoreTransport> transport, std::string method, std::function<QByteArray()> encode,
              std::function<void(const QByteArray&)> decode, ui::CancellationToken token);
    bool await_ready() const noexcept { return false; }
    void await_suspend(ui::Resumer caller);
    void await_resume();

   private:
    struct State;
    static void fail(const std::shared_ptr<State>& state, std::exception_ptr error);
    static void encodeAndSend(const std::shared_ptr<State>& state);
    static void replied(const std::shared_ptr<State>& state, ui::Task<QByteArray>& sending);
    std::shared_ptr<State> state_;
  };

  template <class Response, class Request>
  static ui::Task<Response> run(ui::Unbound, std::shared_ptr<CoreTransport> transport, std::string method,
                                Request params) {
    const ui::CancellationToken token = co_await ui::currentTaskToken();
    using Result = std::variant<Response, wire::CoreAPIError>;
    auto result = std::make_shared<std::optional<Result>>();
    std::function<QByteArray()> encode = [params = std::move(params)] { return encodeCommandParams(params); };
    std::function<void(const QByteArray&)> decode = [result](const QByteArray& reply) {
      result->emplace(decodeCommandReply(std::type_identity<Response>{}, reply));
    };
    co_await CallSteps(std::move(transport), std::move(method), std::move(encode), std::move(decode), token);
    if (auto* error = std::get_if<wire::CoreAPIError>(&**result)) throw *error;
    co_return std::move(std::get<Response>(**result));
  }

  std::shared_ptr<CoreTransport> transport_;
};

}  // namespace pimo::client
