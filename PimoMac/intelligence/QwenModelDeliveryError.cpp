/*
 * Turns each delivery failure into a localized sentence and a fixed case name. An error carries
 * one case with a text and two numbers, whose meaning depends on the case, and description()
 * formats the ones that case uses. The sentence is also stored at construction, so that what() has
 * something to point to.
 */
#include "PimoMac/intelligence/QwenModelDeliveryError.h"

#include <QtCore/QLocale>

#include <limits>
#include <utility>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// what_ is built by calling description(), which reads the other members. Members are initialized
// in the order of their declaration, so what_ has to stay declared last.
QwenModelDeliveryError::QwenModelDeliveryError(Case which, QString text, std::int64_t number, std::int64_t second)
    : case_(which), text_(std::move(text)), number_(number), second_(second), what_(description().toStdString()) {}

QString modelFileByteCount(std::int64_t bytes) {
  // SI units count in thousands: in an English locale 5150000000 bytes show as "5.15 GB".
  return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
}

// The locale function takes a signed count. A value above 9223372036854775807 is held at that
// limit, since converting it would make it negative.
QString modelMemoryByteCount(std::uint64_t bytes) {
  const auto clamped = bytes > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                  : qint64(bytes);
  return QLocale().formattedDataSize(clamped, 2, QLocale::DataSizeIecFormat);
}

// The switch has no default, so compilers can warn when a new case lacks a sentence.
// noPreviousModel leaves the switch for the return at the end, which also gives every path a
// value.
QString QwenModelDeliveryError::description() const {
  switch (case_) {
    case Case::preflightBlocked:
      return text_;
    case Case::httpStatus:
      return format(tr("The model server returned HTTP %lld."), number_);
    case Case::invalidManifestFile:
      return format(tr("The signed model manifest contains an invalid file: %@"), text_);
    case Case::modelTooLarge:
      return format(tr("The model requires %@, which exceeds Pimo's model limit."), modelFileByteCount(number_));
    case Case::insufficientSpace:
      return format(tr("The model requires %@ of free space, but only %@ is available."), modelFileByteCount(number_),
                    modelFileByteCount(second_));
    case Case::activationFailed:
      return format(tr("The verified Qwen model could not be activated: %@"), text_);
    case Case::operationInProgress:
      return tr("A model operation is already in progress.");
    case Case::unavailable:
      // A build without a model release: trying again later changes nothing.
      return tr("Local model downloads are unavailable in this version of Pimo.");
    case Case::insecureURL:
      return tr("The Qwen model release URL must use HTTPS.");
    case Case::responseTooLarge:
      return tr("The model server response exceeded its allowed size.");
    case Case::noPreviousModel:
      break;
  }
  return tr("There is no previous Qwen model available to restore.");
}

// These names are not translated, unlike the descriptions. They are string literals, so the
// returned view stays valid after the error is gone.
std::string_view QwenModelDeliveryError::caseName(Case which) {
  switch (which) {
    case Case::preflightBlocked:
      return "preflightBlocked";
    case Case::httpStatus:
      return "httpStatus";
    case Case::invalidManifestFile:
      return "invalidManifestFile";
    case Case::modelTooLarge:
      return "modelTooLarge";
    case Case::insufficientSpace:
      return "insufficientSpace";
    case Case::activationFailed:
      return "activationFailed";
    case Case::operationInProgress:
      return "operationInProgress";
    case Case::unavailable:
      return "unavailable";
    case Case::insecureURL:
      return "insecureURL";
    case Case::responseTooLarge:
      return "responseTooLarge";
    case Case::noPreviousModel:
      break;
  }
  return "noPreviousModel";
}

// The pointer belongs to this error and is valid as long as it lives. Its text keeps the language
// in use at construction, while description() translates anew at each call.
const char* QwenModelDeliveryError::what() const noexcept { return what_.c_str(); }

}  // namespace pimo::ui
