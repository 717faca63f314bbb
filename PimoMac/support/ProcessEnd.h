// What the program does so that the end of the process is safe whenever it
// comes: the mail core's threads may still run while the process's exit
// handlers and static destructors do.
//
//   int main(int argc, char** argv) {
//     pimo::ui::keepOpenSslThroughExit();   // first of all
//     QApplication app(argc, argv);
//     pimo::ui::followDisplayLoss([] { /* end the core */ });
//     ...
//   }
#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>

namespace pimo::ui {

// Initialises OpenSSL without its exit handler, so that its global tables
// stay until the process is gone. OpenSSL decides this at its first
// initialisation in the process, whoever asks: the core asks the same as its
// library loads, but the program loads the core after its window is shown,
// and Qt's TLS backend (the program's own TLS use) initialises OpenSSL with
// the handler as it loads. Called first thing in main, so that every later
// initialisation (Qt's, the core's) finds the choice made. Whether OpenSSL
// could be initialised.
bool keepOpenSslThroughExit();

// Qt's X11 platform ends the process with exit(1) from inside the event loop
// when it finds the display connection broken (the X server went away),
// after warning "The X11 connection broke (error N). Did the X11 server
// die?". The exit handlers and static destructors would then run while every
// thread the program and its libraries started still runs (the mail core's,
// the program's own, Qt's), and main never gets to end any of them. That
// warning, on the GUI thread just before the exit, is the only notice Qt
// gives: `followDisplayLoss` passes Qt's messages on to the handler
// installed before and, on that warning, says so, runs `end` once (on the
// thread that warned: what must end in order, the core with its store and
// its log) and ends the process with Qt's status for it (1) without running
// the exit handlers, as a process whose threads cannot all be stopped must.
void followDisplayLoss(std::function<void()> end);

// The status the process ends with when its display is lost.
inline constexpr int kDisplayLostStatus = 1;

// Whether one of Qt's messages is the warning of a broken display
// connection.
bool isDisplayLossMessage(QtMsgType type, const QString& message);

}  // namespace pimo::ui
