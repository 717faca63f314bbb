// The mailbox model driven headless, for tests and people: pimo-inspect's
// "mailbox" mode.
//
//   pimo-inspect mailbox [--trace] OP [ARGS...] [-- OP [ARGS...]]...
//
// Under a QCoreApplication it starts the application's core service on its
// storage root ($XDG_DATA_HOME/io.tesmor.pimo) with the event pump handing
// every event to the model, builds one MailboxModel as the application
// does, runs the ops in order (each awaited) and prints one line per op:
//   {"op":NAME,"ms":T,"result":R}       T: monotonic ms since the start
// then prepares the core for termination and ends with status 0 (64 for a
// wrong command line, an unknown op included). --trace also prints
//   {"sent":METHOD,"params":P,"ms":T}     P: the parameter text as sent
//   {"event":NAME,"payload":P,"ms":T}     every event the pump delivers
// from a transport wrapped inside this mode (the client logs nothing).
//
// Ops: load FLAG | reload-accounts | reload FLAG FLAG | fetch-new-mail |
// event NAME PAYLOAD_JSON (one synthetic event, not traced) |
// select-folder KEY | select-account ID | select-all KEY | select-thread KEY
// (account id, U+001F, thread id; looked up in threads, else in the search
// results) | update-selection KEY... | reset-detail | wait MS |
// dump [NAME...] (the named properties or derived values, all when none is
// named).
// The search ops are listed in MailboxSearchInspector.h, the mail action ops
// in MailboxInspectorActions.h, the reminder, blocked-sender and snapshot ops
// in MailboxInspectorLocalPolicies.h.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "PimoMac/support/Offload.h"
#include "PimoMac/support/Task.h"

namespace pimo::client {
class CoreTransport;
class EventStream;
class PimoCoreService;
}  // namespace pimo::client

namespace pimo::wire {
struct CoreEvent;
}  // namespace pimo::wire

namespace pimo::ui {

class MailboxModel;
class AttachmentSaveBatch;

struct MailboxInspectorOp {
  std::string name;
  std::vector<std::string> args;
};

struct MailboxInspectorPlan {
  bool trace = false;
  std::vector<MailboxInspectorOp> ops;
};

// The command line after "mailbox"; none with a reason for a wrong one.
std::optional<MailboxInspectorPlan> parseMailboxInspectorPlan(const std::vector<std::string>& args, std::string& error);

// One property or derived value of the model as JSON; none for an unknown
// name. The names, in dump order.
std::optional<nlohmann::ordered_json> mailboxValue(const MailboxModel& model, const std::string& name);
const std::vector<std::string>& mailboxValueNames();

// The attachment, raw source, label, trash and identity ops
// (MailboxInspectorAttachments.cpp): save-attachment INDEX PATH |
// open-attachment INDEX | preview-file INDEX | inline-image MSG CID |
// export-raw MSG PATH | load-raw MSG | save-all DIR | retry-failed-saves |
// stop-save-all-after N | load-labels | create-label NAME ACCOUNT |
// delete-label ID ACCOUNT | empty-trash ACCOUNT | sending-identities ACCOUNT |
// forward-attachments ACCOUNT | preview-attachments I[,J...]. INDEX is a
// position in the focused thread's attachments; open-attachment prints
// {"opened":PATH} instead of opening. preview-attachments selects each index
// in turn in an attachment preview model over those attachments (the
// mailbox's preview loader) and awaits its load: {"loaderCalls",
// "selectedIndex","url","error","isLoading"}.
const std::map<std::string, std::pair<std::size_t, std::size_t>>& attachmentInspectorOpShapes();
Task<nlohmann::ordered_json> runAttachmentInspectorOp(MailboxModel& model, MailboxInspectorOp op);
nlohmann::ordered_json attachmentBatchJson(const std::shared_ptr<AttachmentSaveBatch>& batch);
void installInspectorOpener();

// Shared by the inspection modes over the real core (mailbox, composer).
// The ops of a command line, split at "--" (after an optional --trace);
// none with a reason when there are none.
std::optional<MailboxInspectorPlan> parseInspectorOps(const std::vector<std::string>& args, std::string& error,
                                                      const std::string& mode);
void startInspectorClock();
std::int64_t inspectorElapsedMs();
// One line on standard output, flushed.
void printInspectorLine(const std::string& line);
// The parameter text of a command as a trace prints it: every "password",
// "corpSecret" and "authCode" member, at any depth, as "<redacted>"; the
// text unchanged when it holds none.
std::string redactedParameters(const std::string& params);
// Prints {"sent","params","ms"} for every command (redacted), then sends it on.
std::shared_ptr<client::CoreTransport> tracedTransport(std::shared_ptr<client::CoreTransport> inner);
// The core service on the storage root; none (the error printed) when it
// cannot start.
std::shared_ptr<client::PimoCoreService> startInspectorCoreService();

// A session's steps, shared by the modes:
// every event of the stream handed to deliver, each printed first with --trace
// as {"event","payload","ms"}; it ends with the stream.
Task<void> pumpInspectorEvents(client::EventStream& events, bool trace,
                               std::function<void(const wire::CoreEvent&)> deliver);
// The plan's ops in order, one {"op","ms","result"} line each.
Task<void> runInspectorOps(const MailboxInspectorPlan& plan,
                           std::function<Task<nlohmann::ordered_json>(const MailboxInspectorOp&)> runOp);
// The core made ready for its end and released, then the event loop ended
// with status 0.
Task<void> endInspectorSession(client::PimoCoreService& service);

// parseInspectorOps, then every op checked: check answers what is wrong with
// an op (the error), empty when nothing is.
std::optional<MailboxInspectorPlan> parseCheckedInspectorOps(
    const std::vector<std::string>& args, std::string& error, const std::string& mode,
    const std::function<std::string(const MailboxInspectorOp&)>& check);

// A mode's values in dump order, each with how it is read from the model.
template <class Model>
using InspectorValueTable = std::vector<std::pair<std::string, std::function<nlohmann::ordered_json(const Model&)>>>;

template <class Model>
std::vector<std::string> inspectorValueNames(const InspectorValueTable<Model>& table) {
  std::vector<std::string> names;
  for (const auto& row : table) names.push_back(row.first);
  return names;
}

// None for a name the table does not have.
template <class Model>
std::optional<nlohmann::ordered_json> inspectorValue(const InspectorValueTable<Model>& table, const Model& model,
                                                     const std::string& name) {
  for (const auto& [valueName, read] : table)
    if (valueName == name) return read(model);
  return std::nullopt;
}

// Runs a mode under a QCoreApplication: Runner(service, plan) over the core
// service on the storage root, its run() started from the event loop (which
// it ends); the process's exit status. The runner goes before the
// application, and so does the work its models left on the pools: a core
// call they started just before the session ended may still wait there for
// its encoding step, which starts the call's send as a task of the
// application's thread (never run once the loop has ended, but made with
// the application as its context).
template <class Runner>
int runInspectorMode(int argc, char** argv, const MailboxInspectorPlan& plan) {
  QCoreApplication app(argc, argv);
  startInspectorClock();
  std::shared_ptr<client::PimoCoreService> service = startInspectorCoreService();
  if (!service) return 1;
  auto runner = std::make_unique<Runner>(service, plan);
  auto start = [&runner] { (void)runner->run(); };
  QMetaObject::invokeMethod(runner.get(), start, Qt::QueuedConnection);
  const int status = app.exec();
  runner.reset();
  for (const WorkPool pool : {WorkPool::coding, WorkPool::fileOps, WorkPool::lookups}) workPool(pool).waitForDone();
  return status;
}

// Runs the mode; the process's exit status.
int runMailboxInspector(int argc, char** argv, const MailboxInspectorPlan& plan);

}  // namespace pimo::ui
