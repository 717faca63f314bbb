// `pimo`'s mail web views (PimoMac/views/MailWebModule.h): libpimo_mail_web.so,
// loaded by name through the program's run path (the build folder's
// PimoMac/, or the installed lib/ beside bin/) on the first use or by
// preloadMailWebModule(), once for the life of the process. A module that
// does not load (or has no entry) is logged once, with the loader's reason,
// and the program goes on without it: mail shows as plain text. The test
// build reads another module's path from PIMO_MAIL_WEB_MODULE.
//
// A program that links QtWebEngine gets, while its QApplication is made, the
// GL context that the engine's contexts share (Qt::AA_ShareOpenGLContexts);
// making it loads the GL driver and costs the first paint a good part of its
// time. The module makes no such context when it loads into a running
// application, and the engine then needs one before its first view: it is
// made here, as the engine would make it (the default surface format, the
// process's global share context), when the views are first asked for. The
// engine starts its renderers in software (QTWEBENGINE_CHROMIUM_FLAGS=
// --disable-gpu) all the same; the context only has to exist.
//
// Making the context talks to the display (the GL driver's GLX calls on the
// program's X connection, about 200 ms of them), and only the GUI thread does
// that: a display that goes away under another thread's GLX call ends the
// process in the driver (a crash) instead of through the GUI thread's end
// with status 1 (PimoMac/support/ProcessEnd.h). A preload gives the process
// its shared context, not yet made, on the GUI thread, and loads the
// module's libraries on a pool thread: their initialisers touch no display.
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "PimoMac/support/LoadGate.h"
#include "PimoMac/views/MailWebModule.h"

// QtGui's own (qopenglcontext_p.h): the context that contexts made with
// Qt::AA_ShareOpenGLContexts share, the one QtWebEngine reads.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace pimo::ui {

namespace {

constexpr const char* kModuleName = "libpimo_mail_web.so";

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// The process's shared context, on the GUI thread: the object, which the
// engine looks for as it loads, needs no display.
QOpenGLContext* shareContext() {
  QOpenGLContext* context = qt_gl_global_share_context();
  if (context) return context;
  context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  qt_gl_set_global_share_context(context);
  return context;
}

// The shared context made (once), before the first view.
void makeShareContext() {
  static bool made = false;
  if (made) return;
  made = true;
  // Without GL (no driver, or QT_XCB_GL_INTEGRATION=none) the engine keeps
  // the context that did not create, as it does when it makes it itself.
  (void)shareContext()->create();
}

std::string moduleToLoad() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (const char* chosen = std::getenv("PIMO_MAIL_WEB_MODULE"); chosen && *chosen) return chosen;
#endif
  return kModuleName;
}

// The module's views, or null (logged) when it cannot be used.
MailWebModule* load() {
  const std::string name = moduleToLoad();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    qWarning("pimo: the mail views' module did not load, mail is shown without HTML: %s",
             why ? why : name.c_str());
    return nullptr;
  }
  auto entry = reinterpret_cast<MailWebModule* (*)()>(dlsym(handle, "pimo_mail_web_module_loaded"));
  if (!entry) {
    qWarning("pimo: %s has no entry, mail is shown without HTML", name.c_str());
    return nullptr;
  }
  return entry();
}

std::once_flag gLoadOnce;
MailWebModule* gModule = nullptr;
// A preload ends before the program does, and one that comes later does
// nothing.
LoadGate gPreload;

void loadOnce() {
  std::call_once(gLoadOnce, [] { gModule = load(); });
}

}  // namespace

MailWebModule* mailWebModule() {
  makeShareContext();
  loadOnce();
  return gModule;
}

// The engine loading into a running application looks for the shared
// context and, without one, takes itself for a plug-in's (a warning in the
// log): the context is there, not yet made.
void prepareMailWebModulePreload() {
  if (onGuiThread()) (void)shareContext();
}

void preloadMailWebModule() {
  (void)gPreload.run([] { loadOnce(); });
}

void finishMailWebModulePreload() { gPreload.close(); }

}  // namespace pimo::ui
