/*
 * Runs ops on sender blocking, snoozed mail and the stored workspace snapshot, partly through the
 * MailboxModel and partly straight on the standard user defaults. Changes made here therefore
 * persist beyond the op. The check parses numbers and JSON sets and discards them, and the run
 * parses the same text again and relies on success, so an op must be checked first.
 */
#include "tools/inspect/MailboxInspectorLocalPolicies.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// Op name to its number of arguments.
const std::map<std::string, std::size_t>& localPolicyOpArguments() {
  static const std::map<std::string, std::size_t> arguments = {
      {"block-sender", 0},     {"blocked-senders", 0}, {"unblock", 1},       {"snooze", 2},
      {"load-snoozed", 0},     {"restore-snoozed", 1}, {"snapshot-resolve", 3}, {"snapshot-save", 1},
      {"snapshot-raw", 0},     {"snapshot-load", 0},
  };
  return arguments;
}

// A JSON array of texts, or none.
std::optional<QSet<QString>> textSet(const std::string& text) {
  // The false argument turns exceptions off: malformed text comes back as a discarded value, which
  // is tested next.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  QSet<QString> out;
  for (const auto& item : parsed) {
    // One element that is not a text rejects the whole array. "[]" gives an empty set, which is
    // not the same as none, and ["a","a"] gives a set of one.
    if (!item.is_string()) return std::nullopt;
    out.insert(QString::fromStdString(item.get<std::string>()));
  }
  return out;
}

ordered_json snapshotJson(const MailWorkspaceSnapshot& snapshot) {
  // This parse does throw on malformed text, so it relies on encoded() giving valid JSON. The
  // ordered type keeps the members in the order they were written.
  return ordered_json::parse(snapshot.encoded().toStdString());
}

ordered_json undecodableSnapshot() { return ordered_json{{"error", "the snapshot does not decode"}}; }

}  // namespace

bool isMailboxLocalPolicyOp(const std::string& name) { return localPolicyOpArguments().count(name) == 1; }

std::string checkMailboxLocalPolicyOp(const MailboxInspectorOp& op) {
  auto found = localPolicyOpArguments().find(op.name);
  if (found == localPolicyOpArguments().end()) return "unknown op " + op.name;
  if (op.args.size() != found->second) return op.name + ": wrong number of arguments";
  if (op.name == "snooze") {
    bool ok = false;
    const double seconds = QString::fromStdString(op.args[1]).toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return "snooze: seconds are a number";
  }
  if (op.name == "snapshot-resolve" && (!textSet(op.args[1]) || !textSet(op.args[2])))
    return "snapshot-resolve: account ids and folder keys are JSON arrays of texts";
  return {};
}

Task<nlohmann::ordered_json> runMailboxLocalPolicyOp(MailboxModel& model, MailboxInspectorOp op) {
  const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
  const std::string& name = op.name;
  UserDefaults& defaults = UserDefaults::standard();
  const QString snapshotKey = QString::fromLatin1(kMailWorkspaceSnapshotKey);
  if (name == "block-sender") {
    co_await model.blockSender();
  } else if (name == "blocked-senders") {
    ordered_json list = ordered_json::array();
    for (const QString& address : loadBlockedSenders()) list.push_back(address.toStdString());
    co_return list;
  } else if (name == "unblock") {
    unblockSender(arg(0), defaults);
  } else if (name == "snooze") {
    const double seconds = arg(1).toDouble();
    // Seconds are rounded to whole milliseconds, so 1.5 becomes 1500 and 0.0004 becomes 0. Now
    // comes from the model's clock and not from the system directly, which keeps the entry on the
    // same time as the model.
    const QDateTime wake = model.clock().wallNow().addMSecs(qint64(std::llround(seconds * 1000.0)));
    // The entry is stored first so that both the wake-up scheduling and the reload run with it
    // already in the defaults.
    storeSnoozeEntry(arg(0), wake, defaults);
    model.scheduleSnoozeWake();
    co_await model.reloadThreads(true, false);
  } else if (name == "load-snoozed") {
    co_await model.loadSnoozedMail();
    co_return *mailboxValue(model, "snoozedMail");
  } else if (name == "restore-snoozed") {
    const QString key = arg(0);
    const auto listed = model.snoozedMail();
    auto found = std::find_if(listed.begin(), listed.end(), [&](const SnoozedMailPreview& p) { return p.id() == key; });
    SnoozedMailPreview preview;
    // The listed preview is preferred because it is complete. The fallback lets a thread be
    // restored by its key alone, without it being in the model's list; a key that does not split
    // is the only error.
    if (found != listed.end()) {
      preview = *found;
    } else if (auto ids = splitMailThreadKey(key)) {
      preview.reminder.accountID = ids->first;
      preview.reminder.threadID = ids->second;
    } else {
      co_return ordered_json{{"error", "the key names no thread"}};
    }
    co_await model.restoreSnoozedThread(preview);
  } else if (name == "snapshot-resolve") {
    const auto snapshot = MailWorkspaceSnapshot::decoded(QByteArray::fromStdString(op.args[0]));
    if (!snapshot) co_return undecodableSnapshot();
    // Both sets are dereferenced untested because the check has parsed the same two arguments. The
    // result is only returned; nothing is stored.
    co_return snapshotJson(snapshot->resolved(*textSet(op.args[1]), *textSet(op.args[2])));
  } else if (name == "snapshot-save") {
    const auto snapshot = MailWorkspaceSnapshot::decoded(QByteArray::fromStdString(op.args[0]));
    // Decoding comes before the save, so text that does not decode leaves the stored snapshot as
    // it was.
    if (!snapshot) co_return undecodableSnapshot();
    snapshot->save(defaults, snapshotKey);
  } else if (name == "snapshot-raw") {
    if (!defaults.contains(snapshotKey)) co_return ordered_json();
    const QByteArray stored = defaults.data(snapshotKey);
    // The stored bytes are parsed as plain JSON without going through the snapshot decoder, so a
    // value that snapshot-load does not accept can still be shown. Bytes that are not JSON give
    // null, the same as an absent key.
    auto parsed = ordered_json::parse(stored.constBegin(), stored.constEnd(), nullptr, false);
    co_return parsed.is_discarded() ? ordered_json() : parsed;
  } else if (name == "snapshot-load") {
    const auto snapshot = MailWorkspaceSnapshot::load(defaults, snapshotKey);
    co_return snapshot ? snapshotJson(*snapshot) : ordered_json();
  }
  co_return ordered_json();
}

}  // namespace pimo::ui
