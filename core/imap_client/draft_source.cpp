/*
 * Turns a list of Drafts UIDs into hashed, mapped sources, and checks local draft files against
 * stored evidence. Sizes are proven for the whole list before a body is requested, so the limits
 * on count, message size and total bytes stop an oversized list early. Each message then passes
 * through a spool that is written in order, finished once and handed over as a shared mapping.
 * File work overlaps with the network: a range is written while the next one is fetched, and a
 * message is finished while the next one downloads. The session itself still carries one command
 * at a time.
 */
#include "core/imap_client/draft_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/environment.h"
#include "core/imap_client/body_fetch.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/step_commands.h"
#include "core/mime_headers.h"
#include "core/runtime.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

// Marks server answers that leave the proof short, inconsistent or over its bounds; trouble with
// the staging file gets LocalStorage instead, so callers can tell the two apart.
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }
ImapError local(std::string m) { return {std::move(m), ImapErrorKind::LocalStorage}; }

// The result of the unlink is dropped because the callers are destructors, which cannot report it.
// No path means that nothing is left to remove.
void remove_quietly(const std::optional<std::filesystem::path>& path) {
  if (path) ::unlink(path->c_str());
}

bool rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

}  // namespace

// A zero length is refused because mmap rejects it, and a length beyond size_t because the cast
// would cut it short. The mapping does not need the descriptor afterwards, which lets finish()
// close it.
ImapResult<MappedDraftSource> MappedDraftSource::map(int fd, std::uint64_t length) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max())
    return fail<MappedDraftSource>(local("Draft staging file could not be mapped"));
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return fail<MappedDraftSource>(local("Draft staging file could not be mapped"));
  return MappedDraftSource(address, static_cast<std::size_t>(length));
}

// The moved-from object is left with a null address, so its destructor does not unmap the range a
// second time.
MappedDraftSource::MappedDraftSource(MappedDraftSource&& o) noexcept
    : address_(std::exchange(o.address_, nullptr)), length_(std::exchange(o.length_, 0)) {}

MappedDraftSource::~MappedDraftSource() {
  if (address_) ::munmap(address_, length_);
}

// Runs when the last copy of the source goes. The mapping is a member and is unmapped after this
// body, which is fine because mapped pages outlive the file's name.
ImapDraftSourceBacking::~ImapDraftSourceBacking() { remove_quietly(pending_removal); }

ImapDraftSource ImapDraftSource::from_mapping(MappedDraftSource mapping,
                                              std::optional<std::filesystem::path> pending_removal) {
  // A path whose unlink failed before is tried again now, and once more
  // when the last holder lets go.
  if (pending_removal && ::unlink(pending_removal->c_str()) == 0) pending_removal.reset();
  // Copies of a source share this backing, so a view from bytes() stays valid for as long as one
  // copy lives.
  auto backing = std::make_shared<ImapDraftSourceBacking>(std::move(mapping), std::move(pending_removal));
  return ImapDraftSource(std::move(backing));
}

// Leaves behind an open descriptor whose file normally has no name any more. Its space is then
// freed by the system once the descriptor and the mapping are gone, even if the process dies
// halfway.
ImapResult<DraftSourceSpool> DraftSourceSpool::create(std::uint64_t expected_length,
                                                      const blob_store::StoreContext& store) {
  const auto folder = blob_store::staging_folder(store);
  if (auto secured = storage_security::ensure_private_directory(folder); !secured)
    return fail<DraftSourceSpool>(local("Draft staging directory is unavailable"));
  const auto name = "draft-source-" + std::to_string(::getpid()) + "-" +
                    std::to_string(environment::process_default()->next_random()) + ".partial";
  const auto path = folder / name;
  // O_EXCL and O_NOFOLLOW make the open fail on an existing name or a symbolic link, so the spool
  // does not write into a file it did not create. A name clash is reported as a failure, not
  // retried.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail<DraftSourceSpool>(local("Draft staging file could not be created"));
  // The mode given to open is reduced by the umask: 0600 under a umask of 0277 would become 0400.
  // This sets it exactly.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail<DraftSourceSpool>(local("Draft staging file could not be created"));
  }
  std::optional<std::filesystem::path> pending;
  // ENOENT means the name is already gone, which is the state wanted here. After another error the
  // path is kept, and whoever owns it then tries again later.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) pending = path;
  return DraftSourceSpool(fd, std::move(pending), expected_length);
}

// The descriptor and the path are taken out of the old object so that its destructor neither
// closes nor unlinks them. Exchange is needed for the path because a moved-from optional still
// holds a value.
DraftSourceSpool::DraftSourceSpool(DraftSourceSpool&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      pending_removal_(std::exchange(o.pending_removal_, std::nullopt)),
      expected_(o.expected_),
      written_(o.written_),
      hash_(std::move(o.hash_)) {}

DraftSourceSpool::~DraftSourceSpool() {
  if (fd_ >= 0) ::close(fd_);
  remove_quietly(pending_removal_);
}

// Blocks must arrive in source order and one at a time, since the file offset and the hash both
// depend on it and there is no lock here. Empty input succeeds and changes nothing.
ImapResult<void> DraftSourceSpool::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as a failure too; otherwise the loop could spin without progress.
    if (n <= 0) return fail<void>(local("Draft staging write failed"));
    done += static_cast<std::size_t>(n);
  }
  // Hash and count move on after the whole block is in the file. If a write fails halfway, the
  // file is ahead of both, so the spool has to be dropped and not continued.
  hash_->update(bytes);
  written_ += bytes.size();
  return {};
}

// Called once, after the last write. On failure the descriptor and the pending path stay with the
// spool, and its destructor cleans them up.
ImapResult<std::pair<std::string, ImapDraftSource>> DraftSourceSpool::finish() {
  using Out = ImapResult<std::pair<std::string, ImapDraftSource>>;
  // Writes go straight to the descriptor, so there is nothing to flush
  // beyond the data sync.
  if (::fsync(fd_) != 0) return fail<Out::value_type>(local("Draft staging sync failed"));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail<Out::value_type>(local("Draft staging metadata is unavailable"));
  // The size must be exact before mapping, because touching mapped pages that lie past the end of
  // the file raises SIGBUS.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_)
    return fail<Out::value_type>(local("Draft staging file failed exact-size validation"));
  auto mapping = MappedDraftSource::map(fd_, expected_);
  if (!mapping) return fail<Out::value_type>(mapping.error());
  ::close(fd_);
  // Cleared so that the destructor does not close a number the system may have given to another
  // file by then.
  fd_ = -1;
  // The duty to remove a leftover name passes to the source here, leaving the spool with nothing
  // to unlink.
  auto source = ImapDraftSource::from_mapping(std::move(*mapping), std::exchange(pending_removal_, std::nullopt));
  return Out(std::pair{hash_->hex(), std::move(source)});
}

namespace {

struct ProvenSize {
  std::uint32_t uid;
  std::uint32_t size;
};

// Asks for the sizes of the whole list in one command. Entries come back in the server's order and
// are not compared with the request here; the caller checks coverage.
asio::awaitable<ImapResult<std::vector<ProvenSize>>> prove_sizes(Session& session, const std::vector<std::uint32_t>& uids) {
  using Out = ImapResult<std::vector<ProvenSize>>;
  auto* s = &session;
  // The closure must be a named local: a coroutine lambda reads its captures from the closure
  // object, so that object has to outlive the await below.
  auto op = [s, &uids]() -> asio::awaitable<Out> {
    std::vector<ProvenSize> sizes;
    std::optional<ImapError> bad;
    CommandLine line("UID");
    line.atom("FETCH").raw(uid_set_text(uids)).raw("(UID RFC822.SIZE)");
    auto tag = co_await s->send(line);
    if (!tag) co_return Out(std::unexpected(classify_fetch_error("UID FETCH Draft sizes", tag.error())));
    auto reader = [&sizes, &bad](Response& r) {
      auto* f = std::get_if<FetchData>(&r);
      if (!f) return false;
      // The first defect is kept and later FETCH answers are passed over, so the command is still
      // read to its end before the error is returned.
      if (bad) return true;
      if (!f->uid) bad = incomplete("Draft size proof omitted UID");
      else if (!f->rfc822_size) bad = incomplete("Draft size proof omitted RFC822.SIZE");
      else sizes.push_back({*f->uid, *f->rfc822_size});
      return true;
    };
    auto done = co_await s->complete(*tag, reader, ParseLimits{});
    if (!done) co_return Out(std::unexpected(classify_fetch_error("UID FETCH Draft size stream", done.error())));
    if (bad) co_return Out(std::unexpected(*bad));
    co_return Out(std::move(sizes));
  };
  auto done = co_await deadlines::with_deadline<Out>(Step::MetadataFetch, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH Draft sizes timed out")));
  co_return std::move(*done.value);
}

using RangeBytes = ImapResult<std::optional<std::string>>;

// Fetches the range at `offset` while the bytes of the range before it are
// written to the spool on the blocking pool. The session still carries one
// command at a time, and both have ended before the next range is asked for.
// Gives the write's result and the range's answer.
asio::awaitable<std::pair<ImapResult<void>, RangeBytes>> fetch_range_while_writing(
    Session& session, std::uint32_t uid, std::uint64_t offset, std::shared_ptr<DraftSourceSpool> spool,
    std::string previous) {
  auto ex = co_await asio::this_coro::executor;
  // The job holds a share of the spool and owns the bytes, so both stay alive for as long as the
  // write runs.
  auto write = [spool, bytes = std::move(previous)]() { return spool->write(bytes); };
  auto fetch = fetch_partial_body(session, uid, std::nullopt, offset);
  auto writing = runtime::spawn_blocking(std::move(write));
  // Waiting for all means that a failure on one side does not cancel the other, so neither a write
  // nor a fetch is still running when this returns normally.
  auto [order, fetch_error, range, write_error, written] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(fetch), asio::deferred),
                                                       asio::co_spawn(ex, std::move(writing), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // The write belongs to the earlier range, so its exception wins when both sides threw.
  if (write_error) std::rethrow_exception(write_error);
  if (fetch_error) std::rethrow_exception(fetch_error);
  co_return std::pair{std::move(written), std::move(range)};
}

// A downloaded candidate: every range but the last is in its spool; the
// last is written when the candidate is finished, before the end of the
// limit of its download, which finishing still counts against.
struct Spooled {
  std::uint32_t uid = 0;
  std::shared_ptr<DraftSourceSpool> spool;
  std::string last_range;
  // download() leaves this at its default and download_within_limit() fills it in, so a candidate
  // has to come through there before it is finished.
  std::chrono::steady_clock::time_point limit_end;
};

// Downloads one message into a spool.
asio::awaitable<ImapResult<Spooled>> download(Session& session, std::uint32_t uid, std::uint32_t size,
                                              const blob_store::StoreContext& store) {
  using Out = ImapResult<Spooled>;
  auto create = [size, &store]() { return DraftSourceSpool::create(size, store); };
  auto created = co_await runtime::spawn_blocking(create);
  if (!created) co_return fail<Spooled>(created.error());
  // Shared because the write jobs and the finishing job each hold the spool on the blocking pool.
  auto spool = std::make_shared<DraftSourceSpool>(std::move(*created));
  // Bytes accepted so far; all but the last range's are in the spool.
  std::uint64_t offset = 0;
  std::optional<std::string> unwritten;
  // For a size of 2,500,000 and full 1 MiB ranges, the fetches start at 0, 1,048,576 and
  // 2,097,152. The first range is written during the second fetch, the second during the third,
  // and the remaining 402,848 bytes are returned as the last range. A shorter answer only means
  // more rounds, as the offset moves by what arrived.
  while (offset < size) {
    RangeBytes range;
    if (unwritten) {
      auto [written, fetched] =
          co_await fetch_range_while_writing(session, uid, offset, spool, std::move(*std::exchange(unwritten, {})));
      // The write came first: its failure is the download's, whatever the
      // range's answer.
      if (!written) co_return fail<Spooled>(written.error());
      range = std::move(fetched);
    } else {
      range = co_await fetch_partial_body(session, uid, std::nullopt, offset);
    }
    if (!range) co_return fail<Spooled>(range.error());
    if (!*range) co_return fail<Spooled>(incomplete("Draft proof omitted a requested source range"));
    std::string bytes = std::move(**range);
    if (bytes.size() > kBodyRangeBytes)
      co_return fail<Spooled>(ImapError::protocol("IMAP server ignored bounded Draft source range"));
    // An empty range would leave the offset where it is and repeat the same request forever.
    if (bytes.empty()) co_return fail<Spooled>(incomplete("Draft source ended before RFC822.SIZE"));
    // Checked first so that the sum in the next comparison cannot wrap around and look small.
    if (offset > std::numeric_limits<std::uint64_t>::max() - bytes.size())
      co_return fail<Spooled>(incomplete("Draft source size overflowed"));
    // A UID names one immutable message: more bytes than the size the
    // server gave for it on this session is the server's answer failing to
    // agree with itself, a read to take again, not another message.
    if (offset + bytes.size() > spool->expected_length())
      co_return fail<Spooled>(incomplete("Draft source exceeded its RFC822.SIZE"));
    offset += bytes.size();
    unwritten = std::move(bytes);
  }
  if (offset != spool->expected_length()) co_return fail<Spooled>(incomplete("Draft source ended before RFC822.SIZE"));
  co_return Out(Spooled{uid, std::move(spool), std::move(unwritten).value_or(std::string()), {}});
}

using Finished = ImapResult<std::pair<std::string, ImapDraftSource>>;

// Shared by the download and the finishing, which draw on one limit, so running out gives the same
// error in either half.
ImapError download_timed_out() { return ImapError::network("UID FETCH partial Draft source timed out"); }

asio::awaitable<ImapResult<Spooled>> download_within_limit(Session& session, std::uint32_t uid, std::uint32_t size,
                                                           const blob_store::StoreContext& store) {
  using Out = ImapResult<Spooled>;
  const auto limit = deadlines::duration(Step::MetadataFetch);
  // Taken before the download starts, so the time it uses is gone from what finishing may use.
  const auto limit_end = std::chrono::steady_clock::now() + limit;
  auto* s = &session;
  auto* st = &store;
  auto op = [s, uid, size, st]() -> asio::awaitable<Out> { co_return co_await download(*s, uid, size, *st); };
  auto done = co_await deadlines::with_deadline<Out>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return fail<Spooled>(download_timed_out());
  if (*done.value) (*done.value)->limit_end = limit_end;
  co_return std::move(*done.value);
}

// Writes the last range, then syncs, checks and maps the spool, within what
// is left of the download's limit; gives the raw hash and the source (always
// set: the optional only lets it stand in a parallel group's results).
asio::awaitable<std::optional<Finished>> finish_within_limit(Spooled spooled) {
  // If the limit were 60 seconds and 45 had passed, finishing would get 15. A limit that has
  // already ended gives zero, not a negative duration.
  const auto left = std::max(deadlines::Duration::zero(), std::chrono::duration_cast<deadlines::Duration>(
                                                              spooled.limit_end - std::chrono::steady_clock::now()));
  // Holding the spool by shared pointer keeps it alive for the job even if the deadline ends the
  // wait first.
  auto finish = [spool = spooled.spool, last = std::move(spooled.last_range)]() -> Finished {
    if (auto written = spool->write(last); !written) return fail<Finished::value_type>(written.error());
    // Checked before finish(), which would report the same shortfall as a local storage failure
    // although the server sent too little.
    if (spool->written() != spool->expected_length())
      return fail<Finished::value_type>(incomplete("Draft source ended before RFC822.SIZE"));
    return spool->finish();
  };
  auto done = co_await deadlines::with_deadline<Finished>(std::optional<deadlines::Duration>(left),
                                                          runtime::spawn_blocking(std::move(finish)));
  if (!done.completed()) co_return Finished(std::unexpected(download_timed_out()));
  co_return std::move(*done.value);
}

// Finishes the previous candidate on the blocking pool while the next one
// downloads on the session.
asio::awaitable<std::pair<std::optional<Finished>, ImapResult<Spooled>>> finish_while_downloading(
    Spooled previous, Session& session, std::uint32_t uid, std::uint32_t size, const blob_store::StoreContext& store) {
  auto ex = co_await asio::this_coro::executor;
  auto finishing = finish_within_limit(std::move(previous));
  auto downloading = download_within_limit(session, uid, size, store);
  // Both sides run to their end even when one fails, so a failed finish does not abandon the
  // download in the middle of a command on the session.
  auto [order, finish_error, finished, download_error, downloaded] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(finishing), asio::deferred),
                                                       asio::co_spawn(ex, std::move(downloading), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  if (finish_error) std::rethrow_exception(finish_error);
  if (download_error) std::rethrow_exception(download_error);
  co_return std::pair{std::move(finished), std::move(downloaded)};
}

// Adds a finished candidate to the list, counting its bytes.
ImapResult<void> accept(std::uint32_t uid, Finished finished, std::uint64_t& downloaded,
                        std::vector<ImapDraftRemote>& out) {
  // A failed download or finish stops here, before the byte total or the list is touched.
  if (!finished) return fail<void>(finished.error());
  auto [hash, source] = std::move(*finished);
  if (downloaded > std::numeric_limits<std::uint64_t>::max() - source.size())
    return fail<void>(incomplete("Draft byte total overflowed"));
  downloaded += source.size();
  // Counts the bytes actually mapped, while the check before the downloads relied on the sizes the
  // server announced.
  if (downloaded > kDraftAggregateLimit)
    return fail<void>(incomplete("Draft proof exceeded the bounded aggregate byte limit"));
  auto message_id = draft_rfc_message_id(source.bytes());
  if (!message_id) return fail<void>(message_id.error());
  // The source is moved last because its size and Message-ID are read from it above.
  out.push_back(ImapDraftRemote{std::move(hash), std::move(*message_id), std::move(source), uid});
  return {};
}

// Finishes the previous candidate when no other one follows it.
asio::awaitable<ImapResult<void>> finish_alone(Spooled previous, std::uint64_t& downloaded,
                                               std::vector<ImapDraftRemote>& out) {
  // Copied out first, because the candidate is moved into the finishing step on the next line.
  const auto uid = previous.uid;
  auto finished = co_await finish_within_limit(std::move(previous));
  co_return accept(uid, std::move(*finished), downloaded, out);
}

}  // namespace

// Succeeds or fails as a whole: one bad candidate discards those already accepted. An empty list
// gives an empty result without a command on the session.
asio::awaitable<ImapResult<std::vector<ImapDraftRemote>>> fetch_draft_source(Session& session,
                                                                            std::vector<std::uint32_t> uids,
                                                                            blob_store::StoreContext store) {
  using Out = ImapResult<std::vector<ImapDraftRemote>>;
  if (uids.empty()) co_return Out(std::vector<ImapDraftRemote>{});
  if (uids.size() > kDraftCandidateLimit)
    co_return fail<std::vector<ImapDraftRemote>>(incomplete("Draft proof exceeded the bounded candidate limit"));
  auto sizes = co_await prove_sizes(session, uids);
  if (!sizes) co_return fail<std::vector<ImapDraftRemote>>(sizes.error());
  std::vector<std::uint32_t> proven;
  for (const auto& p : *sizes) proven.push_back(p.uid);
  // The server may leave out UIDs it no longer has, so the answer has to cover the request before
  // its sizes are relied on.
  if (!uid_snapshot_covers(uids, proven))
    co_return fail<std::vector<ImapDraftRemote>>(
        incomplete("UID FETCH omitted requested content in Draft size proof; checkpoint withheld"));
  std::uint64_t announced = 0;
  for (const auto& p : *sizes) {
    // Two drafts of 40,000,000 bytes each pass the limit per message, but their sum of 80,000,000
    // is above 67,108,864 and is refused before a body is fetched. Stopping at the first excess
    // also keeps the sum far from overflow.
    if (p.size == 0 || p.size > kDraftMessageLimit)
      co_return fail<std::vector<ImapDraftRemote>>(incomplete("Draft candidate exceeds the bounded message limit"));
    announced += p.size;
    if (announced > kDraftAggregateLimit)
      co_return fail<std::vector<ImapDraftRemote>>(incomplete("Draft proof exceeded the bounded aggregate byte limit"));
  }
  // Each candidate is finished while the next one downloads; its outcome
  // still counts before anything of the next one.
  std::vector<ImapDraftRemote> out;
  std::uint64_t downloaded = 0;
  std::optional<Spooled> previous;
  // For UIDs 5, 9 and 12, message 5 downloads alone, 5 is finished while 9 downloads, 9 is
  // finished while 12 downloads, and 12 is finished after the loop. Walking the request and not
  // the size list gives the result the caller's order.
  for (auto uid : uids) {
    auto it = std::find_if(sizes->begin(), sizes->end(), [uid](const ProvenSize& p) { return p.uid == uid; });
    if (it == sizes->end()) {
      // The earlier candidate is finished even here, so that its own failure is reported ahead of
      // the missing size.
      if (previous) {
        auto accepted = co_await finish_alone(std::move(*previous), downloaded, out);
        if (!accepted) co_return fail<std::vector<ImapDraftRemote>>(accepted.error());
      }
      co_return fail<std::vector<ImapDraftRemote>>(incomplete("Draft proof omitted requested size metadata"));
    }
    ImapResult<Spooled> spooled;
    if (previous) {
      // Read before the candidate is moved into the call below.
      const auto finished_uid = previous->uid;
      auto [finished, next] = co_await finish_while_downloading(std::move(*previous), session, uid, it->size, store);
      if (auto accepted = accept(finished_uid, std::move(*finished), downloaded, out); !accepted)
        co_return fail<std::vector<ImapDraftRemote>>(accepted.error());
      spooled = std::move(next);
    } else {
      spooled = co_await download_within_limit(session, uid, it->size, store);
    }
    if (!spooled) co_return fail<std::vector<ImapDraftRemote>>(spooled.error());
    previous = std::move(*spooled);
  }
  if (previous) {
    auto accepted = co_await finish_alone(std::move(*previous), downloaded, out);
    if (!accepted) co_return fail<std::vector<ImapDraftRemote>>(accepted.error());
  }
  co_return Out(std::move(out));
}

// Reads up to the blank line that ends the headers and compares the Message-ID with the expected
// one. The expected value is validated before the file is touched. After a failure the file
// position is unspecified.
ImapResult<void> validate_draft_file_headers(int fd, std::string_view expected_message_id) {
  auto expected = validate_draft_message_id(expected_message_id);
  if (!expected) return fail<void>(expected.error());
  std::string buffer;
  std::size_t end = std::string::npos;
  char chunk[8192];
  while (end == std::string::npos) {
    if (buffer.size() >= kDraftHeaderLimit)
      return fail<void>(ImapError::protocol("Draft source headers exceed the bounded limit"));
    auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail<void>(ImapError::protocol("Draft source headers could not be read"));
    if (n == 0) return fail<void>(ImapError::protocol("Draft source ended before the header/body separator"));
    // The separator can straddle two reads, so the search starts three bytes back. If the first
    // 8,192 bytes end in CR LF CR and the next read begins with LF, searching from 8,189 finds it.
    const auto from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(chunk, static_cast<std::size_t>(n));
    end = buffer.find("\r\n\r\n", from);
  }
  // The check in the loop looks at the buffer before a read, so the last read can carry it past
  // the limit. A separator that ends beyond the limit is refused here.
  if (end + 4 > kDraftHeaderLimit) return fail<void>(ImapError::protocol("Draft source headers exceed the bounded limit"));
  auto fields = mime_headers::parse_header_fields(std::string_view(buffer).substr(0, end + 4));
  if (!fields) return fail<void>(ImapError::protocol("Draft source headers are not valid RFC 5322"));
  // The name is matched without regard to ASCII case, and the first matching field is the one
  // compared.
  auto field = std::find_if(fields->begin(), fields->end(),
                            [](const mime_headers::HeaderField& f) { return text::ascii_iequals(f.name, "Message-ID"); });
  if (field == fields->end()) return fail<void>(ImapError::protocol("Draft source has no stable Message-ID"));
  auto actual = validate_draft_message_id(field->value);
  if (!actual) return fail<void>(actual.error());
  // Both values went through the same validation, so its results are compared and not the raw
  // header text.
  if (*actual != *expected) return fail<void>(ImapError::protocol("Draft source Message-ID differs from durable evidence"));
  if (!rewind(fd)) return fail<void>(ImapError::protocol("Draft source could not be rewound"));
  return {};
}

// Hashes from the current position to the end of the file, so the caller must hand it over at its
// start. Malformed evidence is refused before reading.
ImapResult<void> validate_draft_file_raw_hash(int fd, std::string_view expected_raw_hash) {
  if (!blob_store::is_sha256_hex(expected_raw_hash))
    return fail<void>(ImapError::protocol("Draft durable raw-hash evidence is invalid"));
  // The same tagged hash the spool uses. A plain SHA-256 of the file would not match, because the
  // tag and a zero byte go in first.
  DraftRawHash hash;
  std::vector<char> buffer(65'536);
  for (;;) {
    auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail<void>(ImapError::protocol("Draft source hash could not be read"));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  if (hash.hex() != expected_raw_hash)
    return fail<void>(ImapError::protocol("Draft source differs from durable raw-hash evidence"));
  if (!rewind(fd)) return fail<void>(ImapError::protocol("Draft source could not be rewound"));
  return {};
}

// An equal size is accepted without looking at the content. With 5,000 bytes proven, a source of
// 4,980 passes if it parses and has one of the listed headers, such as Subject; an empty one or
// one with none of them fails.
bool full_source_matches_provider_proof(std::string_view source, std::uint64_t proven_size) {
  if (source.size() == proven_size) return true;
  if (source.empty()) return false;
  auto fields = mime_headers::parse_header_fields(source);
  if (!fields) return false;
  for (const auto& f : *fields)
    for (std::string_view name : {"From", "Date", "Subject", "Message-ID", "Content-Type", "MIME-Version"})
      if (text::ascii_iequals(f.name, name)) return true;
  return false;
}

asio::awaitable<ImapResult<std::uint32_t>> fetch_rfc822_size(Session& session, std::uint32_t uid) {
  using Out = ImapResult<std::uint32_t>;
  std::optional<std::uint32_t> size;
  bool duplicate = false;
  auto reader = [&size, &duplicate, uid](Response& r) {
    auto* f = std::get_if<FetchData>(&r);
    if (!f) return false;
    // A server may send FETCH data for other messages, or without a size, during this command.
    // Such answers are consumed but do not count.
    if (f->uid && *f->uid == uid && f->rfc822_size) {
      // A second size for the same UID fails the call even when both values agree.
      if (size) duplicate = true;
      else size = *f->rfc822_size;
    }
    return true;
  };
  CommandLine line("UID");
  line.atom("FETCH").atom(std::to_string(uid)).raw("(UID RFC822.SIZE)");
  auto tag = co_await session.send(line);
  if (!tag) co_return Out(std::unexpected(classify_fetch_error("UID FETCH RFC822.SIZE", tag.error())));
  auto done = co_await session.complete(*tag, reader, ParseLimits{});
  if (!done) co_return Out(std::unexpected(classify_fetch_error("UID FETCH RFC822.SIZE stream", done.error())));
  if (duplicate)
    co_return Out(std::unexpected(incomplete("UID FETCH returned duplicate RFC822.SIZE for UID " + std::to_string(uid))));
  if (!size) co_return Out(std::unexpected(incomplete("UID FETCH omitted RFC822.SIZE for UID " + std::to_string(uid))));
  co_return Out(*size);
}

}  // namespace pimo::imap_client
