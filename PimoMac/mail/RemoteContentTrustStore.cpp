/*
 * Turns a JSON text held in the user defaults into permission rules, answers lookups against them
 * and writes changed lists back. Lookups take the text itself, so a caller can read it once and
 * ask several questions. Changes follow one path: decode the stored text, edit the list, then
 * write the whole list with save(). A rule without a message id covers a sender, one with an id
 * covers a single message, and both are tied to one account. Addresses are compared in normalized
 * form, while account and message ids must match exactly.
 */
#include "PimoMac/mail/RemoteContentTrustStore.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui::RemoteContentTrustStore {

namespace {

bool isLineBreakOrSpace(char32_t c) {
  return QChar::isSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// An absent message id is fine, since it marks a sender rule, but an empty one is neither kind of
// rule and fails.
bool isValidRule(const Rule& rule) {
  return !rule.accountID.isEmpty() && isValidSenderEmail(rule.senderEmail) &&
         (!rule.messageID || !rule.messageID->isEmpty());
}

// A missing key and a JSON null both read as absent. A value of another type clears ok, and
// nothing here sets it back to true, so one flag can gather the result of several calls.
std::optional<QString> optionalText(const QJsonObject& object, const char* key, bool& ok) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) ok = false;
  return value.toString();
}

// Rules that fail validation are already gone from this list, so saving it also removes them from
// the stored text.
std::vector<Rule> storedRules(UserDefaults& defaults) {
  return rules(defaults.string(QLatin1String(kImagePermissionsKey)));
}

// Counts user-visible characters, so a cut never splits an emoji sequence or a letter from its
// combining accent. For "abc" and 2 the boundaries are 1 and 2, which gives "ab".
QString firstGraphemes(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  qsizetype position = 0;
  while (seen < count) {
    const qsizetype next = finder.toNextBoundary();
    // The finder returns -1 past the end: the text has fewer than count characters and is returned
    // whole.
    if (next < 0) return text;
    position = next;
    ++seen;
  }
  return text.left(position);
}

}  // namespace

QString normalizedAddress(const QString& address) { return address.trimmed().toLower(); }

bool isValidSenderEmail(const QString& address) {
  const QString normalized = normalizedAddress(address);
  const QStringList pieces = normalized.split('@', Qt::KeepEmptyParts);
  if (pieces.size() != 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) return false;
  // Walks whole code points, because a character outside the basic plane would otherwise appear as
  // two surrogates.
  for (char32_t c : normalized.toUcs4()) {
    if (isLineBreakOrSpace(c)) return false;
    if (c == '<' || c == '>' || c == ',' || c == ';' || c == '*') return false;
    if (c < 32 || c == 127) return false;
  }
  return true;
}

// Works in two stages. Any entry of the wrong shape, such as a numeric id or a subject that isn't
// a string, empties the whole result. An entry of the right shape with unusable content, such as
// an empty accountID, is dropped alone and the others stay.
std::vector<Rule> rules(const QString& document) {
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(document.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !json.isObject()) return {};
  const QJsonObject root = json.object();
  const QJsonValue version = root.value(QLatin1String("version"));
  const QJsonValue list = root.value(QLatin1String("rules"));
  if (!version.isDouble() || !list.isArray()) return {};
  const double number = version.toDouble();
  // JSON numbers arrive as doubles; a version such as 2.5 is refused here.
  if (number != std::floor(number)) return {};
  std::vector<Rule> decoded;
  for (const QJsonValue& item : list.toArray()) {
    if (!item.isObject()) return {};
    const QJsonObject object = item.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue account = object.value(QLatin1String("accountID"));
    const QJsonValue sender = object.value(QLatin1String("senderEmail"));
    if (!id.isString() || !account.isString() || !sender.isString()) return {};
    Rule rule;
    rule.id = QUuid::fromString(id.toString());
    // QUuid also parses the form in braces, which has 38 characters. Requiring 36, that is 32 hex
    // digits and 4 hyphens, leaves the plain form that save() writes.
    if (rule.id.isNull() || id.toString().size() != 36) return {};
    rule.accountID = account.toString();
    rule.senderEmail = sender.toString();
    bool ok = true;
    rule.messageID = optionalText(object, "messageID", ok);
    rule.subject = optionalText(object, "subject", ok);
    if (!ok) return {};
    decoded.push_back(std::move(rule));
  }
  if (number != 2) return {};
  std::vector<Rule> valid;
  for (auto& rule : decoded)
    if (isValidRule(rule)) valid.push_back(std::move(rule));
  return valid;
}

bool isSenderAllowed(const QString& senderEmail, const QString& accountID, const QString& document) {
  if (!isValidSenderEmail(senderEmail) || accountID.isEmpty()) return false;
  const QString sender = normalizedAddress(senderEmail);
  const auto all = rules(document);
  // The test for an absent messageID keeps a permission for one message from opening up everything
  // else by that sender.
  return std::any_of(all.begin(), all.end(), [&](const Rule& rule) {
    return rule.accountID == accountID && normalizedAddress(rule.senderEmail) == sender && !rule.messageID;
  });
}

bool isMessageAllowed(const RemoteImageContext& context, const QString& document) {
  // This early return matters for the comparison below: two absent optionals compare equal, so a
  // context without an id would otherwise match a sender rule.
  if (!context.messageID || context.messageID->isEmpty()) return false;
  const QString sender = normalizedAddress(context.senderEmail);
  const auto all = rules(document);
  return std::any_of(all.begin(), all.end(), [&](const Rule& rule) {
    return rule.accountID == context.accountID && normalizedAddress(rule.senderEmail) == sender &&
           rule.messageID == context.messageID;
  });
}

void allowSender(const QString& senderEmail, const QString& accountID, UserDefaults& defaults) {
  if (accountID.isEmpty() || !isValidSenderEmail(senderEmail)) return;
  // Keeps the list free of a second equal sender rule; the stored text isn't rewritten in that
  // case.
  if (isSenderAllowed(senderEmail, accountID, defaults.string(QLatin1String(kImagePermissionsKey)))) return;
  auto list = storedRules(defaults);
  list.push_back(Rule{QUuid::createUuid(), accountID, normalizedAddress(senderEmail), std::nullopt, std::nullopt});
  save(list, defaults);
}

void removeSenderRules(const QString& senderEmail, const QString& accountID, UserDefaults& defaults) {
  auto list = storedRules(defaults);
  const QString sender = normalizedAddress(senderEmail);
  // Removes sender rules only. Permissions for single messages from the same address survive.
  std::erase_if(list, [&](const Rule& rule) {
    return rule.accountID == accountID && normalizedAddress(rule.senderEmail) == sender && !rule.messageID;
  });
  save(list, defaults);
}

void allowMessage(const RemoteImageContext& context, const QString& subject, UserDefaults& defaults) {
  // A context with any review reason gets no new rule, whatever the reason says.
  if (context.accountID.isEmpty() || !isValidSenderEmail(context.senderEmail) || context.reviewReason ||
      !context.messageID || context.messageID->isEmpty())
    return;
  if (isMessageAllowed(context, defaults.string(QLatin1String(kImagePermissionsKey)))) return;
  auto list = storedRules(defaults);
  // The subject is capped at 240 visible characters, which bounds what a long subject adds to the
  // defaults.
  list.push_back(Rule{QUuid::createUuid(), context.accountID, normalizedAddress(context.senderEmail), context.messageID,
                      firstGraphemes(subject, 240)});
  save(list, defaults);
}

void removeRules(const RemoteImageContext& context, UserDefaults& defaults) {
  auto list = storedRules(defaults);
  const QString sender = normalizedAddress(context.senderEmail);
  std::erase_if(list, [&](const Rule& rule) {
    // Without a message id the predicate is false for each rule, so sender rules, whose id is
    // absent too, aren't deleted by accident.
    return context.messageID && rule.accountID == context.accountID &&
           normalizedAddress(rule.senderEmail) == sender && rule.messageID == context.messageID;
  });
  save(list, defaults);
}

void removeRule(const Rule& rule, UserDefaults& defaults) {
  auto list = storedRules(defaults);
  // Matches on the id alone, so a copy whose other fields differ still removes its stored rule.
  std::erase_if(list, [&](const Rule& stored) { return stored.id == rule.id; });
  save(list, defaults);
}

// Replaces the complete stored document and doesn't validate; an invalid rule would be written but
// left out by the next rules() call.
void save(const std::vector<Rule>& list, UserDefaults& defaults) {
  QJsonArray array;
  for (const Rule& rule : list) {
    QJsonObject object{{QStringLiteral("id"), rule.id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("accountID"), rule.accountID},
                       {QStringLiteral("senderEmail"), rule.senderEmail}};
    // Absent optionals are left out instead of being written as null. rules() reads both as
    // absent.
    if (rule.messageID) object.insert(QStringLiteral("messageID"), *rule.messageID);
    if (rule.subject) object.insert(QStringLiteral("subject"), *rule.subject);
    array.append(object);
  }
  const QJsonObject root{{QStringLiteral("version"), 2}, {QStringLiteral("rules"), array}};
  defaults.setString(QLatin1String(kImagePermissionsKey),
                     QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

QStringList legacyTrustedSenders(UserDefaults& defaults) {
  const QString text = defaults.string(QLatin1String(kLegacyTrustedSendersKey));
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !json.isArray()) return {};
  QStringList out;
  for (const QJsonValue& item : json.array()) {
    if (!item.isString()) return {};
    const QString address = normalizedAddress(item.toString());
    if (isValidSenderEmail(address)) out.append(address);
  }
  out.removeDuplicates();
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pimo::ui::RemoteContentTrustStore
