// The errors of the local model's delivery: the delivery manager, its
// installation and the model file downloader raise them, and the delivery
// model shows their descriptions as they are.
//
//   throw QwenModelDeliveryError::insufficientSpace(required, available);
//   notice = error.description();  // "The model requires 5.15 GB of free space, ..."
//
// Byte counts show in the file style of the locale (decimal units).
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace pimo::ui {

class QwenModelDeliveryError : public std::exception {
 public:
  enum class Case {
    preflightBlocked,     // text: shown as it is
    httpStatus,           // "The model server returned HTTP %lld."
    invalidManifestFile,  // "The signed model manifest contains an invalid file: %@"
    modelTooLarge,        // "The model requires %@, which exceeds Pimo's model limit."
    insufficientSpace,    // "The model requires %@ of free space, but only %@ is available."
    activationFailed,     // "The verified Qwen model could not be activated: %@"
    operationInProgress,
    unavailable,
    insecureURL,
    responseTooLarge,
    noPreviousModel,
  };

  static QwenModelDeliveryError preflightBlocked(QString text) { return {Case::preflightBlocked, std::move(text)}; }
  static QwenModelDeliveryError httpStatus(std::int64_t status) { return {Case::httpStatus, {}, status}; }
  static QwenModelDeliveryError invalidManifestFile(QString path) { return {Case::invalidManifestFile, std::move(path)}; }
  static QwenModelDeliveryError modelTooLarge(std::int64_t bytes) { return {Case::modelTooLarge, {}, bytes}; }
  static QwenModelDeliveryError insufficientSpace(std::int64_t required, std::int64_t available) {
    return {Case::insufficientSpace, {}, required, available};
  }
  static QwenModelDeliveryError activationFailed(QString reason) { return {Case::activationFailed, std::move(reason)}; }
  static QwenModelDeliveryError operationInProgress() { return {Case::operationInProgress}; }
  static QwenModelDeliveryError unavailable() { return {Case::unavailable}; }
  static QwenModelDeliveryError insecureURL() { return {Case::insecureURL}; }
  static QwenModelDeliveryError responseTooLarge() { return {Case::responseTooLarge}; }
  static QwenModelDeliveryError noPreviousModel() { return {Case::noPreviousModel}; }

  Case which() const { return case_; }
  const QString& text() const { return text_; }
  // httpStatus's code, modelTooLarge's byte count, insufficientSpace's
  // required count.
  std::int64_t number() const { return number_; }
  // insufficientSpace's available count.
  std::int64_t secondNumber() const { return second_; }

  QString description() const;
  // "preflightBlocked", "httpStatus", ...
  static std::string_view caseName(Case which);
  const char* what() const noexcept override;

  bool operator==(const QwenModelDeliveryError& other) const {
    return case_ == other.case_ && text_ == other.text_ && number_ == other.number_ && second_ == other.second_;
  }

 private:
  QwenModelDeliveryError(Case which, QString text = {}, std::int64_t number = 0, std::int64_t second = 0);

  Case case_;
  QString text_;
  std::int64_t number_ = 0;
  std::int64_t second_ = 0;
  std::string what_;
};

// A byte count in the file style of the locale ("5.15 GB").
QString modelFileByteCount(std::int64_t bytes);
// A byte count in the memory style of the locale ("16 GiB").
QString modelMemoryByteCount(std::uint64_t bytes);

}  // namespace pimo::ui
