// The order of OpenSSL's initialisation in `pimo`'s process, as its main has
// it: keepOpenSslThroughExit first, then the program's own TLS use (Qt's
// TLS backend initialises OpenSSL as it loads) and the core's. OpenSSL must
// then still work at the very end of the process, after every exit handler
// registered since (its own cleanup, had it registered one, among them):
// the mail core's threads may still use it there. Ends with 0 when it
// does; 3, naming the fault, when OpenSSL was cleaned up before the end.
#include <QtCore/QCoreApplication>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslSocket>

#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "PimoMac/support/ProcessEnd.h"

namespace {

// Registered before anything else, so run after every later exit handler.
void checkOpenSslAtTheEnd() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool initialised = OPENSSL_init_crypto(0, nullptr) == 1;
  EVP_MD* sha256 = initialised ? EVP_MD_fetch(nullptr, "SHA256", nullptr) : nullptr;
  const bool digested = sha256 != nullptr && EVP_Digest("pimo", 4, digest, &length, sha256, nullptr) == 1;
  EVP_MD_free(sha256);
  if (initialised && digested && length == 32) return;
  std::fprintf(stderr, "openssl exit check: OpenSSL was cleaned up before the process ended (initialised %d, "
               "digest %d)\n", initialised, digested);
  std::fflush(stderr);
  ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(checkOpenSslAtTheEnd);
  if (!pimo::ui::keepOpenSslThroughExit()) {
    std::fprintf(stderr, "openssl exit check: OpenSSL could not be initialised\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  // The program's own TLS use: Qt's OpenSSL backend loads and initialises
  // OpenSSL, then reads the system's trust store.
  if (QSslSocket::activeBackend() != QStringLiteral("openssl") || !QSslSocket::supportsSsl()) {
    std::fprintf(stderr, "openssl exit check: Qt's OpenSSL backend is not active (%s)\n",
                 qPrintable(QSslSocket::activeBackend()));
    return 2;
  }
  const auto authorities = QSslConfiguration::systemCaCertificates();
  std::printf("openssl exit check: Qt's backend %s (%s), %lld trusted authorities\n",
              qPrintable(QSslSocket::activeBackend()), qPrintable(QSslSocket::sslLibraryVersionString()),
              static_cast<long long>(authorities.size()));
  return 0;
}
