// The no-change resync of a whole IMAP account against the peers' Dovecot:
// a generated corpus (seed-fixed; threads of 1-20 messages, Western and
// RFC 2047 Chinese names, multipart/alternative, attachments, newsletters;
// about 6 KB each) split by thread into 20 mailboxes (INBOX, Sent, Drafts,
// Trash, Junk, Archive and 14 user folders), written as Maildir files before
// the first login. The store holds every message of every mailbox and each
// mailbox has its HIGHESTMODSEQ base; the measured run is the two
// back-to-back passes that reconcile each of the 20 mailboxes once (the user
// mailboxes are moved 10 minutes back first, and 8 of them fit one pass).
// Beside it, in the same run: the anchor (one connection doing LOGIN,
// ENABLE QRESYNC and SELECT <mailbox> (QRESYNC (<uidvalidity> <modseq>))
// for the 20 mailboxes) and the raw command sequence the two passes send,
// command by command and with each mailbox's three commands in one write.
// Goals: at most 2x the anchor, and flat in message count (--messages=20000
// within 1.2x of the default 100,000). Logins per pass come from Dovecot's
// log.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/imap_client/snapshot.h"
#include "core/storage_paths.h"
#include "core/sync_imap/sync_pass.h"
#include "imap_bench_peers.h"
#include "thread_corpus.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pimo::bench::RawImap;

namespace {

const char* const kMailboxes[20] = {"INBOX", "Sent",    "Drafts",  "Trash",   "Junk",    "Archive", "Clients",
                                    "Family", "Finance", "Friends", "Hobbies", "Invoices", "Lists",  "Newsletters",
                                    "Projects", "Receipts", "Reports", "School", "Travel", "Work"};

std::size_t g_messages = 100000;

// The corpus as Maildir++ folders of the first user, before any login.
void write_corpus(const fs::path& mail, const std::string& user) {
  const fs::path maildir = mail / user / "Maildir";
  std::vector<fs::path> dirs;
  for (const char* box : kMailboxes) {
    fs::path d = std::string(box) == "INBOX" ? maildir : maildir / ("." + std::string(box));
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(d / sub);
    if (d != maildir) std::ofstream(d / "maildirfolder");
    dirs.push_back(d);
  }
  pimo::bench::write_thread_corpus(g_messages, [&](std::size_t t) { return dirs[t % 20]; });
  struct stat st {};
  ::stat(mail.c_str(), &st);
  pimo::bench::chown_tree(mail / user, st.st_uid, st.st_gid);
}

struct Setup {
  pimo::bench::BenchPeers peers;
  fs::path root;
  fs::path log;
  std::string user, email;
  std::string account_id;
};
Setup* g = nullptr;

using pimo::bench::invoke;

void exec(const std::string& sql) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  if (auto done = c->get().exec(sql); !done) throw std::runtime_error(done.error().text());
}

std::vector<std::vector<std::string>> query(const std::string& sql) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  auto stmt = c->get().prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().text());
  std::vector<std::vector<std::string>> out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    std::vector<std::string> r;
    for (int i = 0; i < stmt->column_count(); ++i) r.push_back(stmt->text_at(i));
    out.push_back(std::move(r));
  }
  return out;
}

void pass() {
  auto done = pimo::sync_imap::run_locked_account_sync(g->account_id, std::nullopt);
  if (!done) throw std::runtime_error("pass: " + done.error().debug_message());
}

void user_mailboxes_due() {
  exec("UPDATE imap_mailbox_state SET last_sync_ms = last_sync_ms - 600000 WHERE logical_folder LIKE 'imap:%'");
}

int logins() {
  std::ifstream in(g->log);
  const std::string mark = "Login: user=<" + g->user + ">";
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(mark) != std::string::npos) ++n;
  return n;
}

// Every message of every mailbox in the store: the passes load the newest
// ones; the older ones are written as the history would have left them.
void fill_store() {
  for (int round = 0; round < 2; ++round) {
    pass();
    user_mailboxes_due();
  }
  std::string sql = "BEGIN;";
  for (const auto& row : query("SELECT mailbox, logical_folder, uidvalidity, "
                               "(SELECT MIN(imap_uid) FROM mail_messages m WHERE m.imap_mailbox = s.mailbox) "
                               "FROM imap_mailbox_state s WHERE mailbox <> '__mailbox_list__'")) {
    const std::string& box = row[0];
    const long floor = row[3].empty() || row[3] == "NULL" ? 1 : std::stol(row[3]);
    for (long uid = 1; uid < floor; ++uid) {
      const std::string id = "imap:" + row[2] + ":" + std::to_string(uid) + ":" + box;
      sql += "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, unread, "
             "imap_mailbox, imap_uid, imap_uidvalidity, imap_body_materialized) VALUES ('" + id + "', '" + id +
             "', '" + g->account_id + "', '" + row[1] + "', '', " + std::to_string(uid) + ", 0, '" + box + "', " +
             std::to_string(uid) + ", " + row[2] + ", 0);";
    }
  }
  exec(sql + "COMMIT;");
  // Synced twice over the full store, so every base exists.
  for (int round = 0; round < 2; ++round) {
    pass();
    pass();
    user_mailboxes_due();
  }
}

std::map<std::string, double> g_seconds;
int g_logins_per_pass = -1;

void BM_NoChangeResync(benchmark::State& state) {
  for (auto _ : state) {
    user_mailboxes_due();
    const int before = logins();
    auto t = std::chrono::steady_clock::now();
    pass();
    pass();
    g_seconds["passes"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    // Dovecot's log lags a little behind the login.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_logins_per_pass = (logins() - before) / 2;
  }
}

struct Box {
  std::string name, uidvalidity, modseq, last_uid, known;
};
std::vector<Box> boxes() {
  std::vector<Box> out;
  for (const auto& r : query("SELECT mailbox, uidvalidity, highest_modseq, last_uid FROM imap_mailbox_state "
                             "WHERE mailbox <> '__mailbox_list__' ORDER BY logical_folder NOT LIKE 'imap:%' DESC, mailbox")) {
    std::vector<std::uint32_t> uids;
    for (const auto& u : query("SELECT imap_uid FROM mail_messages WHERE imap_mailbox = '" + r[0] + "' ORDER BY 1"))
      uids.push_back(static_cast<std::uint32_t>(std::stoul(u[0])));
    out.push_back({r[0], r[1], r[2], r[3],
                   pimo::imap_client::format_qresync_known_uid_set(uids, 65'536).value_or("1:*")});
  }
  return out;
}

std::string login() { return "LOGIN \"" + g->peers.user + "\" \"" + g->peers.password + "\""; }

void BM_Anchor(benchmark::State& state) {
  auto all = boxes();
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    RawImap raw(g->peers);
    raw.command("a1", login());
    raw.command("a2", "ENABLE QRESYNC");
    int n = 0;
    for (const auto& b : all)
      raw.command("s" + std::to_string(n++), "SELECT \"" + b.name + "\" (QRESYNC (" + b.uidvalidity + " " + b.modseq + "))");
    g_seconds["anchor"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

// The commands of the two passes, raw: per pass one login, the listing,
// and per mailbox STATUS, QRESYNC SELECT with the known set and the
// arrival search; the six standard mailboxes in both passes. `together`
// writes each mailbox's three commands at once, as the passes do.
void pass_commands_raw(benchmark::State& state, bool together, const char* key) {
  auto all = boxes();
  std::vector<Box> standard, user;
  for (const auto& b : all) {
    bool std_box = false;
    for (int i = 0; i < 6; ++i) std_box = std_box || b.name == kMailboxes[i];
    (std_box ? standard : user).push_back(b);
  }
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    for (std::size_t p = 0; p < 2; ++p) {
      RawImap raw(g->peers);
      raw.command("a1", login());
      raw.command("a2", "LIST \"\" \"*\"");
      raw.command("a3", "NOOP");
      raw.command("a4", "CAPABILITY");
      raw.command("a5", "ENABLE QRESYNC");
      std::vector<Box> these = standard;
      for (std::size_t i = p * 8; i < user.size() && i < p * 8 + 8; ++i) these.push_back(user[i]);
      int n = 0;
      for (const auto& b : these) {
        const std::string k = std::to_string(n++);
        std::vector<std::pair<std::string, std::string>> three = {
            {"b" + k, "STATUS \"" + b.name + "\" (MESSAGES UNSEEN UIDNEXT UIDVALIDITY HIGHESTMODSEQ)"},
            {"c" + k, "SELECT \"" + b.name + "\" (QRESYNC (" + b.uidvalidity + " " + b.modseq + " " + b.known + "))"},
            {"d" + k, "UID SEARCH UID " + std::to_string(std::stoul(b.last_uid) + 1) + ":*"}};
        if (together) {
          raw.pipeline(three);
          continue;
        }
        for (const auto& [tag, text] : three) raw.command(tag, text);
      }
    }
    g_seconds[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

void BM_PassCommandsRaw(benchmark::State& state) { pass_commands_raw(state, false, "raw_passes"); }
void BM_PassCommandsRawTogether(benchmark::State& state) { pass_commands_raw(state, true, "raw_together"); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  try {
    g = new Setup;
    g->root = fs::temp_directory_path() / ("pimo-sync-pass-bench-" + std::to_string(::getpid()));
    fs::create_directories(g->root);
    fs::permissions(g->root, fs::perms::owner_all, fs::perm_options::replace);
    // Beside the private root: Dovecot's own users must reach the peers.
    g->peers.dir = fs::temp_directory_path() / ("pimo-sync-pass-bench-peers-" + std::to_string(::getpid()));
    // Debian's interpreter: the one python3-aiosmtpd is installed for.
    const std::string start = "/usr/bin/python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' start --dir '" +
                              g->peers.dir.string() + "' --peers imap,smtp > /dev/null";
    if (std::system(start.c_str()) != 0) throw std::runtime_error("the peers did not start");
    std::ifstream in(g->peers.dir / "peers.json");
    auto d = json::parse(in);
    g->peers.port = d["imap"]["tls_port"];
    g->user = g->peers.user = d["users"][0]["name"];
    g->peers.password = d["users"][0]["password"];
    g->email = d["users"][0]["email"];
    g->log = d["imap"]["log"].get<std::string>();
    ::setenv("SSL_CERT_FILE", d["ca_bundle"].get<std::string>().c_str(), 1);
    write_corpus(fs::path(d["imap"]["mail_dir"].get<std::string>()), g->user);

    pimo::storage_paths::Overrides paths;
    paths.account_store_path = g->root / "account_store.json";
    paths.mail_db_path = g->root / "mail_cache.db";
    pimo::storage_paths::configure(paths);
    pimo::credential_store::set_for_tests(std::make_shared<pimo::credential_store::MemoryStore>());
    // Dovecot indexes each new Maildir at its first SELECT; that is not part
    // of any measured run.
    {
      RawImap raw(g->peers);
      raw.command("a1", login());
      int i = 0;
      for (const char* box : kMailboxes) raw.command("w" + std::to_string(i++), "SELECT \"" + std::string(box) + "\"");
    }
    auto added = json::parse(invoke("account.add", {{"provider", "custom"},
                                                    {"identity", g->email},
                                                    {"password", g->peers.password},
                                                    {"imapHost", "127.0.0.1"},
                                                    {"imapPort", g->peers.port},
                                                    {"imapSecurity", "SSL"},
                                                    {"smtpHost", "127.0.0.1"},
                                                    {"smtpPort", d["smtp"]["tls_port"]},
                                                    {"smtpSecurity", "ssl"}}));
    if (added["ok"] != true) throw std::runtime_error("account.add: " + added.dump());
    g->account_id = added["data"]["accountId"];
    fill_store();
  } catch (const std::exception& e) {
    std::cerr << "sync_pass_bench: " << e.what() << "\n";
    if (g) {
      const fs::path root = g->root;
      delete g;  // stops the peers
      fs::remove_all(root);
    }
    return 1;
  }
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(3)->Unit(benchmark::kMillisecond);
  };
  reg("sync_pass/anchor_login_enable_qresync_select", BM_Anchor);
  reg("sync_pass/raw_commands_of_two_passes", BM_PassCommandsRaw);
  reg("sync_pass/raw_commands_of_two_passes_written_together", BM_PassCommandsRawTogether);
  reg("sync_pass/no_change_two_passes", BM_NoChangeResync);
  benchmark::RunSpecifiedBenchmarks();
  auto s = [](const char* k) { return g_seconds[k]; };
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("messages %zu in 20 mailboxes: two no-change passes %.3f s = %.2fx anchor %.3f s (goal 2x); "
              "raw commands of the passes %.3f s (%.3f s written together per mailbox); logins per pass %d; load %s\n",
              g_messages, s("passes"), s("passes") / s("anchor"), s("anchor"), s("raw_passes"), s("raw_together"),
              g_logins_per_pass,
              load.c_str());
  const fs::path root = g->root;
  delete g;  // stops the peers
  fs::remove_all(root);
  benchmark::Shutdown();
  return 0;
}
