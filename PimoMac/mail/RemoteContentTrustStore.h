// The user's remote-image permissions: always load images from a sender, or
// always show them in one message, each for one receiving account. Stored in
// the user defaults as the text of {"version":2,"rules":[...]} under
// "mail.remoteContent.imagePermissions.v2"; the older list
// "mail.remoteContent.trustedSenders" (a JSON array of addresses) is read
// only, for the settings pane, and grants nothing.
//
//   RemoteContentTrustStore::allowSender("ann@example.org", "acct-1", UserDefaults::standard());
//   const QString text = defaults.string(RemoteContentTrustStore::kImagePermissionsKey);
//   RemoteContentTrustStore::isSenderAllowed("Ann@Example.org ", "acct-1", text);   // true
//
// No state of its own: every call reads the defaults afresh; GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>
#include <vector>

namespace pimo::ui {

class UserDefaults;

// The permission context of one message body, built by its host.
struct RemoteImageContext {
  QString accountID;
  QString senderEmail;
  std::optional<QString> messageID;
  // The core's "remoteContentReviewReason": "junk", or another concern.
  std::optional<QString> reviewReason;
  bool operator==(const RemoteImageContext&) const = default;
};

namespace RemoteContentTrustStore {

inline constexpr const char* kImagePermissionsKey = "mail.remoteContent.imagePermissions.v2";
inline constexpr const char* kLegacyTrustedSendersKey = "mail.remoteContent.trustedSenders";

struct Rule {
  QUuid id;
  QString accountID;
  QString senderEmail;                 // normalised when added
  std::optional<QString> messageID;    // absent: a sender rule
  std::optional<QString> subject;      // message rules, for display
  bool operator==(const Rule&) const = default;
};

// Trimmed of white space and line breaks, lower-cased.
QString normalizedAddress(const QString& address);
bool isValidSenderEmail(const QString& address);

// The valid rules of a stored document, in order; none for a document that
// does not decode or whose version is not 2.
std::vector<Rule> rules(const QString& document);
bool isSenderAllowed(const QString& senderEmail, const QString& accountID, const QString& document);
bool isMessageAllowed(const RemoteImageContext& context, const QString& document);

void allowSender(const QString& senderEmail, const QString& accountID, UserDefaults& defaults);
void removeSenderRules(const QString& senderEmail, const QString& accountID, UserDefaults& defaults);
void allowMessage(const RemoteImageContext& context, const QString& subject, UserDefaults& defaults);
void removeRules(const RemoteImageContext& context, UserDefaults& defaults);
void removeRule(const Rule& rule, UserDefaults& defaults);
void save(const std::vector<Rule>& rules, UserDefaults& defaults);
QStringList legacyTrustedSenders(UserDefaults& defaults);

}  // namespace RemoteContentTrustStore

}  // namespace pimo::ui
