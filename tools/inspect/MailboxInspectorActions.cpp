/*
 * Maps op names and their text arguments to action and undo calls on a MailboxModel, then reports
 * the model's action message. The shape table decides which names belong here and how many
 * arguments each takes, and two parsers turn action names into model actions. An op has to pass
 * checkMailboxActionOp before runMailboxActionOp sees it, because the run indexes the arguments
 * and dereferences the parsed actions without testing them again.
 */
#include "tools/inspect/MailboxInspectorActions.h"

#include <map>
#include <optional>
#include <utility>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

namespace {

// Both bounds are inclusive: {1, 2} accepts one or two arguments, {0, 0} accepts none.
struct ActionOpShape {
  std::size_t minArgs;
  std::size_t maxArgs;
};

const std::map<std::string, ActionOpShape>& actionOpShapes() {
  static const std::map<std::string, ActionOpShape> shapes = {
      {"thread-action", {1, 1}}, {"message-action", {2, 2}}, {"undo", {0, 0}},
      {"batch-action", {1, 2}},  {"undo-batch", {0, 0}},
  };
  return shapes;
}

std::optional<MailboxThreadAction> threadActionNamed(const std::string& name) {
  static const std::map<std::string, MailboxThreadAction> names = {
      {"toggleRead", MailboxThreadAction::toggleRead}, {"toggleStar", MailboxThreadAction::toggleStar},
      {"moveToInbox", MailboxThreadAction::moveToInbox}, {"archive", MailboxThreadAction::archive},
      {"trash", MailboxThreadAction::trash},           {"spam", MailboxThreadAction::spam},
  };
  auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// The batch action the arguments name: a label action needs its label id,
// the others take none.
std::optional<MailboxBatchAction> batchActionNamed(const std::vector<std::string>& args) {
  using Case = MailboxBatchAction::Case;
  static const std::map<std::string, Case> names = {
      {"applyLabel", Case::applyLabel}, {"removeLabel", Case::removeLabel}, {"markRead", Case::markRead},
      {"markUnread", Case::markUnread}, {"star", Case::star},               {"unstar", Case::unstar},
      {"moveToInbox", Case::moveToInbox}, {"archive", Case::archive},       {"trash", Case::trash},
      {"spam", Case::spam},
  };
  if (args.empty()) return std::nullopt;
  auto found = names.find(args[0]);
  if (found == names.end()) return std::nullopt;
  const bool labelled = found->second == Case::applyLabel || found->second == Case::removeLabel;
  // Rejects both mismatches in one test: applyLabel without an id compares true with false, and
  // archive with an extra argument compares false with true. Past this line args[1] exists for the
  // two label actions.
  if (labelled != (args.size() == 2)) return std::nullopt;
  if (found->second == Case::applyLabel) return MailboxBatchAction::applyLabel(QString::fromStdString(args[1]));
  if (found->second == Case::removeLabel) return MailboxBatchAction::removeLabel(QString::fromStdString(args[1]));
  return MailboxBatchAction::of(found->second);
}

}  // namespace

bool isMailboxActionOp(const std::string& name) { return actionOpShapes().contains(name); }

std::string checkMailboxActionOp(const MailboxInspectorOp& op) {
  auto found = actionOpShapes().find(op.name);
  if (found == actionOpShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < found->second.minArgs || op.args.size() > found->second.maxArgs)
    return op.name + ": wrong number of arguments";
  // The count test above has to come first, since it guarantees that args[0] exists here.
  if (op.name == "thread-action" && !threadActionNamed(op.args[0]))
    return "thread-action: no action named " + op.args[0];
  if (op.name == "batch-action" && !batchActionNamed(op.args))
    return "batch-action: applyLabel and removeLabel take a label id, the other actions none";
  return {};
}

// The op is taken by value so that the coroutine owns it: name refers into it and the arguments
// are read from it after the caller may have moved on.
Task<nlohmann::ordered_json> runMailboxActionOp(MailboxModel& model, MailboxInspectorOp op) {
  const std::string& name = op.name;
  if (name == "thread-action") {
    co_await model.performThreadAction(*threadActionNamed(op.args[0]));
  } else if (name == "message-action") {
    co_await model.performMessageAction(QString::fromStdString(op.args[0]), QString::fromStdString(op.args[1]));
  } else if (name == "undo") {
    co_await model.undoLastAction();
  } else if (name == "batch-action") {
    co_await model.performBatchAction(*batchActionNamed(op.args));
  } else if (name == "undo-batch") {
    co_await model.undoBatchAction();
  }
  // Read only after the awaited action has ended, so the message is the one that stands
  // afterwards. No message becomes JSON null, which stays distinct from an empty text.
  const auto message = model.threadActionMessage();
  co_return message ? nlohmann::ordered_json(message->toStdString()) : nlohmann::ordered_json();
}

}  // namespace pimo::ui
