/*
 * Turns the status and evidence words attached to a sending address into localised text for
 * display. Both functions are stateless lookups that compare exact words in a fixed order and end
 * in a fallback label, so an unrecognised word still gets one.
 */
#include "PimoMac/accounts/SendingIdentityStatus.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

QString sendingIdentityStatusLabel(const QString& status) {
  if (status == QLatin1String("accountAddress")) return tr("Account address");
  if (status == QLatin1String("providerVerified")) return tr("Confirmed by provider");
  if (status == QLatin1String("deliveryVerified")) return tr("Received From address verified");
  if (status == QLatin1String("awaitingDelivery")) return tr("Awaiting received test message");
  if (status == QLatin1String("restricted")) return tr("Sending address was replaced");
  if (status == QLatin1String("receiveOnly")) return tr("Receive only");
  // An empty string or a differently cased word such as "Restricted" also ends here.
  return tr("Sending not verified");
}

QString identityVerificationEvidenceLabel(const QStringList& evidence) {
  if (evidence.contains(QLatin1String("sent"))) return tr("Seen in Sent mail");
  if (evidence.contains(QLatin1String("delivery"))) return tr("Seen in delivery headers");
  return tr("Seen in incoming recipients");
}

}  // namespace pimo::ui
