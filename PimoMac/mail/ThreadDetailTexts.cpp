/*
 * Turns the mailbox's selection and a thread's wire records into the choices and sentences the
 * reading pane shows, changing neither. The selection functions read the model anew on each call,
 * so an answer holds only until the model changes. detailContentState picks the kind of page, and
 * bodyUnavailableReason reduces the failures of several messages to one notice by way of a ranked
 * table.
 */
#include "PimoMac/mail/ThreadDetailTexts.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <array>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// One failure code with its sentence and the button it allows. The sentence is kept untranslated
// so that the table can be constexpr; tr runs when a row is picked.
struct RankedCode {
  const char* code;
  const char* message;
  enum { settings, retryWhenRetryable, none } action;
};

// First in this order decides.
constexpr std::array<RankedCode, 10> kRankedCodes{{
    {"authentication", "Reconnect this account to download message bodies.", RankedCode::settings},
    {"localStorage", "Pimo couldn't save the message body locally. Check available disk space, then try again.",
     RankedCode::retryWhenRetryable},
    {"messageFormat", "The mail server returned a body Pimo couldn't safely decode.", RankedCode::none},
    {"notFound", "This message is no longer available on the mail server.", RankedCode::none},
    {"rateLimited", "The mail server is limiting requests. Wait a moment, then try again.",
     RankedCode::retryWhenRetryable},
    {"serverTimeout",
     "The mail server took too long to send this message. Pimo stopped waiting so you can keep working.",
     RankedCode::retryWhenRetryable},
    {"providerIncomplete", "The mail server returned an incomplete message. Try downloading it again.",
     RankedCode::retryWhenRetryable},
    {"providerChanged",
     "This message moved while Pimo was syncing. Pimo will refresh its server location and try again.",
     RankedCode::retryWhenRetryable},
    {"network", "Pimo couldn't reach the mail server. Check your connection, then try again.",
     RankedCode::retryWhenRetryable},
    {"provider", "The mail server could not provide this message body.", RankedCode::retryWhenRetryable},
}};

}  // namespace

// Joins account and thread, as in "acct1:t9", so equal thread ids in two accounts give different
// keys. With nothing selected the key is just ":".
QString threadKey(const MailboxModel& mailbox) {
  return mailbox.selectedThreadAccountID().value_or(QString()) + QLatin1Char(':') +
         mailbox.selectedThreadID().value_or(QString());
}

// Gives nullopt both when no account is selected and when the selected one is not among the
// mailbox's accounts.
std::optional<QString> selectedThreadAccountIdentity(const MailboxModel& mailbox) {
  const auto account = mailbox.selectedThreadAccountID();
  if (!account) return std::nullopt;
  for (const auto& a : mailbox.accounts())
    if (QString::fromStdString(a.accountId) == *account) return QString::fromStdString(a.identity);
  return std::nullopt;
}

// A search query switches the batch state off, however many threads are selected.
bool isBatchSelection(const MailboxModel& mailbox) {
  return mailbox.selectedThreadSelectionIDs().size() >= 2 && !mailbox.hasSearchQuery();
}

// The order of the tests is the priority. Three selected threads show the batch page even while a
// detail loads, and loading hides both an earlier error and a detail still held. Only when none of
// these applies does a missing detail choose between the search and the empty page.
DetailContentState detailContentState(const MailboxModel& mailbox) {
  if (isBatchSelection(mailbox)) return DetailContentState::batch;
  if (mailbox.isLoadingDetail()) return DetailContentState::loading;
  if (mailbox.detailErrorMessage()) return DetailContentState::unavailable;
  if (!mailbox.threadDetail())
    return mailbox.hasSearchQuery() ? DetailContentState::searchPlaceholder : DetailContentState::noSelection;
  return DetailContentState::conversation;
}

// Looks the selection up in the listed threads, matching account as well as thread id so that the
// same id in another account isn't taken. A selected thread that is not listed gives nullopt.
std::optional<wire::MailThreadSummary> detailRetryTarget(const MailboxModel& mailbox) {
  const auto account = mailbox.selectedThreadAccountID();
  const auto thread = mailbox.selectedThreadID();
  if (!account || !thread) return std::nullopt;
  for (const auto& summary : mailbox.threads())
    if (q(summary.accountId) == *account && q(summary.threadId) == *thread) return summary;
  return std::nullopt;
}

bool hasUnavailableBody(const wire::MailThreadDetail& detail) {
  for (const auto& message : detail.messages)
    if (message.bodyState == std::optional<std::string>("unavailable")) return true;
  return false;
}

// Gathers the codes of all unavailable messages first, then lets the table's order decide, not the
// order of the messages. With "network" on one message and "authentication" on another, the
// authentication row comes first, so the notice offers account settings and no retry.
BodyUnavailableReason bodyUnavailableReason(const wire::MailThreadDetail& detail) {
  QSet<QString> codes;
  bool anyRetryable = false;
  for (const auto& message : detail.messages) {
    if (message.bodyState != std::optional<std::string>("unavailable")) continue;
    if (message.bodyFailureCode) codes.insert(q(*message.bodyFailureCode));
    // One retryable failure is enough, even if its code is not the one whose sentence is shown.
    if (message.bodyFailureRetryable.value_or(false)) anyRetryable = true;
  }
  for (const RankedCode& ranked : kRankedCodes) {
    if (!codes.contains(QLatin1String(ranked.code))) continue;
    return {.message = tr(ranked.message),
            .offersAccountSettings = ranked.action == RankedCode::settings,
            .offersRetry = ranked.action == RankedCode::retryWhenRetryable && anyRetryable};
  }
  // Reached when no code was given or none is in the table; retry is then offered whatever the
  // messages' retryable flags say.
  return {.message = tr("Pimo kept the message header. Check your connection and try downloading the body again."),
          .offersRetry = true};
}

// A running download wins over the recorded state. A missing or unrecognised state counts as
// loaded.
MessageBodyState messageBodyState(const wire::MailMessage& message, bool isLoadingBody) {
  if (isLoadingBody) return MessageBodyState::downloading;
  if (message.bodyState == std::optional<std::string>("metadataOnly")) return MessageBodyState::metadataOnly;
  if (message.bodyState == std::optional<std::string>("unavailable")) return MessageBodyState::notDownloaded;
  return MessageBodyState::loaded;
}

// Prefers the thread's own list, then the last message's recipients, then a fixed sentence. In the
// list a blank name gives way to the email, so "Ann" and a nameless entry read as "Ann, " followed
// by that entry's email.
QString recipientSummary(const wire::MailThreadDetail& detail) {
  if (detail.toList && !detail.toList->empty()) {
    QStringList names;
    for (const auto& address : *detail.toList) {
      const QString name = address.name ? q(*address.name).trimmed() : QString();
      names.push_back(name.isEmpty() ? q(address.email) : name);
    }
    return names.join(QStringLiteral(", "));
  }
  if (!detail.messages.empty()) {
    const QString to = q(detail.messages.back().recipientsTo);
    if (!to.trimmed().isEmpty()) return to;
  }
  return tr("Recipients unavailable");
}

QString displayName(const std::string& sender, const std::string& senderEmail) {
  return sender.empty() ? q(senderEmail) : q(sender);
}

}  // namespace pimo::ui
