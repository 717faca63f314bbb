/*
 * Runs one InvoiceModel without a window, driven by ops from the command line.
 * parseInvoiceInspectorPlan strips the options and has checkOp refuse a malformed op before
 * anything starts; runInvoiceInspector then stores the reference date and hands the plan to the
 * shared mode runner, together with the Inspector class here. Its run() pumps core events into the
 * model while runOp awaits the ops one after another. dump reads the model through one table of
 * named readers that invoiceValue shares. runOp dereferences parsed arguments without testing
 * them, so it and checkOp have to change together.
 */
#include "tools/inspect/InvoiceInspector.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

// Named, so the unity batch that holds the other modes keeps their helpers apart.
namespace invoice_inspector {

using ordered_json = nlohmann::ordered_json;

ordered_json text(const std::optional<QString>& value) {
  return value ? ordered_json(value->toStdString()) : ordered_json();
}
template <class Record>
ordered_json record(const std::optional<Record>& value) {
  return value ? ordered_json(wire::encode(*value)) : ordered_json();
}
template <class Record>
ordered_json records(const std::vector<Record>& values) {
  // Starting from an explicit array makes an empty list print as [] where a default-made value
  // would print as null; ids and importResultsJson do the same.
  ordered_json out = ordered_json::array();
  for (const auto& value : values) out.push_back(ordered_json(wire::encode(value)));
  return out;
}
ordered_json ids(const InvoiceSummaryList& invoices) {
  ordered_json out = ordered_json::array();
  for (const auto& invoice : invoices) out.push_back(invoice.invoiceId);
  return out;
}
// QSet iterates in hash order, which can differ from run to run, so the members are sorted by
// their UTF-8 bytes to give the same set the same line.
ordered_json sorted(const QSet<QString>& set) {
  std::vector<std::string> members;
  for (const QString& member : set) members.push_back(member.toStdString());
  std::sort(members.begin(), members.end());
  return ordered_json(members);
}

// Idle, Loading and Loaded become plain strings and a failure an object with its message, for
// example {"failed":"offline"}. The last line takes whatever is left to be Failed: with a further
// alternative in the variant, std::get would throw std::bad_variant_access, so a new state needs
// its own test above it.
ordered_json loadStateJson(const InvoiceLoadState& state) {
  if (std::holds_alternative<invoice_load_state::Idle>(state)) return "idle";
  if (std::holds_alternative<invoice_load_state::Loading>(state)) return "loading";
  if (std::holds_alternative<invoice_load_state::Loaded>(state)) return "loaded";
  return {{"failed", std::get<invoice_load_state::Failed>(state).message.toStdString()}};
}

ordered_json rangeJson(const std::optional<InvoiceDateRange>& range) {
  // The empty braces make a null value, so no range prints as null, while a range from 1000 to
  // 2000 prints as {"lowerMs":1000,"upperMs":2000}.
  if (!range) return {};
  return {{"lowerMs", range->lowerMs}, {"upperMs", range->upperMs}};
}

ordered_json importResultsJson(const InvoiceImportResultList& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows)
    out.push_back({{"filePath", row.filePath.toStdString()},
                   {"filename", row.filename.toStdString()},
                   {"invoiceId", text(row.invoiceId)},
                   {"outcome", row.outcome.toStdString()},
                   {"needsReview", row.needsReview},
                   {"errorMessage", text(row.errorMessage)},
                   {"isArchiveMember", row.isArchiveMember}});
  return out;
}

// Names for dump and invoiceValue, with a reader for each. The readers have no captures and run
// against the model passed in, so a dump shows the state at that moment. The table is built on the
// first call and kept for the process; its order is the order of the keys in a dump, and checkOp
// searches it to refuse unknown names, so a new row is at once both accepted and printed.
const InspectorValueTable<InvoiceModel>& valueTable() {
  using M = InvoiceModel;
  static const InspectorValueTable<InvoiceModel> table = {
      {"loadState", [](const M& m) { return loadStateJson(m.loadState()); }},
      {"invoices", [](const M& m) { return ids(*m.sharedInvoices()); }},
      {"visibleInvoices", [](const M& m) { return ids(*m.sharedVisibleInvoices()); }},
      {"hasMoreInvoices", [](const M& m) { return ordered_json(m.hasMoreInvoices()); }},
      {"isLoadingMore", [](const M& m) { return ordered_json(m.isLoadingMore()); }},
      {"nextPageCursor",
       [](const M& m) { return m.nextPageCursor() ? ordered_json(*m.nextPageCursor()) : ordered_json(); }},
      {"listGeneration", [](const M& m) { return ordered_json(m.listGeneration()); }},
      {"archiveSettings", [](const M& m) { return ordered_json(wire::encode(m.archiveSettings())); }},
      {"selectedInvoiceID", [](const M& m) { return text(m.selectedInvoiceID()); }},
      {"selectedInvoiceIDs", [](const M& m) { return sorted(m.selectedInvoiceIDs()); }},
      {"selectedVisibleInvoices", [](const M& m) { return ids(m.selectedVisibleInvoices()); }},
      {"detail", [](const M& m) { return record(m.detail()); }},
      {"isLoadingDetail", [](const M& m) { return ordered_json(m.isLoadingDetail()); }},
      {"detailErrorMessage", [](const M& m) { return text(m.detailErrorMessage()); }},
      {"isScanning", [](const M& m) { return ordered_json(m.isScanning()); }},
      {"activeScan", [](const M& m) { return record(m.activeScan()); }},
      {"isFetchingOriginal", [](const M& m) { return ordered_json(m.isFetchingOriginal()); }},
      {"isImporting", [](const M& m) { return ordered_json(m.isImporting()); }},
      {"isUpdating", [](const M& m) { return ordered_json(m.isUpdating()); }},
      {"isExporting", [](const M& m) { return ordered_json(m.isExporting()); }},
      {"lastExportURL", [](const M& m) { return text(m.lastExportURL()); }},
      {"statusMessage", [](const M& m) { return text(m.statusMessage()); }},
      {"dateFilter", [](const M& m) { return ordered_json(m.dateFilter().rawValue().toStdString()); }},
      {"customDateRange", [](const M& m) { return rangeJson(m.customDateRange()); }},
      {"dateInterval", [](const M& m) { return rangeJson(m.dateInterval(m.dateFilter())); }},
      {"originalFilter", [](const M& m) { return ordered_json(m.originalFilter().rawValue().toStdString()); }},
      {"needsReviewOnly", [](const M& m) { return ordered_json(m.needsReviewOnly()); }},
      {"selectedSource", [](const M& m) { return ordered_json(m.selectedSource().rawValue().toStdString()); }},
      {"selectedAccountID", [](const M& m) { return text(m.selectedAccountID()); }},
      {"selectedIssuerKeys", [](const M& m) { return sorted(m.selectedIssuerKeys()); }},
      {"selectedBuyerKeys", [](const M& m) { return sorted(m.selectedBuyerKeys()); }},
      {"searchText", [](const M& m) { return ordered_json(m.searchText().toStdString()); }},
      {"issuerOptions", [](const M& m) { return records(m.issuerOptions()); }},
      {"buyerOptions", [](const M& m) { return records(m.buyerOptions()); }},
      {"libraryTotals", [](const M& m) { return record(m.libraryTotals()); }},
      {"readyOriginalCount", [](const M& m) { return ordered_json(m.readyOriginalCount()); }},
      {"needsReviewCount", [](const M& m) { return ordered_json(m.needsReviewCount()); }},
      {"currencyTotals",
       [](const M& m) {
         ordered_json out = ordered_json::object();
         for (const auto& [currency, amount] : m.currencyTotals()) out[currency.toStdString()] = amount;
         return out;
       }},
      {"hasActiveFilters", [](const M& m) { return ordered_json(m.hasActiveFilters()); }},
      {"filtersHideAllInvoices", [](const M& m) { return ordered_json(m.filtersHideAllInvoices()); }},
      {"importResults", [](const M& m) { return importResultsJson(m.importResults()); }},
      {"importProgress",
       [](const M& m) {
         const auto progress = m.importProgress();
         return progress ? ordered_json{{"completed", progress->first}, {"total", progress->second}} : ordered_json();
       }},
      {"importSummary", [](const M& m) { return ordered_json(m.importSummary().toStdString()); }},
      {"archiveFolderURL", [](const M& m) { return text(m.archiveFolderURL()); }},
      {"lastHistoricalScanMessage", [](const M& m) { return text(m.lastHistoricalScanMessage()); }},
  };
  return table;
}

// Strict: the whole text has to be one decimal number that fits 64 bits. "-5" gives -5, while "",
// "12x", "+5" and an overflowing number give none. Checking end as well as the error code is what
// refuses "12x", since from_chars stops at the x and reports success with 12.
std::optional<std::int64_t> integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The corrected fields from their patch form: "currency" and
// "amountTotalMinor" as given (absent: empty and 0), the others as their
// value, absent or null clearing them.
std::optional<InvoiceEditableFields> editableFields(const std::string& text) {
  // Parsing with exceptions off gives a discarded value for broken JSON, and that is no object
  // either, so one test refuses both broken text and values like [] or 5.
  const nlohmann::json patch = nlohmann::json::parse(text, nullptr, false);
  if (!patch.is_object()) return std::nullopt;
  InvoiceEditableFields fields;
  try {
    // Absent and null are treated alike, and contains() runs first because operator[] on a const
    // object needs the key to exist. A value of the wrong type, such as {"issuer":5}, makes get
    // throw a type error, which the handler below turns into none for the whole patch.
    const auto str = [&](const char* key) -> std::optional<QString> {
      if (!patch.contains(key) || patch[key].is_null()) return std::nullopt;
      return QString::fromStdString(patch[key].get<std::string>());
    };
    const auto num = [&](const char* key) -> std::optional<std::int64_t> {
      if (!patch.contains(key) || patch[key].is_null()) return std::nullopt;
      return patch[key].get<std::int64_t>();
    };
    // For example {"currency":"EUR","amountTotalMinor":1250,"issuer":null} gives EUR and 1250 and
    // leaves the other fields without a value, issuer included.
    fields.currency = str("currency").value_or(QString());
    fields.amountTotalMinor = num("amountTotalMinor").value_or(0);
    fields.amountTaxMinor = num("amountTaxMinor");
    fields.amountExclTaxMinor = num("amountExclTaxMinor");
    fields.taxRateBp = num("taxRateBp");
    fields.issuedAtMs = num("issuedAtMs");
    fields.issuer = str("issuer");
    fields.issuerTaxId = str("issuerTaxId");
    fields.buyer = str("buyer");
    fields.buyerTaxId = str("buyerTaxId");
    fields.invoiceNumber = str("invoiceNumber");
    fields.invoiceCode = str("invoiceCode");
    fields.checkCode = str("checkCode");
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return fields;
}

// Argument counts of each op: least and most (SIZE_MAX: any).
const std::map<std::string, std::pair<std::size_t, std::size_t>>& opShapes() {
  // An op belongs both here and in runOp. One that is listed here without a branch there would
  // pass the check, do nothing and still answer with the usual outcome. set-date is listed as 1 to
  // 3, and checkOp then refuses exactly two.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"reload", {0, 0}},        {"load-more", {0, 0}},      {"select-all", {0, 0}},
      {"search", {1, 1}},        {"wait", {1, 1}},           {"set-date", {1, 3}},
      {"set-original", {1, 1}},  {"set-review", {1, 1}},     {"set-source", {1, 1}},
      {"set-account", {1, 1}},   {"set-parties", {1, SIZE_MAX}}, {"reset-filters", {0, 0}},
      {"select", {1, 1}},        {"toggle", {1, 1}},         {"set-selection", {0, SIZE_MAX}},
      {"dump", {0, SIZE_MAX}},
      {"first-load", {0, 0}},    {"detail", {1, 1}},         {"confirm", {0, 0}},
      {"save-fields", {1, 1}},   {"set-archive", {1, 1}},    {"scan", {2, SIZE_MAX}},
      {"scan-control", {1, 1}},  {"scan-status-text", {0, 0}}, {"event", {1, 1}},
      {"fetch-original", {0, 0}}, {"save-original", {1, 1}},  {"download", {1, SIZE_MAX}},
      {"import", {0, SIZE_MAX}}, {"retry-imports", {0, 0}},  {"clear-imports", {0, 0}},
  };
  return shapes;
}

// Returns the complaint, or an empty text for an op that may run. The lookup and the count come
// first because the later tests index op.args directly; with too few arguments they would read
// past the end. runOp relies on the result: it dereferences integer(), fromRawValue() and
// editableFields() for the same arguments without testing them again.
std::string checkOp(const MailboxInspectorOp& op) {
  const auto shape = opShapes().find(op.name);
  if (shape == opShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < shape->second.first || op.args.size() > shape->second.second)
    return op.name + ": wrong number of arguments";
  const auto qt = [](const std::string& s) { return QString::fromStdString(s); };
  if (op.name == "wait" && (!integer(op.args[0]) || *integer(op.args[0]) < 0)) return "wait: a number of milliseconds";
  if (op.name == "set-date") {
    if (!InvoiceDateFilter::fromRawValue(qt(op.args[0]))) return "set-date: no date filter " + op.args[0];
    // A range needs both ends: RAW alone or RAW 1000 2000 goes through, RAW 1000 does not.
    if (op.args.size() == 2) return "set-date: both bounds or none";
    if (op.args.size() == 3 && (!integer(op.args[1]) || !integer(op.args[2]))) return "set-date: bounds in ms";
  }
  if (op.name == "set-original" && !InvoiceOriginalFilter::fromRawValue(qt(op.args[0])))
    return "set-original: no original filter " + op.args[0];
  if (op.name == "set-source" && !InvoiceSourceFilter::fromRawValue(qt(op.args[0])))
    return "set-source: no source " + op.args[0];
  if (op.name == "set-review" && op.args[0] != "true" && op.args[0] != "false") return "set-review: true or false";
  if (op.name == "set-parties" && op.args[0] != "issuer" && op.args[0] != "buyer")
    return "set-parties: issuer or buyer";
  if (op.name == "scan" && (!integer(op.args[0]) || !integer(op.args[1]))) return "scan: START_MS END_MS [ACCOUNT...]";
  if (op.name == "save-fields" && !editableFields(op.args[0])) return "save-fields: an object of the corrected fields";
  if (op.name == "dump")
    for (const auto& name : op.args)
      if (std::none_of(valueTable().begin(), valueTable().end(), [&](const auto& row) { return row.first == name; }))
        return "dump: no value named " + name;
  return {};
}

// A path of the command line as the model takes it: absolute.
QString absolutePath(const std::string& path) { return QFileInfo(QString::fromStdString(path)).absoluteFilePath(); }

// The reference date of the run (set before the mode starts).
std::optional<std::int64_t>& runReferenceDate() {
  // A function-local static carries the date from runInvoiceInspector to the Inspector
  // constructor, whose parameters are the service and the shared plan and have no place for it.
  static std::optional<std::int64_t> date;
  return date;
}

class Inspector : public QObject {
 public:
  Inspector(std::shared_ptr<client::PimoCoreService> service, MailboxInspectorPlan plan)
      : service_(std::move(service)), plan_(std::move(plan)) {
    // With --trace the model's commands go through a wrapper that prints them; service_ itself
    // stays the plain service, since run() needs it for the event pump and the shutdown.
    std::shared_ptr<client::CoreTransport> transport = service_;
    if (plan_.trace) transport = tracedTransport(service_);
    client::CoreAPIClient client(transport);
    // The model gets the address of clock_, so clock_ has to outlive it; the member order below
    // sees to that.
    model_ = std::make_unique<InvoiceModel>(
        InvoiceModelDependencies{.repository = std::make_shared<CoreInvoiceRepository>(client),
                                 .exporter = std::make_shared<CoreAttachmentExporter>(),
                                 .clock = &clock_,
                                 .defaults = nullptr,
                                 .referenceDate = runReferenceDate()});
  }

  Task<void> run() {
    // The service's pump is started on events_ first, then the coroutine that takes events from it
    // and passes their names to the model, and the ops start last. Events can therefore reach the
    // model while an op is being awaited. Both lambdas capture this, so the inspector has to stay
    // alive until the session has ended.
    service_->startEventPump(events_);
    auto deliver = [this](const wire::CoreEvent& event) { model_->handleCoreEvent(QString::fromStdString(event.event)); };
    pump_ = pumpInspectorEvents(events_, plan_.trace, deliver).handle();
    auto step = [this](const MailboxInspectorOp& op) { return runOp(op); };
    co_await runInspectorOps(plan_, step);
    co_await endInspectorSession(*service_);
  }

 private:
  ordered_json outcome() const {
    // Read from the model when an op has finished, so it shows that op's effect and anything an
    // event changed meanwhile. invoiceCount counts sharedInvoices(), not the visible list.
    const InvoiceModel& m = *model_;
    return {{"loadState", loadStateJson(m.loadState())},
            {"invoiceCount", m.sharedInvoices()->size()},
            {"hasMoreInvoices", m.hasMoreInvoices()},
            {"selectedCount", m.selectedInvoiceIDs().size()},
            {"statusMessage", text(m.statusMessage())}};
  }

  Task<ordered_json> runOp(const MailboxInspectorOp& op) {
    const std::string& name = op.name;
    // The helpers hold op by reference across co_await. That works because op is an element of
    // plan_.ops, which stays unchanged for the life of the inspector.
    const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
    const auto keys = [&](std::size_t from) {
      QSet<QString> out;
      for (std::size_t i = from; i < op.args.size(); ++i) out.insert(arg(i));
      return out;
    };
    InvoiceModel& m = *model_;
    // The branches with their own co_return come first; the ones after them share the outcome() at
    // the end. wait suspends this coroutine and not the thread, so events and work the model has
    // scheduled, such as the reload after search, can go on in the meantime.
    if (name == "wait") {
      (void)co_await clock_.sleepFor(std::chrono::milliseconds(*integer(op.args[0])));
      co_return ordered_json();
    }
    if (name == "search") {
      m.setSearchText(arg(0));
      co_return ordered_json();
    }
    if (name == "event") {
      m.handleCoreEvent(arg(0));
      co_return ordered_json();
    }
    if (name == "scan-status-text") {
      const std::optional<wire::InvoicesScanStatusResponse> active = m.activeScan();
      co_return active ? ordered_json(m.scanStatusText(*active).toStdString()) : ordered_json();
    }
    if (name == "save-original") {
      // The one operation that throws: its error is the op's result.
      const QString destination = absolutePath(op.args[0]);
      // The byte count is reported when neither exception arrives. Both types are turned into
      // {"error":TEXT}, so a failed save ends this op and the plan goes on with the next one.
      std::optional<QString> error;
      qint64 written = 0;
      try {
        written = co_await m.saveOriginal(destination);
      } catch (const InvoiceModelError& e) {
        error = e.description();
      } catch (const AttachmentExportError& e) {
        error = e.description();
      }
      co_return error ? ordered_json{{"error", error->toStdString()}} : ordered_json{{"written", written}};
    }
    if (name == "download") {
      const QString destination = absolutePath(op.args[0]);
      std::vector<QString> invoiceIDs;
      for (std::size_t i = 1; i < op.args.size(); ++i) invoiceIDs.push_back(arg(i));
      const std::optional<wire::InvoiceExportResponse> reply =
          co_await m.downloadOriginals(std::move(invoiceIDs), destination);
      ordered_json out = outcome();
      out["export"] = record(reply);
      out["lastExportURL"] = text(m.lastExportURL());
      co_return out;
    }
    if (name == "import") {
      QStringList paths;
      for (const std::string& path : op.args) paths.push_back(absolutePath(path));
      co_await m.importDocuments(paths);
      ordered_json out = outcome();
      out["importSummary"] = m.importSummary().toStdString();
      co_return out;
    }
    if (name == "retry-imports") {
      co_await m.retryFailedImports();
      ordered_json out = outcome();
      out["importSummary"] = m.importSummary().toStdString();
      co_return out;
    }
    if (name == "clear-imports") {
      m.clearImportResults();
      co_return ordered_json{{"importResults", importResultsJson(m.importResults())}};
    }
    if (name == "save-fields") {
      const InvoiceEditableFields fields = *editableFields(op.args[0]);
      const bool saved = co_await m.saveFields(fields);
      ordered_json out = outcome();
      out["saved"] = saved;
      co_return out;
    }
    if (name == "dump") {
      ordered_json out = ordered_json::object();
      // Walks the table and not the arguments, so the keys come in table order whatever order they
      // were asked in, and a name given twice prints once.
      for (const auto& [valueName, read] : valueTable())
        if (op.args.empty() || std::find(op.args.begin(), op.args.end(), valueName) != op.args.end())
          out[valueName] = read(m);
      co_return out;
    }
    // From here the names exclude each other, so at most one of these tests matches, and its
    // effect is reported by the outcome() at the end.
    if (name == "reload") co_await m.reload();
    if (name == "load-more") co_await m.loadMoreInvoices();
    if (name == "select-all") co_await m.selectAllInvoices();
    if (name == "reset-filters") co_await m.resetFilters();
    // The arguments are named before each co_await (g++ 12 destroys a
    // temporary of the awaited expression twice).
    const QString first = op.args.empty() ? QString() : arg(0);
    if (name == "set-date") {
      std::optional<InvoiceDateRange> range;
      if (op.args.size() == 3) range = InvoiceDateRange{*integer(op.args[1]), *integer(op.args[2])};
      const InvoiceDateFilter filter = *InvoiceDateFilter::fromRawValue(first);
      co_await m.setDateFilter(filter, range);
    }
    if (name == "set-original") {
      const InvoiceOriginalFilter filter = *InvoiceOriginalFilter::fromRawValue(first);
      co_await m.setOriginalFilter(filter);
    }
    if (name == "set-review") co_await m.setNeedsReviewOnly(op.args[0] == "true");
    if (name == "set-source") {
      const InvoiceSourceFilter source = *InvoiceSourceFilter::fromRawValue(first);
      co_await m.setSourceFilter(source);
    }
    if (name == "set-account") {
      std::optional<QString> account;
      // A lone dash stands for no account, as an argument cannot itself be absent here;
      // set-archive uses the same mark.
      if (op.args[0] != "-") account = first;
      co_await m.setAccountFilter(account);
    }
    if (name == "set-parties") {
      // The keys start at argument 1, after the role, and with none given the filter receives an
      // empty set. checkOp lets through issuer and buyer alone, so whatever is not issuer is
      // buyer.
      QSet<QString> parties = keys(1);
      const InvoicePartyRole role = op.args[0] == "issuer" ? InvoicePartyRole::issuer : InvoicePartyRole::buyer;
      co_await m.setPartyFilter(parties, role);
    }
    if (name == "first-load") co_await m.loadArchiveSettings();
    if (name == "detail") co_await m.loadDetail(first);
    if (name == "confirm") co_await m.confirmReview();
    if (name == "set-archive") {
      std::optional<QString> folder;
      if (op.args[0] != "-") folder = first;
      co_await m.setArchiveFolder(folder);
    }
    if (name == "scan") {
      std::optional<QStringList> accounts;
      // Two arguments leave accounts without a value, which is distinct from an empty list: START
      // END passes none, START END A B passes [A, B].
      if (op.args.size() > 2) {
        accounts.emplace();
        for (std::size_t i = 2; i < op.args.size(); ++i) accounts->push_back(arg(i));
      }
      // The bounds are instants in epoch milliseconds; naming UTC keeps the local time zone out of
      // the dates, so 0 is 1970-01-01T00:00:00Z on any machine.
      const QDateTime start = QDateTime::fromMSecsSinceEpoch(*integer(op.args[0]), QTimeZone::utc());
      const QDateTime end = QDateTime::fromMSecsSinceEpoch(*integer(op.args[1]), QTimeZone::utc());
      co_await m.startScan(accounts, start, end);
    }
    if (name == "scan-control") co_await m.controlScan(first);
    if (name == "fetch-original") co_await m.fetchOriginal();
    if (name == "select") co_await m.selectInvoice(first);
    if (name == "toggle") co_await m.toggleInvoiceSelection(first);
    if (name == "set-selection") {
      QSet<QString> ids = keys(0);
      co_await m.setSelectedInvoiceIDs(ids);
    }
    co_return outcome();
  }

  // Members are destroyed in reverse order: the pump handle, then the model, and after them the
  // events, the clock and the service. Moving clock_ below model_ would leave the model with a
  // dangling pointer while it is destroyed.
  std::shared_ptr<client::PimoCoreService> service_;
  MailboxInspectorPlan plan_;
  QtClock clock_;
  client::EventStream events_;
  std::unique_ptr<InvoiceModel> model_;
  TaskHandle pump_;
};

}  // namespace invoice_inspector

std::optional<nlohmann::ordered_json> invoiceValue(const InvoiceModel& model, const std::string& name) {
  return inspectorValue(invoice_inspector::valueTable(), model, name);
}

std::optional<InvoiceInspectorPlan> parseInvoiceInspectorPlan(const std::vector<std::string>& args,
                                                              std::string& error) {
  InvoiceInspectorPlan plan;
  bool trace = false;
  std::size_t i = 0;
  // Options are taken in any order until the first other word, which begins the ops.
  // --reference-date takes the following word as well, hence the test of i + 1 before it is read;
  // given twice, the last one counts.
  for (; i < args.size(); ++i) {
    if (args[i] == "--trace") {
      trace = true;
    } else if (args[i] == "--reference-date") {
      if (i + 1 >= args.size() || !invoice_inspector::integer(args[i + 1])) {
        error = "--reference-date needs epoch milliseconds";
        return std::nullopt;
      }
      plan.referenceDate = invoice_inspector::integer(args[++i]);
    } else {
      break;
    }
  }
  std::vector<std::string> rest;
  // The shared parser knows --trace only as its first word, so it is put back in front.
  // --reference-date 5 --trace reload thus becomes --trace reload, with 5 kept in
  // plan.referenceDate.
  if (trace) rest.push_back("--trace");
  rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  auto run = parseCheckedInspectorOps(rest, error, "invoices", invoice_inspector::checkOp);
  if (!run) return std::nullopt;
  plan.run = std::move(*run);
  return plan;
}

int runInvoiceInspector(int argc, char** argv, const InvoiceInspectorPlan& plan) {
  // Has to come before the mode starts: the Inspector constructor puts the date into the model's
  // dependencies, and a later write would not reach it.
  invoice_inspector::runReferenceDate() = plan.referenceDate;
  return runInspectorMode<invoice_inspector::Inspector>(argc, argv, plan.run);
}

}  // namespace pimo::ui
