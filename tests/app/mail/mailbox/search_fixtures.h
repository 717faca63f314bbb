// What the scripted search tests share: a transport that routes the search
// commands by the account they name, and the records of a search reply.
//
//   Rig rig(routedBySearchAccount, false);
//   rig.reply("search.query/A", searchReply(json::array({searchHit("t", 1)})));
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/ScriptedTransport.h"

namespace pimo::test::search {

using json = nlohmann::json;

// Routes "search.query" and "search.indexBodyRange" by their account
// ("search.query/A"), so each account gets its own reply whatever order the
// sends take.
class SearchRoutedTransport : public pimo::client::CoreTransport {
 public:
  explicit SearchRoutedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method == "search.query" || method == "search.indexBodyRange")
      method += "/" + json::parse(params.toStdString())["accountId"].get<std::string>();
    return inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

inline std::shared_ptr<pimo::client::CoreTransport> routedBySearchAccount(std::shared_ptr<ScriptedTransport> inner) {
  return std::make_shared<SearchRoutedTransport>(std::move(inner));
}

inline json searchHit(const std::string& threadID, std::int64_t ts, const std::string& messageID = "") {
  return {{"threadId", threadID}, {"messageId", messageID.empty() ? "m-" + threadID : messageID},
          {"subject", "S " + threadID}, {"snippet", ""}, {"from", "Ada"}, {"timestamp", std::to_string(ts)},
          {"internalTs", ts}};
}

inline json searchReply(json items, std::string coverage = "full", std::optional<std::string> warning = std::nullopt,
                        bool hasMore = false, std::string next = "") {
  json stats = {{"total", items.size()}, {"tookMs", 1}, {"coverage", coverage}, {"source", "local"},
                {"totalIsEstimate", false}};
  if (warning) stats["warningCode"] = *warning;
  return {{"items", std::move(items)}, {"nextCursor", next}, {"hasMore", hasMore}, {"stats", stats}};
}

}  // namespace pimo::test::search
