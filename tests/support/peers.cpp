/*
 * Spawns a Python supervisor in a process group of its own and talks to it over one socket pair,
 * one JSON object per line each way. start() makes the folder, spawns the child, waits for its
 * READY line and loads the description file named there, which the port and path getters then
 * read. Requests other than the final stop go through command(), which holds mutex_ while it sends
 * and reads so that replies pair with requests; must() turns its errors into exceptions for the
 * helpers. stop() asks for an orderly end before it resorts to killing the group.
 */
#include "support/peers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.h"
#include "test_paths.h"

extern char** environ;

namespace pimo::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string python_path() {
  // An empty value counts as unset.
  if (const char* p = std::getenv("PIMO_PEERS_PYTHON"); p && *p) return p;
  // Debian's interpreter: the one python3-aiosmtpd is installed for.
  return "/usr/bin/python3";
}

std::string script_path() { return std::string(PIMO_PEERS_DIR) + "/pimo_peers.py"; }

// A short private folder: socket paths inside it must stay under 108 bytes.
std::expected<std::filesystem::path, std::string> make_temp_dir() {
  std::string base = "/tmp";
  // A TMPDIR of at most 47 characters plus the 18 of "/pimo-peers-XXXXXX" makes 65, which leaves
  // 42 for names inside and one for the closing NUL. A longer TMPDIR is passed over for /tmp.
  if (const char* t = std::getenv("TMPDIR"); t && *t && std::strlen(t) < 48) base = t;
  std::string templ = base + "/pimo-peers-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards templ holds the real name.
  if (::mkdtemp(templ.data()) == nullptr) {
    return std::unexpected("mkdtemp in " + base + ": " + std::strerror(errno));
  }
  return std::filesystem::path(templ);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take just part of the data; the loop drops what went out and goes on. MSG_NOSIGNAL
    // turns a write to a dead supervisor into an error return, where SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one line (without its "\n") within the deadline; nullopt on EOF,
// error or time-out.
std::optional<std::string> read_line(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    // The buffer belongs to the caller and outlives the call, because one recv can bring more than
    // a line. With "READY x\nab" in it, the call gives "READY x" and leaves "ab" for the next one.
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    // Worked out afresh on each pass, so signals and partial lines cannot stretch the deadline.
    // The cast truncates: with less than a millisecond left the call gives up.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Waits for the child to exit within the deadline; gives whether it did.
bool wait_for_exit(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, for example because it was reaped
    // before, and counts as an exit.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(10'000);
  }
}

// Kills the supervisor's process group (it and every peer it spawned).
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  // Reaps the supervisor so that no zombie stays behind. The negative pid above addresses its
  // whole group, which works because start() made the child the leader of a group numbered like
  // itself.
  wait_for_exit(pid, Clock::now() + std::chrono::seconds(5));
}

// A file that cannot be opened gives an empty text, and start() then leaves the log out of its
// message.
std::string read_file_tail(const std::filesystem::path& path, size_t max = 4000) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  return text.size() > max ? text.substr(text.size() - max) : text;
}

std::string b64decode(std::string_view in) {
  static constexpr std::string_view chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  // bits is the number of bits not yet given out, minus 8, so a byte is ready once it reaches 0.
  // For "TWE=": T (19) gives -2; W (22) gives 4, and 1238 >> 4 is 77, "M"; E (4) goes from -4 to
  // 2, and the low byte of 79236 >> 2 is 97, "a"; "=" is skipped. Older high bits of value may
  // overflow away, as the mask drops them anyway.
  int bits = -8;
  for (char c : in) {
    auto pos = chars.find(c);
    if (pos == std::string_view::npos) continue;  // '=' and line breaks
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The shared set of this process and who owns it (a forked child, such as a
// death test, must never stop its parent's peers).
struct SharedState {
  std::mutex mutex;
  std::unique_ptr<Peers> peers;
  // The reason the first start failed, kept so that later shared() calls report it at once and do
  // not wait for another start.
  std::optional<std::string> failure;
  pid_t owner = -1;
};

SharedState& shared_state() {
  static auto* state = new SharedState;  // never destroyed: used from atexit
  return *state;
}

void stop_shared_at_exit() {
  auto& s = shared_state();
  if (s.peers && s.owner == ::getpid()) s.peers->stop();
}

}  // namespace

std::expected<std::unique_ptr<Peers>, std::string> Peers::start(const Options& options) {
  auto dir = make_temp_dir();
  if (!dir) return std::unexpected(dir.error());

  std::vector<std::string> kinds;
  if (options.imap) kinds.emplace_back("imap");
  if (options.smtp) kinds.emplace_back("smtp");
  if (options.keyring) kinds.emplace_back("keyring");
  if (options.google) kinds.emplace_back("google");
  if (options.dns) kinds.emplace_back("dns");
  if (options.issuer) kinds.emplace_back("issuer");
  // The script gets the names as one argument; the default options give
  // "imap,smtp,keyring,google".
  std::string kind_list;
  for (const auto& k : kinds) kind_list += (kind_list.empty() ? "" : ",") + k;
  if (kind_list.empty()) return std::unexpected("no peers requested");

  // One socket pair carries commands (the child's stdin) and replies (its
  // stdout). When this process dies, the child reads end-of-file and stops
  // every peer.
  int sv[2];
  // Close-on-exec keeps both ends out of other programs this process starts: a stray copy of sv[0]
  // would hold the socket open and the supervisor would miss the end-of-file. The dup2 copies made
  // for the child's descriptors 0 and 1 do not carry the flag and so survive the exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
  }
  const std::string python = python_path();
  const std::string script = script_path();
  const std::string dir_text = dir->string();
  std::vector<std::string> args = {python, script, "serve", "--dir", dir_text, "--peers", kind_list};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  posix_spawnattr_init(&attr);
  // Its own process group, so a last-resort kill reaches every peer.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 stands for the child's own pid, the number kill_group() relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, python.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  // posix_spawn returns its error number and need not set errno, hence strerror(rc). The parent's
  // copy of sv[1] is closed by now, so a child that dies shows up as end-of-file in read_line()
  // and not as a full time-out.
  if (rc != 0) {
    ::close(sv[0]);
    std::filesystem::remove_all(*dir);
    return std::unexpected("cannot run " + python + ": " + std::strerror(rc));
  }

  // make_unique cannot reach the private constructor. Once pid_ is set, this pointer's destructor
  // stops the child if start() returns early.
  std::unique_ptr<Peers> peers(new Peers());
  peers->pid_ = pid;
  peers->owner_ = ::getpid();
  // Both directions use the same descriptor, which is why stop() closes it once.
  peers->to_child_ = sv[0];
  peers->from_child_ = sv[0];
  peers->dir_ = *dir;

  auto t0 = Clock::now();
  auto line = read_line(sv[0], peers->read_buffer_, t0 + options.start_timeout);
  if (!line || !line->starts_with("READY ")) {
    std::string why = !line ? "no answer within " + std::to_string(options.start_timeout.count()) + " s"
                            : *line;
    // Read before the folder is removed, as the log lies inside it.
    std::string log = read_file_tail(*dir / "peers.log");
    kill_group(pid);
    peers->pid_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    return std::unexpected("test peers did not start: " + why + (log.empty() ? "" : "\n" + log));
  }
  peers->start_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  // "READY " has 6 characters and the rest of the line is a path: "READY /tmp/d.json" opens
  // "/tmp/d.json". A file that cannot be opened makes the parse throw, so it ends in the same
  // error as malformed JSON.
  std::ifstream in(line->substr(6));
  try {
    peers->description_ = json::parse(in);
  } catch (const std::exception& e) {
    // Returning destroys peers, whose stop() ends the child and deletes the folder.
    return std::unexpected(std::string("unreadable peer description: ") + e.what());
  }
  return peers;
}

Peers* Peers::shared() {
  auto& s = shared_state();
  // Held through the whole start, so threads that call at the same time wait and get the same set.
  std::lock_guard lock(s.mutex);
  if (s.peers) return s.peers.get();
  if (!s.failure) {
    auto started = start();
    if (started) {
      s.peers = std::move(*started);
      s.owner = ::getpid();
      s.peers->export_environment();
      // The state is not destroyed at exit and so neither is the Peers object in it; this handler
      // is what stops the shared set.
      std::atexit(stop_shared_at_exit);
      return s.peers.get();
    }
    s.failure = started.error();
  }
  // ADD_FAILURE marks the running test as failed but does not leave it, so callers have to check
  // for null.
  ADD_FAILURE() << *s.failure;
  return nullptr;
}

Peers::~Peers() { stop(); }

std::chrono::milliseconds Peers::stop() {
  // The mutex command() uses: a request under way finishes or times out first, and later ones find
  // stopped_ set.
  std::lock_guard lock(mutex_);
  auto t0 = Clock::now();
  if (stopped_ || pid_ < 0) {
    stopped_ = true;
    return std::chrono::milliseconds(0);
  }
  stopped_ = true;
  const bool own = ::getpid() == owner_;  // false in a forked child (death tests)
  if (own && send_all(to_child_, "{\"cmd\":\"stop\"}\n")) {
    // The content of the answer is ignored; the wait gives the supervisor up to 5 s to report that
    // it is done.
    read_line(from_child_, read_buffer_, Clock::now() + std::chrono::seconds(5));
  }
  ::close(to_child_);
  to_child_ = from_child_ = -1;
  // The socket is closed before this wait, so the supervisor sees end-of-file even when the stop
  // command could not be sent. A forked child skips the wait and the kill, and has merely closed
  // its own copy of the descriptor.
  if (own && !wait_for_exit(pid_, Clock::now() + std::chrono::seconds(15))) kill_group(pid_);
  // PIMO_PEERS_KEEP=1 keeps the folder (logs, spool, config) for a look.
  const char* keep = std::getenv("PIMO_PEERS_KEEP");
  if (own && !(keep && std::string_view(keep) == "1")) {
    // With an error code a failed removal is ignored; the throwing form could end the process,
    // since stop() also runs from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The system may give the number to another process, so supervisor_pid() must not go on
  // returning it.
  pid_ = -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

void Peers::export_environment() const {
  ::setenv("SSL_CERT_FILE", ca_bundle().c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", ca_bundle().c_str(), 1);
  ::setenv("PIMO_PEERS_DIR", dir_.c_str(), 1);
  ::setenv("PIMO_PEERS_CA_FILE", ca_file().c_str(), 1);
  // The getters throw for a peer that is not in the set, so each group is exported after a check.
  if (description_.contains("keyring")) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", dbus_address().c_str(), 1);
  }
  if (description_.contains("imap")) {
    ::setenv("PIMO_PEERS_IMAP_TLS_PORT", std::to_string(imap_tls_port()).c_str(), 1);
    ::setenv("PIMO_PEERS_IMAP_STARTTLS_PORT", std::to_string(imap_starttls_port()).c_str(), 1);
  }
  if (description_.contains("smtp")) {
    ::setenv("PIMO_PEERS_SMTP_TLS_PORT", std::to_string(smtp_tls_port()).c_str(), 1);
    ::setenv("PIMO_PEERS_SMTP_STARTTLS_PORT", std::to_string(smtp_starttls_port()).c_str(), 1);
  }
  if (description_.contains("google")) {
    ::setenv("PIMO_PEERS_GOOGLE_ORIGIN", google_origin().c_str(), 1);
  }
}

std::filesystem::path Peers::dir() const { return dir_; }
std::string Peers::ca_file() const { return description_.at("ca_file"); }
std::string Peers::ca_bundle() const { return description_.at("ca_bundle"); }
std::string Peers::untrusted_ca_file() const { return description_.at("untrusted_ca_file"); }

int Peers::port(const char* peer, const char* key) const {
  // Checked first so that the error names the peer that was not requested; at() alone would give a
  // bare JSON key error.
  if (!description_.contains(peer)) {
    throw std::runtime_error(std::string("the ") + peer + " peer is not running in this set");
  }
  return description_.at(peer).at(key).get<int>();
}

int Peers::imap_tls_port() const { return port("imap", "tls_port"); }
int Peers::imap_starttls_port() const { return port("imap", "starttls_port"); }
int Peers::smtp_tls_port() const { return port("smtp", "tls_port"); }
int Peers::smtp_starttls_port() const { return port("smtp", "starttls_port"); }
int Peers::untrusted_port() const { return port("untrusted", "port"); }
int Peers::issuer_port() const { return port("issuer", "port"); }
std::string Peers::issuer_domains() const { return description_.at("issuer").at("domains").dump(); }
std::string Peers::issuer_connect_to() const {
  return description_.at("issuer").at("connect_to").get<std::string>();
}
std::vector<std::map<std::string, std::string>> Peers::issuer_requests() {
  std::vector<std::map<std::string, std::string>> out;
  const json reply = must({{"cmd", "issuer_requests"}});
  // Every field has to be a JSON string, or the conversion throws.
  for (const auto& r : reply.at("requests")) out.push_back(r.get<std::map<std::string, std::string>>());
  return out;
}
std::filesystem::path Peers::imap_log() const { return description_.at("imap").at("log").get<std::string>(); }
int Peers::imap_logins(std::string_view user) const {
  std::ifstream in(imap_log());
  // The closing ">" keeps "alice" from also counting the logins of "alice2". The whole log is read
  // again on each call, and a log that cannot be opened counts as 0.
  const std::string mark = "Login: user=<" + std::string(user) + ">";
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(mark) != std::string::npos) ++count;
  return count;
}
int Peers::imap_logins_of(std::string_view user, const std::function<void()>& body) const {
  const int before = imap_logins(user);
  body();
  // The result is not looked at: when no login shows up, the difference below is simply 0.
  eventually([&] { return imap_logins(user) > before; }, std::chrono::seconds(5));
  // Leaves time for the lines of further logins. With 2 before, a count of 3 ends the wait above,
  // and a fourth line written within these 300 ms makes the answer 2 and not 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return imap_logins(user) - before;
}
std::string Peers::dbus_address() const { return description_.at("keyring").at("dbus_address"); }
std::string Peers::keyring_password() const { return description_.at("keyring").at("password"); }
std::string Peers::google_origin() const { return description_.at("google").at("origin"); }
std::string Peers::google_client_id() const { return description_.at("google").at("client_id"); }
std::string Peers::google_auth_code() const { return description_.at("google").at("auth_code"); }
std::string Peers::google_email() const { return description_.at("google").at("email"); }

PeerUser Peers::user(std::string_view name) const {
  // add_user() appends to this array, and growing it during the loop would invalidate the
  // iterators.
  std::lock_guard lock(mutex_);
  for (const auto& u : description_.at("users")) {
    if (u.at("name") == name) return {u.at("name"), u.at("password"), u.at("email")};
  }
  throw std::runtime_error("no test user " + std::string(name));
}

// Needs both the imap and the smtp peer, as port() throws without them. Nothing is sent to the
// supervisor.
json Peers::custom_account(const PeerUser& user) const {
  return {{"provider", "custom"},
          {"identity", user.email},
          {"password", user.password},
          {"imapHost", host},
          {"imapPort", imap_tls_port()},
          {"imapSecurity", "SSL"},
          {"smtpHost", host},
          {"smtpPort", smtp_tls_port()},
          {"smtpSecurity", "ssl"}};
}

std::string Peers::unique_user_name(std::string_view stem) {
  static std::atomic<int> n{0};
  // With process 412, a count of 2 and a clock remainder of 12345, "bob" becomes "bob412x212345".
  // The "x" keeps process id and count apart: without it 41 and 12 would read the same as 411 and
  // 2. The atomic count gives each thread a number of its own.
  return std::string(stem) + std::to_string(::getpid()) + "x" + std::to_string(n++) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

PeerUser Peers::add_user(std::string_view name, std::string_view password) {
  json req = {{"cmd", "add_user"}, {"name", name}};
  // Without the key the supervisor picks the password, and the reply tells which.
  if (!password.empty()) req["password"] = password;
  json reply = must(req);
  PeerUser u{reply.at("name"), reply.at("password"), reply.at("email")};
  // Locked after must() has returned, because command() takes the same mutex and it is not
  // recursive: locking earlier would deadlock. The new entry lets user() find the name without
  // asking the supervisor.
  std::lock_guard lock(mutex_);
  description_["users"].push_back({{"name", u.name}, {"password", u.password}, {"email", u.email}});
  return u;
}

void Peers::imap_configure(const std::map<std::string, std::string>& settings) {
  must({{"cmd", "imap_configure"}, {"settings", settings}});
}

void Peers::imap_without_capabilities(const std::vector<std::string>& removed) {
  // The same command as in imap_configure(), with the list to leave out under "without" in place
  // of "settings".
  must({{"cmd", "imap_configure"}, {"without", removed}});
}

std::optional<unsigned> Peers::imap_append(std::string_view user, std::string_view folder,
                                           std::string_view message,
                                           const std::vector<std::string>& flags) {
  json reply = must({{"cmd", "imap_append"},
                     {"user", user},
                     {"folder", folder},
                     {"message", message},
                     {"flags", flags}});
  // A null uid means that the append went through but no UID is known; a failed append has already
  // thrown in must().
  if (reply.at("uid").is_null()) return std::nullopt;
  return reply.at("uid").get<unsigned>();
}

void Peers::smtp_refuse(std::string_view step, int code, std::string_view text, std::string_view match,
                        int times) {
  must({{"cmd", "smtp_refuse"}, {"step", step}, {"code", code}, {"text", text}, {"match", match},
        {"times", times}});
}

std::vector<CapturedMessage> Peers::smtp_messages() {
  std::vector<CapturedMessage> out;
  const json reply = must({{"cmd", "smtp_messages"}});
  for (const auto& m : reply.at("messages")) {
    CapturedMessage c;
    c.mail_from = m.value("mail_from", "");
    c.rcpt_tos = m.at("rcpt_tos").get<std::vector<std::string>>();
    c.mail_options = m.at("mail_options").get<std::vector<std::string>>();
    c.rcpt_options = m.at("rcpt_options").get<std::vector<std::string>>();
    // Stays nullopt for a null login, so a message sent without AUTH differs from one with an
    // empty identity.
    if (!m.at("login").is_null()) c.login = m.at("login").get<std::string>();
    c.ehlo = m.value("ehlo", "");
    // A raw message may hold bytes that are not valid UTF-8, which JSON strings cannot carry, so
    // it travels as base64.
    c.data = b64decode(m.at("data_b64").get<std::string>());
    out.push_back(std::move(c));
  }
  return out;
}

void Peers::google_rule(const GoogleRule& rule) {
  json req = {{"cmd", "google_rule"}, {"method", rule.method}, {"path", rule.path},
              {"status", rule.status}, {"headers", rule.headers}, {"times", rule.times},
              {"delay_ms", rule.delay_ms}};
  // An unset option sends no key at all, which keeps it distinct from an empty value.
  if (rule.body) req["body"] = *rule.body;
  if (rule.retry_after) req["retry_after"] = *rule.retry_after;
  if (rule.reason) req["reason"] = *rule.reason;
  if (rule.query) req["query"] = *rule.query;
  if (rule.huge_body) req["huge_body"] = *rule.huge_body;
  must(req);
}

void Peers::google_state(const json& changes) { must({{"cmd", "google_state"}, {"changes", changes}}); }

std::vector<GoogleRequest> Peers::google_requests() {
  std::vector<GoogleRequest> out;
  const json reply = must({{"cmd", "google_requests"}});
  for (const auto& r : reply.at("requests")) {
    // The braces fill GoogleRequest by position, so this order must follow the struct. Method,
    // path and query are all strings, and the compiler would not notice a swap.
    out.push_back({r.at("method"), r.at("path"), r.at("query"),
                   r.at("headers").get<std::map<std::string, std::string>>(), r.at("body"), r.value("t_ms", 0),
                   r.value("end_ms", 0), r.value("connection", 0), r.value("body_bytes_written", std::int64_t{-1}),
                   r.value("body_length", std::int64_t{0})});
  }
  return out;
}

void Peers::google_expire_tokens() { must({{"cmd", "google_expire_tokens"}}); }

std::string Peers::google_issue_token() {
  return must({{"cmd", "google_issue_token"}}).at("access_token");
}

// description_ is left as it is, so user() still finds names that add_user() added.
void Peers::reset() { must({{"cmd", "reset"}}); }

std::expected<json, std::string> Peers::command(const json& request) {
  std::lock_guard lock(mutex_);
  if (stopped_ || pid_ < 0) return std::unexpected("the test peers are stopped");
  if (broken_) return std::unexpected("the peer supervisor stopped answering earlier");
  // dump() without indentation escapes line breaks inside strings, so a request stays on one line
  // and the "\n" added here ends it.
  if (!send_all(to_child_, request.dump() + "\n")) {
    // Not cleared again: part of the request may have gone out, and another one would be glued to
    // it.
    broken_ = true;
    return std::unexpected("the peer supervisor is gone (see " + (dir_ / "peers.log").string() + ")");
  }
  auto line = read_line(from_child_, read_buffer_, Clock::now() + std::chrono::seconds(30));
  if (!line) {
    // A late answer would pair with the next command: fail fast from now on.
    broken_ = true;
    return std::unexpected("no answer from the peer supervisor to " + request.dump());
  }
  json reply;
  try {
    reply = json::parse(*line);
  } catch (const std::exception& e) {
    // The line was taken out of the buffer in full, so the next reply still pairs with its request
    // and broken_ stays false.
    return std::unexpected("unreadable answer from the peer supervisor: " + *line);
  }
  // A reply without "ok" counts as a failure.
  if (!reply.value("ok", false)) return std::unexpected(reply.value("error", std::string("failed")));
  return reply;
}

json Peers::must(const json& request) {
  auto reply = command(request);
  if (!reply) {
    throw std::runtime_error("peer command " + request.value("cmd", std::string("?")) +
                             " failed: " + reply.error());
  }
  return *reply;
}

void PeersTest::SetUp() {
  peers_ = Peers::shared();
  // A fatal failure in SetUp makes GoogleTest skip the test body, so peers() is not used there
  // with a null pointer. TearDown still runs, hence its own check.
  if (peers_ == nullptr) GTEST_FAIL() << "test peers unavailable";
}

void PeersTest::TearDown() {
  if (peers_ == nullptr) return;
  // Uses command() and not must(), so a failed reset is recorded as a test failure with its reason
  // and nothing is thrown out of TearDown.
  auto r = peers_->command({{"cmd", "reset"}});
  if (!r) ADD_FAILURE() << "resetting the test peers: " << r.error();
}

}  // namespace pimo::test
