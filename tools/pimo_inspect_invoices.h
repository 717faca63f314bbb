// pimo-inspect components: the invoice workspace drawn over fixture models
// (tools/pimo_inspect.cpp calls it beside the components gallery).
#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QString>

namespace pimo::inspect {

// Renders the invoice workspace (1100 × 720) in the current appearance to
// DIR/invoices-<state>-<appearance>.png for the states "loading",
// "unavailable", "empty", "listed", "importing" and "scanning". Answers
// [{"name","png","texts"}] (texts: the shown labels' and buttons' texts), or
// an empty list when a picture could not be written.
QJsonArray renderInvoiceWorkspaceFixtures(const QString& directory, const QString& appearance);

}  // namespace pimo::inspect
