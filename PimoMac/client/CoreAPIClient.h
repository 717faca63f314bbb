// The one typed way to send the mail core a command.
//
//   CoreAPIClient client(service);                       // any CoreTransport
//   auto page = co_await client.request<wire::ListThreadsResponse>(
//       "mail.listThreads", wire::ListThreadsRequest{.folder = "inbox", .limit = 20});
//
// One call: the request record is encoded on the "coding" pool, the bytes go
// through the transport, the reply is decoded and checked on the "coding"
// pool, and the caller continues on its own context. The caller's thread
// never writes or parses JSON.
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

#include <memory>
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

// Method name and parameter bytes in, the reply's bytes out.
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
    auto encode = [params = std::move(params)] { return encodeCommandParams(params); };
    QByteArray bytes = co_await ui::offload(ui::WorkPool::coding, std::move(encode));
    QByteArray reply = co_await transport->send(std::move(method), std::move(bytes));
    auto decode = [reply = std::move(reply)] { return decodeCommandReply(std::type_identity<Response>{}, reply); };
    auto result = co_await ui::offload(ui::WorkPool::coding, std::move(decode));
    if (auto* error = std::get_if<wire::CoreAPIError>(&result)) throw *error;
    co_return std::move(std::get<Response>(result));
  }

  std::shared_ptr<CoreTransport> transport_;
};

}  // namespace pimo::client
