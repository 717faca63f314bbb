/*
 * Counts the four phases with work under way as running; notInstalled, installed and
 * needsAttention are at rest.
 */
#include "PimoMac/intelligence/LocalModelDelivery.h"

namespace pimo::ui {

bool LocalModelDeliveryState::isOperationRunning() const {
  return phase == Phase::downloading || phase == Phase::checking || phase == Phase::restoring ||
         phase == Phase::removing;
}

}  // namespace pimo::ui

#include "moc_LocalModelDelivery.cpp"
