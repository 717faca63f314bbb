// A draft save of a custom IMAP account reaching the Drafts mailbox of the
// test peers' Dovecot over loopback TLS: the store step of "drafts.upsert",
// one pass of the IMAP draft worker (imap_draft_sync::process_imap_account
// on the production transport) and the draft "synced". p50 and p95 over 50
// first saves of a 4 KiB draft and over 50 replacement saves of the same
// drafts.
//
// Beside it, in turns with it save by save, the floor: the least any
// implementation of these steps must do for the same save.
//   - On the wire, by a raw client on the session engine (no draft code), the
//     connections a first save needs: the writable inspection (LOGIN,
//     CAPABILITY, LIST, SELECT, LOGOUT), the duplicate probe (EXAMINE,
//     UID SEARCH HEADER Message-ID, LOGOUT), the APPEND (SELECT, CAPABILITY,
//     APPEND with its literal, LOGOUT) and its proof (EXAMINE, the same
//     UID SEARCH, the proof FETCH, LOGOUT); a replacement adds the proof of
//     the replaced copy by UID before the APPEND and again before the
//     cleanup, and the cleanup (SELECT, CAPABILITY, UID SEARCH, FETCH,
//     UID STORE, UID EXPUNGE).
//   - In the store, the transactions the steps need on this schema as bare
//     statements on one pooled connection (claim, prepared snapshot,
//     preflight, submission, APPEND accepted, proven target, completion) on
//     a twin draft, and the write of a MIME source of the same size with its
//     file sync.
// Logins per save are counted in Dovecot's log (4 and 7 expected). For
// orientation, `curl --upload-file` of the same size to Drafts followed by
// one UID SEARCH on a second connection is timed in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/selection.h"
#include "core/imap_draft_sync.h"
#include "core/imap_draft_sync/transport.h"
#include "core/runtime.h"
#include "imap_bench_account.h"
#include "imap_bench_peers.h"
#include "private_store.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
namespace ids = pimo::imap_draft_sync;
using nlohmann::json;
using pimo::bench::BenchPeers;
using Clock = std::chrono::steady_clock;

namespace {

// Drafts on each side. Revision 1 stores a copy of each and revision 2 replaces those same copies;
// the total logins are divided by this number at the end.
constexpr int kSaves = 50;
constexpr std::size_t kBody = 4096;

BenchPeers* g_peers = nullptr;
fs::path g_dir;
std::string g_account;
// Samples in milliseconds under "first_ours", "first_floor", "replacement_ours",
// "replacement_floor" and "curl". main reads them again for its summary after the benchmarks have
// ended.
std::map<std::string, std::vector<double>> g_ms;
std::map<std::string, int> g_logins;

double since_ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Nearest rank on a sorted copy, so the caller's samples keep their order. For 50 samples p50 is
// index 25 (0.5 * 49 + 0.5) and p95 is index 47 (47.05 cut down). No samples give 0.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

using pimo::bench::invoke;

// Gives an empty string when the query yields no value, and throws when the connection or the
// query fails, so a broken store is not mistaken for an unsynced draft.
std::string text(const std::string& sql) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  auto v = c->get().query_optional_text(sql);
  if (!v) throw std::runtime_error(v.error().text());
  return v->value_or("");
}

// Counts the logins of all users over the whole log. Callers take the difference of two calls, and
// both calls lie outside the timed span because reading the log grows slower as it fills.
int logins() {
  std::ifstream in(g_peers->imap_log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("Login: user=<") != std::string::npos) ++n;
  return n;
}

// Exactly 4096 bytes: the sentence is repeated past the limit and the end cut off. The first line
// carries the revision, so a replacement differs in content while its size stays the same. Both
// sides use this body.
std::string body_of(int i, int revision) {
  std::string body = "Revision " + std::to_string(revision) + " of draft " + std::to_string(i) + ".\n";
  while (body.size() < kBody) body += "The quarterly plan goes out on Friday; comments welcome before then.\n";
  body.resize(kBody);
  return body;
}

// ---- Ours ----

ids::ProductionImapDraftTransport& transport() {
  // One transport serves all the saves. It is held by a pointer that is not deleted, so nothing is
  // torn down at exit while other statics go away.
  static auto* t = new ids::ProductionImapDraftTransport();
  return *t;
}

// The timed path of our side: store the draft, run one worker pass in the foreground, then read
// the state back. Anything short of "synced" counts as a failed save and prints its reason.
bool ours_save(int i, int revision) {
  json params{{"draftId", "bench-" + std::to_string(i)}, {"accountId", g_account}, {"to", {"reader@bench.example"}},
              {"subject", "Plan " + std::to_string(i)}, {"bodyText", body_of(i, revision)}};
  // A replacement names the revision it builds on: revision 2 sends baseRevision 1, which the
  // first benchmark must have saved. A first save sends none.
  if (revision > 1) params["baseRevision"] = revision - 1;
  auto saved = json::parse(invoke("drafts.upsert", params));
  if (saved["ok"] != true) {
    std::cerr << "drafts.upsert: " << saved.dump() << "\n";
    return false;
  }
  auto pass = pimo::runtime::run_blocking_future<pimo::draft_sync::PassResult>(
      []() { return ids::process_imap_account(g_account, transport()); });
  // Exactly one draft must be processed. Zero means the save was not picked up, and more would put
  // another draft's work into this sample.
  if (!pass || pass->processed != 1) {
    std::cerr << "pass: " << (pass ? std::to_string(pass->processed) + " processed" : pass.error()) << "\n";
    return false;
  }
  const std::string id = "bench-" + std::to_string(i);
  // A processed draft may still have failed, so the stored state decides. On failure the stages
  // and failure codes of the draft's operations go to stderr.
  if (text("SELECT sync_state FROM composer_drafts WHERE draft_id = '" + id + "'") == "synced") return true;
  std::cerr << "draft " << id << ": "
            << text("SELECT group_concat(stage || ' ' || COALESCE(last_failure_code, '-'), ', ') FROM draft_provider_ops "
                    "WHERE draft_id = '" + id + "'")
            << "\n";
  return false;
}

// ---- The floor ----

ic::ImapConnectionRequest floor_connection() {
  return {"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user, g_peers->password};
}

// The Message-ID depends on the draft but not on the revision, so the old and the new copy of a
// replacement share it; the searches tell them apart by a lower UID bound.
std::string floor_message(int i, int revision) {
  std::string m = "Message-ID: <floor-" + std::to_string(i) + "@bench.example>\r\nSubject: Plan " +
                  std::to_string(i) + "\r\nFrom: " + g_peers->email + "\r\nTo: reader@bench.example\r\n" +
                  "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" +
                  "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  // Mail lines end in CRLF, so a CR goes in before each LF. The message is therefore a little
  // longer than the body plus its headers, and the APPEND must announce this final size.
  for (char c : body_of(i, revision)) {
    if (c == '\n') m += '\r';
    m += c;
  }
  return m;
}

// "SEARCH" with "UID 7" becomes UID SEARCH UID 7: the first UID asks for UIDs in the answer, the
// second is the criterion. The arguments go out raw, so they must already be valid IMAP.
ic::CommandLine uid_command(const std::string& verb, const std::string& args) {
  ic::CommandLine line("UID");
  line.atom(verb).raw(args);
  return line;
}

// UID SEARCH on an open session; the UIDs found.
asio::awaitable<std::vector<std::uint32_t>> floor_search(ic::Session& s, ic::CommandLine line) {
  std::vector<std::uint32_t> found;
  // Numbers are appended, so an answer split over several SEARCH lines is gathered whole.
  const ic::Session::DataReader reader = [&found](ic::Response& r) {
    if (auto* d = std::get_if<ic::SearchData>(&r)) {
      found.insert(found.end(), d->numbers.begin(), d->numbers.end());
      return true;
    }
    return false;
  };
  // A failed command drops what was read so far, so the callers that want exactly one UID do not
  // act on a partial answer.
  if (!co_await s.run(line, reader)) found.clear();
  co_return found;
}

asio::awaitable<bool> floor_fetch(ic::Session& s, std::uint32_t uid) {
  // The reader takes the FETCH data without comparing it; the floor pays for the transfer and the
  // parsing, and the command's completion decides the result. The limit has to admit the whole
  // message as one literal.
  const ic::Session::DataReader bodies = [](ic::Response& r) { return std::holds_alternative<ic::FetchData>(r); };
  co_return static_cast<bool>(co_await s.run(uid_command("FETCH", std::to_string(uid) + " (UID RFC822.SIZE BODY.PEEK[])"),
                                             bodies, ic::CommandLimits::with_literal(ic::kDraftMessageLimit)));
}

ic::CommandLine message_id_search(int i, std::uint32_t min_uid) {
  // For draft 1 and UID 120 this searches 120:* for floor-1's Message-ID. IMAP lets n:* match the
  // highest message even when its UID is below n, so the header criterion is needed too. The "@"
  // after the number keeps floor-1 from matching floor-10.
  ic::CommandLine line("UID");
  line.atom("SEARCH").raw("UID " + std::to_string(min_uid) + ":* HEADER Message-ID")
      .string("<floor-" + std::to_string(i) + "@bench.example>");
  return line;
}

// One connection: `body` between the login and the LOGOUT.
template <class F>
asio::awaitable<bool> floor_connection_with(F body) {
  // `body` is taken by value: a lambda coroutine reaches its captures through the lambda object,
  // and the copy in this frame lives until the coroutine has finished.
  auto session = co_await ic::open_session(floor_connection());
  if (!session) co_return false;
  // The result is kept rather than returned at once, so the LOGOUT goes out after a failed body
  // too. How the LOGOUT itself fares does not change the result.
  const bool done = co_await body(**session);
  (void)co_await ic::send_logout(**session);
  co_return done;
}

// What the floor remembers of a draft from its first save to its replacement. A uid of 0 means
// nothing is stored yet, and a nonzero one sends floor_save down the replacement path.
struct FloorCopy {
  std::uint32_t uid_next = 0;
  std::uint32_t uid = 0;  // the stored copy
};

// The source proof by UID on a read-only connection.
asio::awaitable<bool> floor_source_proof(std::uint32_t uid) {
  // EXAMINE opens the mailbox read-only, so proving a copy cannot change it. The UID must still be
  // there, once, before its content is fetched. Each proof costs a connection, and so a login.
  auto proof = [uid](ic::Session& s) -> asio::awaitable<bool> {
    if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return false;
    auto found = co_await floor_search(s, uid_command("SEARCH", "UID " + std::to_string(uid)));
    if (found.size() != 1) co_return false;
    co_return co_await floor_fetch(s, uid);
  };
  co_return co_await floor_connection_with(proof);
}

// Runs the connections strictly one after the other and stops at the first that fails; `copy` is
// then left as it was. A first save opens four. A nonzero copy.uid adds two source proofs and the
// cleanup, which makes seven.
asio::awaitable<bool> floor_save(int i, int revision, FloorCopy& copy) {
  const std::string bytes = floor_message(i, revision);
  std::uint32_t uid_next = 0;
  auto inspect = [&uid_next](ic::Session& s) -> asio::awaitable<bool> {
    if (!co_await s.run(ic::CommandLine("CAPABILITY"))) co_return false;
    if (!co_await s.run(ic::CommandLine("LIST").string("").string("*"))) co_return false;
    auto selected = co_await ic::select_mailbox(s, "Drafts", false);
    if (!selected) co_return false;
    // UIDNEXT read before the APPEND is the lower bound for the probe and the proof. If it is 120
    // and the old copy has UID 41, the new copy gets 120 or higher and the bound leaves the old
    // one out. 0 marks a missing value and fails the save.
    uid_next = selected->uid_next.value_or(0);
    co_return uid_next != 0;
  };
  if (!co_await floor_connection_with(inspect)) co_return false;
  // Comes before the APPEND, so that a replaced copy that has gone missing stops the save while
  // Drafts is still unchanged.
  if (copy.uid && !co_await floor_source_proof(copy.uid)) co_return false;
  auto probe = [i, uid_next](ic::Session& s) -> asio::awaitable<bool> {
    if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return false;
    // Success here means nothing was found: a hit would be a copy of this message already stored,
    // and the APPEND would duplicate it.
    co_return (co_await floor_search(s, message_id_search(i, uid_next))).empty();
  };
  if (!co_await floor_connection_with(probe)) co_return false;
  auto append = [&bytes](ic::Session& s) -> asio::awaitable<bool> {
    if (!co_await s.run(ic::CommandLine("SELECT").string("Drafts"))) co_return false;
    if (!co_await s.run(ic::CommandLine("CAPABILITY"))) co_return false;
    ic::CommandLine line("APPEND");
    // The {size} form makes the client wait for the server's go-ahead before it sends the message.
    // The number must be the exact byte count, since the server reads that many bytes and takes
    // what follows as the rest of the command.
    line.raw("\"Drafts\"").raw("(\\Draft)").raw("{" + std::to_string(bytes.size()) + "}");
    auto tag = co_await s.send(line);
    if (!tag) co_return false;
    while (true) {
      // Other responses may arrive before the continuation, so they are read and passed over until
      // it comes. A read error or an empty result ends the save.
      auto r = co_await s.read_response({});
      if (!r || !*r) co_return false;
      if (std::holds_alternative<ic::Continuation>(**r)) break;
    }
    if (!co_await s.write_buffer(asio::buffer(bytes))) co_return false;
    // This CRLF ends the command line, not the message, and is not part of the announced size.
    // Without it the server would go on waiting and complete() would get no tagged answer.
    if (!co_await s.write_raw("\r\n")) co_return false;
    co_return static_cast<bool>(co_await s.complete(*tag, {}, {}));
  };
  if (!co_await floor_connection_with(append)) co_return false;
  std::uint32_t stored = 0;
  auto proof = [i, uid_next, &stored](ic::Session& s) -> asio::awaitable<bool> {
    if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return false;
    auto found = co_await floor_search(s, message_id_search(i, uid_next));
    // The copy has to be found exactly once; its UID then becomes the one the next revision
    // replaces.
    if (found.size() != 1) co_return false;
    stored = found.front();
    co_return co_await floor_fetch(s, stored);
  };
  if (!co_await floor_connection_with(proof)) co_return false;
  if (copy.uid) {
    // Proves the old copy a second time, just before deleting it, because the probe, the APPEND
    // and the proof have passed since the first check.
    if (!co_await floor_source_proof(copy.uid)) co_return false;
    auto cleanup = [old = copy.uid](ic::Session& s) -> asio::awaitable<bool> {
      const std::string uid = std::to_string(old);
      // SELECT rather than EXAMINE, as STORE and EXPUNGE need the mailbox open for writing.
      if (!co_await s.run(ic::CommandLine("SELECT").string("Drafts"))) co_return false;
      if (!co_await s.run(ic::CommandLine("CAPABILITY"))) co_return false;
      if ((co_await floor_search(s, uid_command("SEARCH", "UID " + uid))).size() != 1) co_return false;
      if (!co_await floor_fetch(s, old)) co_return false;
      if (!co_await s.run(uid_command("STORE", uid + " +FLAGS.SILENT (\\Deleted)"))) co_return false;
      // UID EXPUNGE removes the named message alone; a plain EXPUNGE would also take any other
      // message in Drafts that is marked \Deleted.
      co_return static_cast<bool>(co_await s.run(uid_command("EXPUNGE", uid)));
    };
    if (!co_await floor_connection_with(cleanup)) co_return false;
  }
  // Written after the last step, so a save that failed midway does not pass for the draft's stored
  // copy.
  copy.uid_next = uid_next;
  copy.uid = stored;
  co_return true;
}

// The store's part of one save on the twin rows, as bare statements.
bool floor_store(pimo::db::Connection& c, int i, int revision, const std::string& bytes) {
  // These names must match the ones seed_floor_rows inserts, such as floor-op-3-2 for draft 3,
  // revision 2. An UPDATE that matches no row is no error in SQL, and `ok` checks just that the
  // statement ran.
  const std::string op = "floor-op-" + std::to_string(i) + "-" + std::to_string(revision);
  const std::string draft = "floor-" + std::to_string(i);
  const std::int64_t now = pimo::environment::now_millis();
  const std::string hash(64, 'f');
  auto ok = [](const auto& r) { return static_cast<bool>(r); };
  // The MIME source of the same size, written and synced.
  const fs::path file = g_dir / "floor-mime" / (op + ".eml");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, and the sync runs only after a full write. The descriptor
  // is closed before the result is tested, so the early return leaves nothing open.
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) return false;
  {
    // An immediate transaction takes SQLite's write lock at its start, so the stage change and the
    // read of the row belong together with no other writer between them.
    auto tx = c.begin(pimo::db::TxKind::Immediate);
    if (!tx || !ok(c.execute("UPDATE draft_provider_ops SET stage = 'preparing', lease_expires_at_ms = ?2, "
                             "updated_at_ms = ?2 WHERE op_id = ?1",
                             op, now)) ||
        !ok(c.query_optional_text("SELECT op_id || stage || rfc_message_id FROM draft_provider_ops WHERE op_id = ?1", op)) ||
        !tx->commit())
      return false;
  }
  // Outside a transaction each of these five statements commits by itself, which with the claim
  // before and the completion after gives the seven transactions of a save. Wrapping them together
  // would lower the floor. The WHERE clauses tie each step to the stage set before it, so the
  // order matters.
  if (!ok(c.execute("UPDATE draft_provider_ops SET raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
                    "target_raw_hash = ?2, stage = 'prepared', updated_at_ms = ?4 WHERE op_id = ?1 AND stage = 'preparing'",
                    op, hash, static_cast<std::int64_t>(bytes.size()), now)) ||
      !ok(c.execute("UPDATE draft_provider_ops SET destination_mailbox = 'Drafts', destination_uid_validity = 1, "
                    "destination_uidnext_before = 1, updated_at_ms = ?2 WHERE op_id = ?1 AND stage = 'prepared'",
                    op, now)) ||
      !ok(c.execute("UPDATE draft_provider_ops SET stage = 'provider_submitting', attempt_count = attempt_count + 1, "
                    "updated_at_ms = ?2 WHERE op_id = ?1 AND stage = 'prepared'",
                    op, now)) ||
      !ok(c.execute("UPDATE draft_provider_ops SET stage = 'reconciling', updated_at_ms = ?2 WHERE op_id = ?1 "
                    "AND stage = 'provider_submitting'",
                    op, now)) ||
      !ok(c.execute("UPDATE draft_provider_ops SET destination_uid = 1, updated_at_ms = ?2 WHERE op_id = ?1 "
                    "AND destination_uid IS NULL",
                    op, now)))
    return false;
  // The operation and its draft are settled in one transaction, so no reader sees one finished
  // without the other. The UID i * 10 + revision gives draft 3 the values 31 and 32, distinct for
  // each draft and revision.
  auto tx = c.begin(pimo::db::TxKind::Immediate);
  return tx &&
         ok(c.execute("UPDATE draft_provider_ops SET stage = 'succeeded', raw_message_blob_sha256 = NULL, "
                      "raw_message_size_bytes = NULL, completed_at_ms = ?2, updated_at_ms = ?2 WHERE op_id = ?1",
                      op, now)) &&
         ok(c.execute("UPDATE composer_drafts SET provider_account_id = ?2, provider_kind = 'custom', "
                      "provider_mailbox = 'Drafts', provider_uid_validity = 1, provider_uid = ?5, "
                      "provider_identity_hash = ?4, remote_content_hash = ?4, last_synced_local_revision = ?3, "
                      "sync_state = 'synced' WHERE draft_id = ?1",
                      draft, g_account, revision, hash, i * 10 + revision)) &&
         tx->commit();
}

// The twin rows the floor's store part updates (not timed); settled between
// the floor's saves, so the worker's claim never takes them.
void seed_floor_rows() {
  // Needs the account id and the emptied store folder, so main calls it after
  // add_bench_imap_account. It writes 50 drafts and 100 operations, one for each draft and
  // revision.
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  // floor_store creates its files here, and open() with O_CREAT does not create a missing folder.
  fs::create_directories(g_dir / "floor-mime");
  for (int i = 0; i < kSaves; ++i) {
    const std::string draft = "floor-" + std::to_string(i);
    // The draft goes in before the operations that refer to it by draft_id.
    auto d = c->get().execute(
        "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, local_revision, sync_state, "
        "provider_kind, rfc_message_id) VALUES (?1, ?2, 1, 1, 2, 'synced', 'custom', ?3)",
        draft, g_account, "<" + draft + "@bench.example>");
    if (!d) throw std::runtime_error(d.error().text());
    for (int revision : {1, 2}) {
      auto o = c->get().execute(
          "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
          "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) "
          "VALUES (?1, ?2, ?3, 'upsert', ?4, 'c', ?5, 'succeeded', 1, 1, 'custom')",
          "floor-op-" + std::to_string(i) + "-" + std::to_string(revision), draft, g_account, revision,
          "<" + draft + "@bench.example>");
      if (!o) throw std::runtime_error(o.error().text());
    }
  }
}

// ---- Benchmarks ----

// Ours and the floor in turns, save by save, the order swapped each time.
void saves(benchmark::State& state, int revision, const char* key) {
  // Static, so that the UIDs stored by the "first" benchmark are there when "replacement" runs. A
  // run of revision 2 without them would take the floor's first-save path and compare unlike work.
  static std::vector<FloorCopy> copies(kSaves);
  const std::string ours_key = std::string(key) + "_ours", floor_key = std::string(key) + "_floor";
  for (auto _ : state) {
    int ours_logins = 0, floor_logins = 0;
    for (int i = 0; i < kSaves; ++i) {
      auto ours = [&] {
        // The login count is read before the clock starts and again after the sample is stored, so
        // scanning the log costs neither side any time.
        const int before = logins();
        const auto t = Clock::now();
        if (!ours_save(i, revision)) state.SkipWithError("a save did not reach Drafts");
        g_ms[ours_key].push_back(since_ms(t));
        ours_logins += logins() - before;
      };
      auto floor = [&] {
        const int before = logins();
        // The bytes for the store part are built before the clock starts. floor_save builds the
        // same message again for the wire, and that does count.
        const std::string bytes = floor_message(i, revision);
        const auto t = Clock::now();
        auto c = pimo::db::conn();
        // The store part and then the wire part make up one sample. The connection from the pool
        // stays held until both are done.
        if (!c || !floor_store(c->get(), i, revision, bytes)) state.SkipWithError("the floor's store part failed");
        auto& copy = copies[static_cast<std::size_t>(i)];
        auto wire = [i, revision, &copy]() { return floor_save(i, revision, copy); };
        // Blocks until the wire part ends, which is why `wire` may hold a reference into `copies`.
        if (!pimo::runtime::run_blocking_future<bool>(wire)) state.SkipWithError("the floor's wire part failed");
        g_ms[floor_key].push_back(since_ms(t));
        floor_logins += logins() - before;
      };
      // Even drafts run ours first and odd drafts the floor, so that neither side regularly
      // profits from what the other has just warmed up, and a slow stretch of the machine touches
      // both.
      if (i % 2 == 0) {
        ours();
        floor();
      } else {
        floor();
        ours();
      }
    }
    // Totals over the 50 saves of this iteration; the per-save figure is worked out in main.
    g_logins[ours_key] = ours_logins;
    g_logins[floor_key] = floor_logins;
  }
  state.counters["ours_p50_ms"] = quantile(g_ms[ours_key], 0.5);
  state.counters["ours_p95_ms"] = quantile(g_ms[ours_key], 0.95);
  state.counters["floor_p50_ms"] = quantile(g_ms[floor_key], 0.5);
  state.counters["floor_p95_ms"] = quantile(g_ms[floor_key], 0.95);
}

// `curl --upload-file` of a source of the same size, then one UID SEARCH on a
// second connection.
void curl_orientation(benchmark::State& state) {
  const fs::path file = g_dir / "curl.eml";
  for (auto _ : state) {
    // 20 uploads, numbered from 1000 to stay clear of the floor's Message-IDs 0 to 49. The inner
    // braces close the stream, so the file is complete before curl opens it.
    for (int i = 0; i < 20; ++i) {
      { std::ofstream(file, std::ios::binary) << floor_message(1000 + i, 1); }
      // curl is pointed at the peers' own certificate bundle, whose path start_bench_peers put
      // into SSL_CERT_FILE; the variable must be set by then.
      const std::string command = "curl -s --cacert '" + std::string(std::getenv("SSL_CERT_FILE")) +
                                  "' --upload-file '" + file.string() + "' --user '" + g_peers->user + ":" +
                                  g_peers->password + "' 'imaps://127.0.0.1:" + std::to_string(g_peers->port) +
                                  "/Drafts' > /dev/null";
      // The sample includes starting the shell and the curl process, besides curl's connection and
      // the second one for the search.
      const auto t = Clock::now();
      if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
      auto search = [i](ic::Session& s) -> asio::awaitable<bool> {
        if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return false;
        // The lower bound 1 covers the whole mailbox. Here a hit is success, the reverse of the
        // floor's duplicate probe.
        co_return !(co_await floor_search(s, message_id_search(1000 + i, 1))).empty();
      };
      auto run = [search]() { return floor_connection_with(search); };
      if (!pimo::runtime::run_blocking_future<bool>(run)) state.SkipWithError("the search found nothing");
      g_ms["curl"].push_back(since_ms(t));
    }
  }
  state.counters["p50_ms"] = quantile(g_ms["curl"], 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // No corpus messages are needed, as the saves go to Drafts. The SMTP peer is started because
  // account.add is given its port.
  g_peers = pimo::bench::start_bench_peers("pimo-imap-draft-save-bench", 0, "imap,smtp");
  if (!g_peers) {
    std::cerr << "imap_draft_save_bench: the test peers did not start\n";
    return 1;
  }
  // A folder apart from the peers' own, named after the process so that parallel runs do not share
  // a store. It is not covered by g_peers' destructor and is removed at the end of main.
  g_dir = fs::temp_directory_path() / ("pimo-imap-draft-save-bench-store-" + std::to_string(::getpid()));
  g_account = pimo::bench::add_bench_imap_account(*g_peers, g_dir, "imap_draft_save_bench");
  if (g_account.empty()) return 1;
  // Paused before the first save: a background pass could take the draft that ours_save's own pass
  // must process, and its logins would be counted as part of a save.
  auto paused = pimo::background_sync::pause_worker(g_account, false);
  seed_floor_rows();
  const auto ms = benchmark::kMillisecond;
  // The order is fixed: replacements need the copies and revisions the first saves leave. One
  // iteration each, because a second pass over revision 1 would meet drafts that already exist.
  benchmark::RegisterBenchmark("draft_save/first_4KiB", saves, 1, "first")->Iterations(1)->Unit(ms);
  benchmark::RegisterBenchmark("draft_save/replacement_4KiB", saves, 2, "replacement")->Iterations(1)->Unit(ms);
  benchmark::RegisterBenchmark("orientation/curl_upload_then_search", curl_orientation)->Iterations(1)->Unit(ms);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* key : {"first", "replacement"}) {
    const std::string ours = std::string(key) + "_ours", floor = std::string(key) + "_floor";
    // The ratio compares medians: 13 ms against a floor of 10 ms gives 1.30, just on the target. A
    // floor of 0, as when no samples were taken, prints 0 instead of dividing. 200 logins over 50
    // saves print as 4.0, and 350 as 7.0.
    const double o50 = quantile(g_ms[ours], 0.5), f50 = quantile(g_ms[floor], 0.5);
    std::printf("%s save: ours p50 %.2f ms p95 %.2f ms, floor p50 %.2f ms p95 %.2f ms, ratio p50 %.2f (target 1.3); "
                "logins per save ours %.1f floor %.1f\n",
                key, o50, quantile(g_ms[ours], 0.95), f50, quantile(g_ms[floor], 0.95), f50 > 0 ? o50 / f50 : 0,
                g_logins[ours] / double(kSaves), g_logins[floor] / double(kSaves));
  }
  std::printf("orientation: curl --upload-file then one UID SEARCH p50 %.2f ms\n", quantile(g_ms["curl"], 0.5));
  // The store goes first; deleting g_peers then stops the servers and removes their folder, once
  // nothing needs them any more.
  fs::remove_all(g_dir);
  delete g_peers;
  return 0;
}
