#include "support/imap_sync_account.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/imap_cli.h"

namespace pimo::test {

using json = nlohmann::json;

int ImapSyncAccountTest::account_imap_port() { return peers().imap_tls_port(); }

void ImapSyncAccountTest::SetUp() {
  PeersTest::SetUp();
  namespace_ = "test.pimo.syncaccount" + std::to_string(::getpid());
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", namespace_.c_str(), 1);
  user_ = peers().add_user(Peers::unique_user_name("sync"));
  root_ = (dir_.path() / "root").string();
  json params = {{"provider", "custom"},           {"identity", user_.email},
                 {"password", user_.password},     {"imapHost", "127.0.0.1"},
                 {"imapPort", account_imap_port()}, {"imapSecurity", "SSL"},
                 {"smtpHost", "127.0.0.1"},        {"smtpPort", peers().smtp_tls_port()},
                 {"smtpSecurity", "ssl"}};
  auto lines = run_cli_lines(root_, {"invoke", "account.add", params.dump()});
  ASSERT_FALSE(lines.empty());
  auto reply = cli_answer(lines);
  ASSERT_EQ(reply.value("ok", false), true) << lines.back();
  account_ = reply["data"]["accountId"];
}

void ImapSyncAccountTest::append(const std::string& folder, const std::string& message,
                                 const std::vector<std::string>& flags, std::optional<long long> internal_date) {
  json request = {{"cmd", "imap_append"}, {"user", user_.name}, {"folder", folder}, {"message", message},
                  {"flags", flags}};
  if (internal_date) request["internal_date"] = *internal_date;
  auto r = peers().command(request);
  ASSERT_TRUE(r) << r.error();
}

void ImapSyncAccountTest::fill(const std::string& folder, int count, int first) {
  auto r = peers().command(
      {{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", folder}, {"count", count}, {"first", first}});
  ASSERT_TRUE(r) << r.error();
}

void ImapSyncAccountTest::doveadm(const std::vector<std::string>& args) {
  auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
  ASSERT_TRUE(r) << r.error();
}

ImapSyncAccountTest::Run ImapSyncAccountTest::sync_imap(const std::string& operation, json request, int events) {
  request["accountId"] = account_;
  // The events it sent, until 150 ms pass without one.
  std::vector<std::string> args = {"sync-imap", operation, request.dump(), "--", "events", "150",
                                   std::to_string(events)};
  auto lines = run_cli_lines(root_, args);
  Run run;
  for (const auto& l : lines) run.output += l + "\n";
  // Log lines may come first; the answer is the first line with "ok".
  for (const auto& line : lines) {
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object()) continue;
    if (parsed.contains("ok") && run.answer.is_null()) run.answer = parsed;
    else if (parsed.contains("event")) run.events.push_back(parsed);
  }
  return run;
}

std::vector<Row> ImapSyncAccountTest::rows(const std::string& sql) {
  std::vector<Row> out;
  sqlite3* file = nullptr;
  const auto path = (std::filesystem::path(root_) / "mail_cache.db").string();
  if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(file);
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  out = query_rows(file, sql);
  sqlite3_close(file);
  return out;
}

std::string ImapSyncAccountTest::value(const std::string& sql) {
  auto r = rows(sql);
  return r.empty() || r[0].empty() ? "" : r[0][0];
}

void ImapSyncAccountTest::exec(const std::string& sql) {
  sqlite3* file = nullptr;
  const auto path = (std::filesystem::path(root_) / "mail_cache.db").string();
  ASSERT_EQ(sqlite3_open(path.c_str(), &file), SQLITE_OK);
  auto done = exec_sql(file, sql);
  sqlite3_close(file);
  ASSERT_TRUE(done) << done.error();
}

int ImapSyncAccountTest::logins() { return peers().imap_logins(user_.name); }

int ImapSyncAccountTest::logins_of(const std::function<void()>& body) {
  return peers().imap_logins_of(user_.name, body);
}

std::vector<std::string> ImapSyncAccountTest::states(const Run& run) {
  std::vector<std::string> out;
  for (const auto& e : run.events)
    if (e["event"] == "mail.syncStateChanged") out.push_back(e["payload"].value("state", ""));
  return out;
}

std::optional<json> ImapSyncAccountTest::event(const Run& run, const std::string& name) {
  for (const auto& e : run.events)
    if (e["event"] == name) return e["payload"];
  return std::nullopt;
}

}  // namespace pimo::test
