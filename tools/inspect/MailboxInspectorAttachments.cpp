// The attachment, raw source, label, trash and identity ops of pimo-inspect's
// mailbox mode (see MailboxInspector.h).
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>
#include <memory>

#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "tools/inspect/MailboxInspector.h"
#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// An indent of -1 keeps the document on a single line, so a reader can split the output by lines.
// The replace handler substitutes bytes that are not valid UTF-8, where the default would throw.
// The flush hands each line over at once even when stdout is a pipe, which is otherwise buffered.
void printInspectorLine(const ordered_json& line) {
  const std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The stop asked for by "stop-save-all-after N" (none: no stop).
std::optional<qint64>& inspectorStopAfter() {
  // One value for the whole process: stop-save-all-after writes it through the returned reference
  // and save-all reads it. Nothing here resets it, so a limit applies to each later save-all until
  // another one replaces it.
  static std::optional<qint64> after;
  return after;
}

// Prints the names it receives, as the composer would import them.
class PrintingSink : public AttachmentSink {
 public:
  // Nothing is awaited here; the co_return is what makes this a coroutine and lets it return a
  // Task.
  Task<void> attachFiles(std::vector<QUrl> files) override {
    ordered_json names = ordered_json::array();
    for (const auto& file : files) names.push_back(file.fileName().toStdString());
    printInspectorLine(ordered_json{{"attached", names}});
    co_return;
  }
};

// The index arrives as text and counts from 0. With two attachments "1" gives the second, while
// "2", "-1" and "x" give none, as does a missing thread detail. The result is a copy, so it stays
// valid when the model later changes its detail.
std::optional<wire::MailAttachment> focusedAttachment(const MailboxModel& m, const std::string& index) {
  const auto detail = m.threadDetail();
  if (!detail) return std::nullopt;
  bool ok = false;
  const int i = QString::fromStdString(index).toInt(&ok);
  if (!ok || i < 0 || std::size_t(i) >= detail->attachments.size()) return std::nullopt;
  return detail->attachments[std::size_t(i)];
}

ordered_json stateName(const AttachmentSaveState& state) {
  switch (state.which()) {
    case AttachmentSaveState::Case::pending: return "pending";
    case AttachmentSaveState::Case::saving: return "saving";
    case AttachmentSaveState::Case::saved: return "saved";
    case AttachmentSaveState::Case::failed: return "failed";
  }
  // Reached only by a state outside the four cases, which is then shown as null.
  return nullptr;
}

// The attachment preview's model over the focused thread's attachments with
// the mailbox's preview loader, each index of "I[,J...]" selected in turn
// and its load awaited.
Task<ordered_json> previewAttachments(MailboxModel& m, const std::string& indexes) {
  // Detail and account are both read before the first await, so the whole run works on the thread
  // that was focused when it began.
  const auto detail = m.threadDetail();
  const auto account = m.selectedThreadAccountID();
  if (!detail || !account) co_return ordered_json{{"error", "no thread is focused"}};
  // The whole list is parsed before anything is loaded, so "0,x" gives the error without loading
  // attachment 0. Spaces around a number are trimmed, and an empty part, as in "0,,1", is an error
  // too. The range is not tested here; the number goes to the preview model as it is.
  std::vector<int> order;
  for (const QString& part : QString::fromStdString(indexes).split(QChar(','))) {
    bool ok = false;
    const int index = part.trimmed().toInt(&ok);
    if (!ok) co_return ordered_json{{"error", "a list of attachment indexes"}};
    order.push_back(index);
  }
  // The counter is shared because the loader is a copyable function object: calls made through a
  // copy still reach the number reported below.
  auto calls = std::make_shared<int>(0);
  QPointer<MailboxModel> mailbox(&m);
  const QString accountID = *account;
  // This lambda is a plain function that passes on the model's task, not a coroutine, so its
  // captures need not outlive the call.
  MailAttachmentLoader loader = [mailbox, accountID, calls](wire::MailAttachment attachment) -> Task<QUrl> {
    ++*calls;
    // The QPointer turns null once the mailbox is destroyed, so a late load ends as abandoned and
    // does not touch a dead object. The call has been counted by then.
    if (!mailbox) throw TaskAbandoned();
    return mailbox->attachmentPreviewFile(std::move(attachment), accountID);
  };
  MailAttachmentPreviewModel preview(detail->attachments, loader, 0, accountID, m.selectedThreadID());
  // Each load is awaited before the next index is selected, so the loads do not overlap. For
  // "0,1,0" the loader count shows whether the return to attachment 0 asked the loader again.
  for (int index : order) {
    preview.setSelectedIndex(index);
    co_await preview.loadSelectedAttachment();
  }
  // These are read after the loop, so the result describes the last selection; only loaderCalls
  // covers the whole run.
  const auto url = preview.url();
  const auto error = preview.error();
  co_return ordered_json{{"loaderCalls", *calls},
                         {"selectedIndex", preview.selectedIndex()},
                         {"url", url ? ordered_json(url->toLocalFile().toStdString()) : ordered_json()},
                         {"error", error ? ordered_json(error->toStdString()) : ordered_json()},
                         {"isLoading", preview.isLoading()}};
}

}  // namespace

// A missing batch becomes null, which differs from a batch without items, whose list is []. Each
// item's url is read only in the saved state and its message only in the failed state, since the
// conditional evaluates just the chosen side; in the other states both are null.
ordered_json attachmentBatchJson(const std::shared_ptr<AttachmentSaveBatch>& batch) {
  if (!batch) return nullptr;
  ordered_json items = ordered_json::array();
  for (const auto& item : batch->items()) {
    const bool saved = item.state.is(AttachmentSaveState::Case::saved);
    const bool failed = item.state.is(AttachmentSaveState::Case::failed);
    items.push_back({{"id", item.id},
                     {"filename", item.attachment.filename},
                     {"state", stateName(item.state)},
                     {"url", saved ? ordered_json(item.state.url().toString().toStdString()) : ordered_json()},
                     {"message", failed ? ordered_json(item.state.message().toStdString()) : ordered_json()}});
  }
  return {{"isRunning", batch->isRunning()}, {"cancelRequested", batch->cancelRequested()}, {"items", items}};
}

// Each pair is the least and the greatest number of arguments, both inclusive; every op here takes
// a fixed number. runAttachmentInspectorOp indexes the arguments without testing their count, so
// the counts must be checked against this table first. An op added there needs its entry here.
const std::map<std::string, std::pair<std::size_t, std::size_t>>& attachmentInspectorOpShapes() {
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"save-attachment", {2, 2}}, {"open-attachment", {1, 1}},     {"preview-file", {1, 1}},
      {"inline-image", {2, 2}},    {"export-raw", {2, 2}},          {"load-raw", {1, 1}},
      {"save-all", {1, 1}},        {"retry-failed-saves", {0, 0}},  {"stop-save-all-after", {1, 1}},
      {"load-labels", {0, 0}},     {"create-label", {2, 2}},        {"delete-label", {2, 2}},
      {"empty-trash", {1, 1}},     {"sending-identities", {1, 1}}, {"forward-attachments", {1, 1}},
      {"preview-attachments", {1, 1}},
  };
  return shapes;
}

// Replaces the attachment opener with one that prints the local path as an "opened" line. It has
// to be installed before an open-attachment op runs for that op to print.
void installInspectorOpener() {
  setAttachmentOpener([](const QUrl& file) {
    printInspectorLine(ordered_json{{"opened", file.toLocalFile().toStdString()}});
  });
}

// The op is held by value because the lambdas and name refer into it across the awaits. An op
// either returns its own result inside its branch or falls through to the null at the end.
Task<ordered_json> runAttachmentInspectorOp(MailboxModel& m, MailboxInspectorOp op) {
  const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
  // A relative path is resolved against the working directory of the process, so the model
  // receives an absolute file URL.
  const auto fileUrl = [&](std::size_t i) { return QUrl::fromLocalFile(QFileInfo(arg(i)).absoluteFilePath()); };
  const std::string& name = op.name;
  // These three ops name their attachment by index in args[0]. It is resolved once here, which is
  // why their branches can dereference attachment without a test.
  const bool byIndex = name == "save-attachment" || name == "open-attachment" || name == "preview-file";
  std::optional<wire::MailAttachment> attachment;
  if (byIndex) {
    attachment = focusedAttachment(m, op.args[0]);
    if (!attachment) co_return ordered_json{{"error", "no attachment of the focused thread has this index"}};
  }
  if (name == "preview-attachments") co_return co_await previewAttachments(m, op.args[0]);
  // Whatever a model call in this block throws is turned into an {"error":TEXT} result by the
  // handler below, so a failed op still yields a value.
  try {
    if (name == "save-attachment") {
      const QUrl destination = fileUrl(1);
      co_await m.saveAttachment(*attachment, destination);
    } else if (name == "open-attachment") {
      co_await m.openAttachment(*attachment);
    } else if (name == "preview-file") {
      const auto account = m.selectedThreadAccountID();
      if (!account) co_return ordered_json{{"error", "no thread is focused"}};
      const QUrl file = co_await m.attachmentPreviewFile(*attachment, *account);
      co_return file.toLocalFile().toStdString();
    } else if (name == "inline-image") {
      const QString messageID = arg(0);
      const QString contentID = arg(1);
      const MailInlineImage image = co_await m.loadInlineImage(messageID, contentID);
      // The size and digest stand in for the image bytes, so the output stays short and two images
      // can still be compared.
      co_return ordered_json{
          {"mimeType", image.mimeType.toStdString()},
          {"sizeBytes", image.data.size()},
          {"sha256", QCryptographicHash::hash(image.data, QCryptographicHash::Sha256).toHex().toStdString()}};
    } else if (name == "export-raw") {
      const QString messageID = arg(0);
      const QUrl destination = fileUrl(1);
      co_await m.exportRawMessage(messageID, destination);
    } else if (name == "load-raw") {
      const QString messageID = arg(0);
      co_await m.loadRawSource(messageID);
    } else if (name == "save-all") {
      const auto detail = m.threadDetail();
      const auto account = m.selectedThreadAccountID();
      if (!detail || !account) co_return ordered_json{{"error", "no thread is focused"}};
      auto batch = std::make_shared<AttachmentSaveBatch>(detail->attachments, *account, m.selectedThreadID(),
                                                         QUrl::fromLocalFile(QFileInfo(arg(0)).absoluteFilePath()));
      // The limit is copied into the handler when the batch is made, so a later
      // stop-save-all-after does not change a batch that already exists.
      if (const auto after = inspectorStopAfter()) {
        AttachmentSaveBatch* raw = batch.get();
        // The handler captures a raw pointer on purpose: a shared_ptr stored in the batch's own
        // connection would keep the batch alive for good. The batch is sender and receiver at
        // once, so the connection ends with it.
        QObject::connect(raw, &AttachmentSaveBatch::itemsChanged, raw, [raw, limit = *after] {
          // Failed items count as done as well as saved ones. With a limit of 2, one saved and one
          // failed item are enough to request the stop, even if three more are pending. A limit of
          // 0 requests it at the first change signalled while the batch is running.
          qint64 done = 0;
          for (const auto& item : raw->items())
            if (item.state.is(AttachmentSaveState::Case::saved) || item.state.is(AttachmentSaveState::Case::failed))
              ++done;
          if (done >= limit && raw->isRunning()) raw->setCancelRequested(true);
        });
      }
      // The model gets the batch before the save starts, so its progress can be observed through
      // the model while the save is awaited.
      m.setAttachmentBatch(batch);
      co_await m.saveAllAttachments(batch, false);
    } else if (name == "retry-failed-saves") {
      co_await m.retryFailedAttachmentSaves();
    } else if (name == "stop-save-all-after") {
      bool ok = false;
      const qint64 n = arg(0).toLongLong(&ok);
      // Text that is no number, a number too large for qint64 and a negative count are refused,
      // and the earlier limit then stays in force. Zero is accepted.
      if (!ok || n < 0) co_return ordered_json{{"error", "a count of items"}};
      inspectorStopAfter() = n;
    } else if (name == "load-labels") {
      co_await m.loadMissingLabels();
    } else if (name == "create-label") {
      const QString labelName = arg(0);
      const QString accountID = arg(1);
      const bool created = co_await m.createLabel(labelName, accountID);
      co_return created;
    } else if (name == "delete-label") {
      const QString labelID = arg(0);
      const QString accountID = arg(1);
      const bool deleted = co_await m.deleteLabel(labelID, accountID);
      co_return deleted;
    } else if (name == "empty-trash") {
      const QString accountID = arg(0);
      const bool emptied = co_await m.emptyTrash(accountID);
      co_return emptied;
    } else if (name == "sending-identities") {
      const QString accountID = arg(0);
      const auto addresses = co_await m.loadSendingIdentities(accountID);
      // No answer gives null, whereas an account without any addresses gives an empty list.
      if (!addresses) co_return ordered_json();
      ordered_json list = ordered_json::array();
      for (const auto& address : *addresses) list.push_back(address.toStdString());
      co_return list;
    } else if (name == "forward-attachments") {
      const auto detail = m.threadDetail();
      if (!detail) co_return ordered_json{{"error", "no thread is focused"}};
      const QString accountID = arg(0);
      // The sink prints its "attached" line when it is handed the files, apart from this op's own
      // result, which is null.
      const std::shared_ptr<AttachmentSink> sink = std::make_shared<PrintingSink>();
      co_await m.forwardAttachments(detail->attachments, accountID, sink);
    }
  } catch (...) {
    co_return ordered_json{{"error", errorDescription(std::current_exception()).toStdString()}};
  }
  // Ops that succeed without a value of their own end here with null, so null means that nothing
  // was thrown and no error was found.
  co_return ordered_json();
}

}  // namespace pimo::ui
