#include "invoices/invoice_fixtures.h"

#include <QtCore/QDateTime>

namespace pimo::test::invoices {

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
  page.update(extra);
  return page;
}

json coreError(const std::string& domain, std::optional<std::string> provider, std::optional<std::string> debug) {
  json error = {{"domainCode", domain}};
  if (provider) error["providerCode"] = *provider;
  if (debug) error["debugMessage"] = *debug;
  return error;
}

InvoiceRig::InvoiceRig(std::optional<std::int64_t> referenceDate) {
  client::CoreAPIClient client(transport);
  model = std::make_unique<ui::InvoiceModel>(
      ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(client),
                                   .exporter = nullptr,
                                   .clock = &clock,
                                   .defaults = nullptr,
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

}  // namespace pimo::test::invoices
