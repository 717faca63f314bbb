// The composer's address helpers: how a recipient field's text is read, which
// entries are valid addresses, repeats removed from an address list, and an
// HTML fragment (a signature) reduced to plain text. Pure functions.
//
//   parseRecipients(u"ann@x.test; \"Doe, Jane\" <jane@x.test>\nbob@x.test"_s)
//       // {"ann@x.test", "\"Doe, Jane\" <jane@x.test>", "bob@x.test"}
//   isValidMailAddress(u"Ann <ann@x.test>"_s)   // true: the bracketed address is checked
#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <utility>

namespace pimo::ui {

// The entries of a recipient field's text as [start, end) spans, untrimmed
// and empty ones included (a text always has at least one): split at ",",
// ";", line feeds and paragraph separators outside double quotes; inside
// quotes a backslash keeps the next character ("\"" does not end them).
QList<std::pair<qsizetype, qsizetype>> recipientEntrySpans(const QString& text);

// The entry being typed: the last entry, trimmed (empty for an empty text
// or one ending in a separator).
QString recipientBeingTyped(const QString& text);

// The entries, each trimmed, empty ones dropped; order and repeats kept.
QStringList parseRecipients(const QString& text);

// A recipient field's text once a contact's address is chosen: the last
// entry (recipientEntrySpans, the part after a final separator included)
// replaced by the address, every entry trimmed, empty ones dropped, joined
// with ", ".
QString chooseContact(const QString& text, const QString& address);

// One entry: the text between the last "<" and the last ">" when both exist
// in that order, else the whole trimmed text; exactly one "@" with text on
// both sides, a dot inside the domain but not at its ends, no white space,
// no "..".
bool isValidMailAddress(const QString& entry);

// Trimmed entries, first occurrences only (compared lower-case), without
// empty ones and those whose lower-case form is in `excluding`.
QStringList uniqueAddresses(const QStringList& addresses, const QSet<QString>& excluding = {});

// The text of an HTML fragment: head, script and style blocks and comments
// dropped, <br> and the ends of block elements give line breaks, character
// references decoded, trimmed at both ends. Nothing is ever fetched. A
// fragment that is not HTML comes back trimmed.
QString htmlToPlainText(const QString& html);

}  // namespace pimo::ui
