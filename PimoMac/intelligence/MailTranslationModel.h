// The translation of one message in the reading pane: the languages, whether
// and how a translation can run, and every step of it as `state`.
//
//   MailTranslationModel model(readableMessageText(plain, html), UserDefaults::standard(), backend, &cache);
//   co_await model.loadLanguages();           // the pane comes on screen
//   model.restoreCachedTranslation();
//   co_await model.translate(false);          // the reader asked
//   // configuration() now names the pair: the view makes a session for it
//   co_await model.run(backend.makeSession(*model.configuration()));
//   model.state();                            // translated("Hola…")
//
// A request checks the text (empty, over 80,000 characters), the pane's
// cache, the source language (the chosen one, or the one recognised in the
// text for "auto"), whether source and target share a language, and the
// pair's availability; then it hands out `configuration` (a raised
// generation each time, so that the view starts a fresh session even for
// the same pair) and waits in preparingLanguages for the view's session.
// Every continuation (the availability answer, each progress report, the
// run's result or error) applies only while the request identifier it began
// with is still the current one: a new request and cancel() renew it, and
// cancel() also stops the run under way. An automatic request never starts
// a pair that is not installed.
//
// Two user defaults: "mail.translation.targetLanguage", the last target,
// written by every request that passes the text check, and
// "mail.translation.automaticLanguagePairs", the sorted list of pairs
// translated automatically ("de>en": the source's language code, ">", the
// target's minimal identifier). Translations and the reader's choices go to
// the pane's MailTranslationCache, when there is one.
//
// Properties notify only when their value changes. GUI thread only.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <cstdint>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/LanguageRecognizer.h"
#include "PimoMac/intelligence/TranslationBackend.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class MailTranslationCache;
class UserDefaults;

struct MailTranslationState {
  enum class Case : std::uint8_t {
    idle,
    checkingAvailability,
    preparingLanguages,
    translating,  // completed of total pieces
    translated,   // text: the translation
    failed,       // text: what a person reads
    alreadyInTargetLanguage,
  };
  Case which = Case::idle;
  std::int64_t completed = 0;
  std::int64_t total = 0;
  QString text;

  static MailTranslationState idle() { return {}; }
  static MailTranslationState checkingAvailability() { return {Case::checkingAvailability, 0, 0, {}}; }
  static MailTranslationState preparingLanguages() { return {Case::preparingLanguages, 0, 0, {}}; }
  static MailTranslationState translating(std::int64_t completed, std::int64_t total) {
    return {Case::translating, completed, total, {}};
  }
  static MailTranslationState translated(QString text) { return {Case::translated, 0, 0, std::move(text)}; }
  static MailTranslationState failed(QString message) { return {Case::failed, 0, 0, std::move(message)}; }
  static MailTranslationState alreadyInTargetLanguage() { return {Case::alreadyInTargetLanguage, 0, 0, {}}; }

  // checkingAvailability, preparingLanguages and translating.
  bool isBusy() const {
    return which == Case::checkingAvailability || which == Case::preparingLanguages || which == Case::translating;
  }
  bool operator==(const MailTranslationState&) const = default;
};

// "idle", "checkingAvailability", … as the cases are named.
QString mailTranslationStateCaseName(MailTranslationState::Case which);

using OptionalTranslationConfiguration = std::optional<TranslationConfiguration>;
using TranslationLanguages = QList<TranslationLanguage>;
using OptionalTranslationAvailability = std::optional<TranslationAvailability>;

inline constexpr const char* kTranslationTargetLanguageKey = "mail.translation.targetLanguage";
inline constexpr const char* kTranslationAutomaticPairsKey = "mail.translation.automaticLanguagePairs";

class MailTranslationModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailTranslationModel)
  // "auto", or the identifier the reader chose.
  PIMO_CONFINED_OBSERVABLE(QString, sourceIdentifier, SourceIdentifier)
  PIMO_CONFINED_OBSERVABLE(QString, targetIdentifier, TargetIdentifier)
  // What this computer translates, by display name, after loadLanguages().
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TranslationLanguages, languages, Languages)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailTranslationState, state, State)
  // The pair the view's translation session is for; none while there is
  // nothing to run.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalTranslationConfiguration, configuration, Configuration)
  // Whether this computer translates from the effective source to the
  // target; none until checked, without a source, or when both share a
  // language (checkPair()).
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalTranslationAvailability, pairAvailability, PairAvailability)
  // The languages this computer translates the effective source into;
  // every language while there is no source (checkPair()).
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TranslationLanguages, targetLanguages, TargetLanguages)

 public:
  // preferredLocalization: the application's own language ("en",
  // "zh-Hans"), the target when none is stored; none gives "en".
  // recognizer: how "auto" finds the source (CLD2 unless a test gives its own).
  MailTranslationModel(QString source, UserDefaults& defaults, TranslationBackend& backend,
                       MailTranslationCache* cache, std::optional<QString> preferredLocalization = applicationLocalization(),
                       LanguageRecognizer recognizer = recognizedLanguage, QObject* parent = nullptr);
  ~MailTranslationModel() override;

  // The localization the application runs in: "zh-Hans" or "en".
  static QString applicationLocalization();

  const QString& source() const { return source_; }

  // Fills languages and brings the target onto one of them, then
  // checkPair().
  Task<void> loadLanguages();
  // Asks the translator which of the languages it translates the effective
  // source into and whether that includes the target: targetLanguages and
  // pairAvailability. A later check or choice of language supersedes one
  // under way.
  Task<void> checkPair();

  // The language recognised in the source, computed once.
  const std::optional<TranslationLanguage>& detectedSource();
  // detectedSource for "auto", else the chosen source.
  std::optional<TranslationLanguage> effectiveSourceLanguage();
  // Source and target have the same language code.
  bool isSameLanguage();
  // This pair's entry of the automatic pairs ("de>en"); none without a
  // source language, or when both share a language.
  std::optional<QString> automaticPairKey();
  bool isAutomaticPairEnabled();
  void setAutomaticPair(bool enabled);
  // The stored automatic pairs ("anything but a list of texts" is none).
  QStringList automaticPairs() const;

  // The reader's choices for this message and selection, in the cache.
  bool prefersOriginal() const;
  void setPrefersOriginal(bool showsOriginal);
  void suppressAutomaticTranslation();

  // Shows the cached translation, unless a request is under way.
  void restoreCachedTranslation();
  // translate(true) when the pair is automatic, the state idle and the
  // reader has not turned it away for this message.
  Task<void> startAutomaticTranslationIfNeeded();
  // One request; ignored while another is busy.
  Task<void> translate(bool automatic);
  // Translates with the session the view made for configuration(); a
  // session that arrives outside preparingLanguages is ignored.
  Task<void> run(std::shared_ptr<TranslationSession> session);
  // A progress report of the request `requestID`.
  void reportProgress(std::int64_t completed, std::int64_t total, const QUuid& requestID);
  // Abandons the request under way: nothing it still delivers is kept.
  void cancel();

  // The previous configuration handed out, for tests.
  const OptionalTranslationConfiguration& previousConfiguration() const { return previousConfiguration_; }
  // How many times the source was recognised (at most once).
  int recognitions() const { return recognitions_; }

 private:
  QString source_;
  UserDefaults& defaults_;
  TranslationBackend& backend_;
  MailTranslationCache* cache_;
  LanguageRecognizer recognizer_;
  QUuid requestID_;
  QUuid pairCheckID_;
  OptionalTranslationConfiguration previousConfiguration_;
  std::optional<std::optional<TranslationLanguage>> detectedSource_;
  int recognitions_ = 0;
  TaskHandle runHandle_;
};

}  // namespace pimo::ui
