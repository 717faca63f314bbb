// The IMAP draft transport against the peers' Dovecot through the "imap"
// command of pimo-core-cli, with Dovecot's rawlog showing what went on the
// wire: Drafts discovery with and without UIDPLUS, the proven APPEND and its
// refusals, an APPEND whose answer is lost behind a proxy, the bounded scan
// walk over sparse UIDs, UID and Message-ID proofs, and the verified
// cleanup. Last, one scenario run against both the production transport and
// the scripted fake, which must answer it alike.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "core/blob_store.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/mutations.h"
#include "core/imap_draft_sync/transport.h"
#include "support/blob_fixture.h"
#include "support/imap_cli.h"
#include "support/imap_draft_transport_fake.h"
#include "support/imap_fakes.h"
#include "support/imap_rawlog.h"
#include "support/peers.h"

namespace asio = boost::asio;
namespace ic = pimo::imap_client;
namespace ids = pimo::imap_draft_sync;
using json = nlohmann::json;
using pimo::test::ImapRawlog;
using pimo::test::run_imap_cli;

namespace {

// The date is fixed, so the same ID and body give the same bytes. Tests rely on this when they
// build a message a second time to compute the hash of a stored copy.
std::string draft(const std::string& id, const std::string& body = "draft body\r\n") {
  return "Message-ID: <" + id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\n"
         "Subject: draft\r\n\r\n" + body;
}

// Computes the hash that requests carry as contentHash and proofs return as rawHash. It is taken
// over the complete message and differs from the blob's sha256.
std::string raw_hash(std::string_view bytes) {
  return pimo::blob_store::tagged_digest_hex(ic::kDraftRawHashTag, {bytes});
}

// Commands are matched from their first word, without the tag. A longer prefix narrows the match,
// for instance to one UID.
bool has_command(const std::vector<std::string>& commands, std::string_view prefix) {
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

// The index of the first command starting with `prefix` (or the count).
std::size_t position(const std::vector<std::string>& commands, std::string_view prefix) {
  // A missing command yields the count, which is larger than any real index. An order check that
  // expects it to come first then fails instead of passing by accident.
  return static_cast<std::size_t>(std::find_if(commands.begin(), commands.end(),
                                               [&](const std::string& c) { return c.starts_with(prefix); }) -
                                  commands.begin());
}

class ImapDraftTransportPeerTest : public pimo::test::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    // Each test gets a mailbox user of its own, so UIDs, UIDVALIDITY and leftover drafts of one
    // test cannot affect another.
    user_ = peers().add_user("drafts" + std::to_string(counter_++));
  }

  // Port 0 stands for the peers' Dovecot. A test passes another port to go through the relay, or
  // to one where nothing listens, to show that a request is refused before connecting.
  json connection(int port = 0) {
    return {{"host", "127.0.0.1"}, {"port", port ? port : peers().imap_tls_port()}, {"security", "ssl"},
            {"login", user_.name},  {"secret", user_.password}};
  }
  // The same account as connection(), in the form the transport classes take when they are called
  // without the command line tool.
  ids::ImapDraftAccess access() {
    return {{"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, user_.name,
             user_.password}};
  }
  // Puts a draft into the mailbox through the peers' own helper, so the tests of scan, probe and
  // remove do not depend on the append they are not testing. On failure it returns 0, which is not
  // a valid UID.
  unsigned append(const std::string& bytes) {
    auto uid = peers().imap_append(user_.name, "Drafts", bytes, {"\\Draft"});
    EXPECT_TRUE(uid);
    return uid.value_or(0);
  }
  // The request is taken by value and gets its connection here, overwriting one the caller may
  // have set. The tool works on this fixture's store directory, so it finds the blobs a test has
  // stored.
  json cli(const std::string& operation, json request, int port = 0) {
    request["connection"] = connection(port);
    return run_imap_cli(operation, request, store_.dir());
  }
  // The writable inspection's answer.
  json drafts() {
    auto r = cli("draft-inspect", {{"writable", true}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"];
  }
  // Adds the current mailbox name and UIDVALIDITY from a fresh inspection. A uidValidity already
  // in the request is kept. The inspection is writable, so this fails on a server without UIDPLUS.
  json in_drafts(json request) {
    auto d = drafts();
    request["mailbox"] = d["mailbox"];
    if (!request.contains("uidValidity")) request["uidValidity"] = d["uidValidity"];
    return request;
  }
  // The UIDs of Drafts flagged \Draft.
  json flagged_drafts() {
    // The search limit is 100, above the number of drafts the callers keep, so the list is
    // complete for them.
    auto r = cli("search", {{"mailbox", "Drafts"}, {"criteria", "DRAFT"}, {"limit", 100}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["uids"];
  }
  // Removes the UIDs from Drafts in one session.
  void expunge(const std::vector<std::uint32_t>& uids) {
    // Uses the client's own steps and not draft-remove, so a test can make gaps in the UIDs
    // without relying on the cleanup it may be testing. A failed step ends the coroutine with
    // false.
    auto done = pimo::runtime::run_blocking_future<bool>([&]() -> asio::awaitable<bool> {
      auto c = co_await ic::acquire_connection(access().connection);
      if (!c) co_return false;
      const ic::StepTexts texts{"SELECT", "SELECT timed out", std::nullopt};
      if (!co_await ic::select_for_step(*c->session, "Drafts", false, texts)) co_return false;
      const auto set = ic::uid_set_text(uids);
      const ic::StepTexts store{"UID STORE", "UID STORE timed out", std::nullopt};
      const ic::StepTexts expunge{"UID EXPUNGE", "UID EXPUNGE timed out", std::nullopt};
      // The flag has to be set first: UID EXPUNGE removes just those of the listed messages that
      // carry \Deleted.
      if (!co_await ic::store_uid_flags(*c->session, set, std::string(ic::kDeletedStoreItem), store)) co_return false;
      if (!co_await ic::uid_expunge(*c->session, set, expunge)) co_return false;
      // The connection is moved into the logout, so it must not be used after this line.
      co_await ic::logout_best_effort(std::move(*c));
      co_return true;
    });
    ASSERT_TRUE(done);
  }
  // The shape in which append requests name their source: the digest finds the blob in the shared
  // store and the size is its declared length. If storing fails the test is marked failed and
  // continues with an empty digest.
  json stored_blob(const std::string& bytes) {
    auto digest = pimo::blob_store::store(store_.ctx(), bytes);
    EXPECT_TRUE(digest) << digest.error();
    return {{"sha256", digest.value_or("")}, {"size", bytes.size()}};
  }
  static void expect_error(const json& r, const std::string& kind, const std::string& text) {
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"]["kind"], kind) << r.dump();
    EXPECT_EQ(r["error"]["message"], text) << r.dump();
  }

  pimo::test::PeerUser user_;
  pimo::test::BlobFixture store_;
  // Shared by all tests of the process, because a new fixture object is made for each one and an
  // ordinary member would restart at 0 and repeat user names.
  static inline int counter_ = 0;
};

TEST_F(ImapDraftTransportPeerTest, DiscoveryFindsDraftsAndNeedsUidplusToWrite) {
  // The expected values come from the general status operation, so the inspection is compared with
  // a second reading of the mailbox and not with fixed numbers.
  auto status = run_imap_cli("status", {{"connection", connection()}, {"mailbox", "Drafts"}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  auto r = cli("draft-inspect", {{"writable", false}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["result"], (json{{"mailbox", "Drafts"}, {"uidNext", status["result"]["uidNext"]},
                              {"uidValidity", status["result"]["uidValidity"]}, {"uidplus", true}}));
  {
    // Under this rawlog Dovecot runs without UIDPLUS. Reading must still work and report the lack,
    // while the writable inspection must refuse and log out properly.
    ImapRawlog rawlog(peers(), {"UIDPLUS"});
    auto read_only = cli("draft-inspect", {{"writable", false}});
    ASSERT_EQ(read_only["ok"], true) << read_only.dump();
    EXPECT_EQ(read_only["result"]["uidplus"], false);
    expect_error(cli("draft-inspect", {{"writable", true}}), "UnsupportedMutation",
                 "safe Draft synchronization requires UIDPLUS");
    EXPECT_TRUE(has_command(rawlog.commands(), "LOGOUT"));
  }
}

TEST_F(ImapDraftTransportPeerTest, AppendStoresTheProvenBlobAndNothingElse) {
  // The ID has mixed case and the body is over 5000 bytes, which tests both the folding of IDs and
  // a literal longer than a few lines.
  const std::string bytes = draft("Stored-Draft@Example.COM", std::string(5000, 'd') + "\r\n");
  const json blob = stored_blob(bytes);
  // Taken before the append: the UIDNEXT read here is a lower bound for the new message's UID, so
  // the later search leaves out anything older.
  const auto before = drafts();
  json request = in_drafts({{"blob", blob}, {"messageId", "<Stored-Draft@Example.COM>"}, {"contentHash", raw_hash(bytes)}});
  {
    ImapRawlog rawlog(peers());
    auto r = cli("draft-append", request);
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Success returns no UID. A caller that needs it searches for the Message-ID from the earlier
    // UIDNEXT on, as the next step does.
    EXPECT_TRUE(r["result"].is_null());
    auto commands = rawlog.commands();
    const auto append = position(commands, "APPEND \"Drafts\" (\\Draft) {" + std::to_string(bytes.size()) + "}");
    // Must stop the test if the APPEND is missing. Its position would then be the command count,
    // and the two order checks below would pass for any command that is present.
    ASSERT_LT(append, commands.size());
    // The mailbox is selected first because its UIDVALIDITY has to be compared before anything is
    // written.
    EXPECT_LT(position(commands, "SELECT \"Drafts\""), append);
    EXPECT_LT(position(commands, "CAPABILITY"), append);
  }
  // Asks with lower case and no angle brackets for an ID that was stored in mixed case; both forms
  // must name the same draft.
  auto found = cli("draft-probe-message-id", in_drafts({{"minUid", before["uidNext"]}, {"messageId", "stored-draft@example.com"}}));
  ASSERT_EQ(found["ok"], true) << found.dump();
  ASSERT_EQ(found["result"].size(), 1u) << found.dump();
  const auto& proof = found["result"][0];
  EXPECT_EQ(proof["rawHash"], raw_hash(bytes));
  EXPECT_EQ(proof["messageId"], "stored-draft@example.com");
  EXPECT_EQ(proof["size"], bytes.size());
  // Shows two things at once: the message was stored with the \Draft flag, and no second copy was
  // made.
  EXPECT_EQ(flagged_drafts(), json::array({proof["uid"]}));

  // Refusals: nothing reaches the server's APPEND.
  ImapRawlog rawlog(peers());
  // Copies the request that has just succeeded and changes the given fields, so each refusal can
  // be traced to that one change.
  auto refused = [&](json changes) {
    json r = request;
    for (auto& [k, v] : changes.items()) r[k] = v;
    return cli("draft-append", r);
  };
  // The same digest in upper case. It must be refused, which shows that hashes are compared as
  // exact text and need lower case.
  std::string upper = raw_hash(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string other = draft("other@example.com");
  for (const auto& changes : {json{{"contentHash", raw_hash(bytes + "x")}}, json{{"messageId", "other@example.com"}},
                              json{{"contentHash", upper}}}) {
    SCOPED_TRACE(changes.dump());
    auto r = refused(changes);
    expect_error(r, "Protocol", "Draft source failed integrity or header validation");
    EXPECT_EQ(r["error"]["outcomeUnknown"], false);
  }
  auto stale = refused({{"uidValidity", before["uidValidity"].get<std::uint32_t>() + 1}});
  expect_error(stale, "TargetChanged", "Draft mailbox UIDVALIDITY changed");
  EXPECT_EQ(stale["error"]["outcomeUnknown"], false);
  // One check covers the wrong hash, the wrong ID, the upper case hash and the stale UIDVALIDITY,
  // as this rawlog has been open since before the first of them.
  EXPECT_FALSE(has_command(rawlog.commands(), "APPEND"));
  // The two sizes just outside the allowed range: 0 is empty, and 41,943,041 is one byte more than
  // 40 MiB (40 * 1024 * 1024 = 41,943,040).
  for (std::uint64_t size : {0ull, 41'943'041ull}) {
    json r = request;
    r["blob"]["size"] = size;
    r["connection"] = connection(1);  // nothing listens: no connection is tried
    expect_error(run_imap_cli("draft-append", r, store_.dir()), "Protocol",
                 "Draft source is empty or exceeds the bounded message limit");
  }
  EXPECT_EQ(flagged_drafts().size(), 1u);
}

TEST_F(ImapDraftTransportPeerTest, AppendWithoutUidplusSendsNothing) {
  const std::string bytes = draft("no-uidplus@example.com");
  // The request is built while UIDPLUS is still offered, because in_drafts needs a writable
  // inspection and that would be refused under the rawlog below.
  json request = in_drafts({{"blob", stored_blob(bytes)}, {"messageId", "no-uidplus@example.com"},
                            {"contentHash", raw_hash(bytes)}});
  ImapRawlog rawlog(peers(), {"UIDPLUS"});
  auto r = cli("draft-append", request);
  expect_error(r, "UnsupportedMutation", "safe Draft synchronization requires UIDPLUS");
  EXPECT_EQ(r["error"]["outcomeUnknown"], false);
  EXPECT_FALSE(has_command(rawlog.commands(), "APPEND"));
}

// A TLS relay to Dovecot that forwards everything up to and including an
// APPEND and its literal, then drops Dovecot's answer and the connection.
class DroppingRelay {
 public:
  DroppingRelay(const std::string& cert_dir, int dovecot_port)
      : server_(pimo::test::FakeImapServer::Mode::Tls, cert_dir,
                [dovecot_port](pimo::test::FakeConnection& c) {
                  try {
                    relay(c, dovecot_port);
                  } catch (const std::exception&) {
                    // Dovecot went away: the client sees the connection end.
                  }
                }) {}
  unsigned short port() const { return server_.port(); }

 private:
  // A blocking TLS client to Dovecot with a line buffer. Its read, write and handshake errors are
  // thrown, which is how relay() ends when Dovecot closes.
  struct Upstream {
    asio::io_context io;
    asio::ssl::context ctx{asio::ssl::context::tls_client};
    // Declared after io and ctx because it is built from both; members are initialised in the
    // order of their declaration.
    asio::ssl::stream<asio::ip::tcp::socket> s{io, ctx};
    std::string buffer;
    explicit Upstream(int port) {
      // The trusted CAs come from OpenSSL's default locations, so the peers' CA has to be found
      // there or the handshake below throws.
      ctx.set_default_verify_paths();
      s.set_verify_mode(asio::ssl::verify_peer);
      s.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
      // The expected name is set before the handshake, as the certificate is checked against it
      // while the handshake runs.
      SSL_set1_host(s.native_handle(), "127.0.0.1");
      s.handshake(asio::ssl::stream_base::client);
    }
    // Returns one line with its CRLF, so it can be forwarded unchanged. One read may bring several
    // lines or part of one; what follows the line stays in the buffer for the next call.
    std::string line() {
      while (true) {
        if (auto nl = buffer.find("\r\n"); nl != std::string::npos) {
          auto out = buffer.substr(0, nl + 2);
          buffer.erase(0, nl + 2);
          return out;
        }
        char chunk[4096];
        buffer.append(chunk, s.read_some(asio::buffer(chunk)));
      }
    }
    void write(const std::string& bytes) { asio::write(s, asio::buffer(bytes)); }
  };

  static void relay(pimo::test::FakeConnection& c, int port) {
    // One upstream connection per client connection. Dovecot's greeting is passed on first,
    // because an IMAP client waits for it before it sends a command.
    Upstream up(port);
    c.send(up.line());
    while (auto line = c.read_line()) {
      const auto tag = line->substr(0, line->find(' '));
      // read_line strips the line end, so it is put back before the command goes on.
      up.write(*line + "\r\n");
      if (line->find(" APPEND ") != std::string::npos) {
        const std::size_t size = std::stoul(line->substr(line->rfind('{') + 1));
        c.send(up.line());  // the continuation
        // Counts the literal plus the CRLF that closes the command, with two bytes added for each
        // stripped line end. Stopping early would leave Dovecot waiting for the rest, and it would
        // not store the draft.
        for (std::size_t got = 0; got < size + 2;) {
          auto part = c.read_line();
          if (!part) return;
          up.write(*part + "\r\n");
          got += part->size() + 2;
        }
        // Waits for Dovecot's tagged answer before dropping the client. Without this the
        // connection could close while the draft was still being written, and the test could not
        // count on finding it.
        while (!up.line().starts_with(tag + " ")) {
        }
        return;  // Dovecot stored it; its answer never reaches the client
      }
      // Passes on untagged lines until the one that starts with the command's tag, which ends the
      // answer. Only then is the next command read.
      for (auto answer = up.line();; answer = up.line()) {
        c.send(answer);
        if (answer.starts_with(tag + " ")) break;
      }
    }
  }

  pimo::test::FakeImapServer server_;
};

TEST_F(ImapDraftTransportPeerTest, AnswerLostAfterTheLiteralIsAnUnknownOutcome) {
  const std::string bytes = draft("lost-answer@example.com", std::string(3000, 'l') + "\r\n");
  json request = in_drafts({{"blob", stored_blob(bytes)}, {"messageId", "lost-answer@example.com"},
                            {"contentHash", raw_hash(bytes)}});
  // Read before the append, so the probe afterwards can find only a copy that this attempt stored.
  const auto before = drafts();
  DroppingRelay relay(std::filesystem::path(peers().ca_file()).parent_path().string(), peers().imap_tls_port());
  auto r = cli("draft-append", request, relay.port());
  ASSERT_EQ(r["ok"], false) << r.dump();
  // The end of the connection can reach the client as a clean close or as a read error, depending
  // on timing, so either text is accepted. The unknown outcome must be reported for both.
  EXPECT_EQ(r["error"]["kind"], "Network");
  EXPECT_TRUE(r["error"]["message"] == "APPEND Draft completion connection closed" ||
              r["error"]["message"] == "APPEND Draft completion connection lost")
      << r.dump();
  EXPECT_EQ(r["error"]["outcomeUnknown"], true);
  // Asks Dovecot directly and finds exactly one copy: the append had worked although the client
  // saw an error. A caller that simply repeated it would store the draft twice, which is why the
  // outcome must be called unknown.
  auto found = cli("draft-probe-message-id", in_drafts({{"minUid", before["uidNext"]}, {"messageId", "lost-answer@example.com"}}));
  ASSERT_EQ(found["ok"], true) << found.dump();
  ASSERT_EQ(found["result"].size(), 1u);
  EXPECT_EQ(found["result"][0]["rawHash"], raw_hash(bytes));
}

TEST_F(ImapDraftTransportPeerTest, ScanWalkCoversSparseUidsSixteenAtATime) {
  // Of 60 drafts every third stays, numbers 0, 3, 6 up to 57. That makes 20, more than one window
  // returns, with gaps between their UIDs.
  std::vector<std::uint32_t> kept, gone;
  for (int i = 0; i < 60; ++i) {
    auto uid = append(draft("walk-" + std::to_string(i) + "@example.com"));
    (i % 3 == 0 ? kept : gone).push_back(uid);
  }
  expunge(gone);
  ASSERT_EQ(kept.size(), 20u);
  auto window = [&](std::uint32_t first, std::uint32_t last, int port = 0) {
    return cli("draft-scan-window", in_drafts({{"firstUid", first}, {"lastUid", last}}), port);
  };
  auto uids = [](const json& proofs) {
    std::vector<std::uint32_t> out;
    for (const auto& p : proofs) out.push_back(p["uid"]);
    return out;
  };
  auto first = window(1, 100'000);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(uids(first["result"]["proofs"]), std::vector<std::uint32_t>(kept.begin(), kept.begin() + 16));
  // The window stopped at its limit of 16 drafts, so coverage ends at the sixteenth UID and not at
  // the 100,000 asked for. Reporting the full range would make a walk skip the other four.
  EXPECT_EQ(first["result"]["coveredThrough"], kept[15]);
  EXPECT_EQ(first["result"]["proofs"][0]["messageId"], "walk-0@example.com");
  // The next window starts one past the covered UID, so no draft is seen twice or missed.
  auto rest = window(kept[15] + 1, 100'000);
  ASSERT_EQ(rest["ok"], true) << rest.dump();
  EXPECT_EQ(uids(rest["result"]["proofs"]), std::vector<std::uint32_t>(kept.begin() + 16, kept.end()));
  // All the remaining drafts fitted, so coverage now reaches the end of the window, although the
  // last UID found is far lower.
  EXPECT_EQ(rest["result"]["coveredThrough"], 100'000);
  // Refused before connecting (nothing listens on port 1).
  for (auto [f, l] : {std::pair{0u, 4u}, std::pair{5u, 4u}})
    expect_error(window(f, l, 1), "Protocol", "invalid Draft scan UID window");

  auto probe = [&](std::uint32_t uid) { return cli("draft-probe-uid", in_drafts({{"uid", uid}})); };
  // An expunged UID is a successful answer with no proof. Callers can therefore tell a draft that
  // is gone from a probe that failed.
  auto absent = probe(gone[0]);
  ASSERT_EQ(absent["ok"], true) << absent.dump();
  EXPECT_TRUE(absent["result"].is_null());
  auto present = probe(kept[3]);
  ASSERT_EQ(present["ok"], true) << present.dump();
  EXPECT_EQ(present["result"]["uid"], kept[3]);
  // kept[3] is the fourth draft kept, number 3 * 3 = 9, so its hash must be that of walk-9.
  EXPECT_EQ(present["result"]["rawHash"], raw_hash(draft("walk-9@example.com")));
}

TEST_F(ImapDraftTransportPeerTest, VerifiedCleanupRemovesOnlyTheProvenCopy) {
  const std::string bytes = draft("cleanup@example.com");
  const auto uid = append(bytes);
  const auto keep = append(draft("keep@example.com"));
  // The ID has angle brackets and a capital letter while the stored one has neither, so the
  // removal that succeeds also shows that IDs are compared without regard to either.
  auto remove = [&](std::uint32_t target, const std::string& hash) {
    return cli("draft-remove", in_drafts({{"uid", target}, {"messageId", "<Cleanup@example.com>"}, {"contentHash", hash}}));
  };
  // One character short, so the hash is rejected as malformed. That says nothing about the
  // mailbox, and the source is not reported as absent.
  auto short_hash = remove(uid, raw_hash(bytes).substr(1));
  expect_error(short_hash, "Protocol", "invalid verified Draft cleanup identity");
  EXPECT_EQ(short_hash["error"]["sourceAbsent"], false);
  std::string upper = raw_hash(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Both hashes have the right length but do not equal the stored message's. They count as a
  // changed source with a known outcome: nothing was touched.
  for (const auto& hash : {raw_hash(bytes + "x"), upper}) {
    auto changed = remove(uid, hash);
    expect_error(changed, "TargetChanged", "verified Draft source identity changed before cleanup");
    EXPECT_EQ(changed["error"]["outcomeUnknown"], false);
    EXPECT_EQ(changed["error"]["sourceChanged"], true);
  }
  // The refusals must leave both drafts in place, which matters because the next step removes one
  // of them with the right hash.
  EXPECT_EQ(flagged_drafts(), json::array({uid, keep}));
  {
    ImapRawlog rawlog(peers());
    auto removed = remove(uid, raw_hash(bytes));
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_TRUE(has_command(rawlog.commands(), "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Deleted)"));
    // The expunge names the UID, so other messages that happen to be flagged \Deleted stay. A
    // plain EXPUNGE would remove those too.
    EXPECT_TRUE(has_command(rawlog.commands(), "UID EXPUNGE " + std::to_string(uid)));
  }
  EXPECT_EQ(flagged_drafts(), json::array({keep}));
  // Repeating a finished cleanup reports the source as absent and not as changed. A caller can use
  // this to treat an interrupted removal as done.
  auto again = remove(uid, raw_hash(bytes));
  expect_error(again, "TargetChanged", "verified Draft source vanished before cleanup");
  EXPECT_EQ(again["error"]["outcomeUnknown"], false);
  EXPECT_EQ(again["error"]["sourceAbsent"], true);
  EXPECT_EQ(again["error"]["sourceChanged"], false);
}

TEST_F(ImapDraftTransportPeerTest, MessageIdProofIsExactAndBounded) {
  // The quote and the backslash must be escaped in the search command, or the quoted string would
  // end early and ask for another ID.
  const std::string odd_id = "a\"q\\b@example.com";
  const auto odd = append(draft(odd_id));
  const auto stored = append(draft("prefix-sub@example.com"));
  // An ID with bytes above 127 cannot stand in a quoted string and goes out as a literal, which
  // needs a continuation from the server.
  const std::string eight_bit_id = "caf\xc3\xa9-draft@example.com";
  const auto eight_bit = append(draft(eight_bit_id));
  auto probe = [&](const std::string& id, std::uint32_t min_uid = 1) {
    return cli("draft-probe-message-id", in_drafts({{"minUid", min_uid}, {"messageId", id}}));
  };
  auto proof_uids = [](const json& r) {
    std::vector<std::uint32_t> out;
    for (const auto& p : r["result"]) out.push_back(p["uid"]);
    return out;
  };
  {
    ImapRawlog rawlog(peers());
    auto r = probe(odd_id);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(has_command(rawlog.commands(), "UID SEARCH HEADER Message-ID \"<a\\\"q\\\\b@example.com>\""));
    EXPECT_EQ(proof_uids(r), std::vector<std::uint32_t>{odd});
  }
  // IMAP header search matches substrings, so a looser answer is possible. The first ID is the
  // tail of a stored one, the second a stored one with a letter in front; neither may yield a
  // proof.
  for (const char* id : {"sub@example.com", "xprefix-sub@example.com"}) {
    SCOPED_TRACE(id);
    auto r = probe(id);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(r["result"].empty()) << r.dump();
  }
  auto above = probe("prefix-sub@example.com", stored + 1);
  ASSERT_EQ(above["ok"], true) << above.dump();
  EXPECT_TRUE(above["result"].empty());
  auto r8 = probe(eight_bit_id);
  ASSERT_EQ(r8["ok"], true) << r8.dump();
  EXPECT_EQ(proof_uids(r8), std::vector<std::uint32_t>{eight_bit});

  // Sixteen copies are exactly the limit and must all be returned. Their bodies differ, so they
  // share the Message-ID but not the raw hash.
  for (int i = 0; i < 16; ++i) append(draft("many@example.com", "copy " + std::to_string(i) + "\r\n"));
  auto sixteen = probe("many@example.com");
  ASSERT_EQ(sixteen["ok"], true) << sixteen.dump();
  EXPECT_EQ(sixteen["result"].size(), 16u);
  append(draft("many@example.com", "copy 16\r\n"));
  ImapRawlog rawlog(peers());
  // The seventeenth copy turns the answer into an error. A list cut to sixteen would look complete
  // and could hide the very copy the caller needs.
  expect_error(probe("many@example.com"), "IncompleteSnapshot",
               "Draft Message-ID search exceeded the bounded candidate limit");
  auto commands = rawlog.commands();
  EXPECT_TRUE(has_command(commands, "LOGOUT"));
  // The limit is checked on the search answer, so an oversized result costs no downloads.
  EXPECT_FALSE(has_command(commands, "UID FETCH"));
}

// The same steps against Dovecot and against the scripted fake: the fake
// must answer them the way the production transport does, since the draft
// engine's tests rely on it.
struct Outcome {
  // Holds what two transports can be expected to share. UIDs, mailbox names and hashes are left
  // out, as the UIDs of a real server differ from those of the fake.
  bool ok = false;
  std::string message{};
  // The default is the same for every success, so it does not affect the comparison of two
  // successful steps.
  ic::ImapErrorKind kind = ic::ImapErrorKind::Protocol;
  bool outcome_unknown = false;
  bool source_absent = false;
  std::size_t proofs = 0;
  bool operator==(const Outcome&) const = default;
};

template <class T>
Outcome outcome_of(const ids::DraftResult<T>& r) {
  if (!r) return {false, r.error().message, r.error().kind};
  // Each result type is reduced to a number of proofs: the size of a list, 1 or 0 for an optional,
  // the proofs of a window. An inspection result matches none of these and keeps 0.
  Outcome o{true};
  if constexpr (std::is_same_v<T, std::vector<ic::ImapDraftRemote>>) o.proofs = r->size();
  if constexpr (std::is_same_v<T, std::optional<ic::ImapDraftRemote>>) o.proofs = r->has_value() ? 1 : 0;
  if constexpr (std::is_same_v<T, ids::DraftScanWindow>) o.proofs = r->proofs.size();
  return o;
}

Outcome outcome_of(const ids::DraftWriteResult& r) {
  if (!r) return {false, r.error().error.message, r.error().error.kind, r.error().outcome_unknown, r.error().source_absent};
  return {true};
}

// Runs a fixed series of calls against whichever transport it is given and records one outcome per
// call. Refused calls are mixed with successful ones, and later steps depend on the draft stored
// by the first append.
std::vector<Outcome> scenario(ids::ImapDraftTransport& t, const ids::ImapDraftAccess& access,
                              const pimo::blob_store::StoreContext& store) {
  using pimo::runtime::run_blocking_future;
  std::vector<Outcome> out;
  const std::string bytes = draft("scenario@example.com");
  auto digest = pimo::blob_store::store(store, bytes);
  const pimo::blob_store::StoredBlob blob{digest.value_or(""), bytes.size()};
  const auto hash = raw_hash(bytes);
  auto info = run_blocking_future<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>>(
      [&]() { return t.inspect(access, true); });
  out.push_back(outcome_of(info));
  // Later steps need the mailbox found here. Returning early leaves a shorter list, which the
  // caller notices by its size.
  if (!info || !*info) return out;
  const auto mailbox = (*info)->mailbox;
  const auto validity = (*info)->uid_validity;
  // The UIDNEXT from before the append is the lower bound for finding the new draft, and later the
  // base for the upper end of the scan.
  const auto next = (*info)->uid_next;
  auto write = [&](auto call) { return outcome_of(run_blocking_future<ids::DraftWriteResult>(call)); };
  // The first append is valid. The two after it each change one thing, the Message-ID and then the
  // UIDVALIDITY, and must be refused, so exactly one draft exists when it is searched for.
  out.push_back(write([&]() { return t.append(access, mailbox, validity, blob, "scenario@example.com", hash); }));
  out.push_back(write([&]() { return t.append(access, mailbox, validity, blob, "other@example.com", hash); }));
  out.push_back(write([&]() { return t.append(access, mailbox, validity + 1, blob, "scenario@example.com", hash); }));
  auto found = run_blocking_future<ids::DraftResult<std::vector<ic::ImapDraftRemote>>>(
      [&]() { return t.probe_message_id(access, mailbox, validity, next, "<Scenario@Example.com>"); });
  out.push_back(outcome_of(found));
  if (!found || found->size() != 1) return out;
  const auto uid = found->front().uid;
  out.push_back(outcome_of(run_blocking_future<ids::DraftResult<ids::DraftScanWindow>>(
      [&]() { return t.scan_window(access, mailbox, validity, 1, next + 100); })));
  // UID 0 does not exist, so a window starting there is invalid.
  out.push_back(outcome_of(run_blocking_future<ids::DraftResult<ids::DraftScanWindow>>(
      [&]() { return t.scan_window(access, mailbox, validity, 0, 1); })));
  // Four removals in an order that matters: a hash one character too long and a foreign Message-ID
  // leave the draft alone, the third removes it, and the fourth finds it gone.
  out.push_back(write([&]() { return t.remove(access, mailbox, validity, uid, "scenario@example.com", hash + "0"); }));
  out.push_back(write([&]() { return t.remove(access, mailbox, validity, uid, "else@example.com", hash); }));
  out.push_back(write([&]() { return t.remove(access, mailbox, validity, uid, "scenario@example.com", hash); }));
  out.push_back(write([&]() { return t.remove(access, mailbox, validity, uid, "scenario@example.com", hash); }));
  out.push_back(outcome_of(run_blocking_future<ids::DraftResult<std::optional<ic::ImapDraftRemote>>>(
      [&]() { return t.probe_uid(access, mailbox, validity, uid); })));
  // The UID is already absent here, so this step is about the UIDVALIDITY of 0 and not about the
  // message.
  out.push_back(outcome_of(run_blocking_future<ids::DraftResult<std::optional<ic::ImapDraftRemote>>>(
      [&]() { return t.probe_uid(access, mailbox, 0, uid); })));
  return out;
}

TEST_F(ImapDraftTransportPeerTest, ScriptedFakeAnswersLikeTheServer) {
  ids::ProductionImapDraftTransport production(store_.ctx());
  const auto real = scenario(production, access(), store_.ctx());
  // The fake gets its own blob store, so it cannot succeed by reading a blob that the production
  // run has left behind.
  pimo::test::BlobFixture fake_store;
  pimo::test::ScriptedImapDraftTransport fake(fake_store.ctx());
  // Starts the fake without a Drafts mailbox, so the writable inspection at the head of the
  // scenario has to provide one before the other steps can run.
  fake.mailbox().exists = false;
  EXPECT_EQ(scenario(fake, access(), fake_store.ctx()), real);
  // Equal lists are not enough, as both runs could have stopped early at the same step. Thirteen
  // is the full series: one inspection, three appends, one search, two scans, four removals and
  // two probes.
  ASSERT_EQ(real.size(), 13u);
  EXPECT_TRUE(real[1].ok);
  // Index 10 is the last of the four removals: the inspection is 0, the appends 1 to 3, the search
  // 4, the scans 5 and 6, the removals 7 to 10.
  EXPECT_EQ(real[10].message, "verified Draft source vanished before cleanup");
  EXPECT_TRUE(real[10].source_absent);
  // The fake counts calls and not successes, so the three failed removals are included.
  EXPECT_EQ(fake.count(pimo::test::DraftOp::Remove), 4u);
}

}  // namespace
