// A context object on a worker thread of its own, for tests that need a
// task to run and resume off the GUI thread.
//
//   WorkerContext worker;
//   Task<int> task = waitFor(worker.object, ...);   // runs on worker.thread
#pragma once

#include <QtCore/QObject>
#include <QtCore/QThread>

namespace pimo::test {

struct WorkerContext {
  QThread thread;
  QObject* object = new QObject();
  WorkerContext() {
    object->moveToThread(&thread);
    thread.start();
  }
  ~WorkerContext() {
    thread.quit();
    thread.wait();
    delete object;
  }
};

}  // namespace pimo::test
