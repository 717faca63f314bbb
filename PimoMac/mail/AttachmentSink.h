// What a forward hands the files of its attachments to: the composer opened
// for the forward imports them into its draft.
//
//   co_await sink->attachFiles(files);   // then the files may be deleted
#pragma once

#include <QtCore/QUrl>

#include <vector>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class AttachmentSink {
 public:
  virtual ~AttachmentSink() = default;
  // Returns when the files have been read; shows its own failures.
  virtual Task<void> attachFiles(std::vector<QUrl> files) = 0;
};

}  // namespace pimo::ui
