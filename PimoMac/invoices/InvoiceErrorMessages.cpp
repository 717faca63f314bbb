/*
 * Turns a caught exception into one line of text by rethrowing it and letting the catch clauses
 * sort it by type. Core errors are looked at more closely, first for low disk space and then for a
 * known provider code, before their own description is used.
 */
#include "PimoMac/invoices/InvoiceErrorMessages.h"

#include <optional>
#include <string>
#include <variant>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// Answers nullopt for an unknown code, so the caller can fall back to the error's description.
std::optional<QString> providerCodeMessage(const std::string& code) {
  // clang-format off
  if (code == "INVOICE_LINK_EXPIRED") return tr("The invoice link expired or requires provider access. Open the source email to request a fresh original.");
  if (code == "INVOICE_RATE_LIMITED") return tr("The invoice provider is busy. Pimo will automatically retry later.");
  if (code == "INVOICE_INVALID_ORIGINAL") return tr("The provider did not return a valid original. Open the source email or import the original file.");
  if (code == "REMOTE_ORIGINAL_FETCH_FAILED") return tr("The invoice provider is temporarily unavailable. Pimo will automatically retry.");
  // clang-format on
  return std::nullopt;
}

}  // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined behaviour.
QString invoiceErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    if (const auto* core = std::get_if<wire::CoreAPIError::CoreError>(&e.alternative())) {
      // This test comes first, so a failure that also carries INVOICE_RATE_LIMITED still gives the
      // free-space sentence.
      if (core->body.debugMessage && core->body.debugMessage->find("DISK_SPACE_LOW") != std::string::npos)
        return tr("There is not enough free space to save originals. Free some space and Pimo will retry.");
      if (core->body.providerCode)
        if (auto message = providerCodeMessage(*core->body.providerCode)) return *message;
    }
    // Reached by the other alternatives of the error and by core errors without a known code.
    return e.description();
  } catch (const InvoiceModelError& e) {
    return e.description();
  } catch (const AttachmentExportError& e) {
    return e.description();
  } catch (...) {
    // The core service's own failures, anything else's what().
    return errorDescription(std::current_exception());
  }
}

}  // namespace pimo::ui
