/*
 * Runs the core client without a display: it reads one reply as the client would, lists the
 * command table, or drives a core service from JSON lines. In a session a reader thread only
 * queues the lines of standard input to the application's thread, where Session starts a coroutine
 * for each known op, which prints its answer when it is done. Answers can therefore come in
 * another order than the requests, and a call's id ties the two together. A count of running
 * operations and the end of the input decide together when the event loop stops; the reader is
 * then joined, the session deleted and the service released.
 */
#include "tools/pimo_inspect_core.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/wire/WireRegistry.h"
#include "tools/inspect/MailboxInspector.h"

namespace pimo::inspect {

namespace {

using nlohmann::ordered_json;
using pimo::client::CatalogueRow;
using pimo::client::PimoCoreService;
using pimo::client::PimoCoreServiceError;

// Keeps an answer's text, its newline and the flush together when lines are printed from more than
// one thread.
std::mutex outputMutex;

void printLine(const ordered_json& line) {
  // Bytes that are not valid UTF-8 become U+FFFD; with the default handler dump would throw on
  // them. The indent of -1 keeps the value on one line, since line breaks inside strings are
  // escaped.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(outputMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // On a pipe stdout is block buffered, so without this a driver waiting for the answer before it
  // sends its next line would wait on.
  std::fflush(stdout);
}

// A compact JSON text back as a value (texts made by the wire coding).
ordered_json valueOf(const std::string& text) { return ordered_json::parse(text); }

ordered_json apiErrorJson(const wire::CoreAPIError& error) {
  ordered_json out = ordered_json::object();
  const auto& alternative = error.alternative();
  if (auto* invalid = std::get_if<wire::CoreAPIError::InvalidResponse>(&alternative)) {
    out["case"] = "invalidResponse";
    out["text"] = invalid->text;
  } else if (auto* core = std::get_if<wire::CoreAPIError::CoreError>(&alternative)) {
    out["case"] = "coreError";
    out["body"] = wire::encode(core->body);
  } else {
    // Reached by whatever is neither of the two alternatives above, so a new alternative of
    // CoreAPIError needs its own branch here to be told apart.
    out["case"] = "missingResponseData";
  }
  out["description"] = error.description().toStdString();
  out["diagnostic"] = error.diagnostic().toStdString();
  return out;
}

ordered_json serviceErrorJson(const PimoCoreServiceError& error) {
  return ordered_json{{"case", std::string(PimoCoreServiceError::caseName(error.which()))},
                      {"description", error.description().toStdString()}};
}

// The row of a method (and of a request record, for "invoices.update"), or
// of a response record.
const CatalogueRow* findRow(std::string_view name, std::string_view request = {}) {
  // The first match in table order wins, and an empty `request` accepts any row, so a method with
  // several request records gives its first row unless one is named. The name is compared with
  // both columns; a caller that wants methods only must compare row->method itself, as startCall
  // does.
  for (const auto& row : client::commandCatalogue())
    if ((row.method == name || row.response == name) && (request.empty() || row.request == request)) return &row;
  return nullptr;
}

// ---- session ------------------------------------------------------------------

// The parameter text as the session prints it: credentials are shown as
// "<redacted>" (the text itself never reaches a trace).
std::string redactedSent(const std::string& sent) { return ui::redactedParameters(sent); }

// The session's transport: the service, and for "afterSend" the caller's
// cancellation once the command has gone to the service.
class WatchedTransport final : public client::CoreTransport {
 public:
  WatchedTransport(std::shared_ptr<PimoCoreService> service, bool cancelAfterSend)
      : service_(std::move(service)), cancelAfterSend_(cancelAfterSend) {}
  // Comes after construction because the two need each other: Session::call takes the transport,
  // so there is a handle to give only once that task was made.
  void setCaller(ui::TaskHandle caller) { caller_ = std::move(caller); }
  // Empty until the client reached send. The error and cancel branches of Session::call use this
  // to leave "sent" out of the answer when the call ended before that.
  const std::optional<std::string>& sent() const { return sent_; }

  // A task of its own: the client starts it from the coding pool, and its
  // steps run on the application's thread.
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    // Copied before params is moved into the service, so the text can still be printed when the
    // call fails or is cancelled.
    sent_ = params.toStdString();
    auto call = service_->send(std::move(method), std::move(params));
    // The place matters: the service was given the command, but its reply is not awaited yet. A
    // cancel of "before" differs in that startCall cancels the task as soon as it exists.
    if (cancelAfterSend_) caller_.cancel();
    co_return co_await std::move(call);
  }

 private:
  std::shared_ptr<PimoCoreService> service_;
  bool cancelAfterSend_;
  ui::TaskHandle caller_;
  std::optional<std::string> sent_;
};

// Belongs to the application's thread: lines arrive as queued invocations there, so outstanding_
// and inputEnded_ have no lock. The operations are static coroutines that hold the session as a
// plain pointer across their waits, so it must outlive them; outstanding_ keeps the event loop
// running until they are done.
class Session : public QObject {
 public:
  explicit Session(std::shared_ptr<PimoCoreService> service) : service_(std::move(service)) {
    // Started with the session, before a line can be handled, so the first "events" line needs no
    // preparation.
    service_->startEventPump(events_);
  }

  void handleLine(const std::string& line) {
    // A blank line gets no answer, while any other line that names no known op is answered with
    // badRequest.
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // The last argument turns exceptions off: broken JSON gives a discarded value, for which
    // is_object() is false, so op stays empty and the line ends in the badRequest answer below.
    const auto request = nlohmann::json::parse(line, nullptr, false);
    const std::string op = request.is_object() && request.contains("op") && request["op"].is_string()
                               ? request["op"].get<std::string>()
                               : std::string();
    if (op == "call") {
      startCall(request);
    } else if (op == "bootstrap") {
      (void)bootstrap(this);
    } else if (op == "events") {
      const int waitMs = request.contains("waitMs") && request["waitMs"].is_number_integer()
                             ? request["waitMs"].get<int>()
                             : 0;
      (void)events(this, waitMs);
    } else if (op == "terminate") {
      (void)terminate(this);
    } else if (op == "release") {
      (void)release(this);
    } else {
      printLine({{"error", {{"case", "badRequest"}, {"description", "unknown op: " + op}}}});
    }
  }

  void inputEnded() {
    // Posted by the reader behind its last line, so it is handled after all of them.
    inputEnded_ = true;
    maybeQuit();
  }

 private:
  void opStarted() { ++outstanding_; }
  void opEnded() {
    --outstanding_;
    maybeQuit();
  }
  void maybeQuit() {
    // Neither condition is enough alone: the input may end while answers are outstanding, and the
    // count is 0 between two lines of a session still in use. With two calls running when the
    // input ends, the count goes from 2 to 1 to 0 and the loop stops after the second answer.
    if (inputEnded_ && outstanding_ == 0) QCoreApplication::exit(0);
  }

  void startCall(const nlohmann::json& request) {
    // Any JSON value is echoed as it came, and a request without an id is answered with null.
    const ordered_json id = request.contains("id") ? ordered_json(request["id"]) : ordered_json(nullptr);
    const std::string method = request.value("method", "");
    const std::string requestName = request.value("request", "");
    const std::string cancel = request.value("cancel", "");
    const CatalogueRow* row = findRow(method, requestName);
    // findRow also matches response records, so a record's name may find a row whose method is
    // another one; the second test refuses it as a command.
    if (row == nullptr || row->method != method) {
      printLine({{"id", id}, {"error", {{"case", "badRequest"}, {"description", "no command " + method}}}});
      return;
    }
    // One transport for each call, since the text sent and the handle to cancel belong to that
    // call alone.
    auto transport = std::make_shared<WatchedTransport>(service_, cancel == "afterSend");
    nlohmann::json params = request.contains("params") ? request["params"] : nlohmann::json::object();
    auto task = call(this, row, transport, method, std::move(params), id);
    transport->setCaller(task.handle());
    if (cancel == "before") task.cancel();
  }

  // Text and JSON are taken by value because startCall returns while the exchange is still
  // running. Each ending handled here adds its own key beside "id": data, paramsError, error,
  // cancelled or serviceError.
  static ui::Task<void> call(Session* self, const CatalogueRow* row, std::shared_ptr<WatchedTransport> transport,
                             std::string method, nlohmann::json params, ordered_json id) {
    self->opStarted();
    ordered_json answer = {{"id", id}};
    try {
      // Named: g++ 12 destroys a temporary of a co_await expression twice.
      const client::CoreAPIClient client(transport);
      auto exchange = co_await client::sendAsText(*row, client, method, std::move(params));
      answer["sent"] = redactedSent(exchange.sent);
      answer["data"] = valueOf(exchange.data);
    } catch (const client::CommandParamsError& e) {
      answer["paramsError"] = wire::errorJson(e.error());
    } catch (const wire::CoreAPIError& e) {
      if (transport->sent()) answer["sent"] = redactedSent(*transport->sent());
      answer["error"] = apiErrorJson(e);
    } catch (const ui::Cancelled&) {
      if (transport->sent()) answer["sent"] = redactedSent(*transport->sent());
      answer["cancelled"] = true;
    } catch (const PimoCoreServiceError& e) {
      answer["serviceError"] = serviceErrorJson(e);
    }
    printLine(answer);
    // Last, because it may stop the event loop; the answer is written and flushed by then.
    self->opEnded();
  }

  static ui::Task<void> bootstrap(Session* self) {
    self->opStarted();
    ordered_json answer = {{"op", "bootstrap"}};
    try {
      auto report = co_await self->service_->bootstrap();
      answer["coreVersion"] = report.coreVersion.toStdString();
      answer["storageRootPath"] = report.storageRootPath.toStdString();
    } catch (const wire::CoreAPIError& e) {
      answer["error"] = apiErrorJson(e);
    } catch (const PimoCoreServiceError& e) {
      answer["serviceError"] = serviceErrorJson(e);
    }
    printLine(answer);
    self->opEnded();
  }

  static ui::Task<void> events(Session* self, int waitMs) {
    self->opStarted();
    // The whole wait is slept even if an event arrives earlier; 0 or less takes at once what is
    // there.
    if (waitMs > 0) (void)co_await self->clock_.sleepFor(std::chrono::milliseconds(waitMs));
    ordered_json list = ordered_json::array();
    for (const auto& event : self->events_.takeAvailable()) list.push_back(wire::encode(event));
    printLine({{"events", list}, {"ended", self->events_.isFinished()}});
    self->opEnded();
  }

  static ui::Task<void> terminate(Session* self) {
    self->opStarted();
    auto report = co_await self->service_->prepareForTermination();
    // Printed as null when the service gives no report.
    ordered_json out = nullptr;
    if (report) {
      out = {{"graceful", report->graceful},
             {"timedOut", report->timedOut},
             {"elapsedMs", report->elapsedMs},
             {"activeBridgeRequests", report->activeBridgeRequests},
             {"receiveFinished", report->receiveFinished},
             {"scheduledSendFinished", report->scheduledSendFinished},
             {"gmailDraftsFinished", report->gmailDraftsFinished},
             {"imapDraftsFinished", report->imapDraftsFinished},
             {"runtimeTasksFinished", report->runtimeTasksFinished}};
    }
    printLine({{"report", out}});
    self->opEnded();
  }

  static ui::Task<void> release(Session* self) {
    self->opStarted();
    co_await self->service_->releaseAfterTermination();
    printLine({{"released", true}, {"pumpEnded", self->service_->pumpEnded()}});
    self->opEnded();
  }

  std::shared_ptr<PimoCoreService> service_;
  client::EventStream events_;
  ui::QtClock clock_;
  int outstanding_ = 0;
  bool inputEnded_ = false;
};

}  // namespace

int runReply(const std::string& record) {
  const CatalogueRow* row = findRow(record);
  if (row == nullptr) {
    std::fprintf(stderr, "pimo-inspect: no command reads %s\n", record.c_str());
    return 64;
  }
  // Stream buffer iterators keep blanks and line breaks, so the reader gets the bytes as they came
  // in.
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto result = row->readReplyText(QByteArray::fromStdString(input));
  if (auto* data = std::get_if<std::string>(&result))
    printLine({{"data", valueOf(*data)}});
  else
    printLine({{"error", apiErrorJson(std::get<wire::CoreAPIError>(result))}});
  // A reply that reads as an error is a result of this mode too, so the status only tells whether
  // RECORD was found.
  return 0;
}

int runCatalogue() {
  for (const auto& row : client::commandCatalogue())
    printLine({{"method", row.method},
               {"request", row.request},
               {"response", row.response},
               {"path", client::pathName(row.path)}});
  return 0;
}

int runSession(int argc, char** argv, const std::string& root) {
  QCoreApplication app(argc, argv);
  std::shared_ptr<PimoCoreService> service;
  try {
    service = PimoCoreService::create(QString::fromStdString(root));
  } catch (const PimoCoreServiceError& e) {
    printLine({{"error", serviceErrorJson(e)}});
    return 1;
  } catch (const std::system_error& e) {
    printLine({{"error", {{"case", "fileSystem"}, {"description", e.what()}}}});
    return 1;
  }
  // The session outlives the reader thread, which is joined first.
  auto* session = new Session(service);
  std::thread reader([session] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // The line is captured by value, as getline may overwrite it before the queued handler runs.
      auto handle = [session, line] { session->handleLine(line); };
      QMetaObject::invokeMethod(session, handle, Qt::QueuedConnection);
    }
    auto ended = [session] { session->inputEnded(); };
    QMetaObject::invokeMethod(session, ended, Qt::QueuedConnection);
  });
  const int status = app.exec();
  // maybeQuit stops the loop only after inputEnded, which the reader posts as its last act, so on
  // that path the join does not wait for more input.
  reader.join();
  delete session;
  // Not asked to release it, the core still goes before the process does.
  service->releaseNow();
  return status;
}

}  // namespace pimo::inspect
