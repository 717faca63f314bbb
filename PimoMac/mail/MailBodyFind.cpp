/*
 * Searches the bodies of a mail thread, keeps one match selected and cuts bodies into rows the
 * view can scroll to. setQuery() and updateBody() run refreshMatches(), which lists the matches
 * body by body and then settles the selection. Matches and chunks both count in QString positions
 * of the same body text, which lets selectedMatchScrollID() find the row of a match. matchSpan()
 * answers from a per-body index that is dropped when the matches change.
 */
#include "PimoMac/mail/MailBodyFind.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

#include "PimoMac/mail/MailPlainText.h"

namespace pimo::ui {

MailBodyFindModel::MailBodyFindModel(QObject* parent) : QObject(parent) {
  setIsPresented(false);
  setSelectedIndex(0);
  connect(this, &MailBodyFindModel::matchesChanged, this, [this] { spansValid_ = false; });
}

std::pair<qsizetype, qsizetype> MailBodyFindModel::matchSpan(const QString& bodyID) const {
  if (!spansValid_) {
    spans_.clear();
    const auto list = matches();
    // Relies on the matches of one body standing together, as refreshMatches() lists them: bodies
    // a, a, b give a {0, 2} and b {2, 1}, as first index and count.
    for (qsizetype i = 0; i < list.size();) {
      qsizetype j = i;
      while (j < list.size() && list[j].bodyID == list[i].bodyID) ++j;
      spans_.insert(list[i].bodyID, {i, j - i});
      i = j;
    }
    spansValid_ = true;
  }
  return spans_.value(bodyID, {0, 0});
}

void MailBodyFindModel::setQuery(const QString& query) {
  storeQuery(query);
  refreshMatches(false);
}

void MailBodyFindModel::setBodies(const MailBodyFindBodies& bodies) {
  if (bodies == this->bodies())
    Q_EMIT bodiesChanged();
  else
    storeBodies(bodies);
}

QList<qsizetype> MailBodyFindModel::occurrences(const QString& text, const QString& query) {
  QList<qsizetype> found;
  // An empty query would match without moving forward and loop forever.
  if (query.isEmpty()) return found;
  // Matches do not overlap: "ana" in "banana" is found at 1, and the search goes on at 4.
  for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
    found.push_back(at);
  return found;
}

void MailBodyFindModel::refreshMatches(bool preservingSelection) {
  // Read before storeMatches() replaces the list that the selected index refers to.
  const std::optional<Match> kept = preservingSelection ? selectedMatch() : std::nullopt;
  const qint64 oldIndex = selectedIndex();
  const QString q = query();
  if (q.isEmpty()) {
    // The index stays as it was; selectedMatch() gives none for an empty list.
    storeMatches({});
    return;
  }
  MailBodyFindMatches found;
  QHash<QString, std::pair<qsizetype, qsizetype>> spans;
  for (const Body& body : bodies()) {
    const qsizetype first = found.size();
    const QString& text = body.text;
    for (qsizetype at = text.indexOf(q, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(q, at + q.size(), Qt::CaseInsensitive))
      found.push_back({body.id, at, q.size()});
    if (found.size() > first && !spans.contains(body.id)) spans.insert(body.id, {first, found.size() - first});
  }
  storeMatches(found);
  // After the store, whose change notice drops the old spans.
  spans_ = std::move(spans);
  spansValid_ = true;
  qint64 index = 0;
  // A match found again keeps the selection, even at a new index. Otherwise the old index is
  // clamped, so 4 with three matches left becomes 2; without preserving it is 0.
  if (const auto it = kept ? std::find(found.begin(), found.end(), *kept) : found.end(); it != found.end())
    index = it - found.begin();
  else if (preservingSelection)
    index = std::min<qint64>(oldIndex, found.isEmpty() ? 0 : found.size() - 1);
  setSelectedIndex(index);
}

std::optional<MailBodyFindMatch> MailBodyFindModel::selectedMatch() const {
  const auto list = matches();
  const qint64 index = selectedIndex();
  if (index < 0 || index >= list.size()) return std::nullopt;
  return list[index];
}

std::optional<QString> MailBodyFindModel::selectedMatchScrollID() const {
  const auto match = selectedMatch();
  const auto shown = bodies();
  if (!match) return std::nullopt;
  for (const Body& body : shown) {
    if (body.id != match->bodyID) continue;
    const auto pieces = chunks(body.text);
    qsizetype index = 0;
    // A match that runs across two chunks belongs to the one it starts in.
    for (qsizetype i = 0; i < pieces.size(); ++i)
      if (pieces[i].location <= match->location && match->location < pieces[i].location + pieces[i].length) {
        index = i;
        break;
      }
    return rowID(body.id, index);
  }
  return std::nullopt;
}

void MailBodyFindModel::updateBody(const QString& id, const QString& text) {
  auto list = bodies();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Body& b) { return b.id == id; });
  if (it != list.end()) {
    // The same text again changes no match, so the search is skipped.
    if (it->text == text) return;
    it->text = text;
  } else {
    list.push_back({id, text});
  }
  storeBodies(list);
  refreshMatches(true);
}

void MailBodyFindModel::moveSelection(qint64 step) {
  const qint64 count = matches().size();
  if (count == 0) return;
  // The remainder of a negative number is negative in C++, hence the second step: index 0, step -1
  // and 5 matches give -1, then 4.
  setSelectedIndex(((selectedIndex() + step) % count + count) % count);
}

void MailBodyFindModel::dismiss() {
  setIsPresented(false);
  setBodies({});
  // The empty query is what clears the matches, through refreshMatches().
  setQuery(QString());
}

QList<MailBodyFindChunk> MailBodyFindModel::chunks(const QString& text) {
  QList<Chunk> out;
  if (text.isEmpty()) return out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  qsizetype clusters = 0;
  while (finder.toNextBoundary() >= 0) {
    // Cuts fall only between graphemes, so no visible character is split, and the end of the text
    // closes a shorter last chunk. With a limit of 2, "abcde" gives chunks at 0, 2 and 4.
    if (++clusters < kChunkGraphemes && finder.position() < text.size()) continue;
    const qsizetype end = finder.position();
    out.push_back({text.mid(start, end - start), start, end - start});
    start = end;
    clusters = 0;
    if (end >= text.size()) break;
  }
  return out;
}

QString findableMessageText(const wire::MailMessage& message) {
  // A body that is not available gives empty text and so no matches.
  if (message.bodyState != std::optional<std::string>("available")) return {};
  const QString plain = QString::fromStdString(message.bodyText).trimmed();
  if (!plain.isEmpty()) return plain;
  return plainTextFromMailHTML(QString::fromStdString(message.bodyHtml));
}

MailBodyFindBodies findBodies(const wire::MailThreadDetail& detail) {
  MailBodyFindBodies bodies;
  if (detail.messages.empty()) {
    // A thread without messages is searched as one body under the fixed id "thread".
    bodies.push_back({QStringLiteral("thread"), readableMessageText(QString::fromStdString(detail.body),
                                                                  detail.bodyHtml ? std::optional<QString>(QString::fromStdString(*detail.bodyHtml)) : std::nullopt)});
    return bodies;
  }
  for (const wire::MailMessage& m : detail.messages)
    bodies.push_back({QString::fromStdString(m.messageId), findableMessageText(m)});
  return bodies;
}

QString MailBodyFindModel::rowID(const QString& bodyID, qsizetype chunkIndex) {
  // Body "m1" and chunk 2 give "find.m1.2".
  return QStringLiteral("find.") + bodyID + QLatin1Char('.') + QString::number(chunkIndex);
}

}  // namespace pimo::ui

#include "moc_MailBodyFind.cpp"
