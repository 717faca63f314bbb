/*
 * Turns the text of a recipient field into suggestions: a search takes a fresh generation,
 * extracts the entry, opens the contacts source, matches on a worker pool and publishes the list
 * on its return. The delayed and the immediate search share one task slot and one generation
 * counter, so starting either overtakes the other. Once the source has opened, and again once
 * matching has ended, the generation and the token are checked, because another search or a stop
 * may have run during the wait.
 */
#include "PimoMac/composer/MailContactSuggestions.h"

#include <QtCore/QPointer>

#include <utility>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

QString formattedAddress(const QString& name, const QString& email) {
  const QString address = withoutControlCharacters(email).trimmed();
  const QString display = withoutControlCharacters(name).trimmed();
  if (display.isEmpty()) return address;
  static const QString specials = QStringLiteral("\"(),.:;<>@[\\]");
  bool quote = false;
  for (const QChar c : display)
    if (specials.contains(c)) {
      quote = true;
      break;
    }
  if (!quote) return display + QStringLiteral(" <") + address + u'>';
  QString quoted;
  quoted.reserve(display.size() + 2);
  quoted += u'"';
  for (const QChar c : display) {
    // Escaping happens only inside the quoted form: the name Al "Bo" Ray comes out as "Al \"Bo\"
    // Ray" before the bracketed address.
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  return quoted + QStringLiteral(" <") + address + u'>';
}

MailContactSuggestionList fetchContactSuggestions(const ContactsReader& reader, const QString& entry, int limit,
                                                  const CancellationToken& cancel) {
  MailContactSuggestionList found;
  if (limit <= 0) return found;
  const QString folded = entry.toCaseFolded();
  const bool everyone = folded.isEmpty();
  bool cancelled = false;
  auto visit = [&](const AddressBookContact& contact) {
    if (cancel.isCancelled()) {
      // A cancel and a full list both stop the reader by returning false; this flag tells them
      // apart, so that a partial list from a cancelled search is dropped.
      cancelled = true;
      return false;
    }
    const bool nameMatches = everyone || contact.foldedName.contains(folded);
    for (qsizetype i = 0; i < contact.emails.size(); ++i) {
      // A name match yields every address of the person. value(i) gives an empty string past the
      // end, so a shorter foldedEmails list means no match instead of an out-of-range read.
      if (!nameMatches && !contact.foldedEmails.value(i).contains(folded)) continue;
      found.push_back({contact.name, contact.emails.at(i)});
      if (found.size() >= limit) return false;
    }
    return true;
  };
  const bool complete = reader(visit);
  if (!complete || cancelled) return {};
  return found;
}

MailContactSuggestions::MailContactSuggestions(std::shared_ptr<ContactsSource> source, Clock& clock, QObject* parent)
    : QObject(parent), source_(std::move(source)), clock_(clock) {}

void MailContactSuggestions::search(const QString& text) {
  searchTask_.cancel();
  // Taken before the length check, so that a too short entry also outdates a result still on its
  // way and the cleared list stays clear.
  const RequestTag::Value generation = generation_.next();
  const QString entry = recipientBeingTyped(text);
  if (entry.size() < 2) {
    setSuggestions({});
    return;
  }
  // The lambda refers to locals of this call; the coroutine takes both by value, so its frame
  // holds its own copies after search() has returned.
  searchTask_.start([&] { return searchAfterDelay(entry, generation); });
}

Task<void> MailContactSuggestions::searchNow(const QString& text) {
  searchTask_.cancel();
  const RequestTag::Value generation = generation_.next();
  const QString entry = recipientBeingTyped(text);
  return searchTask_.start([&] { return performSearch(entry, generation); });
}

void MailContactSuggestions::stopSearch() {
  searchTask_.cancel();
  generation_.invalidate();
  setSuggestions({});
}

Task<void> MailContactSuggestions::searchAfterDelay(QString entry, RequestTag::Value generation) {
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock_.sleepFor(kDelay, token)) co_return;
  if (token.isCancelled()) co_return;
  co_await performSearch(std::move(entry), generation);
}

Task<void> MailContactSuggestions::performSearch(QString entry, RequestTag::Value generation) {
  const CancellationToken token = co_await currentTaskToken();
  const std::shared_ptr<ContactsSource> source = source_;
  std::optional<ContactsReader> reader = co_await source->open();
  if (!generation_.isCurrent(generation) || token.isCancelled()) co_return;
  if (!reader) {
    PropertyUpdateGroup group;
    setAuthorizationDenied(true);
    setSuggestions({});
    co_return;
  }
  setAuthorizationDenied(false);
  // The job owns the reader and copies of the entry and the token, so the worker thread touches no
  // member of this object.
  auto fetch = [reader = std::move(*reader), entry, token] {
    return fetchContactSuggestions(reader, entry, kLimit, token);
  };
  MailContactSuggestionList found = co_await offload(WorkPool::fileOps, fetch);
  if (!generation_.isCurrent(generation) || token.isCancelled()) co_return;
  setSuggestions(found);
}

}  // namespace pimo::ui

#include "moc_MailContactSuggestions.cpp"
