/*
 * Reads language identifiers through ICU to shorten them, take their language subtag and name
 * them, and keeps one list of supported languages for the callers of a wrapped backend. An
 * identifier is first turned into an ICU locale; when that or a later ICU step fails, the caller
 * gets an identifier or no value instead of an error. The wrapper runs one read of the list at a
 * time and lets callers wait on it, while availability and sessions pass straight through.
 */
#include "PimoMac/intelligence/TranslationBackend.h"

#include <unicode/uloc.h>

#include <array>
#include <exception>
#include <utility>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// ICU's form of a tag ("en_GB"), or none when ICU cannot read it.
std::optional<QByteArray> icuLocale(const QString& identifier) {
  if (identifier.trimmed().isEmpty()) return std::nullopt;
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  // ICU's tag parser splits at hyphens, so "en_GB" goes in as "en-GB" and comes out as the locale
  // "en_GB".
  const QByteArray tag = identifier.toUtf8().replace('_', '-');
  int32_t parsed = 0;
  const int32_t length =
      uloc_forLanguageTag(tag.constData(), buffer.data(), static_cast<int32_t>(buffer.size()), &parsed, &status);
  // The parser can succeed on the well-formed front of a tag and report how far it got, so a tag
  // counts only when parsed covers all of it. A length of 0, as for "und", is refused too.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0 || parsed != tag.size()) {
    return std::nullopt;
  }
  return QByteArray(buffer.data(), length);
}

QString languageTag(const QByteArray& locale) {
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_toLanguageTag(locale.constData(), buffer.data(), static_cast<int32_t>(buffer.size()), false, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return {};
  return QString::fromUtf8(buffer.data(), length);
}

}  // namespace

TranslationLanguage::TranslationLanguage(QString identifier) : identifier_(std::move(identifier)) {}

QString TranslationLanguage::minimalIdentifier() const {
  const auto locale = icuLocale(identifier_);
  if (!locale) return identifier_;
  std::array<char, ULOC_FULLNAME_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_minimizeSubtags(locale->constData(), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return identifier_;
  // Minimising turns "en_US" into "en" but leaves "en_GB", which the tag form then spells "en-GB".
  const QString tag = languageTag(QByteArray(buffer.data(), length));
  return tag.isEmpty() ? identifier_ : tag;
}

std::optional<QString> TranslationLanguage::languageCode() const {
  const auto locale = icuLocale(identifier_);
  if (!locale) return std::nullopt;
  std::array<char, ULOC_LANG_CAPACITY> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_getLanguage(locale->constData(), buffer.data(), static_cast<int32_t>(buffer.size()), &status);
  // A locale may lack a language: "und-US" becomes "_US", whose language is empty, so the answer
  // is none.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
  return QString::fromLatin1(buffer.data(), length);
}

QString TranslationLanguage::displayName() const {
  const QString minimal = minimalIdentifier();
  const auto locale = icuLocale(minimal);
  if (!locale) return minimal;
  // The namespace is spelled out because the member languageCode hides the free function here.
  const QByteArray display = pimo::ui::languageCode(installedLanguage()).toLatin1();
  std::array<UChar, 256> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getDisplayName(locale->constData(), display.constData(), buffer.data(),
                                             static_cast<int32_t>(buffer.size()), &status);
  // ICU answers a code it has no name for with the code itself
  // (U_USING_DEFAULT_WARNING): that is no name.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || status == U_STRING_NOT_TERMINATED_WARNING ||
      length <= 0) {
    return minimal;
  }
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

// The wrapped backend is held by reference and not owned, so it must outlive this object.
LanguageListCachingBackend::LanguageListCachingBackend(TranslationBackend& inner, QObject* parent)
    : QObject(parent), inner_(inner) {}

Task<QList<TranslationLanguage>> LanguageListCachingBackend::supportedLanguages() {
  if (languages_) co_return *languages_;
  // Reached only without a stored list, so a finished read is one that failed and a new one
  // starts; a running read is shared.
  if (!reading_ || reading_.isFinished()) {
    Task<void> read = readLanguages();
    reading_ = read.handle();
  }
  // A copy, since another caller may replace reading_ while this one is suspended.
  const TaskHandle reading = reading_;
  co_await reading.finished();
  // After a failed read the waiting callers get an empty list, not an exception.
  co_return languages_.value_or(QList<TranslationLanguage>{});
}

Task<void> LanguageListCachingBackend::readLanguages() {
  try {
    languages_ = co_await inner_.supportedLanguages();
  } catch (const std::exception&) {
    languages_.reset();  // the next caller reads again
  }
}

Task<TranslationAvailability> LanguageListCachingBackend::availability(TranslationLanguage source,
                                                                       TranslationLanguage target) {
  return inner_.availability(std::move(source), std::move(target));
}

std::shared_ptr<TranslationSession> LanguageListCachingBackend::makeSession(const TranslationConfiguration& configuration) {
  return inner_.makeSession(configuration);
}

}  // namespace pimo::ui
