/*
 * Derives rule suggestions for one invoice from the other live invoices of its scope. load_target
 * and load_corpus read the rows, and suggest, which touches no database, runs three heuristics
 * over them: a tag common among invoices of the same provider, a status shared by invoices of one
 * issuer, and similar amounts from one issuer. The two issuer heuristics rely on issuer_key to
 * reduce a name to a short search key. Each heuristic gives at most one suggestion with a capped
 * confidence, by which suggest ranks them. The heuristics do not check for the target among the
 * rows; load_corpus keeps it out.
 */
#include "core/invoice/classifier.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/text.h"
#include "core/text_scan.h"
#include "core/invoice/root_case.h"

namespace pimo::invoice::classifier {
namespace {

// One character of UTF-8 text at `pos`: its code point and length. A byte
// that starts no valid sequence counts as one character of its own.
std::pair<std::uint32_t, std::size_t> next_char(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A length of 1 on failure guarantees that callers move forward through damaged text. 0xFFFD is
  // neither an ideograph nor a separator, so such a byte counts as an ordinary character of a
  // word.
  if (len == 0 || pos + len > s.size() || !text::is_valid_utf8(s.substr(pos, len))) return {0xFFFD, 1};
  std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits: E5 85 AC starts as 5, becomes 0x145 and ends as 0x516C.
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return {cp, len};
}

bool is_cjk_ideograph(std::uint32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }

// The key must already be folded with root_lower; only the issuer is folded here. The match is a
// plain substring search, so "acme" also finds "Acmeville Ltd".
bool issuer_holds_key(const std::optional<std::string>& issuer, const std::string& folded_key) {
  return issuer && root_case::root_lower(*issuer).find(folded_key) != std::string::npos;
}

// Drops the fraction. The callers cap their values at 9500 or less, which fits in 16 bits.
std::uint16_t confidence(double value) { return static_cast<std::uint16_t>(std::trunc(value)); }

std::vector<std::string> tags_of(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  // With exceptions turned off, unreadable text gives a discarded value, which is not an array and
  // so yields no tags.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    // One element that is not a string discards the whole list, including the tags gathered so
    // far.
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

nlohmann::json Suggestion::to_json() const {
  nlohmann::json vars = nlohmann::json::object();
  for (const auto& [name, value] : reason_vars) vars[name] = value;
  return {{"heuristic", heuristic},
          {"reasonI18nKey", reason_key},
          {"reasonVars", vars},
          {"supportingInvoiceCount", supporting_invoice_count},
          {"confidenceBp", confidence_bp},
          {"rulePatch", rule_patch}};
}

std::expected<std::optional<TargetRow>, std::string> load_target(db::Connection& conn, std::string_view invoice_id) {
  constexpr std::string_view sql =
      "SELECT invoice_id, scope_id, provider_kind, currency, amount_total_minor, issuer FROM invoices "
      "WHERE invoice_id = ?1 AND deleted_at_ms IS NULL";
  auto row = db::first_row(conn, sql, invoice_id, "");
  if (!row) return std::unexpected(row.error());
  // An unknown or deleted invoice is a success without a row, which lets the caller tell it from a
  // database error.
  if (!*row) return std::optional<TargetRow>{};
  db::ColumnReader read(**row);
  TargetRow t;
  read(t.invoice_id);
  read(t.scope_id);
  read(t.provider_kind);
  read(t.currency);
  read(t.amount_total_minor);
  read(t.issuer);
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<TargetRow>(std::move(t));
}

std::expected<std::vector<CorpusRow>, std::string> load_corpus(db::Connection& conn, std::string_view scope_id,
                                                               std::string_view target_invoice_id) {
  // The target is left out so that its own tags and status cannot support a suggestion about
  // itself.
  auto stmt = conn.prepare_cached(
      "SELECT provider_kind, status, currency, amount_total_minor, issuer, tags FROM invoices "
      "WHERE scope_id = ?1 AND invoice_id <> ?2 AND deleted_at_ms IS NULL");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(scope_id, target_invoice_id);
  std::vector<CorpusRow> rows;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error().text());
    if (!*step) break;
    db::ColumnReader read(*stmt);
    CorpusRow r;
    std::optional<std::string> tags;
    read(r.provider_kind);
    read(r.status);
    read(r.currency);
    read(r.amount_total_minor);
    read(r.issuer);
    read(tags);
    if (read.failure()) return std::unexpected(*read.failure());
    // A row with missing or unreadable tags stays in the corpus; it still counts as a provider
    // peer and so lowers the share of every tag.
    r.tags = tags_of(tags);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Takes two to four leading ideographs, or else the first word of at least three characters. "Acme
// Cloud" gives "Acme", and "A.B. Trading" gives "Trading" because "A" and "B" are too short.
std::optional<std::string> issuer_key(std::string_view issuer) {
  const auto trimmed = text::trim_unicode(issuer);
  if (trimmed.empty()) return std::nullopt;
  std::size_t pos = 0;
  int ideographs = 0;
  while (pos < trimmed.size() && ideographs < 4) {
    auto [cp, len] = next_char(trimmed, pos);
    if (!is_cjk_ideograph(cp)) break;
    pos += len;
    ++ideographs;
  }
  // The run stops at four, so a name of six ideographs gives its first four. A single leading
  // ideograph is not enough, and the word scan below starts again from the beginning.
  if (ideographs >= 2) return std::string(trimmed.substr(0, pos));
  std::size_t start = 0;
  std::size_t chars = 0;
  pos = 0;
  while (true) {
    const bool at_end = pos >= trimmed.size();
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (!at_end) std::tie(cp, len) = next_char(trimmed, pos);
    // The end of the text acts as a separator so that the last word is tested too. `chars` counts
    // characters, while `start` and `pos` are byte offsets.
    if (at_end || text::is_unicode_white_space(cp) || cp == ',' || cp == '.') {
      if (chars >= 3) return std::string(trimmed.substr(start, pos - start));
      if (at_end) return std::nullopt;
      start = pos + len;
      chars = 0;
    } else {
      ++chars;
    }
    pos += len;
  }
}

std::optional<Suggestion> h1_provider_tag(const TargetRow& target, const std::vector<CorpusRow>& corpus) {
  std::size_t peers = 0;
  std::unordered_map<std::string, std::int64_t> counts;
  for (const auto& row : corpus) {
    if (row.provider_kind != target.provider_kind) continue;
    ++peers;
    // Tags are folded before counting, so "Travel" and "travel" add up, and the suggestion carries
    // the lower-case form.
    for (const auto& tag : row.tags) ++counts[root_case::root_lower(tag)];
  }
  if (peers < 3) return std::nullopt;
  const std::string* chosen = nullptr;
  std::int64_t best = 0;
  for (const auto& [tag, count] : counts) {
    // A tag needs two uses and 40 percent of the peers: two of five is enough, two of six is not.
    if (count < 2 || static_cast<double>(count) / static_cast<double>(peers) < 0.4) continue;
    // The map has no fixed order, so a tie goes to the tag that sorts first; otherwise equal data
    // could give different suggestions.
    if (chosen == nullptr || count > best || (count == best && tag < *chosen)) {
      chosen = &tag;
      best = count;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  const double share = static_cast<double>(best) / static_cast<double>(peers);
  Suggestion s;
  s.heuristic = "provider_tag";
  s.reason_key = "invoicesClassifierReasonProviderTag";
  s.reason_vars = {{"provider", target.provider_kind}, {"tag", *chosen}, {"support", best}};
  s.rule_patch = {{"match", {{"providerKind", nlohmann::json::array({target.provider_kind})}}}, {"action", {{"addTags", nlohmann::json::array({*chosen})}}}};
  s.supporting_invoice_count = best;
  // Shares from 0.4 to 1.0 map in a straight line from 7000 to about 9000; a share of 0.7 gives
  // about 8000.
  s.confidence_bp = confidence(std::min(7000.0 + std::max(share - 0.4, 0.0) * 2000.0 / 0.6, 9200.0));
  return s;
}

std::optional<Suggestion> h2_issuer_status(const TargetRow& target, const std::vector<CorpusRow>& corpus) {
  if (!target.issuer) return std::nullopt;
  const auto key = issuer_key(*target.issuer);
  if (!key) return std::nullopt;
  const auto folded = root_case::root_lower(*key);
  std::vector<const CorpusRow*> peers;
  for (const auto& row : corpus)
    if (issuer_holds_key(row.issuer, folded)) peers.push_back(&row);
  if (peers.size() < 2) return std::nullopt;
  const std::string& status = peers.front()->status;
  if (status != "pending_submit" && status != "reimbursed" && status != "reviewed" && status != "archived")
    return std::nullopt;
  // All peers have to agree: a single one with another status cancels the suggestion, however many
  // share the first.
  for (const auto* p : peers)
    if (p->status != status) return std::nullopt;
  const auto n = static_cast<std::int64_t>(peers.size());
  Suggestion s;
  s.heuristic = "issuer_status";
  s.reason_key = "invoicesClassifierReasonIssuerStatus";
  s.reason_vars = {{"issuer", *key}, {"status", status}, {"support", n}};
  s.rule_patch = {{"match", {{"issuerContains", *key}}}, {"action", {{"setStatus", status}}}};
  s.supporting_invoice_count = n;
  // Two peers give 7500 and each further one adds 300, so five give 8400 and from nine on the cap
  // of 9500 applies.
  s.confidence_bp = confidence(std::min(7500.0 + static_cast<double>(n - 2) * 300.0, 9500.0));
  return s;
}

std::optional<Suggestion> h3_issuer_amount(const TargetRow& target, const std::vector<CorpusRow>& corpus) {
  if (!target.issuer || target.amount_total_minor == 0) return std::nullopt;
  const auto key = issuer_key(*target.issuer);
  if (!key) return std::nullopt;
  const auto folded = root_case::root_lower(*key);
  const std::int64_t amount = target.amount_total_minor;
  // A fifth of the absolute amount, so the bounds stay in order for negative amounts too: -1000
  // gives 200 and the range -1200 to -800.
  const auto tolerance =
      static_cast<std::int64_t>(std::round(std::fabs(static_cast<double>(amount)) * 0.2));
  const std::int64_t lower = amount - tolerance;
  const std::int64_t upper = amount + tolerance;
  std::int64_t peers = 0;
  for (const auto& row : corpus)
    if (row.currency == target.currency && row.amount_total_minor >= lower && row.amount_total_minor <= upper &&
        issuer_holds_key(row.issuer, folded))
      ++peers;
  if (peers < 3) return std::nullopt;
  Suggestion s;
  s.heuristic = "issuer_amount_subscription";
  s.reason_key = "invoicesClassifierReasonIssuerAmount";
  s.reason_vars = {{"issuer", *key}, {"support", peers}, {"currency", target.currency}};
  // The rule repeats the currency and range by which the peers were counted, so 1000 gives 800 to
  // 1200. The clamps at zero keep a rule for charges from reaching into credits, and the reverse.
  s.rule_patch = {{"match",
                   {{"issuerContains", *key},
                    {"currency", nlohmann::json::array({target.currency})},
                    {"minAmountMinor", amount > 0 && lower < 0 ? 0 : lower},
                    {"maxAmountMinor", amount < 0 && upper >= 0 ? 0 : upper}}},
                  {"action", {{"addTags", nlohmann::json::array({"subscription"})}}}};
  s.supporting_invoice_count = peers;
  // Three peers give 7200 and each further one adds 250, so six give 7950.
  s.confidence_bp = confidence(std::min(7200.0 + static_cast<double>(peers - 3) * 250.0, 9300.0));
  return s;
}

std::vector<Suggestion> suggest(const TargetRow& target, const std::vector<CorpusRow>& corpus, std::size_t limit) {
  std::vector<Suggestion> out;
  // The order of this list settles ties: the stable sort below keeps the provider tag ahead of the
  // issuer status, and that ahead of the amount, when confidences are equal.
  for (auto heuristic : {h1_provider_tag, h2_issuer_status, h3_issuer_amount})
    if (auto s = heuristic(target, corpus)) out.push_back(std::move(*s));
  std::ranges::stable_sort(out, [](const Suggestion& a, const Suggestion& b) { return a.confidence_bp > b.confidence_bp; });
  // Cut only after sorting, so the weakest suggestions are the ones dropped; a limit of 0 gives an
  // empty list.
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace pimo::invoice::classifier
