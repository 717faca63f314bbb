// The label a person reads for a sending address's verification state.
//
//   sendingIdentityStatusLabel(u"restricted"_s)   // "Sending address was replaced"
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

// The localised label of a sending status or address kind (an identity's
// "sendStatus", or what "account.identities.verifySending" answers); an
// unknown value reads "Sending not verified".
QString sendingIdentityStatusLabel(const QString& status);

}  // namespace pimo::ui
