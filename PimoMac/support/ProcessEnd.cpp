#include "PimoMac/support/ProcessEnd.h"

#include <QtCore/QByteArray>
#include <QtCore/QLatin1String>
#include <QtCore/QMessageLogContext>

#include <atomic>
#include <cstdio>
#include <utility>

#include <openssl/crypto.h>
#include <unistd.h>

namespace pimo::ui {

namespace {

// Set before the handler is installed and never changed after.
QtMessageHandler gPreviousHandler = nullptr;
std::function<void()>* gEnd = nullptr;
std::atomic<bool> gDisplayLost{false};

void followMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  gPreviousHandler(type, context, message);
  if (!isDisplayLossMessage(type, message) || gDisplayLost.exchange(true)) return;
  gPreviousHandler(QtWarningMsg, context,
                   QStringLiteral("pimo: the display connection is lost: the mail core ends, then the program"));
  (*gEnd)();
  std::fflush(nullptr);
  ::_exit(kDisplayLostStatus);
}

}  // namespace

bool keepOpenSslThroughExit() { return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1; }

bool isDisplayLossMessage(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke (error "));
}

void followDisplayLoss(std::function<void()> end) {
  if (gEnd != nullptr) return;  // once per process
  gEnd = new std::function<void()>(std::move(end));
  gPreviousHandler = qInstallMessageHandler(followMessage);
}

}  // namespace pimo::ui
