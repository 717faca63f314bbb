// The headless audit's account operations as an operator runs them: the
// mailbox census, the sync capability probe and the provider search, each as
// its own `pimo-core-cli ROOT provider-acceptance -` process with the request
// on standard input, timed from the spawn to the exit.
//
// The store: a custom account on the peers' Dovecot whose INBOX holds 10,000
// messages (every tenth with "Audited" in its subject) written as Maildir
// before the first login, beside six more folders (Sent, Drafts, Trash, Junk,
// Archive, Projects); the password in the peers' Secret Service; the account
// added and synced once through `pimo-core-cli ROOT invoke`, then the INBOX's
// older history loaded through `pimo-core-cli ROOT sync-imap history`. The search asks
// for "subject:audited" (1,000 messages, one thread each) 50 to a page; the
// IMAP engine fills at most kRemoteSearchPageMax (10) of them, so the audit
// runs about a hundred pages and may take up to 1,000.
//
// The floor of each operation, measured in the same run beside it: the
// program's start (the same `pimo-core-cli ROOT provider-acceptance -` with
// an empty request, refused before anything else runs; `version` is no start
// figure: the core it creates boots, on this store its account's sync too,
// about 0.5 s on an empty root and 8 s on this one), the private copy's floor
// (the sqlite3 shell's ".backup" of the same database and "PRAGMA
// integrity_check" on the copy), one read of the same Secret Service item,
// and the operation's IMAP round trips timed alone with the raw reader:
//   census        login, LIST, STATUS of each listed mailbox, EXAMINE of each
//                 operational one;
//   capabilities  login, CAPABILITY and ENABLE QRESYNC;
//   search        login and EXAMINE once, then per page the audit reported
//                 one UID SEARCH bounded by the previous page and one UID
//                 FETCH of that page's hits (as many as the engine's page
//                 holds) with the items a search page stores: the plain
//                 round trips of one session.
//   manifest      login, STATUS, SELECT with CONDSTORE, UID FETCH 1:* (UID
//                 FLAGS) twice (the quiescence proof's two remote manifests)
//                 and the local manifest's read from the store; with
//                 refreshFirst on a current store, one incremental pass's
//                 STATUS and CHANGEDSINCE fetch that answers nothing.
// Target: each operation at most 1.3x its floor. Search pages per second are
// printed for both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "bench_stats.h"
#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "core/sync_imap/remote_search.h"
#include "core/sync_manifest.h"
#include "core/db.h"
#include "imap_bench_peers.h"
#include "imap_corpus.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using pimo::bench::RawImap;

constexpr std::size_t kInboxMessages = 10'000;
constexpr std::size_t kMatchEvery = 10;  // 1,000 of the 10,000 match the query
constexpr std::uint64_t kPageLimit = 50;
// The hits of one audit page: the engine's page holds no more.
constexpr std::size_t kPageHits = std::min<std::size_t>(kPageLimit, pimo::sync_imap::kRemoteSearchPageMax);
const char* const kFolders[] = {"Sent", "Drafts", "Trash", "Junk", "Archive", "Projects"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
  pimo::bench::BenchPeers* peers = nullptr;
  fs::path work;  // the storage root and the programs' files
  fs::path root;
  std::string account_id;
  int spawns = 0;
};
Setup g;

// One finished program: its exit code (128 + the signal), its standard
// output and its wall time from the spawn to the exit.
struct Finished {
  int status = -1;
  std::string out;
  double ms = 0;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// pimo-core-cli with `args`, standard input from `input`, the environment of
// this process.
Finished cli(const std::vector<std::string>& args, const std::string& input = "") {
  const int n = g.spawns++;
  const fs::path in = g.work / ("in" + std::to_string(n)), out = g.work / ("out" + std::to_string(n)),
                 err = g.work / ("err" + std::to_string(n));
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> argv_text = {PIMO_CORE_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Finished f;
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("pimo-core-cli did not start");
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  f.ms = ms_since(start);
  f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  f.out = read_all(out);
  if (f.status != 0 && f.status != 2 && f.status != 64) std::cerr << "pimo-core-cli " << args[1] << ": " << read_all(err) << "\n";
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return f;
}

// The last line of a program's output as JSON (discarded when it is not).
json last_line(const std::string& out) {
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto nl = text.rfind('\n');
  return json::parse(nl == std::string::npos ? text : text.substr(nl + 1), nullptr, false);
}

// Message i of the corpus; every tenth carries "Audited" in its subject.
std::string inbox_message(std::size_t i) {
  std::string text = pimo::bench::corpus_message(i);
  if (i % kMatchEvery == 0) {
    const std::string was = "Subject: Benchmark ";
    text.replace(text.find(was), was.size(), "Subject: Audited ");
  }
  return text;
}

void write_maildir(const fs::path& mail, const std::string& user) {
  const fs::path maildir = mail / user / "Maildir";
  for (std::size_t i = 1; i <= kInboxMessages; ++i) {
    const std::string text = inbox_message(i);
    const std::string name = std::to_string(1796000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" +
                             std::to_string(text.size()) + ":2,S";
    std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
  }
  for (const char* folder : kFolders) {
    const fs::path d = maildir / ("." + std::string(folder));
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(d / sub);
    std::ofstream(d / "maildirfolder");
  }
  struct stat st {};
  ::stat(mail.c_str(), &st);
  pimo::bench::chown_tree(mail / user, st.st_uid, st.st_gid);
}

std::string login() { return "LOGIN \"" + g.peers->user + "\" \"" + g.peers->password + "\""; }

json request(const std::string& operation, const json& extra = json::object()) {
  json r = {{"schemaVersion", 1}, {"operation", operation}, {"accountId", g.account_id}};
  r.update(extra);
  return r;
}

// The parts every operation's floor shares, one sample each.
struct SharedFloor {
  std::vector<double> start, snapshot, keychain;
};

void measure_shared_floor(benchmark::State& state, SharedFloor& floor) {
  const Finished refused = cli({g.root.string(), "provider-acceptance", "-"});
  if (refused.status != 64) state.SkipWithError("the empty request was not refused");
  floor.start.push_back(refused.ms);

  const fs::path copy = g.work / "floor-copy.db";
  fs::remove(copy);
  const std::string shell = "sqlite3 '" + (g.root / "mail_cache.db").string() + "' \".backup '" + copy.string() +
                            "'\" && sqlite3 '" + copy.string() + "' 'PRAGMA integrity_check' >/dev/null";
  auto start = Clock::now();
  if (std::system(shell.c_str()) != 0) state.SkipWithError("the sqlite3 shell failed");
  floor.snapshot.push_back(ms_since(start));
  fs::remove(copy);

  pimo::credential_store::SecretServiceStore keyring;
  start = Clock::now();
  auto secret = keyring.load(pimo::storage_paths::imap_password_service(), g.account_id);
  floor.keychain.push_back(ms_since(start));
  if (!secret || !*secret) state.SkipWithError("the Secret Service item was not read");
}

// The audit's run of `r`: its document, or a skipped benchmark.
json audit(benchmark::State& state, const json& r, std::vector<double>& ours) {
  const Finished f = cli({g.root.string(), "provider-acceptance", "-"}, r.dump());
  json document = json::parse(f.out, nullptr, false);
  if (f.status != 0 || !document.is_object() || document["ok"] != true) {
    std::cerr << "audit " << r["operation"] << ": exit " << f.status << ": " << f.out << "\n";
    state.SkipWithError("the audit failed");
    return json::object();
  }
  ours.push_back(f.ms);
  state.SetIterationTime(f.ms / 1000);
  return document;
}

struct Figures {
  double ours = 0, start = 0, snapshot = 0, keychain = 0, imap = 0;
  double floor() const { return start + snapshot + keychain + imap; }
};
std::map<std::string, Figures> g_figures;
std::uint64_t g_pages = 0;
std::pair<std::size_t, std::size_t> g_census_mailboxes;  // listed, examined

void record(const std::string& name, const std::vector<double>& ours, const SharedFloor& shared,
            const std::vector<double>& imap) {
  using pimo::bench::median;
  Figures f{median(ours), median(shared.start), median(shared.snapshot), median(shared.keychain), median(imap)};
  g_figures[name] = f;
}

// A LIST answer's selectable mailboxes, each with whether LIST gives it a
// role (INBOX or a special use).
struct Listed {
  std::string name;
  bool role = false;
  std::string flags;
};
std::vector<Listed> parse_list(const std::string& answer) {
  std::vector<Listed> out;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("* LIST (", 0) != 0) continue;
    const auto close = line.find(')');
    if (close == std::string::npos) continue;
    const std::string flags = line.substr(8, close - 8);
    if (flags.find("\\Noselect") != std::string::npos || flags.find("\\NonExistent") != std::string::npos) continue;
    std::string rest = line.substr(close + 2);  // the delimiter, a space, the name
    rest = rest.substr(rest.find(' ') + 1);
    if (rest.size() >= 2 && rest.front() == '"') rest = rest.substr(1, rest.size() - 2);
    bool role = rest == "INBOX";
    for (const char* use : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive", "\\All"})
      role = role || flags.find(use) != std::string::npos;
    out.push_back({rest, role, flags});
  }
  return out;
}

void BM_Census(benchmark::State& state) {
  std::vector<double> ours, imap;
  SharedFloor shared;
  for (auto _ : state) {
    const json document = audit(state, request("mailboxCensus"), ours);
    if (!document.contains("census")) break;
    const std::uint64_t operational = document.at("census").at("operationalMailboxCount");
    measure_shared_floor(state, shared);

    const auto start = Clock::now();
    {
      RawImap raw(*g.peers);
      raw.command("a1", login());
      const auto listed = parse_list(raw.command("a2", "LIST \"\" \"*\""));
      int n = 0;
      for (const auto& m : listed)
        raw.command("s" + std::to_string(n++), "STATUS \"" + m.name + "\" (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)");
      // The mailboxes with a role first, then as many others as the audit
      // found operational (the ones the store already tracks).
      std::vector<std::string> examined;
      for (const auto& m : listed)
        if (m.role) examined.push_back(m.name);
      for (const auto& m : listed)
        if (!m.role && examined.size() < operational) examined.push_back(m.name);
      for (const auto& name : examined) raw.command("e" + std::to_string(n++), "EXAMINE \"" + name + "\"");
      imap.push_back(ms_since(start));
      g_census_mailboxes = {listed.size(), examined.size()};
    }
  }
  record("census", ours, shared, imap);
}

void BM_Capabilities(benchmark::State& state) {
  std::vector<double> ours, imap;
  SharedFloor shared;
  for (auto _ : state) {
    const json document = audit(state, request("imapSyncCapabilities"), ours);
    if (!document.contains("capabilities") || document["capabilities"].value("qresyncUsable", false) != true) {
      state.SkipWithError("QRESYNC is not usable");
      break;
    }
    measure_shared_floor(state, shared);
    const auto start = Clock::now();
    {
      RawImap raw(*g.peers);
      raw.command("a1", login());
      raw.command("a2", "CAPABILITY");
      raw.command("a3", "ENABLE QRESYNC");
    }
    imap.push_back(ms_since(start));
  }
  record("capabilities", ours, shared, imap);
}

// The number after `key` in an answer ("[UIDVALIDITY 7]"), or 0.
std::uint64_t number_after(const std::string& answer, const std::string& key) {
  const auto at = answer.find(key);
  return at == std::string::npos ? 0 : std::strtoull(answer.c_str() + at + key.size(), nullptr, 10);
}

// The manifest certification of the INBOX (refreshFirst on a store that is
// current: one more incremental pass that finds nothing).
void BM_Manifest(benchmark::State& state, bool refresh_first) {
  std::vector<double> ours, imap;
  SharedFloor shared;
  for (auto _ : state) {
    const json document = audit(state, request("manifest", {{"refreshFirst", refresh_first}, {"maxMessages", 100000}}), ours);
    if (!document.contains("diff")) break;
    if (document["result"] != "equal") {
      state.SkipWithError("the synced INBOX is not equal");
      break;
    }
    measure_shared_floor(state, shared);

    const auto start = Clock::now();
    {
      RawImap raw(*g.peers);
      raw.command("a1", login());
      const std::string status = raw.command("a2", "STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)");
      const std::string selected = raw.command("a3", "SELECT \"INBOX\" (CONDSTORE)");
      if (refresh_first) {
        raw.command("r1", "STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)");
        raw.command("r2", "UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE " +
                              std::to_string(number_after(selected, "[HIGHESTMODSEQ ")) + ")");
      }
      // Two remote manifests: the quiescence proof.
      raw.command("a4", "UID FETCH 1:* (UID FLAGS)");
      raw.command("a5", "UID FETCH 1:* (UID FLAGS)");
      auto conn = pimo::db::Connection::open(g.root / "mail_cache.db", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
      if (!conn) {
        state.SkipWithError("the store did not open");
        break;
      }
      const auto validity = static_cast<std::uint32_t>(number_after(selected, "[UIDVALIDITY "));
      auto local = pimo::sync_manifest::load_local_imap_manifest(**conn, g.account_id, "INBOX", "inbox", validity);
      if (!local || local->size() != kInboxMessages) {
        state.SkipWithError("the local manifest was not read");
        break;
      }
      (void)status;
    }
    imap.push_back(ms_since(start));
  }
  record(refresh_first ? "manifest (refreshFirst)" : "manifest", ours, shared, imap);
}
void BM_ManifestPlain(benchmark::State& state) { BM_Manifest(state, false); }
void BM_ManifestRefresh(benchmark::State& state) { BM_Manifest(state, true); }

// The UIDs of a "* SEARCH" answer, ascending.
std::vector<std::uint32_t> search_uids(const std::string& answer) {
  std::vector<std::uint32_t> uids;
  const auto at = answer.find("* SEARCH");
  if (at == std::string::npos) return uids;
  std::istringstream numbers(answer.substr(at + 8, answer.find("\r\n", at) - at - 8));
  for (std::uint32_t uid = 0; numbers >> uid;) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  return uids;
}

void BM_Search(benchmark::State& state) {
  std::vector<double> ours, imap;
  SharedFloor shared;
  const json r = request("search", {{"searchQuery", "subject:audited"},
                                    {"pageLimit", kPageLimit},
                                    {"maxPages", 1000},
                                    {"expectedVisibleThreadCount", kInboxMessages / kMatchEvery}});
  for (auto _ : state) {
    const json document = audit(state, r, ours);
    if (!document.contains("search")) break;
    if (document.value("result", "") != "equal") {
      state.SkipWithError("the search did not find the expected threads");
      break;
    }
    const std::uint64_t pages = document.at("search").at("pages");
    g_pages = pages;
    measure_shared_floor(state, shared);

    const auto start = Clock::now();
    RawImap raw(*g.peers);
    raw.command("a1", login());
    raw.command("a2", "EXAMINE \"INBOX\"");
    std::optional<std::uint32_t> bound;  // the highest UID the next page may hold
    for (std::uint64_t p = 0; p < pages; ++p) {
      if (bound && *bound == 0) break;  // nothing left below the previous page
      const std::string k = std::to_string(p);
      auto uids = search_uids(raw.command(
          "s" + k, "UID SEARCH SUBJECT \"audited\"" + (bound ? " UID 1:" + std::to_string(*bound) : std::string())));
      if (uids.size() > kPageHits) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(kPageHits));
      if (uids.empty()) {
        bound = 0;
        continue;
      }
      std::string set;
      for (auto uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
      raw.command("f" + k, "UID FETCH " + set + " " + std::string(pimo::sync_imap::kRemoteSearchFetchItems));
      bound = uids.front() - 1;
    }
    imap.push_back(ms_since(start));
  }
  record("search", ours, shared, imap);
}

void set_up() {
  g.work = fs::temp_directory_path() / ("pimo-provider-audit-bench-" + std::to_string(::getpid()));
  g.root = g.work / "root";
  fs::create_directories(g.root);
  fs::permissions(g.work, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(g.root, fs::perms::owner_all, fs::perm_options::replace);
  g.peers = pimo::bench::start_bench_peers("pimo-provider-audit-bench-peers", 0, "imap,smtp,keyring");
  if (!g.peers) throw std::runtime_error("the peers did not start");
  write_maildir(g.peers->mail_dir, g.peers->user);
  std::ifstream in(g.peers->dir / "peers.json");
  const json d = json::parse(in);
  // The programs started below inherit the keyring's bus and namespace.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", d["keyring"]["dbus_address"].get<std::string>().c_str(), 1);
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.audit" + std::to_string(::getpid())).c_str(), 1);

  const json account = {{"provider", "custom"},      {"identity", g.peers->email}, {"password", g.peers->password},
                        {"imapHost", "127.0.0.1"},   {"imapPort", g.peers->port},  {"imapSecurity", "SSL"},
                        {"smtpHost", "127.0.0.1"},   {"smtpPort", g.peers->smtp_port},
                        {"smtpSecurity", "ssl"}};
  const json added = last_line(cli({g.root.string(), "invoke", "account.add", account.dump()}).out);
  if (!added.is_object() || added["ok"] != true) throw std::runtime_error("account.add: " + added.dump());
  g.account_id = added["data"]["accountId"];
  const auto start = Clock::now();
  const json refreshed =
      last_line(cli({g.root.string(), "invoke", "mail.refresh", json{{"accountId", g.account_id}}.dump()}).out);
  if (!refreshed.is_object() || refreshed["ok"] != true) throw std::runtime_error("mail.refresh: " + refreshed.dump());
  std::printf("account added and synced once (%.1f s)\n", ms_since(start) / 1000);
  // The INBOX's older history too, 500 messages a page in one process, so
  // that the store holds all of it and certifies equal.
  const auto history_start = Clock::now();
  const std::string page = json{{"accountId", g.account_id}, {"folder", "inbox"}, {"pageSize", 500}}.dump();
  std::vector<std::string> pages = {g.root.string()};
  for (std::size_t i = 0; i < kInboxMessages / 500 + 2; ++i) {
    if (i > 0) pages.emplace_back("--");
    pages.insert(pages.end(), {"sync-imap", "history", page});
  }
  // The last answer: the core's log shares standard output.
  json last;
  std::istringstream lines(cli(pages).out);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("ok")) last = std::move(parsed);
  }
  if (!last.is_object() || last["ok"] != true || last["result"]["hasMore"] != false)
    throw std::runtime_error("the INBOX's history: " + last.dump());
  std::printf("the INBOX's older history loaded (%.1f s)\n", ms_since(history_start) / 1000);
  // The application installs its runtime configuration before the core
  // first runs; the audit copies it.
  if (!fs::exists(g.root / "config.toml")) {
    std::ofstream(g.root / "config.toml") << "";
    fs::permissions(g.root / "config.toml", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
}

void tear_down() {
  delete g.peers;  // stops the peers
  g.peers = nullptr;
  if (!g.work.empty()) fs::remove_all(g.work);
}

void print(const std::string& name) {
  const auto it = g_figures.find(name);
  if (it == g_figures.end() || it->second.ours == 0) {
    std::printf("%s: no figure\n", name.c_str());
    return;
  }
  const Figures& f = it->second;
  const double floor = f.floor();
  std::printf("%s: ours %.1f ms, floor %.1f ms (start %.1f + snapshot %.1f + keychain read %.2f + IMAP %.1f), "
              "%.2fx (target <= 1.3x)\n",
              name.c_str(), f.ours, floor, f.start, f.snapshot, f.keychain, f.imap, floor > 0 ? f.ours / floor : 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    set_up();
  } catch (const std::exception& e) {
    std::cerr << "provider_audit_bench: " << e.what() << "\n";
    tear_down();
    return 1;
  }
  auto reg = [](const char* name, void (*fn)(benchmark::State&), int runs) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(runs)->Unit(benchmark::kMillisecond);
  };
  reg("provider_audit/census", BM_Census, 5);
  reg("provider_audit/capabilities", BM_Capabilities, 5);
  reg("provider_audit/manifest_10000", BM_ManifestPlain, 5);
  reg("provider_audit/manifest_10000_refresh_first", BM_ManifestRefresh, 5);
  // Its runs take most of a minute each.
  reg("provider_audit/search_1000_of_10000_by_50", BM_Search, 3);
  benchmark::RunSpecifiedBenchmarks();
  print("census");
  std::printf("census: %zu mailboxes listed, %zu examined\n", g_census_mailboxes.first, g_census_mailboxes.second);
  print("capabilities");
  print("manifest");
  print("manifest (refreshFirst)");
  print("search");
  if (const auto it = g_figures.find("search"); it != g_figures.end() && it->second.ours > 0 && g_pages > 0) {
    const Figures& f = it->second;
    std::printf("search: %llu pages (pageLimit %llu, %zu hits a page), %.1f pages/s ours, %.1f pages/s floor\n",
                static_cast<unsigned long long>(g_pages), static_cast<unsigned long long>(kPageLimit), kPageHits,
                g_pages * 1000.0 / f.ours, g_pages * 1000.0 / f.floor());
  }
  tear_down();
  benchmark::Shutdown();
  return 0;
}
