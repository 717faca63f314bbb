// Find in the loaded messages of the open thread: the query, the texts
// searched (one body per message, in display order), every match and the
// current one. Matching is literal and case-insensitive (no diacritic or
// width folding); ranges count UTF-16 code units of the body's text, as
// QString does.
//
//   MailBodyFindModel find;
//   find.setBodies({{"m1", "Invoice 7"}, {"m2", "the invoice"}});
//   find.refreshMatches(true);
//   find.setQuery("invoice");      // two matches, the first selected
//   find.moveSelection(1);         // "2 / 2"; once more wraps to the first
//   find.selectedMatchScrollID();  // "find.m2.0": the row that shows it
//
// A text view shows a body as rows of at most 1,000 grapheme clusters
// (chunks()), each row named "find.<body>.<index>". GUI thread only.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>
#include <utility>

#include "PimoMac/support/Observable.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

struct MailBodyFindBody {
  QString id;
  QString text;
  bool operator==(const MailBodyFindBody&) const = default;
};

struct MailBodyFindMatch {
  QString bodyID;
  qsizetype location = 0;  // UTF-16 code units
  qsizetype length = 0;
  bool operator==(const MailBodyFindMatch&) const = default;
};

struct MailBodyFindChunk {
  QString text;
  qsizetype location = 0;  // in the whole body, UTF-16 code units
  qsizetype length = 0;
  bool operator==(const MailBodyFindChunk&) const = default;
};

using MailBodyFindBodies = QList<MailBodyFindBody>;
using MailBodyFindMatches = QList<MailBodyFindMatch>;

class MailBodyFindModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailBodyFindModel)
  PIMO_CONFINED_OBSERVABLE(bool, isPresented, IsPresented)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, query, Query, storeQuery)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::MailBodyFindBodies, bodies, Bodies, storeBodies)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::MailBodyFindMatches, matches, Matches, storeMatches)
  PIMO_CONFINED_OBSERVABLE(qint64, selectedIndex, SelectedIndex)

 public:
  static constexpr qsizetype kChunkGraphemes = 1000;
  using Body = MailBodyFindBody;
  using Match = MailBodyFindMatch;
  using Chunk = MailBodyFindChunk;

  explicit MailBodyFindModel(QObject* parent = nullptr);

  // Stores the query, then refreshes (keeping nothing) even when unchanged.
  void setQuery(const QString& query);
  // Replaces the bodies and tells the observers, equal or not; computes
  // nothing: refreshMatches follows.
  void setBodies(const MailBodyFindBodies& bodies);
  // Every match again; with keep, the current match stays selected while it
  // exists, else the index is kept as far as the shorter list allows.
  void refreshMatches(bool preservingSelection);
  std::optional<Match> selectedMatch() const;
  std::optional<QString> selectedMatchScrollID() const;
  // Registers a body, or replaces its text; refreshes keeping the selection
  // unless the text is unchanged.
  void updateBody(const QString& id, const QString& text);
  // The matches of one body: where they start in matches() and how many
  // (a body's matches lie together).
  std::pair<qsizetype, qsizetype> matchSpan(const QString& bodyID) const;
  // Moves the selection by step, wrapping at both ends.
  void moveSelection(qint64 step);
  // Hides the bar and clears the bodies and the query.
  void dismiss();

  // The text in pieces of kChunkGraphemes grapheme clusters (the last holds
  // the rest); none for an empty text.
  static QList<Chunk> chunks(const QString& text);
  // The row identity of a body's chunk: "find.<body>.<index>".
  static QString rowID(const QString& bodyID, qsizetype chunkIndex);
  // Every non-overlapping occurrence of query in text, left to right.
  static QList<qsizetype> occurrences(const QString& text, const QString& query);

 private:
  mutable QHash<QString, std::pair<qsizetype, qsizetype>> spans_;
  mutable bool spansValid_ = false;
};

// What find searches of a message: its plain body trimmed, else the text of
// its HTML body; empty unless its body state is exactly "available".
QString findableMessageText(const wire::MailMessage& message);
// The bodies of a thread, in its order; a thread without message records
// gives one body "thread", the readable text of its own body.
MailBodyFindBodies findBodies(const wire::MailThreadDetail& detail);

}  // namespace pimo::ui
