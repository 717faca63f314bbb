/*
 * Builds the JSON replies and errors that tests feed to a scripted transport, and assembles the
 * invoice model on top of that transport. A test constructs the rig, queues replies, runs a model
 * operation to its end, then reads back the model's rows or the commands the transport recorded.
 * The JSON builders share no state and return a fresh value per call, while one rig's parts work
 * on a single transport, clock and defaults file.
 */
#include "invoices/invoice_fixtures.h"

#include <QtCore/QDateTime>

namespace pimo::test::invoices {

// Text that does not parse aborts the program, because kMidApril calls this during static
// initialisation, before a test could report a failure. Text without an offset would count as
// local time and shift with TZ; 12:00+08:00 is 04:00 UTC in every zone.
std::int64_t msAt(const char* iso) {
  const QDateTime at = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
  if (!at.isValid()) qFatal("not a date-time: %s", iso);
  return at.toMSecsSinceEpoch();
}

json summary(const std::string& id, std::int64_t flags, std::int64_t amount, const std::string& currency,
             bool hasOriginal) {
  return {{"invoiceId", id},         {"scopeId", "personal"},        {"providerKind", "vat_cn"},
          {"status", "inbox"},       {"currency", currency},         {"amountTotalMinor", amount},
          {"systemFlags", flags},    {"hasOriginalDocument", hasOriginal}};
}

json listPage(std::initializer_list<const char*> ids, std::optional<std::string> nextCursor, json extra) {
  json rows = json::array();
  for (const char* id : ids) rows.push_back(summary(id));
  json page = {{"invoices", rows}};
  if (nextCursor) page["nextCursor"] = *nextCursor;
  // Merged last, so a key in extra replaces the one built above, even the rows.
  page.update(extra);
  return page;
}

json detailReply(const std::string& id, std::int64_t flags) {
  json invoice = {{"invoiceId", id},   {"scopeId", "personal"},     {"providerKind", "vat_cn"},
                  {"status", "inbox"}, {"currency", "CNY"},          {"amountTotalMinor", 100},
                  {"systemFlags", flags},  {"documents", json::array()},  {"lineItems", json::array()}};
  return {{"invoice", invoice}};
}

json scanStatus(const std::string& runId, const std::string& status, std::int64_t recognized, json extra) {
  json record = {{"runId", runId},           {"status", status},         {"phase", "enumerating"},
                 {"receivedAfterMs", 0},     {"receivedBeforeMs", 0},    {"totalShards", 1},
                 {"completedShards", 0},     {"examined", 0},            {"candidates", 0},
                 {"processed", 0},           {"recognized", recognized}, {"failed", 0},
                 {"failedShardCount", 0},    {"failedMessageCount", 0},  {"failedCandidateMessages", json::array()}};
  record.update(extra);
  return record;
}

// A code that is not given leaves its key out instead of sending null.
json coreError(const std::string& domain, std::optional<std::string> provider, std::optional<std::string> debug) {
  json error = {{"domainCode", domain}};
  if (provider) error["providerCode"] = *provider;
  if (debug) error["debugMessage"] = *debug;
  return error;
}

// Writes nothing to the destination and answers 42 for any blob; a test checks the recorded
// arguments instead.
ui::Task<qint64> RecordingExporter::exportBlob(QString sha256, QUrl destination, bool replaceExisting) {
  exports.push_back({sha256, destination, replaceExisting});
  co_return 42;
}

InvoiceRig::InvoiceRig(std::optional<std::int64_t> referenceDate) {
  client::CoreAPIClient client(transport);
  // The model receives raw pointers to the clock and the defaults, so the defaults must exist
  // first. The header declares the model last, which destroys it before both.
  defaults = std::make_unique<ui::UserDefaults>(defaultsFolder.filePath(QStringLiteral("defaults.ini")));
  model = std::make_unique<ui::InvoiceModel>(
      ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(client),
                                   .exporter = exporter,
                                   .clock = &clock,
                                   .defaults = defaults.get(),
                                   .referenceDate = referenceDate});
}

void InvoiceRig::failList(const json& error, std::shared_ptr<ScriptedGate> gate) {
  transport->queueReply("invoices.list", ScriptedTransport::errorReply(error), std::move(gate));
}

QStringList InvoiceRig::invoiceIDs() const {
  QStringList out;
  for (const auto& invoice : *model->sharedInvoices()) out << QString::fromStdString(invoice.invoiceId);
  return out;
}

std::vector<std::string> InvoiceRig::methods() const {
  std::vector<std::string> out;
  for (const auto& sent : transport->sent()) out.push_back(sent.method);
  return out;
}

}  // namespace pimo::test::invoices
