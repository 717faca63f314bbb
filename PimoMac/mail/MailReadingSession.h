// Where the reader was in each conversation: the scroll offset and the
// cards opened or closed, for the 32 conversations touched last, kept
// across restarts as one JSON data value, "mail.readingPositions.v1".
//
//   MailReadingSession session(UserDefaults::standard(), clock);
//   session.setExpanded(true, "m2", "a1:t9");   // saved 350 ms after the last change
//   session.isExpanded("m2", "a1:t9", false);   // true
//   session.save();                              // at once (the reader goes away)
//
// The stored document is an object of thread key → entry (MailReadingPosition.h).
// Reading is strict: one entry that does not decode voids the whole
// document, which stays stored as it was until the next save replaces it.
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <deque>
#include <map>
#include <string>

#include "PimoMac/mail/MailReadingPosition.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class Clock;
class UserDefaults;

class MailReadingSession : public QObject {
  Q_OBJECT
 public:
  using Entry = MailReadingPositionEntry;
  static constexpr int kLimit = 32;
  static constexpr int kFlagLimit = 100;
  static constexpr char kDefaultsKey[] = "mail.readingPositions.v1";

  MailReadingSession(UserDefaults& defaults, Clock& clock, QObject* parent = nullptr);
  ~MailReadingSession() override;

  double offset(const QString& threadKey) const;
  bool isExpanded(const QString& messageID, const QString& threadKey, bool fallback) const;
  // Negative (but not -0), infinite and NaN offsets are ignored.
  void setOffset(double offset, const QString& threadKey);
  // Ignored for a 101st message of one thread.
  void setExpanded(bool expanded, const QString& messageID, const QString& threadKey);
  // Writes the document now (and drops a pending delayed save).
  void save();

  const std::map<std::string, Entry>& entries() const { return entries_; }
  // Least recently touched first.
  const std::deque<std::string>& recency() const { return recency_; }
  // The stored document's form of entries.
  static QByteArray encode(const std::map<std::string, Entry>& entries);
  // The entries of a stored document; none when any part does not decode.
  static std::optional<std::map<std::string, Entry>> decode(const QByteArray& document);

 private:
  void touch(const std::string& threadKey);
  Task<void> saveLater();
  UserDefaults& defaults_;
  Clock& clock_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> recency_;
  TaskHandle saveTask_;
};

}  // namespace pimo::ui
