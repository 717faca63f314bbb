// What the command client's tests (client_test.cpp, client_threads_test.cpp)
// share: a record that reports the thread its coding runs on, the outcome of
// a call as text, and the wait for a call to end.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"

namespace clienttest {

using pimo::ui::Task;
namespace wire = pimo::wire;

// A record that reports the thread its coding runs on (and can refuse to
// encode).
struct ProbeRequest {
  bool refuse = false;
};
struct ProbeResponse {
  std::string value;
};
inline std::atomic<QThread*> encodedOn{nullptr};
inline std::atomic<QThread*> decodedOn{nullptr};

inline QByteArray encodeCommandParams(const ProbeRequest& request) {
  encodedOn = QThread::currentThread();
  if (request.refuse) throw std::invalid_argument("not encodable");
  return "{}";
}
inline std::variant<ProbeResponse, wire::CoreAPIError> decodeCommandReply(std::type_identity<ProbeResponse>,
                                                                          const QByteArray& reply) {
  decodedOn = QThread::currentThread();
  return ProbeResponse{reply.toStdString()};
}

// What one call ended with, as text: "data:<json>", "invalidResponse:<text>",
// "coreError:<domainCode>|<retryable>|<debugMessage>", "missingResponseData",
// "serviceError:<case>", "other:<what>".
template <class Response>
std::string outcomeOf(Task<Response>& task) {
  try {
    auto value = task.takeResult();
    if constexpr (wire::Record<Response>)
      return "data:" + wire::toText(value);
    else
      return "data";
  } catch (const wire::CoreAPIError& error) {
    const auto& alternative = error.alternative();
    if (auto* invalid = std::get_if<wire::CoreAPIError::InvalidResponse>(&alternative))
      return "invalidResponse:" + invalid->text;
    if (auto* core = std::get_if<wire::CoreAPIError::CoreError>(&alternative))
      return "coreError:" + core->body.domainCode + "|" +
             (core->body.retryable ? (*core->body.retryable ? "true" : "false") : "absent") + "|" +
             core->body.debugMessage.value_or("absent");
    return "missingResponseData";
  } catch (const pimo::client::PimoCoreServiceError& error) {
    return "serviceError:" + std::string(pimo::client::PimoCoreServiceError::caseName(error.which()));
  } catch (const std::exception& error) {
    return std::string("other:") + error.what();
  }
}

template <class T>
void waitFor(Task<T>& task) {
  QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
}

}  // namespace clienttest
