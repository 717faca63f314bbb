// The translations of the open reading pane and the reader's choices about
// them, in memory only, shared by every message's translation model.
//
// An entry's key is the SHA-256 of the source text, the target identifier and
// the source selection as selected ("auto" or an identifier): a translation
// made with "auto" is not found under an explicit source, and the other way
// round. At most 12 translations and 524,288 UTF-8 bytes of translated text
// are kept, the least recently stored or used going first; the reader's
// choices (show the original, never start automatically again) are bounded to
// 12 keys of their own, the oldest forgotten first. The two bounds are
// independent: losing a translation keeps its choices, and losing a choice
// keeps its translation.
//
//   if (auto text = cache.translation(source, u"es"_s, u"auto"_s)) show(*text);
//   cache.store(spanish, source, u"es"_s, u"auto"_s);
//
// GUI thread only; no locks.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace pimo::ui {

class MailTranslationCache {
 public:
  struct Key {
    QString textDigest;
    QString targetIdentifier;
    QString sourceIdentifier;
    bool operator==(const Key&) const = default;
  };

  static constexpr std::int64_t kMaximumEntries = 12;
  static constexpr std::int64_t kMaximumBytes = 524288;

  // A hit makes the entry the most recently used; a miss changes nothing.
  std::optional<QString> translation(const QString& text, const QString& target, const QString& source);
  // Replaces what the key held. An empty text, or one over the byte bound,
  // leaves the key empty.
  void store(const QString& translated, const QString& text, const QString& target, const QString& source);

  // showsOriginal: true when the reader chose the untranslated text.
  void recordOriginalChoice(bool showsOriginal, const QString& text, const QString& target, const QString& source);
  bool prefersOriginal(const QString& text, const QString& target, const QString& source) const;
  void suppressAutomaticTranslation(const QString& text, const QString& target, const QString& source);
  bool allowsAutomaticTranslation(const QString& text, const QString& target, const QString& source) const;

  // For tests and diagnostics.
  qsizetype entryCount() const { return values_.size(); }
  std::int64_t byteCount() const { return byteCount_; }
  const QList<Key>& recency() const { return recency_; }
  const QList<Key>& preferenceRecency() const { return preferenceRecency_; }

 private:
  static Key keyFor(const QString& text, const QString& target, const QString& source);
  void remove(const Key& key);
  void notePreference(const Key& key);

  QHash<Key, QString> values_;
  QList<Key> recency_;  // least recently used first
  std::int64_t byteCount_ = 0;
  QHash<Key, bool> originalChoices_;
  QSet<Key> suppressedAutomatic_;
  QList<Key> preferenceRecency_;  // oldest first
};

size_t qHash(const MailTranslationCache::Key& key, size_t seed = 0) noexcept;

}  // namespace pimo::ui
