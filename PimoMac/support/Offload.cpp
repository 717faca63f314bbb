#include "PimoMac/support/Offload.h"

#include <QtCore/QString>

#include <algorithm>

namespace pimo::ui {

namespace {

QThreadPool* makePool(const char* name, int threads) {
  auto* pool = new QThreadPool();
  pool->setObjectName(QString::fromLatin1(name));
  pool->setMaxThreadCount(threads);
  return pool;
}

}  // namespace

QThreadPool& workPool(WorkPool pool) {
  // Never destroyed: a step still running at exit must not find its pool gone.
  static QThreadPool* coding = makePool("coding", std::max(2, QThread::idealThreadCount() / 2));
  static QThreadPool* fileOps = makePool("file-ops", 4);
  static QThreadPool* lookups = makePool("lookups", 4);
  switch (pool) {
    case WorkPool::coding:
      return *coding;
    case WorkPool::fileOps:
      return *fileOps;
    case WorkPool::lookups:
      break;
  }
  return *lookups;
}

}  // namespace pimo::ui
