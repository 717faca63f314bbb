// What the program does so that the end of the process is safe whenever it
// comes: the mail core's threads may still run while the process's exit
// handlers and static destructors do.
//
//   (before main: catchQuitSignals())
//   int main(int argc, char** argv) {
//     pimo::ui::keepOpenSslThroughExit();   // first of all
//     QApplication app(argc, argv);
//     if (pimo::ui::quitSignalCaught()) return 0;
//     pimo::ui::followDisplayLoss([] { /* end the core */ });
//     pimo::ui::followQuitSignals(delegate, [] { /* quit */ });
//     ...
//   }
#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>

class QObject;

namespace pimo::ui {

// SIGTERM and SIGINT end the program cleanly however early they come.
// catchQuitSignals() is among the program's first instructions (main.cpp
// runs it before every library's initialiser; it touches only the C
// library): from then on such a signal is only noted, as a signal handler
// may (a byte into a pipe). quitSignalCaught() tells whether one came;
// followQuitSignals() hands them to the event loop, those that came before
// it included, by calling onQuit there. A mode that follows no quit (the
// headless acceptance run) gives the signals their default back with
// releaseQuitSignals(): one that already came then ends the process as it
// would have without the handler.
void catchQuitSignals();
bool quitSignalCaught();
void followQuitSignals(QObject* context, std::function<void()> onQuit);
void releaseQuitSignals();

// Initialises OpenSSL without its exit handler, so that its global tables
// stay until the process is gone. OpenSSL decides this at its first
// initialisation in the process, whoever asks: the core asks the same as its
// library loads, but the program loads the core after its window is shown,
// and Qt's TLS backend (the program's own TLS use) initialises OpenSSL with
// the handler as it loads. Called first thing in main, so that every later
// initialisation (Qt's, the core's) finds the choice made. Whether OpenSSL
// could be initialised.
bool keepOpenSslThroughExit();

// Qt's X11 platform ends the process with exit(1) when it finds the display
// connection broken (the X server went away): from inside the event loop,
// after warning "The X11 connection broke (error N). Did the X11 server
// die?", or, when an Xlib call meets the broken connection first, through
// Xlib's default handler of I/O errors, after warning "The X11 connection
// broke: I/O error (code N)". The exit handlers and static destructors would
// then run while every thread the program and its libraries started still
// runs (the mail core's, the program's own, Qt's), and main never gets to
// end any of them. Those warnings, on the thread that met the broken
// connection just before the exit, are the only notice Qt gives:
// `followDisplayLoss` passes Qt's messages on to the handler installed
// before and, on the first of them, says so, runs `end` once (there: what
// must end in order, the core with its store and its log) and ends the
// process with Qt's status for it (1) without running the exit handlers, as
// a process whose threads cannot all be stopped must. The GUI thread ends
// it; a thread that warns first (in an Xlib call) leaves it to the GUI
// thread for a few seconds, and every other thread that warns waits for
// the end.
void followDisplayLoss(std::function<void()> end);

// The status the process ends with when its display is lost.
inline constexpr int kDisplayLostStatus = 1;

// Whether one of Qt's messages is a warning of a broken display connection
// (either of the two above).
bool isDisplayLossMessage(QtMsgType type, const QString& message);

}  // namespace pimo::ui
