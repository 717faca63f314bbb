#include "core/imap_client/opening.h"

#include <chrono>
#include <cstdlib>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <spdlog/logger.h>

#include "core/base64url.h"
#include "core/imap_client/deadlines.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/tls_client.h"

namespace pimo::imap_client {

namespace {

using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;
using deadlines::Step;

class TcpStream final : public Stream {
 public:
  explicit TcpStream(tcp::socket s) : socket_(std::move(s)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer b, boost::system::error_code& ec) override {
    co_return co_await socket_.async_read_some(b, asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> write_all(asio::const_buffer b, boost::system::error_code& ec) override {
    co_await asio::async_write(socket_, b, asio::redirect_error(asio::use_awaitable, ec));
  }
  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  tcp::socket take() { return std::move(socket_); }

 private:
  tcp::socket socket_;
};

class TlsStream final : public Stream {
 public:
  TlsStream(std::shared_ptr<ssl::context> ctx, tcp::socket s) : ctx_(std::move(ctx)), stream_(std::move(s), *ctx_) {}
  ssl::stream<tcp::socket>& stream() { return stream_; }
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer b, boost::system::error_code& ec) override {
    co_return co_await stream_.async_read_some(b, asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> write_all(asio::const_buffer b, boost::system::error_code& ec) override {
    co_await asio::async_write(stream_, b, asio::redirect_error(asio::use_awaitable, ec));
  }
  void close() override {
    boost::system::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  std::shared_ptr<ssl::context> ctx_;
  ssl::stream<tcp::socket> stream_;
};

struct Endpoint {
  std::string host;  // what is resolved and verified
  std::uint16_t port;
};

// Test builds: the AUTHENTICATE PLAIN hosts can be sent to a loopback fake
// ("PIMO_TEST_IMAP_PLAIN_ENDPOINT=127.0.0.1:PORT").
Endpoint endpoint_for(const ImapConnectionRequest& request) {
  Endpoint ep{request.host, request.port};
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
  if (prefers_sasl_plain_authentication(request.host)) {
    if (const char* value = std::getenv("PIMO_TEST_IMAP_PLAIN_ENDPOINT")) {
      std::string_view v(value);
      auto colon = v.rfind(':');
      if (colon != std::string_view::npos && v.substr(0, colon) == "127.0.0.1") {
        int port = std::atoi(std::string(v.substr(colon + 1)).c_str());
        if (port > 0 && port < 65536) ep = {"127.0.0.1", static_cast<std::uint16_t>(port)};
      } else {
        logging::logger("pimo::imap_client").warn("imap: ignoring a PLAIN endpoint override that is not on loopback");
      }
    }
  }
#endif
  return ep;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

asio::awaitable<std::expected<tcp::socket, std::string>> tcp_connect(Endpoint ep) {
  using Out = std::expected<tcp::socket, std::string>;
  auto resolve = [host = ep.host, port = std::to_string(ep.port)]() {
    asio::io_context local;
    tcp::resolver resolver(local);
    boost::system::error_code ec;
    std::vector<tcp::endpoint> out;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (!ec)
      for (const auto& r : results) out.push_back(r.endpoint());
    return out;
  };
  auto endpoints = co_await runtime::spawn_blocking(resolve);
  if (endpoints.empty()) co_return Out(std::unexpected(std::string("could not resolve to any address")));
  auto ex = co_await asio::this_coro::executor;
  std::string last;
  for (const auto& e : endpoints) {
    tcp::socket socket(ex);
    boost::system::error_code ec;
    co_await socket.async_connect(e, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return Out(std::move(socket));
    }
    last = ec == asio::error::connection_refused ? std::string(kConnectionRefused) : ec.message();
  }
  co_return Out(std::unexpected(last));
}

asio::awaitable<ImapResult<std::unique_ptr<Stream>>> tls_handshake(tcp::socket socket, const std::string& host,
                                                                   std::string_view label) {
  using Out = ImapResult<std::unique_ptr<Stream>>;
  auto stream = std::make_unique<TlsStream>(tls_client::verified_context(), std::move(socket));
  SSL* handle = stream->stream().native_handle();
  if (!tls_client::configure_peer_name(handle, host))
    co_return Out(std::unexpected(ImapError::network(std::string(label) + " handshake failed: invalid server name")));
  auto* raw = stream.get();
  auto op = [raw]() -> asio::awaitable<boost::system::error_code> {
    boost::system::error_code ec;
    co_await raw->stream().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  };
  auto outcome = co_await deadlines::with_deadline<boost::system::error_code>(Step::TlsHandshake, op());
  if (!outcome.completed())
    co_return Out(std::unexpected(ImapError::network(std::string(label) + " handshake timed out")));
  if (*outcome.value)
    co_return Out(std::unexpected(
        ImapError::network(std::string(label) + " handshake failed: " + tls_client::handshake_error_text(handle, *outcome.value))));
  co_return Out(std::unique_ptr<Stream>(std::move(stream)));
}

// Runs one command under the standard command deadline.
asio::awaitable<deadlines::Outcome<ClientResult<StatusResponse>>> run_timed(Session& session, CommandLine command,
                                                                            CommandLimits limits = {}) {
  auto op = [&session, command = std::move(command), limits]() -> asio::awaitable<ClientResult<StatusResponse>> {
    co_return co_await session.run(command, {}, limits);
  };
  co_return co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
}

sync_runtime_diagnostics::AuthenticationEvidence evidence_from(const Session& session, std::uint64_t initial_buffered,
                                                               bool command_flushed, bool response_flushed) {
  sync_runtime_diagnostics::AuthenticationEvidence e;
  const auto& c = session.counters();
  e.command_flushed = command_flushed;
  e.response_flushed = response_flushed;
  e.received_bytes = c.received_bytes;
  e.initially_buffered_bytes = initial_buffered;
  e.buffered_bytes = session.buffered_bytes();
  e.continuations = c.continuations;
  e.untagged_statuses = c.untagged_statuses;
  e.untagged_ok = c.untagged_ok;
  e.untagged_no = c.untagged_no;
  e.untagged_bad = c.untagged_bad;
  e.untagged_bye = c.untagged_bye;
  e.untagged_data = c.untagged_data;
  e.tagged_completions = c.tagged_completions;
  e.parse_errors = c.parse_errors;
  e.stream_errors = c.stream_errors;
  e.eof = c.eof;
  return e;
}

struct PlainExchange {
  bool command_flushed = false;
  bool response_flushed = false;
};

// AUTHENTICATE PLAIN without an initial response.
asio::awaitable<ClientResult<StatusResponse>> authenticate_plain(Session& session, const PlainAuthenticator& auth,
                                                                 PlainExchange& progress) {
  using Out = ClientResult<StatusResponse>;
  auto tag = co_await session.send(CommandLine("AUTHENTICATE").atom("PLAIN"));
  if (!tag) co_return Out(std::unexpected(tag.error()));
  progress.command_flushed = true;
  ParseLimits limits;
  constexpr std::string_view unrelated = "encountered unexpected parsed response: unrelated command completion during authentication";
  while (true) {
    auto r = co_await session.read_response(limits);
    if (!r) co_return Out(std::unexpected(r.error()));
    if (!*r) co_return Out(std::unexpected(ClientFailure::lost()));
    session.count(**r);
    if (auto* k = std::get_if<Continuation>(&**r)) {
      auto line = base64url::encode_standard(auth.respond(k->text)) + "\r\n";
      auto w = co_await session.write_raw(std::move(line));
      if (!w) co_return Out(std::unexpected(w.error()));
      progress.response_flushed = true;
      continue;
    }
    if (auto* st = std::get_if<StatusResponse>(&**r)) {
      if (!st->tag) {
        if (st->status == Status::Bye) co_return Out(std::unexpected(ClientFailure::lost()));
        continue;
      }
      if (*st->tag != *tag) co_return Out(std::unexpected(ClientFailure::parse(std::string(unrelated))));
      if (st->status == Status::Ok) co_return Out(std::move(*st));
      if (st->status == Status::No) co_return Out(std::unexpected(ClientFailure{ClientFailure::Kind::No, completion_text(*st)}));
      if (st->status == Status::Bad)
        co_return Out(std::unexpected(ClientFailure{ClientFailure::Kind::Bad, completion_text(*st)}));
      co_return Out(std::unexpected(ClientFailure::parse(std::string(kInvalidCompletionStatus))));
    }
  }
}

// Whether our own side called the opening off: the coroutine running it was
// cancelled from outside, or the core is terminating, which cuts the
// connections its sessions are still opening.
asio::awaitable<bool> called_off() {
  if (runtime::shutdown_requested()) co_return true;
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::string id_command_fields() {
  return "(\"name\" \"Pimo\" \"version\" \"0.2\" \"vendor\" \"Pimo\" \"support-email\" \"" +
         std::string(kIdSupportAddress) + "\")";
}

FailureCode failure_code(const ImapError& error) {
  switch (error.kind) {
    case ImapErrorKind::Network:
      return error.message.find("timed out") != std::string::npos ? FailureCode::timeout : FailureCode::network;
    case ImapErrorKind::AuthDenied: return FailureCode::authentication;
    case ImapErrorKind::IncompleteSnapshot: return FailureCode::incomplete;
    case ImapErrorKind::Protocol: return FailureCode::protocol;
    case ImapErrorKind::TargetChanged: return FailureCode::target_changed;
    case ImapErrorKind::UnsupportedMutation: return FailureCode::unsupported;
    case ImapErrorKind::LocalStorage: return FailureCode::local_storage;
    case ImapErrorKind::ImapDisabled: return FailureCode::authentication;
  }
  return FailureCode::protocol;
}

bool prefers_sasl_plain_authentication(std::string_view host) {
  auto trimmed = text::trim_unicode(host);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  auto lower = text::ascii_lower(trimmed);
  for (auto h : kPlainAuthenticationHosts)
    if (lower == h) return true;
  return false;
}

ImapResult<void> validate_authentication_greeting(const Response& first) {
  if (auto* st = std::get_if<StatusResponse>(&first); st && !st->tag) {
    if (st->status == Status::Ok) return {};
    if (st->status == Status::Bye) return std::unexpected(ImapError::network("IMAP greeting closed by server"));
  }
  return std::unexpected(ImapError::protocol("IMAP server returned an invalid greeting"));
}

std::string PlainAuthenticator::respond(std::string_view) const {
  if (challenge_seen) *challenge_seen = true;
  std::string out;
  out += '\0';
  out += login;
  out += '\0';
  out += secret;
  return out;
}

asio::awaitable<ClientResult<StatusResponse>> send_logout(Session& session) {
  using Out = ClientResult<StatusResponse>;
  auto tag = co_await session.send(CommandLine("LOGOUT"));
  if (!tag) co_return Out(std::unexpected(tag.error()));
  // The untagged BYE is the server's answer to LOGOUT, not a lost
  // connection: wait on for the tagged completion, and take a close right
  // after the BYE as the end of the session it announced.
  bool bye = false;
  while (true) {
    auto r = co_await session.read_response(ParseLimits{});
    if (!r) co_return Out(std::unexpected(r.error()));
    if (!*r) {
      if (bye) co_return Out(StatusResponse{*tag, Status::Ok, std::nullopt, "connection closed after BYE"});
      co_return Out(std::unexpected(ClientFailure::lost()));
    }
    auto& resp = **r;
    session.count(resp);
    auto* st = std::get_if<StatusResponse>(&resp);
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye) bye = true;
      continue;
    }
    if (*st->tag != *tag) co_return Out(std::unexpected(ClientFailure::parse(std::string(kUnrelatedCompletion))));
    switch (st->status) {
      case Status::Ok: co_return Out(std::move(*st));
      case Status::No: co_return Out(std::unexpected(ClientFailure{ClientFailure::Kind::No, completion_text(*st)}));
      case Status::Bad: co_return Out(std::unexpected(ClientFailure{ClientFailure::Kind::Bad, completion_text(*st)}));
      default: co_return Out(std::unexpected(ClientFailure::parse(std::string(kInvalidCompletionStatus))));
    }
  }
}

asio::awaitable<ImapResult<std::unique_ptr<Session>>> connect_and_authenticate(ImapConnectionRequest request,
                                                                               Stage& stage) {
  using Out = ImapResult<std::unique_ptr<Session>>;
  auto ep = endpoint_for(request);
  const std::string address = request.host + ":" + std::to_string(request.port);

  // 1. TCP.
  stage = Stage::tcp;
  auto connect = tcp_connect(ep);
  auto connected = co_await deadlines::with_deadline<std::expected<tcp::socket, std::string>>(Step::TcpConnect,
                                                                                             std::move(connect));
  if (!connected.completed()) co_return Out(std::unexpected(ImapError::network("TCP connect to " + address + " timed out")));
  if (!*connected.value)
    co_return Out(std::unexpected(
        ImapError::network("TCP connect to " + address + " failed: " + connected.value->error())));
  tcp::socket socket = std::move(**connected.value);

  // 2. STARTTLS on the plain stream.
  if (request.starttls) {
    stage = Stage::start_tls;
    Session plain(std::make_unique<TcpStream>(std::move(socket)));
    auto done = co_await run_timed(plain, CommandLine("STARTTLS"));
    if (!done.completed()) co_return Out(std::unexpected(ImapError::network("IMAP STARTTLS command timed out")));
    if (!*done.value) co_return Out(std::unexpected(command_error("STARTTLS", done.value->error())));
    // Whatever the server sent after its completion is dropped with the
    // plain session's buffer: it never counts as an answer after the upgrade.
    auto released = plain.release_stream();
    socket = static_cast<TcpStream&>(*released).take();
  }

  // 3. TLS.
  stage = Stage::tls;
  auto tls = co_await tls_handshake(std::move(socket), ep.host, request.starttls ? "STARTTLS" : "TLS");
  if (!tls) co_return Out(std::unexpected(tls.error()));

  // 4. The IMAP client on the TLS stream.
  auto session = std::make_unique<Session>(std::move(*tls));

  if (prefers_sasl_plain_authentication(request.host)) {
    // 6. Greeting.
    stage = Stage::greeting;
    auto* s = session.get();
    auto read = [s]() -> asio::awaitable<ClientResult<std::optional<Response>>> {
      co_return co_await s->read_response(ParseLimits{});
    };
    auto greeting = co_await deadlines::with_deadline<ClientResult<std::optional<Response>>>(Step::Command, read());
    if (!greeting.completed())
      co_return Out(std::unexpected(ImapError::network("IMAP greeting timed out before AUTHENTICATE PLAIN")));
    if (!*greeting.value) {
      const auto& f = greeting.value->error();
      if (f.kind == ClientFailure::Kind::Parse)
        co_return Out(std::unexpected(ImapError::protocol("IMAP server returned an invalid greeting")));
      co_return Out(std::unexpected(ImapError::network("IMAP greeting failed before AUTHENTICATE PLAIN: " + f.detail)));
    }
    if (!**greeting.value) co_return Out(std::unexpected(ImapError::network("IMAP server closed before AUTHENTICATE PLAIN")));
    if (auto valid = validate_authentication_greeting(***greeting.value); !valid)
      co_return Out(std::unexpected(valid.error()));

    // 7. AUTHENTICATE PLAIN.
    stage = Stage::auth_challenge;
    bool challenge_seen = false;
    auto started = std::chrono::steady_clock::now();
    auto initial_buffered = session->buffered_bytes();
    session->reset_counters();
    PlainAuthenticator auth{request.login, request.secret, &challenge_seen};
    PlainExchange progress;
    auto exchange = [s, &auth, &progress]() -> asio::awaitable<ClientResult<StatusResponse>> {
      co_return co_await authenticate_plain(*s, auth, progress);
    };
    auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, exchange());
    std::optional<ImapError> failure;
    if (!done.completed()) {
      failure = ImapError::network(challenge_seen ? "AUTHENTICATE PLAIN completion timed out"
                                                  : "AUTHENTICATE PLAIN challenge timed out");
    } else if (!*done.value) {
      failure = authentication_error("AUTHENTICATE PLAIN", done.value->error());
    }
    auto ms = elapsed_ms(started);
    auto evidence = evidence_from(*session, initial_buffered, progress.command_flushed, progress.response_flushed);
    evidence.elapsed_ms = ms;
    if (failure) evidence.failure_code = failure_code(*failure);
    sync_runtime_diagnostics::acceptance_capture::record_authentication(evidence);
    if (failure) {
      if (!co_await called_off())
        sync_runtime_diagnostics::record_failure(challenge_seen ? Stage::auth_completion : Stage::auth_challenge,
                                                 failure_code(*failure), ms, 0);
      co_return Out(std::unexpected(*failure));
    }
  } else {
    // 8. LOGIN.
    stage = Stage::login;
    auto done = co_await run_timed(*session, CommandLine("LOGIN").string(request.login).string(request.secret));
    if (!done.completed()) co_return Out(std::unexpected(ImapError::network("LOGIN timed out")));
    if (!*done.value) co_return Out(std::unexpected(authentication_error("LOGIN", done.value->error())));
  }

  // 9. ID.
  if (request.id) {
    stage = Stage::imap_id;
    auto done = co_await run_timed(*session, CommandLine("ID").raw(id_command_fields()));
    if (!done.completed() || !*done.value) {
      auto* s = session.get();
      auto logout = [s]() -> asio::awaitable<ClientResult<StatusResponse>> { co_return co_await send_logout(*s); };
      (void)co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, logout());
      if (!done.completed()) co_return Out(std::unexpected(ImapError::network("IMAP ID timed out")));
      auto cause = done.value->error().cause();
      if (text::ascii_lower(cause).find("unsafe") != std::string::npos)
        co_return Out(std::unexpected(ImapError{"IMAP ID rejected: " + cause, rejection_kind(cause)}));
      co_return Out(std::unexpected(command_error("IMAP ID", done.value->error())));
    }
  }
  co_return Out(std::move(session));
}

asio::awaitable<ImapResult<std::unique_ptr<Session>>> open_session(ImapConnectionRequest request) {
  auto started = std::chrono::steady_clock::now();
  Stage stage = Stage::tcp;
  auto result = co_await connect_and_authenticate(request, stage);
  // An opening that our own side called off (a preempted IDLE session, a
  // deadline of the caller's, the core's termination) reads as a timed-out
  // or failed step, but it is no sign of a failing provider and is not
  // recorded as one.
  if (!result && stage != Stage::auth_challenge && !co_await called_off())
    sync_runtime_diagnostics::record_failure(stage, failure_code(result.error()), elapsed_ms(started), 0);
  co_return result;
}

}  // namespace pimo::imap_client
