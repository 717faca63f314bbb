#include "core/tls_client.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pimo::tls_client {

namespace ssl = boost::asio::ssl;

namespace {

// The core's runtime threads may outlive main (the core's end gives up on
// them at its limit), and a connection still being opened then parses the
// trust store. OpenSSL would free its global tables from an atexit handler
// under that parse (a use after free, whose report deadlocks against the
// leak check at exit). Asked before anything else in the process touches
// OpenSSL, which decides this at its first initialisation: its tables stay
// until the process is gone.
[[maybe_unused]] const bool kLibraryKeptThroughExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// What a stat of a trust file or folder shows of its contents; all zero when
// it cannot be read.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const char* path) {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The trust store a verified context is built from: the values of the two
// variables (or their absence) and the state of the file and folder they
// name. A context stays valid while its key is unchanged.
struct TrustKey {
  std::optional<std::string> cert_file;
  std::optional<std::string> cert_dir;
  FileStamp file;
  FileStamp dir;
  bool operator==(const TrustKey&) const = default;
};

TrustKey current_trust_key() {
  TrustKey key;
  key.cert_file = env_value(X509_get_default_cert_file_env());
  key.cert_dir = env_value(X509_get_default_cert_dir_env());
  key.file = stamp_of(key.cert_file ? key.cert_file->c_str() : X509_get_default_cert_file());
  key.dir = stamp_of(key.cert_dir ? key.cert_dir->c_str() : X509_get_default_cert_dir());
  return key;
}

std::shared_ptr<ssl::context> build_verified_context() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

struct ContextCache {
  std::mutex mutex;
  std::optional<TrustKey> key;
  std::shared_ptr<ssl::context> context;
};

ContextCache& context_cache() {
  // Leaked on purpose: connections may still be set up while static
  // destructors run at process exit.
  static auto* cache = new ContextCache();
  return *cache;
}

}  // namespace

std::shared_ptr<ssl::context> verified_context() {
  TrustKey key = current_trust_key();
  auto& cache = context_cache();
  // Built under the lock: connections opened together wait for one load of
  // the trust store instead of each doing its own.
  std::lock_guard lock(cache.mutex);
  if (cache.context && cache.key == key) return cache.context;
  auto ctx = build_verified_context();
  cache.key = std::move(key);
  cache.context = ctx;
  return ctx;
}

bool configure_peer_name(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  if (!ec) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, host.c_str()) == 1;
}

std::string handshake_error_text(SSL* ssl, const boost::system::error_code& ec) {
  std::string text = ec.message();
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    text += ": ";
    text += X509_verify_cert_error_string(verify);
  }
  return text;
}

}  // namespace pimo::tls_client
