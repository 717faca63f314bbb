// Content on demand against the Dovecot of the test peers over loopback
// TLS, each beside its anchor in the same run:
//   - fetch_attachment of a 50 MiB base64 part decoded into the blob store,
//     beside a raw reader's one UID FETCH <uid> (BODY.PEEK[2]) (goal: at
//     most 1.5x; the 1 MiB ranges are the rule, the per-range cost is
//     printed);
//   - fetch_mailbox_search_page of a 100-message page of a 100k mailbox,
//     beside the raw UID SEARCH and UID FETCH of the same 100 UIDs (goal: at
//     most 1.5x).
// --messages=N sets the mailbox size (default 100000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "imap_bench_peers.h"
#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/imap_client/attachment_decoding.h"
#include "core/imap_client/content_fetch.h"
#include "core/imap_client/mailbox_search.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/mail/attachments.h"
#include "core/runtime.h"
#include "core/staged_fetch.h"
#include "core/storage_paths.h"

namespace fs = std::filesystem;
namespace ic = pimo::imap_client;

namespace {

// 57 raw bytes encode to exactly 76 characters (57 / 3 * 4), so the encoding needs no padding and
// the lines all come out full. 57 * 672,000 is 38,304,000 raw bytes; as lines of 78 with their
// CRLF they make the 52,416,000 below.
constexpr std::size_t kLineRaw = 57;             // 76 base64 characters a line
constexpr std::size_t kLines = 672'000;          // 52,416,000 encoded bytes
// SUBJECT matches substrings, so with the default 100000 corpus messages this finds 99, 990-999,
// 9900-9999 and 99000-99999: 1111 matches, well over the page of 100. A small --messages=N shrinks
// the page: 1000 messages give 11 matches.
constexpr const char* kCriteria = "SUBJECT \"number 99\"";

std::size_t g_messages = 100000;
pimo::bench::BenchPeers* g_peers = nullptr;
std::uint32_t g_big_uid = 0, g_validity = 0;
std::size_t g_encoded = 0;
// Seconds of the last iteration, overwritten each time round; main's summary line divides these,
// not the averages the benchmark library reports.
double g_raw_attachment_s = 0, g_attachment_s = 0, g_raw_search_s = 0, g_search_s = 0;
fs::path g_store;

// The big message: text and a 50 MiB base64 part, written into the Maildir
// before the first login.
void write_big_message(const fs::path& maildir) {
  // A generator with a fixed seed, so each run serves the same bytes. The top byte of x is taken
  // because the low bits of such a generator repeat after short periods.
  std::string pdf(kLineRaw * kLines, '\0');
  std::uint32_t x = 7;
  for (auto& c : pdf) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::string flat = pimo::base64url::encode_standard(pdf);
  std::string encoded;
  encoded.reserve(flat.size() / 76 * 78);
  for (std::size_t at = 0; at < flat.size(); at += 76) encoded += flat.substr(at, 76) + "\r\n";
  // The CRLF before a boundary line belongs to the boundary, not to the part, so the last one is
  // cut here and written again with the closing boundary. The section the server serves is
  // therefore 52,415,998 bytes.
  g_encoded = encoded.size() - 2;
  encoded.resize(g_encoded);
  // The text part is section 1 and the PDF section 2, which is the "2" both attachment benchmarks
  // ask for. A part added before the PDF would shift that number.
  std::string text = "From: big@example.com\r\nTo: b@example.com\r\nSubject: big attachment\r\n"
                     "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <big@bench.example.com>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=big\r\n\r\n--big\r\nContent-Type: text/plain\r\n\r\nbig\r\n"
                     "--big\r\nContent-Type: application/pdf; name=\"big.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"big.pdf\"\r\n\r\n" +
                     encoded + "\r\n--big--\r\n";
  // S= gives Dovecot the file's size, so it has to be the length of the finished text. The stamp
  // lies above those of the corpus files (1796000000 + i) for up to 999,999 messages.
  auto name = "1797000000.Mbig.P1.bench,S=" + std::to_string(text.size()) + ":2,S";
  std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
  // start_bench_peers has already handed the mailbox to the mail user, so this later file needs
  // its own chown; the owner is read from the Maildir itself.
  struct stat st {};
  ::stat(maildir.c_str(), &st);
  (void)::chown((maildir / "cur" / name).c_str(), st.st_uid, st.st_gid);
}

// Reads the numbers of the first untagged SEARCH line: in "* SEARCH 5 9" the text after the 8
// characters of "* SEARCH" is " 5 9", giving 5 and 9. Without such a line, or with no numbers on
// it, the result is empty.
std::vector<std::uint32_t> search_numbers(const std::string& answer) {
  std::vector<std::uint32_t> out;
  auto at = answer.find("* SEARCH");
  if (at == std::string::npos) return out;
  std::istringstream in(answer.substr(at + 8, answer.find("\r\n", at) - at - 8));
  std::uint32_t n;
  while (in >> n) out.push_back(n);
  return out;
}

ic::ImapConnectionRequest connection() {
  return {"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user, g_peers->password};
}

void BM_RawWholeSection(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    // Connect, TLS handshake, login and SELECT are inside the measured seconds, since a product
    // call given just a connection request has to open its session too. The LOGOUT sent by raw's
    // destructor comes after the clock is read.
    pimo::bench::RawImap raw(*g_peers);
    raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
    raw.command("a2", "SELECT INBOX");
    // The reader stops at a line starting with "a3 ". Base64 has no spaces, so no line of the 50
    // MiB literal can be taken for the tagged line.
    auto answer = raw.command("a3", "UID FETCH " + std::to_string(g_big_uid) + " (BODY.PEEK[2])");
    benchmark::DoNotOptimize(answer.size());
    g_raw_attachment_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

void BM_FetchAttachment(benchmark::State& state) {
  const auto& ctx = pimo::blob_store::default_context();
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    std::optional<ic::ImapResult<std::uint64_t>> fetched;
    pimo::runtime::StagedFetch fetch;
    fetch.failure_message = "attachment stream failed";
    // The coroutine leaves the IMAP result in `fetched`, outside itself, so that its error can be
    // reported after the blob call returns. The decoding sink lives in the coroutine's frame and
    // so outlasts the fetch that writes through the pointer to it.
    fetch.run = [&fetched](pimo::runtime::StagingSink& out) -> boost::asio::awaitable<bool> {
      pimo::imap_client::AttachmentDecodingSink sink(out);
      ic::AttachmentFetchRequest r{connection(), "INBOX", g_big_uid, g_validity, "2", &sink};
      fetched = co_await ic::fetch_attachment(std::move(r));
      co_return fetched->has_value();
    };
    auto blob = pimo::runtime::fetch_into_staging_blob(ctx, fetch);
    // The IMAP error comes first, as the more exact cause. `fetched` is still empty if the fetch
    // never produced a result, and then the blob store's error is shown.
    if (!blob) state.SkipWithError((fetched && !*fetched ? fetched->error().message : blob.error()).c_str());
    g_attachment_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

void BM_RawSearchPage(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    pimo::bench::RawImap raw(*g_peers);
    raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
    raw.command("a2", "SELECT INBOX");
    auto uids = search_numbers(raw.command("a3", std::string("UID SEARCH ") + kCriteria));
    // A server need not answer in order, so the UIDs are sorted before the highest 100 are kept:
    // of 1111 matches the first 1011 are erased.
    std::sort(uids.begin(), uids.end());
    if (uids.size() > 100) uids.erase(uids.begin(), uids.end() - 100);
    // Sets of 25 UIDs: a full page takes four FETCH commands, 30 UIDs take one of 25 and one of 5,
    // and an empty result sends none.
    for (std::size_t from = 0; from < uids.size(); from += 25) {
      std::vector<std::uint32_t> chunk(uids.begin() + from, uids.begin() + std::min(uids.size(), from + 25));
      std::string set;
      for (auto u : chunk) set += (set.empty() ? "" : ",") + std::to_string(u);
      // The tag a4 can serve all the sets because command() clears the buffer and returns only
      // after the tagged line, so no two are open at once.
      benchmark::DoNotOptimize(raw.command("a4", "UID FETCH " + set + " " + std::string(ic::kSyncMetadataItems)).size());
    }
    g_raw_search_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

void BM_SearchPage(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    ic::MailboxSearchRequest r;
    r.connection = connection();
    r.mailbox = "INBOX";
    r.criteria = kCriteria;
    r.fetch_items = std::string(ic::kSyncMetadataItems);
    r.limit = 100;
    auto page = pimo::runtime::run_blocking_future<ic::ImapResult<ic::MailboxSearchPage>>(
        [&r]() { return ic::fetch_mailbox_search_page(r); });
    // The counter shows how many messages the page held; the comparison with the raw run holds
    // when both read the same number.
    if (!page) state.SkipWithError(page.error().message.c_str());
    else state.counters["messages"] = static_cast<double>(page->messages.size());
    g_search_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before start_bench_peers, which writes g_messages files; it also keeps the option
  // away from the benchmark library's own flags.
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-imap-body-bench", g_messages);
  if (!g_peers) {
    std::cerr << "imap_body_bench: the test peers did not start\n";
    return 1;
  }
  std::ifstream described(g_peers->dir / "peers.json");
  auto d = nlohmann::json::parse(described);
  write_big_message(fs::path(d["imap"]["mail_dir"].get<std::string>()) / g_peers->user / "Maildir");
  // Inside the peers' folder, so that deleting g_peers removes the blobs as well.
  g_store = g_peers->dir / "blobs";
  fs::create_directories(g_store);
  // The process's blob store, its catalog beside it.
  pimo::storage_paths::Overrides paths;
  paths.mail_db_path = g_store / "mail_cache.db";
  paths.blob_root = g_store;
  // Has to precede BM_FetchAttachment, which takes the default blob context and would otherwise
  // not work on this private store.
  pimo::storage_paths::configure(paths);
  {
    // Warm-up: Dovecot indexes the Maildir on the first SELECT.
    pimo::bench::RawImap raw(*g_peers);
    raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
    auto selected = raw.command("a2", "SELECT INBOX");
    auto at = selected.find("[UIDVALIDITY ");
    // "[UIDVALIDITY " is 13 characters long; stoul reads the digits after it and stops at the
    // closing bracket.
    g_validity = static_cast<std::uint32_t>(std::stoul(selected.substr(at + 13)));
    // The UID is the server's choice, so the message is looked up by its Message-ID; anything but
    // one hit ends the run, as the attachment benchmarks would have no certain target.
    auto found = search_numbers(raw.command("a3", "UID SEARCH HEADER Message-ID \"<big@bench.example.com>\""));
    if (found.size() != 1) {
      std::cerr << "imap_body_bench: the big message was not found\n";
      return 1;
    }
    g_big_uid = found.front();
  }
  benchmark::RegisterBenchmark("imap_body/raw_whole_section", BM_RawWholeSection)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_body/fetch_attachment", BM_FetchAttachment)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_body/raw_search_page", BM_RawSearchPage)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_body/search_page", BM_SearchPage)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  // Rounded up to whole 1 MiB ranges: 52,415,998 bytes make 50. With 0.2 s raw and 0.3 s for
  // fetch_attachment, the extra 100 ms would print as 2 ms a range.
  const double ranges = static_cast<double>((g_encoded + 1'048'575) / 1'048'576);
  std::printf("attachment %zu encoded bytes: raw %.3f s, fetch_attachment %.3f s = %.2fx (%.0f ranges, %.2f ms a range "
              "over the anchor); search page of %zu messages: raw %.3f s, fetch_mailbox_search_page %.3f s = %.2fx\n",
              g_encoded, g_raw_attachment_s, g_attachment_s, g_attachment_s / g_raw_attachment_s, ranges,
              (g_attachment_s - g_raw_attachment_s) * 1000 / ranges, g_messages, g_raw_search_s, g_search_s,
              g_search_s / g_raw_search_s);
  std::fflush(stdout);
  benchmark::Shutdown();
  // The destructor stops the servers and deletes their folder, so it comes after the last use of
  // either.
  delete g_peers;
  return 0;
}
