/*
 * Opens SMTP connections, logs in and submits a prepared message, sorting each failure by whether
 * the message may already have reached the server. open_connection yields a session secured by
 * TLS, authenticate runs on it, and verify_login stops there, while send_prepared_message goes on
 * to transfer the data. Before it touches the network, the send builds the envelope and takes a
 * verified private snapshot of the stored message, so what is sent is what was checked. Failures
 * up to the reply to DATA go through sort_before_data; once message bytes travel, sort_after_data
 * takes over, and a broken connection then means an unknown outcome rather than a plain failure.
 */
#include "core/smtp_client.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <exception>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64url.h"
#include "core/environment.h"
#include "core/storage_security.h"
#include "core/text.h"
#include "core/tls_client.h"

namespace pimo::smtp_client {

using smtp_protocol::ClientError;
using smtp_protocol::ClientResult;
using Kind = ClientError::Kind;

// The last field set is starttls: true upgrades after the first EHLO, false starts TLS before the
// greeting. No word selects an unencrypted connection; anything else gives nullopt. Host and port
// are not checked here, and open_connection refuses an empty host.
std::optional<SmtpEndpoint> SmtpEndpoint::custom(std::string_view host, std::uint16_t port,
                                                 std::string_view security) {
  const std::string_view word = text::trim_unicode(security);
  if (text::ascii_iequals(word, "starttls")) return SmtpEndpoint{std::string(host), port, true};
  if (text::ascii_iequals(word, "ssl")) return SmtpEndpoint{std::string(host), port, false};
  return std::nullopt;
}

// For failures while no message byte has been sent. Rejections keep their own kinds, and the rest
// become "before submission" kinds: a timeout here is NetworkBeforeSubmission, while the same
// timeout in sort_after_data is NetworkOutcomeUnknown. Choosing the wrong one of the two would
// misstate whether the message may have been delivered.
SmtpFailure sort_before_data(const ClientError& error) {
  SmtpFailureKind kind = SmtpFailureKind::NetworkBeforeSubmission;
  switch (error.kind) {
    case Kind::Transient: kind = SmtpFailureKind::TransientRejection; break;
    case Kind::Permanent: kind = SmtpFailureKind::PermanentRejection; break;
    case Kind::Response:
    case Kind::Client: kind = SmtpFailureKind::ProtocolBeforeSubmission; break;
    case Kind::Connection:
    case Kind::Network:
    case Kind::Tls:
    case Kind::Timeout: kind = SmtpFailureKind::NetworkBeforeSubmission; break;
  }
  return {error.describe(), kind};
}

// Only a permanent refusal counts as rejected credentials. A transient refusal or a lost
// connection during AUTH says nothing about the password and keeps the kind sort_before_data gave
// it.
SmtpFailure sort_authentication(const ClientError& error) {
  SmtpFailure out = sort_before_data(error);
  if (error.kind == Kind::Permanent) out.kind = SmtpFailureKind::AuthenticationRejected;
  return out;
}

// Falls back to a loopback address literal when the machine's name is not usable in EHLO:
// "my_host" fails on the underscore, "mail-1.example" passes. The buffer is zeroed and one byte is
// held back, so the name is terminated even when it fills the space.
std::string local_greeting_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) == 0) {
    std::string_view name(buffer);
    // A domain-like name: letters, digits, hyphens and dots, not starting or
    // ending with a dot or hyphen.
    bool usable = !name.empty() && name.size() <= 253 && name.front() != '.' && name.front() != '-' &&
                  name.back() != '.' && name.back() != '-';
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
      if (!ok) usable = false;
    }
    if (usable) return std::string(name);
  }
  return "[127.0.0.1]";
}

namespace {

// Gives locally detected errors the same path as errors from the session, so they come out as
// ProtocolBeforeSubmission.
SmtpFailure client_failure(std::string cause) {
  return sort_before_data(ClientError{Kind::Client, 0, std::move(cause)});
}

ClientResult<std::unique_ptr<smtp_protocol::Transport>> default_connect(const SmtpEndpoint& endpoint,
                                                                        const smtp_transport::Limits& limits,
                                                                        std::shared_ptr<boost::asio::ssl::context> tls) {
  return smtp_transport::connect(std::move(tls), endpoint.host, endpoint.port, limits);
}

ClientResult<smtp_protocol::Extensions> say_ehlo(smtp_protocol::Session& session, const std::string& name) {
  auto reply = session.expect("EHLO " + name, 2);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return smtp_protocol::parse_extensions(*reply);
}

}  // namespace

SmtpResult<SmtpConnection> open_connection(const SmtpEndpoint& endpoint, const ConnectOptions& options) {
  // 1. TLS parameters: the verified context, built before any connection.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // With a caller-supplied connect function no TLS context is built and tls stays null; only
  // default_connect uses it.
  if (!options.connect) {
    try {
      tls = tls_client::verified_context();
    } catch (const std::exception& e) {
      return std::unexpected(SmtpFailure{std::string("TLS init failed: ") + e.what(),
                                         SmtpFailureKind::NetworkBeforeSubmission});
    }
  }
  // 2. The greeting name.
  std::string name = options.greeting_name ? *options.greeting_name : local_greeting_name();
  // This also covers a name supplied by the caller, which has not been through the checks of
  // local_greeting_name. The name is put straight into the EHLO line and later kept for
  // probe_size_limit.
  if (!smtp_protocol::is_command_safe(name) || name.empty()) name = "[127.0.0.1]";
  // An empty name would resolve to this machine.
  if (endpoint.host.empty()) return std::unexpected(client_failure("SMTP host name is empty"));
  // 3. Resolve and connect.
  auto transport = options.connect ? options.connect(endpoint) : default_connect(endpoint, options.limits, tls);
  if (!transport) return std::unexpected(sort_before_data(transport.error()));
  smtp_protocol::Session session(std::move(*transport));
  // 4. Implicit TLS before the greeting.
  if (!endpoint.starttls) {
    if (auto secured = session.upgrade_to_tls(); !secured) return std::unexpected(sort_before_data(secured.error()));
  }
  // 5-6. Greeting and EHLO.
  if (auto greeting = session.expect_reply(2); !greeting) return std::unexpected(sort_before_data(greeting.error()));
  auto extensions = say_ehlo(session, name);
  if (!extensions) return std::unexpected(sort_before_data(extensions.error()));
  // 7. STARTTLS, never falling back to plain text.
  if (endpoint.starttls) {
    // The upgrade is tried only if the server offers it, and its absence ends the attempt. Going
    // on would send the password and the message in the clear.
    if (!extensions->starttls)
      return std::unexpected(SmtpFailure{std::string(kStartTlsUnsupported), SmtpFailureKind::ProtocolBeforeSubmission});
    if (auto ready = session.expect("STARTTLS", 2); !ready) return std::unexpected(sort_before_data(ready.error()));
    if (auto secured = session.upgrade_to_tls(); !secured) return std::unexpected(sort_before_data(secured.error()));
    // What the server said before the upgrade came over an unprotected channel, so the extensions
    // are asked for again and replaced. authenticate and the MAIL FROM parameters rely on this
    // second answer.
    extensions = say_ehlo(session, name);
    if (!extensions) return std::unexpected(sort_before_data(extensions.error()));
  }
  return SmtpConnection{std::move(session), std::move(*extensions), std::move(name)};
}

namespace {

// The final reply of an AUTH exchange must be 235.
ClientResult<void> finish_exchange(ClientResult<smtp_protocol::Reply> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Only 235 means logged in. Another positive code is reported as a Response error, not as a
  // rejection, so sort_authentication does not blame the credentials for it.
  if (reply->code == 235) return {};
  return std::unexpected(reply->positive() ? ClientError{Kind::Response, 0, "unexpected reply " +
                                                                                 std::to_string(reply->code)}
                                           : smtp_protocol::unexpected_reply(*reply));
}

ClientResult<void> auth_plain(smtp_protocol::Session& session, std::string_view user, std::string_view password) {
  std::string credentials;
  // The PLAIN message is an empty authorization identity, the user and the password, each of the
  // last two preceded by a NUL. User "ann" with password "pw" makes 7 bytes before encoding.
  credentials.push_back('\0');
  credentials.append(user);
  credentials.push_back('\0');
  credentials.append(password);
  const std::string encoded = base64url::encode_standard(credentials);
  auto reply = session.command("AUTH PLAIN " + encoded);
  // A server that asks again with an empty challenge gets the same answer.
  if (reply && reply->code == 334) reply = session.command(encoded);
  return finish_exchange(std::move(reply));
}

ClientResult<void> auth_login(smtp_protocol::Session& session, std::string_view user, std::string_view password) {
  auto reply = session.command("AUTH LOGIN");
  // Each step is sent only after a 334. Any other reply skips the remaining steps and is judged by
  // finish_exchange, so the password is not sent once the server has refused the user name.
  if (reply && reply->code == 334) reply = session.command(base64url::encode_standard(user));
  if (reply && reply->code == 334) reply = session.command(base64url::encode_standard(password));
  return finish_exchange(std::move(reply));
}

}  // namespace

// PLAIN is preferred and LOGIN is used only when PLAIN is not offered; there is no second try with
// LOGIN after PLAIN fails. Call it on a connection from open_connection, whose extensions were
// read after TLS was in place. With neither mechanism offered, the result is
// ProtocolBeforeSubmission.
SmtpResult<void> authenticate(SmtpConnection& connection, std::string_view user, std::string_view password) {
  ClientResult<void> done;
  if (connection.extensions.offers_auth("PLAIN")) {
    done = auth_plain(connection.session, user, password);
  } else if (connection.extensions.offers_auth("LOGIN")) {
    done = auth_login(connection.session, user, password);
  } else {
    done = std::unexpected(ClientError{Kind::Client, 0, std::string(kNoCommonMechanism)});
  }
  if (!done) return std::unexpected(sort_authentication(done.error()));
  return {};
}

SmtpResult<void> verify_login(SmtpEndpoint endpoint, std::string_view user, std::string_view password,
                              const ConnectOptions& options) {
  auto connection = open_connection(endpoint, options);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto authenticated = authenticate(*connection, user, password); !authenticated)
    return std::unexpected(std::move(authenticated.error()));
  // NOOP shows that the session still takes commands after the login. The reply to QUIT is ignored
  // because the login is already proven by then.
  if (auto noop = connection->session.expect("NOOP", 2); !noop) return std::unexpected(sort_before_data(noop.error()));
  (void)connection->session.command("QUIT");
  return {};
}


// The counterpart of sort_before_data once data has begun to travel. A refusal is still a definite
// answer and keeps its kind; a network or protocol error leaves open whether the server took the
// message, so it becomes one of the outcome-unknown kinds.
SmtpFailure sort_after_data(const ClientError& error) {
  SmtpFailureKind kind = SmtpFailureKind::NetworkOutcomeUnknown;
  switch (error.kind) {
    case Kind::Transient: kind = SmtpFailureKind::TransientRejection; break;
    case Kind::Permanent: kind = SmtpFailureKind::PermanentRejection; break;
    case Kind::Response:
    case Kind::Client: kind = SmtpFailureKind::ProtocolOutcomeUnknown; break;
    case Kind::Connection:
    case Kind::Network:
    case Kind::Tls:
    case Kind::Timeout: kind = SmtpFailureKind::NetworkOutcomeUnknown; break;
  }
  return {error.describe(), kind};
}

namespace {

SmtpFailure before_submission(std::string message) {
  return {std::move(message), SmtpFailureKind::ProtocolBeforeSubmission};
}

SmtpFailure unavailable(std::string_view message) {
  return {std::string(message), SmtpFailureKind::PreparedMessageUnavailable};
}

bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// std::to_string has no 128-bit overload. Digits come out lowest first and are inserted at the
// front: 120 gives "0", "20", "120".
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

}  // namespace

// Recipients are kept in the order to, cc, bcc, and duplicates stay. One address that does not
// parse fails the whole envelope, so no recipient is silently dropped.
SmtpResult<Envelope> build_envelope(std::string_view sender, std::span<const std::string> to,
                                    std::span<const std::string> cc, std::span<const std::string> bcc) {
  auto from = parse_mailbox_address(sender);
  if (!from) return std::unexpected(before_submission("invalid From address: " + std::string(sender)));
  Envelope envelope{std::move(*from), {}};
  for (auto list : {to, cc, bcc}) {
    for (const auto& entry : list) {
      auto address = parse_mailbox_address(entry);
      if (!address) return std::unexpected(before_submission("invalid recipient address"));
      envelope.recipients.push_back(std::move(*address));
    }
  }
  if (envelope.recipients.empty()) return std::unexpected(before_submission("no recipients in to/cc/bcc"));
  // Whatever travels in MAIL FROM and RCPT TO must be a single command line.
  auto safe = [](const MailboxAddress& a) {
    for (unsigned char c : a.text())
      if (c < 0x20 || c == 0x7f) return false;
    return true;
  };
  for (const auto& address : envelope.recipients)
    if (!safe(address)) return std::unexpected(before_submission("envelope build failed: recipient holds control characters"));
  if (!safe(envelope.sender))
    return std::unexpected(before_submission("envelope build failed: sender holds control characters"));
  return envelope;
}

// Reads the SIZE line of an EHLO reply. A missing line gives NotAdvertised, a bare "SIZE" or "SIZE
// 0" gives Unlimited, and "SIZE 1000" gives a Limit of 1000. A second SIZE line, extra words or a
// non-digit gives Unknown, so a doubtful value is not used as a limit.
SizeAdvertisement read_size_advertisement(const smtp_protocol::Reply& ehlo) {
  using K = SizeAdvertisement::Kind;
  std::optional<SizeAdvertisement> found;
  for (const auto& line : ehlo.lines) {
    const auto words = smtp_protocol::split_ascii_words(line);
    if (words.empty() || !text::ascii_iequals(words[0], "SIZE")) continue;
    if (found) return {K::Unknown, 0};
    if (words.size() == 1) {
      found = SizeAdvertisement{K::Unlimited, 0};
      continue;
    }
    const std::string_view value = words[1];
    // Twenty digits can exceed 64 bits but stay well within the 128-bit number, so the loop below
    // cannot overflow.
    if (words.size() > 2 || value.size() > 20) return {K::Unknown, 0};
    unsigned __int128 number = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return {K::Unknown, 0};
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    found = number == 0 ? SizeAdvertisement{K::Unlimited, 0} : SizeAdvertisement{K::Limit, number};
  }
  return found.value_or(SizeAdvertisement{K::NotAdvertised, 0});
}

// Repeats EHLO on the finished connection because the connection keeps only the parsed extensions,
// while read_size_advertisement needs the reply lines. A failure is not reported here; the default
// value is returned and the caller carries on.
SizeAdvertisement probe_size_limit(SmtpConnection& connection) {
  auto reply = connection.session.command("EHLO " + connection.greeting_name);
  if (!reply || reply->code / 100 != 2) return {};
  return read_size_advertisement(*reply);
}

namespace {

using storage_security::UniqueFd;

// A read-only handle of a private, nameless copy of the prepared message,
// and whether its bytes are all 7-bit.
struct Snapshot {
  // Holds the read-only handle, not the one the snapshot was written through, so the bytes cannot
  // be changed through it after they were checked.
  UniqueFd fd;
  bool ascii_only = true;
};

// A new writable snapshot file in `dir`: nameless when the file system
// allows it, else under `name` (0600), which the caller removes once it has
// its read-only handle.
std::expected<UniqueFd, int> create_snapshot_file(int dir, const std::string& name, bool& named) {
  named = false;
  int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  // These three codes are how an attempt at O_TMPFILE fails where it is not supported; only they
  // lead to the named file. Any other error, such as a full disk, is returned as it is.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  // O_EXCL and O_NOFOLLOW make the call fail if the name already exists, even as a symbolic link,
  // so an existing file is not opened or overwritten.
  fd = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno);
  named = true;
  // The umask can take bits away from the mode given to openat; fchmod sets exactly 0600. If it
  // fails, the name is removed here, because the caller gets no file to clean up after.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    return std::unexpected(err);
  }
  return UniqueFd(fd);
}

// A second, read-only open of the same file.
UniqueFd reopen_read_only(int fd) {
  // The /proc link leads to the open file itself, so this works for a file without a name. The new
  // handle has its own offset, starting at 0, and is not moved by writes through the first one.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Copies the blob into `out` in 64 KiB pieces, checking length and SHA-256
// as it goes, then flushes the copy to stable storage.
bool copy_into_snapshot(int blob, int out, const PreparedMessage& message, bool& ascii_only) {
  // The blob's handle may already have been read, so its offset is set back; starting midway would
  // fail the length and digest checks below.
  if (::lseek(blob, 0, SEEK_SET) != 0) return false;
  blob_store::Sha256 hasher;
  std::uint64_t count = 0;
  ascii_only = true;
  std::vector<char> buffer(blob_store::kBufferSize);
  for (;;) {
    const ssize_t n = storage_security::read_some(blob, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    // Stops at the first byte too many, before the excess is written, so an oversized blob cannot
    // fill the disk.
    if (count > message.length) return false;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    if (ascii_only && has_non_ascii(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) ascii_only = false;
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, since it would otherwise loop
    // forever.
    while (written < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n) - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      written += static_cast<std::size_t>(w);
    }
  }
  if (!storage_security::sync_fd(out)) return false;
  return count == message.length && hasher.hex() == blob_store::normalize_digest(message.sha256);
}

std::expected<Snapshot, SmtpFailure> take_snapshot(const blob_store::StoreContext& store,
                                                   const PreparedMessage& message) {
  // Whatever step fails, the caller sees the same text and the kind PreparedMessageUnavailable,
  // and nothing has been sent by then.
  const auto fail = [] { return std::unexpected(unavailable(kEvidenceUnavailable)); };
  auto blob = blob_store::open_referenced_blob(store, message.sha256, message.length, kMaxPreparedMessageBytes);
  if (!blob) return fail();
  auto dir = storage_security::open_private_directory(store.root / ".provider-snapshots");
  if (!dir) return fail();
  const std::string name = "smtp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(environment::process_default()->next_random()) + ".snapshot";
  bool named = false;
  auto file = create_snapshot_file(dir->get(), name, named);
  if (!file) return fail();
  UniqueFd read_only = reopen_read_only(file->get());
  // The name goes as soon as the read-only handle has been tried, before that result is checked,
  // so no later return can leave a named file behind. The data lives on as long as a handle is
  // open.
  if (named) ::unlinkat(dir->get(), name.c_str(), 0);
  if (!read_only) return fail();
  Snapshot snapshot;
  // FICLONE works only where the file system can share blocks between the two files. Its failure
  // is not an error here: the function goes on to the byte-by-byte copy.
  if (::ioctl(file->get(), FICLONE, blob->fd()) == 0) {
    // The clone shares the blob's storage; its bytes are checked anew.
    auto verified = blob_store::verify_referenced_blob(blob_store::OpenBlob(read_only.release()), message.sha256,
                                                       message.length);
    if (!verified) return fail();
    // The handle went into the OpenBlob for the check and is taken back here; leaving -1 behind
    // makes sure it has a single owner.
    snapshot.fd = UniqueFd(std::exchange(verified->fd, -1));
    snapshot.ascii_only = verified->ascii_only;
    return snapshot;
  }
  if (!copy_into_snapshot(blob->fd(), file->get(), message, snapshot.ascii_only)) return fail();
  snapshot.fd = std::move(read_only);
  return snapshot;
}

// A read-only mapping of one piece of the snapshot, unmapped when dropped.
class MappedPiece {
 public:
  // size_ is declared before data_ and so is set first. mmap refuses a size of 0, which the caller
  // avoids by turning away empty messages and making no empty piece.
  MappedPiece(int fd, std::uint64_t offset, std::size_t size)
      : size_(size), data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset))) {}
  ~MappedPiece() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  // A copy would unmap the same range twice, so pieces are held through unique_ptr instead.
  MappedPiece(const MappedPiece&) = delete;
  MappedPiece& operator=(const MappedPiece&) = delete;
  bool ok() const { return data_ != MAP_FAILED; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;
};

void quit(SmtpConnection& connection) { (void)connection.session.command("QUIT"); }

}  // namespace

SmtpResult<void> send_prepared_message(const SmtpEndpoint& endpoint, std::string_view user, std::string_view password,
                                       std::string_view sender, std::span<const std::string> to,
                                       std::span<const std::string> cc, std::span<const std::string> bcc,
                                       const PreparedMessage& message, const ConnectOptions& options,
                                       const blob_store::StoreContext* store) {
  // 1. The envelope.
  auto envelope = build_envelope(sender, to, cc, bcc);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  // An empty message is refused before any file or network work.
  if (message.length == 0) return std::unexpected(unavailable(kPreparedMessageEmpty));
  // 2-3. The private snapshot.
  const blob_store::StoreContext& context = store ? *store : blob_store::default_context();
  auto snapshot = take_snapshot(context, message);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // 4. The snapshot mapped in 1 MiB pieces; the declared size.
  std::vector<std::unique_ptr<MappedPiece>> pieces;
  // mmap needs an offset that is a multiple of the page size, which whole steps of 1 MiB satisfy;
  // a piece size that is not would break this. A message of 2.5 MiB gives pieces of 1, 1 and 0.5
  // MiB. All are mapped before connecting, so a mapping failure is known while nothing has been
  // sent.
  for (std::uint64_t offset = 0; offset < message.length; offset += kDataPieceBytes) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kDataPieceBytes, message.length - offset));
    pieces.push_back(std::make_unique<MappedPiece>(snapshot->fd.get(), offset, length));
    if (!pieces.back()->ok()) return std::unexpected(unavailable("Prepared message evidence could not be mapped"));
  }
  if (message.length > std::numeric_limits<std::uint64_t>::max() - 2)
    return std::unexpected(before_submission("Prepared message size cannot be represented for SMTP"));
  // The check above keeps this sum from wrapping: a length of 2^64 - 1 would otherwise be declared
  // as 1 byte and pass any limit.
  const std::uint64_t declared = message.length + 2;
  // 5. The connection.
  auto connection = open_connection(endpoint, options);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // 6. The server's size limit.
  const SizeAdvertisement size = probe_size_limit(*connection);
  // Compared before the login, so a message that cannot fit costs no authentication. With a length
  // of 1000 the declared size is 1002: a limit of 1001 refuses it, 1002 lets it through.
  if (size.kind == SizeAdvertisement::Kind::Limit && size.limit < declared) {
    quit(*connection);
    return std::unexpected(SmtpFailure{"Message is too large for this SMTP server (" + std::to_string(declared) +
                                           " bytes; limit " + decimal(size.limit) +
                                           " bytes). Remove or resize attachments and send again.",
                                       SmtpFailureKind::MessageTooLarge});
  }
  // 7. Authentication.
  if (auto authenticated = authenticate(*connection, user, password); !authenticated)
    return std::unexpected(std::move(authenticated.error()));
  // 8. MAIL FROM parameters.
  std::string parameters;
  if (size.kind == SizeAdvertisement::Kind::Unlimited || size.kind == SizeAdvertisement::Kind::Limit)
    parameters += " SIZE=" + std::to_string(declared);
  // One non-ASCII address, in the sender or any recipient, is enough to need SMTPUTF8. The sender
  // and recipients are not converted; without server support the send stops here.
  bool utf8 = has_non_ascii(envelope->sender.text());
  for (const auto& r : envelope->recipients) utf8 = utf8 || has_non_ascii(r.text());
  if (utf8) {
    if (!connection->extensions.smtputf8)
      return std::unexpected(before_submission("Envelope contains non-ascii chars but server does not support SMTPUTF8"));
    parameters += " SMTPUTF8";
  }
  // The flag was worked out from the snapshot's own bytes. The body is not re-encoded to 7 bits,
  // so a server without 8BITMIME ends the send.
  if (!snapshot->ascii_only) {
    if (!connection->extensions.eight_bit_mime)
      return std::unexpected(before_submission("Message contains non-ascii chars but server does not support 8BITMIME"));
    parameters += " BODY=8BITMIME";
  }
  // 9. MAIL, RCPT, DATA: nothing of the message has travelled yet.
  auto& session = connection->session;
  if (auto mail = session.expect("MAIL FROM:<" + envelope->sender.text() + ">" + parameters, 2); !mail)
    return std::unexpected(sort_before_data(mail.error()));
  // The first refused recipient ends the send before DATA, so the message does not go to only some
  // of the recipients.
  for (const auto& recipient : envelope->recipients) {
    if (auto rcpt = session.expect("RCPT TO:<" + recipient.text() + ">", 2); !rcpt)
      return std::unexpected(sort_before_data(rcpt.error()));
  }
  if (auto data = session.expect("DATA", 3); !data) return std::unexpected(sort_before_data(data.error()));
  // 10. The data, one dot-stuffing encoder across the pieces. Only a reply
  // read after the end of the data tells what became of the message: a
  // server that speaks while the data still travels (an early "250", a
  // refusal, a hang-up) leaves the outcome unknown, and the connection is
  // dropped without another word, since anything written now would be data.
  const auto spoke_early = [&session] {
    session.close();
    return std::unexpected(SmtpFailure{std::string(kReplyBeforeEndOfData), SmtpFailureKind::ProtocolOutcomeUnknown});
  };
  // A piece can end just after a line break and the next begin with a dot, which must still be
  // doubled. A new encoder for each piece would lose that state.
  smtp_protocol::DotStuffer stuffer;
  std::string out;
  for (auto& piece : pieces) {
    if (session.input_waiting()) return spoke_early();
    out.clear();
    stuffer.encode(piece->bytes(), out);
    // The encoded copy is in out, so the mapping can be dropped before the send; only the pieces
    // still to come stay mapped.
    piece.reset();
    // From the first piece on, errors go through sort_after_data, because the server may hold part
    // of the message.
    if (auto sent = session.send_raw(out); !sent) return std::unexpected(sort_after_data(sent.error()));
  }
  // The last moment at which waiting input is surely early: once the terminator is out, a reply is
  // expected.
  if (session.input_waiting()) return spoke_early();
  if (auto sent = session.send_raw(stuffer.terminator()); !sent)
    return std::unexpected(sort_after_data(sent.error()));
  if (auto accepted = session.expect_reply(2); !accepted) return std::unexpected(sort_after_data(accepted.error()));
  // 11. QUIT. An early reply can still be the one just read, when it came
  // too late to be seen before the end of the data: the true answer to the
  // data is then what answers QUIT. Only a positive reply there confirms
  // the acceptance; a refusal, a hang-up or an unreadable answer leaves it
  // in doubt.
  auto closing = session.command("QUIT");
  if (!closing) {
    return std::unexpected(SmtpFailure{std::string(kAcceptanceInDoubt) + ": " + closing.error().describe(),
                                       SmtpFailureKind::ProtocolOutcomeUnknown});
  }
  // Suppose an early 250 was read above as the answer to the data. The server's real refusal then
  // arrives in reply to QUIT and ends up here, reported as unknown rather than as sent.
  if (!closing->positive()) {
    return std::unexpected(SmtpFailure{std::string(kAcceptanceInDoubt) + ": " +
                                           smtp_protocol::unexpected_reply(*closing).describe(),
                                       SmtpFailureKind::ProtocolOutcomeUnknown});
  }
  return {};
}

}  // namespace pimo::smtp_client
