/*
 * Runs search ops on a MailboxModel and, for the token and filter ops, on plain functions that
 * work on the query text alone. A name is first tested with isMailboxSearchOp, then the op is
 * checked, then it is run. Each step relies on the one before: the check looks the name up as
 * known, and the run dereferences parsed scopes, filter kinds and saved searches untested.
 */
#include "tools/inspect/MailboxSearchInspector.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "PimoMac/mail/MailSearchFilters.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/SavedMailSearches.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

const std::map<std::string, std::pair<std::size_t, std::size_t>>& searchOpShapes() {
  // Least and greatest number of arguments, both inclusive. Only load-more-search has a choice: it
  // takes a row key or nothing.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"start-search", {1, 1}},       {"schedule-search", {0, 0}},   {"set-scope", {1, 1}},
      {"reset-search", {0, 0}},       {"load-more-search", {0, 1}},  {"apply-saved-search", {1, 1}},
      {"download-coverage", {1, 1}},  {"stop-coverage", {0, 0}},     {"tokens", {1, 1}},
      {"apply-filter", {3, 3}},       {"toggle-flag", {2, 2}},       {"remove-token", {2, 2}},
  };
  return shapes;
}

bool isSmallNumber(const std::string& text) {
  // Nine digits at most means 999999999 at most, which fits a 32-bit int, so the std::stoi calls
  // in the run can't overflow. Signs and spaces are refused, so "-1" fails and "0" passes; the
  // empty test is needed because all_of is true for an empty text.
  return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

ordered_json textOrNull(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return text->toStdString();
}

}  // namespace

bool isMailboxSearchOp(const std::string& name) { return searchOpShapes().contains(name); }

std::string checkMailboxSearchOp(const MailboxInspectorOp& op) {
  // at() throws std::out_of_range for a name that is not in the table, so callers must ask
  // isMailboxSearchOp first.
  const auto& shape = searchOpShapes().at(op.name);
  if (op.args.size() < shape.first || op.args.size() > shape.second) return op.name + ": wrong number of arguments";
  if (op.name == "set-scope" && !mailSearchScopeFromRawValue(qText(op.args[0])))
    return "set-scope: the scope is currentMailbox, currentAccount or allAccounts";
  if (op.name == "download-coverage" && !isSmallNumber(op.args[0])) return "download-coverage: days are a number";
  if (op.name == "remove-token" && !isSmallNumber(op.args[0])) return "remove-token: the id is a number";
  // Only the filter kind is checked here; the remaining arguments are free text and go to the
  // filter functions as they are.
  if ((op.name == "apply-filter" || op.name == "toggle-flag") && !mailSearchFilterKindFromRawValue(qText(op.args[0])))
    return op.name + ": no filter kind named " + op.args[0];
  if (op.name == "apply-saved-search" && !SavedMailSearch::fromJsonText(qText(op.args[0])))
    return "apply-saved-search: a saved search record (a JSON object with the text query)";
  return {};
}

// The op is a copy owned by the coroutine, which keeps name and arg valid across the awaits.
Task<ordered_json> runMailboxSearchOp(MailboxModel& m, MailboxInspectorOp op) {
  const auto arg = [&](std::size_t i) { return qText(op.args[i]); };
  const std::string& name = op.name;
  if (name == "start-search") {
    // This call is not awaited, nor are those of set-scope, reset-search, download-coverage and
    // stop-coverage: the op ends when the call returns, and work the model may start goes on by
    // itself.
    m.startSearch(arg(0));
  } else if (name == "schedule-search") {
    co_await m.scheduleSearch();
  } else if (name == "set-scope") {
    m.setSearchScope(*mailSearchScopeFromRawValue(arg(0)));
  } else if (name == "reset-search") {
    m.resetSearch();
  } else if (name == "load-more-search") {
    std::optional<ScopedMailSearchResult> row;
    // Without an argument row stays empty and is passed on like that. A given key must match a
    // current result, otherwise the op ends before the model is asked for more.
    if (!op.args.empty()) {
      for (const auto& result : m.searchResults())
        if (result.id() == arg(0)) row = result;
      if (!row) co_return ordered_json{{"error", "no search row has this key"}};
    }
    co_await m.loadMoreSearchResults(row);
  } else if (name == "apply-saved-search") {
    co_await m.applySavedSearch(*SavedMailSearch::fromJsonText(qText(op.args[0])));
  } else if (name == "download-coverage") {
    m.downloadSearchCoverage(std::stoi(op.args[0]));
  } else if (name == "stop-coverage") {
    m.bodyIndexTask.cancel();
  } else if (name == "tokens") {
    ordered_json rows = ordered_json::array();
    for (const auto& token : parseSearchTokens(arg(0)))
      rows.push_back({{"id", token.id},
                      {"text", token.text.toStdString()},
                      {"kind", token.kind ? ordered_json(mailSearchFilterKindRawValue(*token.kind).toStdString())
                                          : ordered_json(nullptr)},
                      {"value", token.value.toStdString()}});
    co_return rows;
  } else if (name == "apply-filter") {
    // No resulting query gives null, which stays distinct from an empty query text.
    co_return textOrNull(applyingSearchFilter(*mailSearchFilterKindFromRawValue(arg(0)), arg(1), arg(2)));
  } else if (name == "toggle-flag") {
    co_return textOrNull(togglingSearchFlag(*mailSearchFilterKindFromRawValue(arg(0)), arg(1)));
  } else if (name == "remove-token") {
    co_return removingSearchToken(std::stoi(op.args[0]), arg(1)).toStdString();
  }
  // Ops that only act on the model end here with null.
  co_return ordered_json();
}

}  // namespace pimo::ui
