// `pimo`'s mail web views (PimoMac/views/MailWebModule.h): libpimo_mail_web.so,
// loaded by name through the program's run path (the build folder's
// PimoMac/, or the installed lib/ beside bin/) on the first use or by
// preloadMailWebModule(), once for the life of the process.
//
// A program that links QtWebEngine gets, while its QApplication is made, the
// GL context that the engine's contexts share (Qt::AA_ShareOpenGLContexts);
// making it loads the GL driver and costs the first paint a good part of its
// time. The module makes no such context when it loads into a running
// application, and the engine then needs one: it is made here before the
// module loads, as the engine would make it (the default surface format, the
// process's global share context). The engine starts its renderers in
// software (QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu) all the same; the
// context only has to exist.
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

#include <dlfcn.h>

#include <mutex>

#include "PimoMac/views/MailWebModule.h"

// QtGui's own (qopenglcontext_p.h): the context that contexts made with
// Qt::AA_ShareOpenGLContexts share, the one QtWebEngine reads.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace pimo::ui {

namespace {

constexpr const char* kModuleName = "libpimo_mail_web.so";

// The shared context, made on the calling thread and handed to the GUI
// thread (as a context made there would be).
void makeShareContext() {
  if (qt_gl_global_share_context()) return;
  auto* context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  // Without GL (no driver, or QT_XCB_GL_INTEGRATION=none) the engine keeps
  // the context that did not create, as it does when it makes it itself.
  (void)context->create();
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    context->moveToThread(QCoreApplication::instance()->thread());
  qt_gl_set_global_share_context(context);
}

MailWebModule* load() {
  makeShareContext();
  void* handle = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) qFatal("pimo: the mail views' module did not load: %s", dlerror());
  auto entry = reinterpret_cast<MailWebModule* (*)()>(dlsym(handle, "pimo_mail_web_module_loaded"));
  if (!entry) qFatal("pimo: %s has no entry: %s", kModuleName, dlerror());
  return entry();
}

std::once_flag gLoadOnce;
MailWebModule* gModule = nullptr;
// Held by a preload through its load, and by the program's end: a preload
// ends before the program does, and one that comes later does nothing.
std::mutex gPreloadMutex;
bool gEnded = false;

void loadOnce() {
  std::call_once(gLoadOnce, [] { gModule = load(); });
}

}  // namespace

MailWebModule& mailWebModule() {
  loadOnce();
  return *gModule;
}

// A context made off the GUI thread needs the platform's threaded GL;
// without it the module waits for its first use.
void preloadMailWebModule() {
  const std::lock_guard lock(gPreloadMutex);
  if (gEnded) return;
  if (QThread::currentThread() != QCoreApplication::instance()->thread() && !QOpenGLContext::supportsThreadedOpenGL())
    return;
  loadOnce();
}

void finishMailWebModulePreload() {
  const std::lock_guard lock(gPreloadMutex);
  gEnded = true;
}

}  // namespace pimo::ui
