/*
 * Runs the ops for the open thread, paging, account health and mutations by passing their text
 * arguments to the matching MailboxModel call and awaiting it. One table gives both the known
 * names and their exact argument counts. The run reads arguments by position without testing, so
 * checkMailboxDetailOp has to accept an op first. Ops without a value of their own result in null.
 */
#include "tools/inspect/MailboxInspectorDetail.h"

#include <map>
#include <utility>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

namespace {

// Op name to its number of arguments.
const std::map<std::string, std::size_t>& detailOpArguments() {
  static const std::map<std::string, std::size_t> arguments = {
      {"load-earlier", 0}, {"load-body", 1},      {"reload-selected", 0},        {"open-notification", 3},
      {"load-more", 0},    {"load-more-row", 1},  {"retry-history", 0},          {"refresh-health", 0},
      {"retry-receive-failures", 0},              {"reconcile-mutations", 1},
  };
  return arguments;
}

// The summary of the row with this key: the listed one, else one that
// carries only the ids.
wire::MailThreadSummary rowForKey(const MailboxModel& model, const QString& key) {
  // The key is compared as a whole, rebuilt from each listed summary's ids, so the same thread id
  // under another account does not match.
  for (const auto& summary : model.threads())
    if (mailThreadKey(QString::fromStdString(summary.accountId), QString::fromStdString(summary.threadId)) == key)
      return summary;
  // A key that does not split either leaves both ids at their defaults; the caller gets a row in
  // every case and no error.
  wire::MailThreadSummary row;
  if (auto ids = splitMailThreadKey(key)) {
    row.accountId = ids->first.toStdString();
    row.threadId = ids->second.toStdString();
  }
  return row;
}

}  // namespace

bool isMailboxDetailOp(const std::string& name) { return detailOpArguments().count(name) == 1; }

std::string checkMailboxDetailOp(const MailboxInspectorOp& op) {
  auto found = detailOpArguments().find(op.name);
  if (found == detailOpArguments().end()) return "unknown op " + op.name;
  if (op.args.size() != found->second) return op.name + ": wrong number of arguments";
  return {};
}

// Takes the op by value, since arg and name refer into it while the model calls are awaited.
Task<nlohmann::ordered_json> runMailboxDetailOp(MailboxModel& model, MailboxInspectorOp op) {
  using ordered_json = nlohmann::ordered_json;
  const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
  const std::string& name = op.name;
  if (name == "load-earlier") {
    co_await model.loadEarlierThreadMessages();
  } else if (name == "load-body") {
    co_await model.loadMessageBody(arg(0));
  } else if (name == "reload-selected") {
    co_await model.reloadSelectedThread();
  } else if (name == "open-notification") {
    const bool focused = co_await model.openNotificationMessage(arg(0), arg(1), arg(2));
    co_return ordered_json(focused);
  } else if (name == "load-more") {
    co_await model.loadMoreThreads(std::nullopt);
  } else if (name == "load-more-row") {
    co_await model.loadMoreThreads(rowForKey(model, arg(0)));
  } else if (name == "retry-history") {
    co_await model.retryHistoryImport();
  } else if (name == "refresh-health") {
    co_await model.refreshAccountHealth();
  } else if (name == "retry-receive-failures") {
    const bool recovered = co_await model.retryReceiveFailures();
    co_return ordered_json(recovered);
  } else if (name == "reconcile-mutations") {
    std::optional<wire::MailMutationsResponse> reply;
    QString failure;
    // Only this op catches what the model throws; an exception from the others leaves this
    // function through its task.
    try {
      reply = co_await model.reconcileMutations(arg(0));
    } catch (...) {
      failure = errorDescription(std::current_exception());
    }
    // The reply is set only when the await returned normally, so an empty one selects the error
    // text noted in the handler.
    if (!reply) co_return ordered_json{{"error", failure.toStdString()}};
    co_return ordered_json(wire::encode(*reply));
  }
  co_return ordered_json();
}

}  // namespace pimo::ui
