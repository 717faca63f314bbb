// The labels a person reads beside a sending address: its verification
// state, and where a discovered address was seen.
//
//   sendingIdentityStatusLabel(u"restricted"_s)              // "Sending address was replaced"
//   identityVerificationEvidenceLabel({u"delivery"_s, u"sent"_s})   // "Seen in Sent mail"
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace pimo::ui {

// The localised label of a sending status or address kind (an identity's
// "sendStatus", or what "account.identities.verifySending" answers); an
// unknown value reads "Sending not verified".
QString sendingIdentityStatusLabel(const QString& status);

// The localised label of a discovered address's evidence words: "sent"
// first, then "delivery", else (an empty list too) the incoming recipients.
// Words compare exactly.
QString identityVerificationEvidenceLabel(const QStringList& evidence);

}  // namespace pimo::ui
