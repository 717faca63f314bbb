/*
 * Supplies the assistant's summary key, its choice of provider, the answers given when no provider
 * exists, and the test for a running model operation.
 */
#include "PimoMac/mail/ThreadIntelligence.h"

namespace pimo::ui {

QString threadIntelligenceKey(const QString& accountID, const QString& threadID) {
  return accountID + QChar(0x1F) + threadID;
}

std::optional<AIProviderID> ThreadIntelligence::preferredProviderID() const {
  const auto statuses = providerStatuses();
  // No check yet gives nothing, just as a check without an available provider does.
  if (!statuses) return std::nullopt;
  for (const AIProviderStatus& status : *statuses)
    if (status.availability.isAvailable()) return status.providerID;
  return std::nullopt;
}

void NoProviderThreadIntelligence::refreshProviderStatuses() {
  if (checked_) return;
  // An empty list, unlike nullopt, records a finished check, so later calls return without a new
  // revision.
  checked_ = QList<AIProviderStatus>{};
  changed();
}

Task<void> NoProviderThreadIntelligence::summarize(wire::MailThreadDetail, QString, bool) { co_return; }

bool LocalModelDeliveryState::isOperationRunning() const {
  return phase == Phase::downloading || phase == Phase::checking || phase == Phase::restoring ||
         phase == Phase::removing;
}

}  // namespace pimo::ui

#include "moc_ThreadIntelligence.cpp"
