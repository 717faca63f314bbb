// The seam between mail translation and the translator of this computer.
//
// A TranslationLanguage is a language identifier ("en", "en-GB", "zh-Hant")
// with its minimal form and language code from ICU. A TranslationBackend says
// which languages it can translate, whether a pair is ready, and makes a
// TranslationSession for one configuration; the session prepares its
// languages once and then translates one piece at a time:
//
//   auto session = backend.makeSession(configuration);
//   co_await session->prepareTranslation();
//   const QString spanish = co_await session->translate(piece);
//
// Both operations are kit tasks that never block the GUI thread. Ending or
// destroying a session stops whatever work it still has under way.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class TranslationLanguage {
 public:
  TranslationLanguage() = default;
  // identifier: a BCP 47 tag or an ICU locale name ("en_GB" reads as en-GB).
  explicit TranslationLanguage(QString identifier);

  const QString& identifier() const { return identifier_; }
  // The shortest tag that names the same language ("en-Latn-US" → "en",
  // "zh-Hant-TW" → "zh-TW"); the identifier itself when ICU cannot read it.
  QString minimalIdentifier() const;
  // The language subtag ("en" of "en-GB"); none when the identifier has none.
  std::optional<QString> languageCode() const;
  // The language's name in the application's language, or the minimal
  // identifier when ICU has no name for it.
  QString displayName() const;

  bool operator==(const TranslationLanguage& other) const { return identifier_ == other.identifier_; }

 private:
  QString identifier_;
};

enum class TranslationAvailability : std::uint8_t {
  installed,    // translates now
  supported,    // translates once its language assets are prepared
  unsupported,  // this computer has no translator for the pair
};

// What a session is made for. The model raises `generation` to ask for a
// fresh session over the same pair ("invalidate").
struct TranslationConfiguration {
  std::optional<TranslationLanguage> source;
  std::optional<TranslationLanguage> target;
  std::uint64_t generation = 0;

  void invalidate() { ++generation; }
  bool operator==(const TranslationConfiguration&) const = default;
};

class TranslationSession {
 public:
  virtual ~TranslationSession() = default;
  // Makes the session's languages ready. Throws MailIntelligenceError with a
  // text of its own when it cannot, Cancelled when cancelled.
  virtual Task<void> prepareTranslation() = 0;
  // The translation of one piece, as the translator gave it. Throws as
  // prepareTranslation does.
  virtual Task<QString> translate(QString piece) = 0;
};

class TranslationBackend {
 public:
  virtual ~TranslationBackend() = default;
  // Every language of a pair this computer can translate, in no set order.
  virtual Task<QList<TranslationLanguage>> supportedLanguages() = 0;
  virtual Task<TranslationAvailability> availability(TranslationLanguage source, TranslationLanguage target) = 0;
  virtual std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration& configuration) = 0;
};

// A backend whose language list is read once, for every translation of a
// reading pane: the first caller reads it, callers meanwhile wait for that
// read, and later ones get it at once. A read that fails is not kept: the
// next caller reads again. Everything else goes to the backend it wraps.
class LanguageListCachingBackend : public QObject, public TranslationBackend {
 public:
  explicit LanguageListCachingBackend(TranslationBackend& inner, QObject* parent = nullptr);

  Task<QList<TranslationLanguage>> supportedLanguages() override;
  Task<TranslationAvailability> availability(TranslationLanguage source, TranslationLanguage target) override;
  std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration& configuration) override;

 private:
  Task<void> readLanguages();
  TranslationBackend& inner_;
  std::optional<QList<TranslationLanguage>> languages_;
  TaskHandle reading_;
};

}  // namespace pimo::ui
