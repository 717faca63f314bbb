// The one line the invoice workspace shows for a failed invoice operation.
//
//   catch (...) { storeStatusMessage(invoiceErrorMessage(std::current_exception())); }
//
// A core failure whose "debugMessage" holds "DISK_SPACE_LOW" anywhere gives
// the free-space sentence; else one of the four "providerCode"s the invoice
// library knows (exact, case-sensitive) gives its sentence; every other
// failure gives its own description.
#pragma once

#include <QtCore/QString>

#include <exception>

namespace pimo::ui {

QString invoiceErrorMessage(const std::exception_ptr& error);

}  // namespace pimo::ui
