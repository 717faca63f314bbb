/*
 * Keeps translations in a hash, their order of use in a list beside it and a running byte count;
 * store() and remove() keep the three in step. The reader's choices live in separate containers,
 * bounded through notePreference(). Each public call first turns its text and languages into a
 * key.
 */
#include "PimoMac/intelligence/MailTranslationCache.h"

#include <QtCore/QHashFunctions>

#include <algorithm>

#include "PimoMac/intelligence/TextDigest.h"

namespace pimo::ui {

// Covers the same three fields as the key's operator==, so equal keys hash alike, as QHash and
// QSet require.
size_t qHash(const MailTranslationCache::Key& key, size_t seed) noexcept {
  return qHashMulti(seed, key.textDigest, key.targetIdentifier, key.sourceIdentifier);
}

MailTranslationCache::Key MailTranslationCache::keyFor(const QString& text, const QString& target,
                                                       const QString& source) {
  return Key{sha256HexDigest(text), target, source};
}

std::optional<QString> MailTranslationCache::translation(const QString& text, const QString& target,
                                                         const QString& source) {
  const Key key = keyFor(text, target, source);
  const auto found = values_.constFind(key);
  if (found == values_.constEnd()) return std::nullopt;
  recency_.removeAll(key);
  recency_.append(key);
  return *found;
}

void MailTranslationCache::store(const QString& translated, const QString& text, const QString& target,
                                 const QString& source) {
  const Key key = keyFor(text, target, source);
  // Comes before the size test, so a rejected text still clears the old entry, and the old bytes
  // are subtracted before new ones are added.
  remove(key);
  const auto size = static_cast<std::int64_t>(translated.toUtf8().size());
  if (translated.isEmpty() || size > kMaximumBytes) return;
  values_.insert(key, translated);
  recency_.append(key);
  byteCount_ += size;
  // The new key is last in the list and fits the bound by itself, so eviction stops before
  // reaching it. With 500,000 bytes held and 100,000 added, the oldest go until the sum is 524,288
  // or less.
  while ((values_.size() > kMaximumEntries || byteCount_ > kMaximumBytes) && !recency_.isEmpty()) {
    remove(recency_.first());
  }
}

void MailTranslationCache::remove(const Key& key) {
  const auto found = values_.find(key);
  if (found != values_.end()) {
    // Has to measure the held text just as store() did, and before the erase, or the count would
    // drift.
    byteCount_ -= static_cast<std::int64_t>(found->toUtf8().size());
    values_.erase(found);
  }
  recency_.removeAll(key);
}

void MailTranslationCache::recordOriginalChoice(bool showsOriginal, const QString& text, const QString& target,
                                                const QString& source) {
  const Key key = keyFor(text, target, source);
  originalChoices_.insert(key, showsOriginal);
  notePreference(key);
}

bool MailTranslationCache::prefersOriginal(const QString& text, const QString& target, const QString& source) const {
  return originalChoices_.value(keyFor(text, target, source), false);
}

void MailTranslationCache::suppressAutomaticTranslation(const QString& text, const QString& target,
                                                        const QString& source) {
  const Key key = keyFor(text, target, source);
  suppressedAutomatic_.insert(key);
  notePreference(key);
}

bool MailTranslationCache::allowsAutomaticTranslation(const QString& text, const QString& target,
                                                      const QString& source) const {
  const Key key = keyFor(text, target, source);
  // A suppression outranks the choice: recording showsOriginal as false later does not lift it.
  if (suppressedAutomatic_.contains(key)) return false;
  const auto choice = originalChoices_.constFind(key);
  return choice == originalChoices_.constEnd() || !*choice;
}

void MailTranslationCache::notePreference(const Key& key) {
  preferenceRecency_.removeAll(key);
  preferenceRecency_.append(key);
  // A 13th key pushes out the first, whose choice and suppression go together, so neither
  // container outgrows the list.
  while (preferenceRecency_.size() > std::max<std::int64_t>(kMaximumEntries, 1)) {
    const Key oldest = preferenceRecency_.takeFirst();
    originalChoices_.remove(oldest);
    suppressedAutomatic_.remove(oldest);
  }
}

}  // namespace pimo::ui
