// What a person reads for a sending identity's status: the "status" of a
// sending check or an identity's "sendStatus" (exact text; anything else is
// "Sending not verified").
//
//   label->setText(sendingIdentityStatusLabel(QString::fromStdString(*identity.sendStatus)));
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

QString sendingIdentityStatusLabel(const QString& status);

}  // namespace pimo::ui
