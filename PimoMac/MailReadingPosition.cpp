/*
 * Builds the reading-position codec at compile time and hands out one shared reference.
 */
#include "PimoMac/MailReadingPosition.h"

namespace pimo::ui {

const wire::RecordCodec& mailReadingPositionCodec() {
  static constexpr wire::RecordCodec codec = wire::codecFor<MailReadingPositionEntry>("MailReadingSession.Entry");
  return codec;
}

}  // namespace pimo::ui
