/*
 * Answers one named invoice operation on a JSON request with a single line of JSON text.
 * run_invoice_operation parses the request, picks a function by the operation's name and wraps its
 * Answer, so that a value becomes "result" and an error text becomes the message. Those functions
 * keep little logic of their own: they read request members, call the documents, money, rules,
 * classifier, extractor or scan code, and reshape what comes back. The remote download builds its
 * whole reply itself, because its error can carry a second text. Operations that take a connection
 * from db::conn() rely on the caller having created the core first.
 */
#include "core/invoice/inspection.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/handler_support.h"
#include "core/invoice/classifier.h"
#include "core/invoice/documents.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/historical_scan.h"
#include "core/invoice/money.h"
#include "core/invoice/pipeline.h"
#include "core/invoice/remote_original/detect.h"
#include "core/invoice/remote_original/download.h"
#include "core/invoice/rules.h"
#include "core/record.h"
#include "core/runtime.h"

namespace pimo::invoice {
namespace {

using json = nlohmann::json;
using Answer = std::expected<json, std::string>;

// Archives read whole for "unpack": beyond any archive worth opening.
constexpr std::size_t kMaxArchiveBytes = 268'435'456;

// An absent member and one of another type both read as the empty string, so {"path": 5} behaves
// like a request without a path. Callers that must tell absent from empty use an optional reader
// instead.
std::string text_member(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The raw text of one member of the request object (for strict readers
// that must see repeated keys); none when absent.
std::optional<std::string> raw_member(std::string_view request, std::string_view wanted) {
  // Walks the request text itself, because a parsed json object keeps just one value per key and
  // would hide repeats inside the wanted member.
  record::Reader r(request);
  if (!r.begin_object()) return std::nullopt;
  std::optional<std::string> found;
  while (true) {
    std::string_view key;
    bool more = false;
    // A failed key read and the end of the object both end the walk here, with whatever was found
    // so far.
    if (!r.next_key(key, more) || !more) return found;
    const bool match = key == wanted;
    std::string_view raw;
    if (!r.skip_value(&raw)) return std::nullopt;
    // The walk goes on after a match, so a repeated member is overwritten by its later value:
    // {"patch":A,"patch":B} gives B.
    if (match) found = std::string(raw);
  }
}

Answer format_op(const json& request) {
  auto bytes = documents::read_bounded(text_member(request, "path"), documents::kMaxDocumentBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto kind = documents::format(*bytes);
  // An unrecognised file is not an error: the format is null, and the MIME type is still worked
  // out from an empty format name and the bytes.
  return json{{"format", kind ? json(*kind) : json(nullptr)}, {"mime", documents::mime(kind.value_or(""), *bytes)}};
}

Answer unpack_op(const json& request) {
  auto bytes = documents::read_bounded(text_member(request, "path"), kMaxArchiveBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto members = documents::unpack_zip(*bytes);
  if (!members) return std::unexpected(members.error());
  json list = json::array();
  // The member contents are already unpacked in memory at this point; the answer carries their
  // byte count, not the bytes.
  for (const auto& m : *members) list.push_back({{"name", m.name}, {"format", m.format}, {"sizeBytes", m.bytes.size()}});
  return json{{"members", list}};
}

Answer decode_xml_op(const json& request) {
  // The bound is one byte above the one format_op uses, so this read lets through a size that
  // format_op turns away, and leaves the verdict to decode_xml_text.
  auto bytes = documents::read_bounded(text_member(request, "path"), documents::kMaxDocumentBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = documents::decode_xml_text(*bytes);
  if (!text) return std::unexpected(text.error());
  return json{{"text", *text}};
}

Answer money_op(const json& request) {
  // The currency comes first because it fixes how many decimals a minor unit has: "12.34" in USD
  // becomes 1234.
  auto currency = money::Currency::from_iso4217(text_member(request, "currency"));
  if (!currency) return std::unexpected("invalid currency code `" + currency.error() + "`");
  auto amount = money::Money::from_decimal_str(text_member(request, "amount"), *currency);
  if (!amount) return std::unexpected(amount.error().message());
  return json{{"minor", amount->minor}, {"currency", amount->currency.to_iso4217()}};
}

Answer registry_op() {
  json ids = json::array();
  // The ids keep the order of the registry, which is the same one extract_op hands to the
  // pipeline.
  for (const auto& e : extractor::registry::standard_registry()) ids.push_back(e->id());
  return json{{"extractors", ids}};
}

Answer rule_patch_op(std::string_view request) {
  auto raw = raw_member(request, "patch");
  // Only an absent member is refused here. A patch of null is present, and its raw text goes on to
  // parse_patch.
  if (!raw) return std::unexpected(std::string("patch is required"));
  auto patch = rules::parse_patch(std::string_view(*raw));
  if (!patch) return std::unexpected(patch.error());
  // Both fields hold JSON as text and are parsed so that they nest as values instead of quoted
  // strings. This parse throws on malformed text, so it depends on parse_patch having accepted
  // only valid JSON.
  return json{{"match", json::parse(patch->match_json)},
              {"action", json::parse(patch->action_json)},
              {"priority", patch->priority},
              {"enabled", patch->enabled}};
}

Answer rule_match_op(std::string_view request_text, const json& request) {
  auto raw = raw_member(request_text, "match");
  if (!raw) return std::unexpected(std::string("match is required"));
  auto match = record::read<rules::RuleMatch>(*raw);
  if (!match) return std::unexpected("match: " + match.error().text());
  // The rule is read and validated before the candidate is looked at, so a bad rule is reported
  // even when the candidate is bad too.
  if (auto valid = match->validate(); !valid) return std::unexpected(valid.error());
  // An absent candidate counts as an empty object, while a present null or array is an error.
  const json candidate = request.value("candidate", json::object());
  if (!candidate.is_object()) return std::unexpected(std::string("candidate must be an object"));
  // A candidate member that is not a string counts as absent and is not reported.
  auto optional_text = [&](const char* key) -> std::optional<std::string> {
    auto it = candidate.find(key);
    if (it == candidate.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  rules::RuleCandidate c;
  // These two fall back to the empty string, whereas issuer, buyer, notes and tags below are
  // passed on as optionals.
  c.provider_kind = optional_text("providerKind").value_or("");
  c.currency = optional_text("currency").value_or("");
  // Text or a fraction such as 12.5 fails the integer test and leaves the field at its default.
  if (auto it = candidate.find("amountTotalMinor"); it != candidate.end() && it->is_number_integer())
    c.amount_total_minor = it->get<std::int64_t>();
  c.issuer = optional_text("issuer");
  c.buyer = optional_text("buyer");
  c.notes = optional_text("notes");
  c.tags = optional_text("tags");
  return json{{"matches", rules::matches_predicate(c, *match)}};
}

Answer suggest_op(const json& request) {
  const auto invoice_id = text_member(request, "invoiceId");
  if (invoice_id.empty()) return std::unexpected(std::string("invoiceId is required"));
  std::size_t limit = 3;
  // Only a non-negative integer replaces the default: -1, 2.5 and "5" all leave 3, while 0 is
  // passed on as 0.
  if (auto it = request.find("limit"); it != request.end() && it->is_number_unsigned()) limit = it->get<std::size_t>();
  auto conn = db::conn();
  if (!conn) return std::unexpected(conn.error());
  auto target = classifier::load_target(**conn, invoice_id);
  if (!target) return std::unexpected(target.error());
  json list = json::array();
  // An invoice that is not found gives an empty suggestion list with ok true. The corpus is loaded
  // only once a target is known, since its scope comes from the target.
  if (*target) {
    auto corpus = classifier::load_corpus(**conn, (*target)->scope_id, invoice_id);
    if (!corpus) return std::unexpected(corpus.error());
    for (const auto& s : classifier::suggest(**target, *corpus, limit)) list.push_back(s.to_json());
  }
  return json{{"suggestions", list}};
}

Answer detect_links_op(const json& request) {
  json list = json::array();
  // A missing text is scanned as the empty string.
  for (const auto& c : remote_original::detect_candidates(text_member(request, "text")))
    list.push_back({{"url", std::string(c.url.buffer())}, {"host", c.host}, {"provider", c.provider}});
  return json{{"candidates", list}};
}

// The stored message's non-blank HTML and text bodies joined by a line
// break, as the invoice worker hands them to the download.
std::expected<std::string, std::string> message_text(const std::string& account_id, const std::string& message_id) {
  // The connection handle is local and goes out of scope on return, so this function does not keep
  // it while the download runs.
  auto conn = db::conn();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = (*conn)->prepare("SELECT body_html, body_text FROM mail_messages WHERE account_id = ?1 AND message_id = ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, account_id).bind(2, message_id);
  auto row = stmt->step();
  // The first test is a step that failed, the second a step that worked but found no row.
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected("no message " + message_id);
  return remote_original::download_text(stmt->optional_text_at(0), stmt->optional_text_at(1));
}

// {"storedCount"}, or the error class with the failure it came from.
json remote_download_line(const json& request) {
  // Unlike the other operations' errors, this builds the complete reply including "ok", and leaves
  // "lastFailure" out when there is no such text.
  auto fail = [](const std::string& message, const std::string& last) {
    json error{{"message", message}};
    if (!last.empty()) error["lastFailure"] = last;
    return json{{"ok", false}, {"error", error}};
  };
  const std::string account_id = text_member(request, "accountId");
  const std::string message_id = text_member(request, "messageId");
  if (account_id.empty() || message_id.empty()) return fail("accountId and messageId are required", {});
  auto text = message_text(account_id, message_id);
  if (!text) return fail(text.error(), {});
  // The callable captures the ids and the text by reference. That holds because
  // run_blocking_future returns only with the result, while these locals are still alive.
  std::function<boost::asio::awaitable<std::expected<std::int64_t, remote_original::DownloadFailure>>()> body = [&] {
    return remote_original::download(account_id, message_id, *text);
  };
  auto stored = runtime::run_blocking_future<std::expected<std::int64_t, remote_original::DownloadFailure>>(body);
  if (!stored) return fail(stored.error().error, stored.error().last_failure);
  return json{{"ok", true}, {"result", {{"storedCount", *stored}}}};
}

json money_json(const money::Money& m) { return json{{"minor", m.minor}, {"currency", m.currency.to_iso4217()}}; }

// None becomes an explicit null, so the key stays in the answer either way.
template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json reference_json(const extractor::DocumentReference& ref) {
  // One overload per alternative of DocumentReference: std::visit does not compile when one is
  // missing, so a new kind of reference needs its own overload here.
  struct Visit {
    json operator()(const extractor::ReversalOf& r) const {
      return {{"kind", "reversal"}, {"sellerTaxId", optional_json(r.seller_tax_id)}, {"invoiceNumber", r.invoice_number}};
    }
    json operator()(const extractor::StripeCharge& r) const { return {{"kind", "stripe_charge"}, {"chargeId", r.charge_id}}; }
    json operator()(const extractor::AmazonOrder& r) const {
      return {{"kind", "amazon_order"}, {"orderNumber", r.order_number}};
    }
    json operator()(const extractor::AppleOrder& r) const { return {{"kind", "apple_order"}, {"orderNumber", r.order_number}}; }
    // Here the kind is the label carried by the reference, not a fixed name as in the other
    // overloads.
    json operator()(const extractor::LabelledOrder& r) const { return {{"kind", r.label}, {"orderNumber", r.order_number}}; }
  };
  return std::visit(Visit{}, ref);
}

json draft_json(const extractor::ExtractionDraft& d) {
  // Only a file URI is reported as the source; a draft from anything else shows null.
  json source = nullptr;
  if (const auto* uri = std::get_if<extractor::DraftSource::FileUri>(&d.source.value)) source = uri->uri;
  json lines = json::array();
  for (const auto& l : d.line_items) lines.push_back({{"lineNo", l.line_no}, {"name", l.name}, {"amountMinor", l.amount_minor}});
  // Optional fields without a value are written as null, not dropped. The total is written whether
  // or not amountMissing is set, so read the two together.
  return json{{"issuedAtMs", optional_json(d.issued_at_ms)},
              {"reference", d.reference ? reference_json(*d.reference) : json(nullptr)},
              {"providerKind", d.provider_kind},
              {"lineItems", lines},
              {"locale", optional_json(d.locale)},
              {"issuer", optional_json(d.issuer)},
              {"issuerTaxId", optional_json(d.issuer_tax_id)},
              {"buyer", optional_json(d.buyer)},
              {"buyerTaxId", optional_json(d.buyer_tax_id)},
              {"invoiceNumber", optional_json(d.invoice_number)},
              {"invoiceCode", optional_json(d.invoice_code)},
              {"checkCode", optional_json(d.check_code)},
              {"ocrEngine", optional_json(d.ocr_engine)},
              {"blobSha256", optional_json(d.blob_sha256)},
              {"source", source},
              {"taxRateBp", optional_json(d.tax_rate_bp)},
              {"amountTotal", money_json(d.amount_total)},
              {"amountTax", d.amount_tax ? money_json(*d.amount_tax) : json(nullptr)},
              {"amountExclTax", d.amount_excl_tax ? money_json(*d.amount_excl_tax) : json(nullptr)},
              {"confidenceBp", d.confidence_bp},
              {"amountMissing", d.amount_missing},
              {"isReversal", d.is_reversal}};
}

// One candidate through the pipeline of the standard registry.
Answer extract_op(const json& request) {
  // Keeps absent apart from empty, unlike text_member: "subject":"" still counts as a given
  // subject below.
  auto text_or_none = [&](const char* key) -> std::optional<std::string> {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto path = text_or_none("path"), filename = text_or_none("filename"),
             sender = text_or_none("senderDomain"), body_text = text_or_none("bodyText"),
             body_html = text_or_none("bodyHtml");
  const std::string mime = text_member(request, "mime");
  extractor::ExtractHints hints;
  hints.forced_provider = text_or_none("forcedProvider");
  extractor::MailFacts mail{text_or_none("from"), text_or_none("subject")};
  auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
    if (!v) return std::nullopt;
    return std::string_view(*v);
  };
  // The input holds views and pointers into the strings, hints and mail facts above. They must
  // stay alive and unchanged until the pipeline has finished, and view must not be given a
  // temporary.
  extractor::ExtractInput input;
  input.mime = mime;
  input.hints = &hints;
  input.blob_path = view(path);
  input.filename = view(filename);
  input.sender_domain = view(sender);
  // Mail facts are attached when at least one of the two was given; a senderDomain alone does not
  // attach them.
  if (mail.from || mail.subject) input.mail = &mail;
  input.body_text = view(body_text);
  input.body_html = view(body_html);
  const auto registry = extractor::registry::standard_registry();
  std::function<boost::asio::awaitable<pipeline::PipelineOutcome>()> body = [&] {
    return pipeline::run_pipeline(input, registry);
  };
  // Blocks until the pipeline is done, which keeps the captured input and registry valid
  // throughout.
  auto outcome = runtime::run_blocking_future<pipeline::PipelineOutcome>(body);
  if (auto* done = std::get_if<pipeline::Extracted>(&outcome))
    return json{{"outcome", "extracted"}, {"draft", draft_json(done->draft)}};
  // A failed extraction is a result, not an operation error: the line says ok true with the
  // outcome "failed".
  if (auto* failed = std::get_if<pipeline::Failed>(&outcome))
    return json{{"outcome", "failed"}, {"error", failed->error}, {"extractor", failed->extractor}};
  return json{{"outcome", "no_match"}};
}

// {"start","end"} -> {"windows":[[s,e],...]}, newest first.
Answer shard_ranges_op(const json& request) {
  auto start = handler_support::read_i64(request, "start");
  auto end = handler_support::read_i64(request, "end");
  // The test is for presence, so 0 is a valid bound; one message covers either member being absent
  // or unreadable.
  if (!start || !end) return std::unexpected(std::string("start and end must be integer epoch milliseconds"));
  json windows = json::array();
  for (const auto& [s, e] : historical_scan::shard_ranges(*start, *end)) windows.push_back(json::array({s, e}));
  return json{{"windows", std::move(windows)}};
}

}  // namespace

// An operation that reaches db::conn() has to be named here, as suggest_op does directly and
// remoteDownload through message_text.
bool invoice_operation_needs_core(std::string_view operation) {
  return operation == "suggest" || operation == "remoteDownload";
}

// Failure takes two routes: a request that cannot be dispatched returns none with usage_error set,
// while an operation that ran and failed returns a line with ok false. usage_error is left
// untouched when a line is returned.
std::optional<std::string> run_invoice_operation(std::string_view operation, std::string_view request_json,
                                                 std::string& usage_error) {
  // With exceptions off, malformed text yields a discarded value, which the next test catches
  // along with arrays and scalars.
  const json request = json::parse(request_json, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  // Handled ahead of the others because its reply already has the "ok" wrapper and would otherwise
  // be wrapped twice.
  if (operation == "remoteDownload")
    return remote_download_line(request).dump(-1, ' ', false, json::error_handler_t::replace);
  // Each branch below assigns this or returns. The two rule operations also get the request text,
  // as raw_member needs it.
  Answer answer;
  if (operation == "detectLinks") answer = detect_links_op(request);
  else if (operation == "format") answer = format_op(request);
  else if (operation == "unpack") answer = unpack_op(request);
  else if (operation == "decodeXml") answer = decode_xml_op(request);
  else if (operation == "money") answer = money_op(request);
  else if (operation == "registry") answer = registry_op();
  else if (operation == "rulePatch") answer = rule_patch_op(request_json);
  else if (operation == "ruleMatch") answer = rule_match_op(request_json, request);
  else if (operation == "suggest") answer = suggest_op(request);
  else if (operation == "extract") answer = extract_op(request);
  else if (operation == "shardRanges") answer = shard_ranges_op(request);
  else {
    // Reached only after the request has parsed, so an unknown operation with malformed JSON is
    // reported as a JSON problem.
    usage_error = "unknown operation " + std::string(operation);
    return std::nullopt;
  }
  const json line = answer ? json{{"ok", true}, {"result", *answer}}
                           : json{{"ok", false}, {"error", {{"message", answer.error()}}}};
  // Indent -1 keeps the answer on one line and non-ASCII text stays as UTF-8. Invalid UTF-8, which
  // texts from files or mail may contain, is replaced; the default handler would throw.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pimo::invoice
