// The address-book suggestions of one composer window's recipient fields.
//
//   auto* contacts = new MailContactSuggestions(systemContactsSource(), clock, this);
//   field->setOnTextChange([contacts](const QString& text) { contacts->search(text); });
//   co_await contacts->searchNow(field->text());      // the contacts menu
//   field->replaceText(chooseContact(field->text(), picked.formattedAddress()));
//   contacts->stopSearch();
//
// Both searches look at the entry being typed (the part after the last ","
// ";" or line feed outside quotes, trimmed). search() clears the list for
// an entry shorter than two characters, and otherwise searches 150 ms after
// the last call (each call restarts the wait). searchNow() searches at once
// whatever the length; an empty entry lists the first people. The address
// book is read off the GUI thread (offload); a result is applied only while
// its search is still the newest (searchGeneration). A person matches when
// the name or one of the addresses contains the entry, compared case-folded;
// one suggestion per matching address, in the address book's order, at most
// eight. No reachable address book sets authorizationDenied and empties the
// list; one that fails part of the way gives an empty list. GUI thread.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <memory>

#include "PimoMac/composer/ContactsSource.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Staleness.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// The text a chosen suggestion puts in a recipient field. A name holding
// any of " ( ) , . : ; < > @ [ \ ] is written as a quoted string (a
// backslash before " and \), so that it stays one recipient whose address
// is the bracketed one; control characters are left out of both parts. An
// empty name gives the address alone.
//   formattedAddress("Doe, Jane", "j@example.org")   // "\"Doe, Jane\" <j@example.org>"
QString formattedAddress(const QString& name, const QString& email);

struct MailContactSuggestion {
  QString name;
  QString email;
  QString formattedAddress() const { return pimo::ui::formattedAddress(name, email); }
  // Lists tell suggestions apart by the address in lower case.
  QString identity() const { return email.toLower(); }
  bool operator==(const MailContactSuggestion&) const = default;
};
using MailContactSuggestionList = QList<MailContactSuggestion>;

// The suggestions a reader gives for an entry, at most `limit`; stops at the
// next person once `cancel` is cancelled. Runs on any thread.
MailContactSuggestionList fetchContactSuggestions(const ContactsReader& reader, const QString& entry, int limit,
                                                  const CancellationToken& cancel = {});

class MailContactSuggestions : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailContactSuggestions)
  PIMO_CONFINED_OBSERVABLE(MailContactSuggestionList, suggestions, Suggestions)
  PIMO_CONFINED_OBSERVABLE(bool, authorizationDenied, AuthorizationDenied)
 public:
  static constexpr int kLimit = 8;
  static constexpr std::chrono::milliseconds kDelay{150};

  MailContactSuggestions(std::shared_ptr<ContactsSource> source, Clock& clock, QObject* parent = nullptr);

  // Counts searches; only the newest one's result is applied.
  RequestTag::Value searchGeneration() const { return generation_.current(); }
  void search(const QString& text);
  // Ends when the search has finished or was overtaken.
  Task<void> searchNow(const QString& text);
  // After a pick: the running search is cancelled, a late result ignored,
  // the list emptied.
  void stopSearch();

 private:
  Task<void> searchAfterDelay(QString entry, RequestTag::Value generation);
  Task<void> performSearch(QString entry, RequestTag::Value generation);

  std::shared_ptr<ContactsSource> source_;
  Clock& clock_;
  RequestTag generation_;
  TaskSlot searchTask_;
};

}  // namespace pimo::ui
