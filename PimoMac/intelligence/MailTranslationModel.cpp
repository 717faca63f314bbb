/*
 * Takes one message's text through a translation as a sequence of states, in two halves.
 * translate() vets the request and ends by publishing a configuration; run() then takes the
 * session made for it, has the text translated and stores the result. The reader may cancel or
 * start again while either is suspended, so translate(), run() and checkPair() compare an
 * identifier they kept with the member before they apply an answer: requestID_ for requests,
 * pairCheckID_ for the availability of the chosen pair. The source language is recognised on first
 * need and shared by all the language questions.
 */
#include "PimoMac/intelligence/MailTranslationModel.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include <algorithm>
#include <set>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

const QString kAuto = QStringLiteral("auto");

QString chooseSourceText() {
  return tr("Choose the original language so this computer can prepare the right language pack.");
}

// What a person reads when this computer has no translator for the pair.
QString unsupportedPairText(const TranslationLanguage& source, const TranslationLanguage& target) {
  return format(tr("This computer has no translator from %@ to %@."), source.displayName(), target.displayName());
}

// Display names in Unicode scalar order, not by collation.
bool scalarOrderLess(const QString& a, const QString& b) {
  // toUcs4() matters beyond U+FFFF: UTF-16 stores U+1F600 as surrogates starting with 0xD83D,
  // which would sort before U+FF5E although its scalar value is higher.
  const QList<uint> left = a.toUcs4();
  const QList<uint> right = b.toUcs4();
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// A report of the runner, back on the model (which may be gone).
Task<void> deliverProgress(QPointer<MailTranslationModel> model, std::int64_t completed, std::int64_t total,
                           QUuid requestID) {
  // The parameters are taken by value, so the coroutine's frame owns them even if it runs after
  // the caller has returned.
  if (model) model->reportProgress(completed, total, requestID);
  co_return;
}

}  // namespace

QString mailTranslationStateCaseName(MailTranslationState::Case which) {
  using C = MailTranslationState::Case;
  switch (which) {
    case C::idle:
      return QStringLiteral("idle");
    case C::checkingAvailability:
      return QStringLiteral("checkingAvailability");
    case C::preparingLanguages:
      return QStringLiteral("preparingLanguages");
    case C::translating:
      return QStringLiteral("translating");
    case C::translated:
      return QStringLiteral("translated");
    case C::failed:
      return QStringLiteral("failed");
    case C::alreadyInTargetLanguage:
      return QStringLiteral("alreadyInTargetLanguage");
  }
  return {};
}

MailTranslationModel::MailTranslationModel(QString source, UserDefaults& defaults, TranslationBackend& backend,
                                           MailTranslationCache* cache, std::optional<QString> preferredLocalization,
                                           LanguageRecognizer recognizer, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      defaults_(defaults),
      backend_(backend),
      cache_(cache),
      recognizer_(std::move(recognizer)),
      requestID_(QUuid::createUuid()) {
  setSourceIdentifier(kAuto);
  // The stored target wins, then preferredLocalization, then "en"; an empty string counts as none
  // at each step.
  QString target = defaults_.string(QString::fromLatin1(kTranslationTargetLanguageKey));
  if (target.isEmpty()) target = preferredLocalization.value_or(QString());
  if (target.isEmpty()) target = QStringLiteral("en");
  setTargetIdentifier(target);
}

MailTranslationModel::~MailTranslationModel() { runHandle_.cancel(); }

QString MailTranslationModel::applicationLocalization() {
  return installedLanguage() == Language::simplifiedChinese ? QStringLiteral("zh-Hans") : QStringLiteral("en");
}

Task<void> MailTranslationModel::loadLanguages() {
  QList<TranslationLanguage> supported = co_await backend_.supportedLanguages();
  // Stable, so languages with equal display names keep the backend's order.
  std::stable_sort(supported.begin(), supported.end(), [](const TranslationLanguage& a, const TranslationLanguage& b) {
    return scalarOrderLess(a.displayName(), b.displayName());
  });
  setLanguages(supported);
  // Done before checkPair(), which reads the target; a target without a match stays as it was.
  if (const auto match = matchingLanguageIdentifier(targetIdentifier(), supported)) setTargetIdentifier(*match);
  co_await checkPair();
}

Task<void> MailTranslationModel::checkPair() {
  const QUuid check = QUuid::createUuid();
  // Makes an earlier check stale at once, even when this one returns early below.
  pairCheckID_ = check;
  // A copy, since the languages property may be replaced while the loop is suspended.
  const TranslationLanguages all = languages();
  const auto source = effectiveSourceLanguage();
  if (!source || isSameLanguage()) {
    PropertyUpdateGroup group;
    setTargetLanguages(all);
    setPairAvailability(std::nullopt);
    co_return;
  }
  const TranslationLanguage target(targetIdentifier());
  TranslationLanguages reachable;
  TranslationAvailability status = TranslationAvailability::unsupported;
  try {
    for (const TranslationLanguage& language : all) {
      // Compares language codes, so regional variants of the source's own language are left out
      // too.
      if (language.languageCode() == source->languageCode()) continue;
      if (co_await backend_.availability(*source, language) != TranslationAvailability::unsupported)
        reachable.append(language);
      if (pairCheckID_ != check) co_return;
    }
    // Asked on its own, because the target need not be among the languages walked above.
    status = co_await backend_.availability(*source, target);
  } catch (const MailIntelligenceError&) {
    // The translator did not answer: nothing is known, nothing is offered
    // as impossible; a request reports the failure itself.
    if (pairCheckID_ == check) setPairAvailability(std::nullopt);
    co_return;
  }
  if (pairCheckID_ != check) co_return;
  PropertyUpdateGroup group;
  setTargetLanguages(reachable);
  setPairAvailability(status);
}

const std::optional<TranslationLanguage>& MailTranslationModel::detectedSource() {
  // The outer optional says whether recognition has run, the inner one what it found, so a text
  // whose language was not recognised is not examined again either.
  if (!detectedSource_) {
    ++recognitions_;
    detectedSource_ = recognizer_ ? recognizer_(source_) : std::nullopt;
  }
  return *detectedSource_;
}

std::optional<TranslationLanguage> MailTranslationModel::effectiveSourceLanguage() {
  if (sourceIdentifier() == kAuto) return detectedSource();
  return TranslationLanguage(sourceIdentifier());
}

bool MailTranslationModel::isSameLanguage() {
  const auto source = effectiveSourceLanguage();
  if (!source) return false;
  const auto sourceCode = source->languageCode();
  const auto targetCode = TranslationLanguage(targetIdentifier()).languageCode();
  // A missing code on either side counts as different, not as the same.
  return sourceCode && targetCode && *sourceCode == *targetCode;
}

std::optional<QString> MailTranslationModel::automaticPairKey() {
  const auto source = effectiveSourceLanguage();
  if (!source) return std::nullopt;
  const auto sourceCode = source->languageCode();
  if (!sourceCode) return std::nullopt;
  const TranslationLanguage target(targetIdentifier());
  const auto targetCode = target.languageCode();
  if (!targetCode || *sourceCode == *targetCode) return std::nullopt;
  // Only the source is cut down to its language code: source de-AT and target en give "de>en".
  return *sourceCode + u'>' + target.minimalIdentifier();
}

QStringList MailTranslationModel::automaticPairs() const {
  const QVariant value = defaults_.storedValue(QString::fromLatin1(kTranslationAutomaticPairsKey));
  // The INI text gives a list of one entry back as that entry.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() == QMetaType::QString) return {value.toString()};
  return {};
}

bool MailTranslationModel::isAutomaticPairEnabled() {
  const auto key = automaticPairKey();
  return key && automaticPairs().contains(*key);
}

void MailTranslationModel::setAutomaticPair(bool enabled) {
  const auto key = automaticPairKey();
  if (!key) return;
  const QStringList stored = automaticPairs();
  // The set drops duplicates as well as sorting: enabling de>en over a stored fr>en writes de>en,
  // fr>en, and enabling it again changes nothing.
  std::set<QString> pairs(stored.begin(), stored.end());
  if (enabled)
    pairs.insert(*key);
  else
    pairs.erase(*key);
  // std::set<QString> is in code-unit order, the plain text order.
  defaults_.setStringList(QString::fromLatin1(kTranslationAutomaticPairsKey), QStringList(pairs.begin(), pairs.end()));
}

bool MailTranslationModel::prefersOriginal() const {
  return cache_ && cache_->prefersOriginal(source_, targetIdentifier(), sourceIdentifier());
}

void MailTranslationModel::setPrefersOriginal(bool showsOriginal) {
  if (cache_) cache_->recordOriginalChoice(showsOriginal, source_, targetIdentifier(), sourceIdentifier());
}

void MailTranslationModel::suppressAutomaticTranslation() {
  if (cache_) cache_->suppressAutomaticTranslation(source_, targetIdentifier(), sourceIdentifier());
}

void MailTranslationModel::restoreCachedTranslation() {
  if (state().isBusy() || !cache_) return;
  if (auto cached = cache_->translation(source_, targetIdentifier(), sourceIdentifier())) {
    setState(MailTranslationState::translated(std::move(*cached)));
  }
}

Task<void> MailTranslationModel::startAutomaticTranslationIfNeeded() {
  // Starts only from idle, so a failed, finished or running translation is not begun over again.
  if (!isAutomaticPairEnabled() || state().which != MailTranslationState::Case::idle) co_return;
  if (cache_ && !cache_->allowsAutomaticTranslation(source_, targetIdentifier(), sourceIdentifier())) co_return;
  co_await translate(true);
}

Task<void> MailTranslationModel::translate(bool automatic) {
  if (state().isBusy()) co_return;
  const QUuid request = QUuid::createUuid();
  requestID_ = request;
  setState(MailTranslationState::checkingAvailability());

  try {
    // Called for its exception alone: the pieces are discarded, and only a text it refuses ends
    // the request here.
    translationSegments(source_, kMaximumSegmentCharacters);
  } catch (const MailIntelligenceError& error) {
    if (requestID_ == request) setState(MailTranslationState::failed(error.description()));
    co_return;
  }
  defaults_.setString(QString::fromLatin1(kTranslationTargetLanguageKey), targetIdentifier());

  if (cache_) {
    // A hit ends the request without asking the backend. The configuration is cleared so that no
    // pair is left for the view to run.
    if (auto cached = cache_->translation(source_, targetIdentifier(), sourceIdentifier())) {
      PropertyUpdateGroup group;
      setConfiguration(std::nullopt);
      setState(MailTranslationState::translated(std::move(*cached)));
      co_return;
    }
  }
  const TranslationLanguage target(targetIdentifier());
  const auto source = effectiveSourceLanguage();
  if (!source) {
    setState(MailTranslationState::failed(chooseSourceText()));
    co_return;
  }
  if (isSameLanguage()) {
    PropertyUpdateGroup group;
    setConfiguration(std::nullopt);
    setState(MailTranslationState::alreadyInTargetLanguage());
    co_return;
  }

  TranslationAvailability status = TranslationAvailability::unsupported;
  std::optional<QString> failure;
  try {
    status = co_await backend_.availability(*source, target);
  } catch (const MailIntelligenceError& error) {
    // Kept rather than shown at once, so that one identifier check below covers answer and error
    // alike.
    failure = error.description();
  }
  if (requestID_ != request) co_return;  // cancelled or replaced meanwhile
  if (failure) {
    setState(MailTranslationState::failed(*failure));
    co_return;
  }
  // A checkPair() still waiting sees the new identifier and leaves without overwriting the
  // availability set here.
  pairCheckID_ = QUuid::createUuid();  // this answer is the newest
  setPairAvailability(status);
  // Stands before the unsupported case: an automatic attempt goes back to idle quietly, where one
  // the reader asked for shows why it failed.
  if (automatic && status != TranslationAvailability::installed) {
    setState(MailTranslationState::idle());
    co_return;
  }
  if (status == TranslationAvailability::unsupported) {
    setState(MailTranslationState::failed(unsupportedPairText(*source, target)));
    co_return;
  }
  // Built on the previous configuration so that invalidate() raises its generation further.
  // Starting afresh could give a second request for the same pair an equal value, and the property
  // would not notify.
  TranslationConfiguration configuration = previousConfiguration_.value_or(TranslationConfiguration{});
  configuration.source = *source;
  configuration.target = target;
  configuration.invalidate();
  previousConfiguration_ = configuration;
  // The order counts: run() turns away a session unless the state is preparingLanguages, and
  // setting the configuration may lead the view to call it right away.
  setState(MailTranslationState::preparingLanguages());
  setConfiguration(configuration);
}

Task<void> MailTranslationModel::run(std::shared_ptr<TranslationSession> session) {
  if (state().which != MailTranslationState::Case::preparingLanguages || !session) co_return;
  // The identifier is kept, not renewed: the run belongs to the request that translate() began.
  const QUuid request = requestID_;
  const QString text = source_;
  QPointer<MailTranslationModel> self(this);
  // Captures the guarded pointer instead of this, as a report may come after the model is gone.
  TranslationProgress progress = [self, request](std::int64_t completed, std::int64_t total) {
    return deliverProgress(self, completed, total, request);
  };
  Task<QString> running = translateInSegments(text, std::move(session), std::move(progress));
  // Has to be taken before running is moved into the co_await, since cancel() and the destructor
  // reach the run only through this handle.
  runHandle_ = running.handle();

  std::optional<QString> result;
  std::optional<QString> failure;
  try {
    result = co_await std::move(running);
  } catch (const MailIntelligenceError& error) {
    failure = error.description();
  } catch (const Cancelled&) {
    // Shown only when the run was cancelled by something other than cancel(), which renews
    // requestID_ first and so has this text dropped below.
    failure = tr("The translation was cancelled.");
  } catch (const std::exception&) {
    failure = tr("The translator of this computer stopped. Please try again.");
  }
  if (requestID_ != request) co_return;  // a stale run: dropped
  if (failure) {
    setState(MailTranslationState::failed(*failure));
    co_return;
  }
  if (cache_) cache_->store(*result, text, targetIdentifier(), sourceIdentifier());
  // Moved only now, because the store above still needs the text.
  setState(MailTranslationState::translated(std::move(*result)));
}

void MailTranslationModel::reportProgress(std::int64_t completed, std::int64_t total, const QUuid& requestID) {
  if (requestID != requestID_) return;
  // The first report is what moves the state from preparingLanguages to translating; from then on
  // run() ignores a further session.
  setState(MailTranslationState::translating(completed, total));
}

void MailTranslationModel::cancel() {
  // Renewed before the run is stopped, so whatever the cancellation sets going already finds
  // itself stale.
  requestID_ = QUuid::createUuid();
  runHandle_.cancel();
  setConfiguration(std::nullopt);
  // A finished state stays: cancelling after translated or failed leaves its text on show.
  if (state().isBusy()) setState(MailTranslationState::idle());
}

}  // namespace pimo::ui

#include "moc_MailTranslationModel.cpp"
