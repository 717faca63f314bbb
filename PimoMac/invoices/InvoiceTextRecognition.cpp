#include "PimoMac/invoices/InvoiceTextRecognition.h"

namespace pimo::ui {

std::optional<QString> recognizeDocumentText(const QString& path) {
  (void)path;
  return std::nullopt;
}

}  // namespace pimo::ui
