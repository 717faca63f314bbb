/*
 * Builds the account errors with the text a view shows, sends the request that retries failed
 * receives, and turns a refresh reply into either a plain return or one thrown error. The error
 * text is composed once, in the constructor, so what() hands out a stored string and cannot fail.
 * The provider check works on a fixed list and needs no call to the core.
 */
#include "PimoMac/CoreAccountRepository.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// what_ has to stay declared after case_ and texts_: description() reads both, and members are
// initialised in declaration order.
AccountRepositoryError::AccountRepositoryError(Case which, QStringList texts)
    : case_(which), texts_(std::move(texts)), what_(description().toStdString()) {}

AccountRepositoryError AccountRepositoryError::invalidAuthorizationURL(QString url) {
  return AccountRepositoryError(Case::invalidAuthorizationURL, QStringList{std::move(url)});
}

AccountRepositoryError AccountRepositoryError::failures(QStringList texts) {
  return AccountRepositoryError(Case::failures, std::move(texts));
}

AccountRepositoryError AccountRepositoryError::unavailable() { return AccountRepositoryError(Case::unavailable, {}); }

QString AccountRepositoryError::description() const {
  switch (case_) {
    case Case::invalidAuthorizationURL:
      // value(0) gives an empty string for an empty list, where at(0) would be an out-of-range
      // access.
      return format(tr("The mail provider returned an invalid authorization URL: %@"), texts_.value(0));
    case Case::failures:
      return texts_.join('\n');
    case Case::unavailable:
      return tr("Account management is unavailable for this repository.");
  }
  return {};
}

const char* AccountRepositoryError::what() const noexcept { return what_.c_str(); }

Task<wire::MailRetryReceiveFailuresResponse> CoreAccountRepository::retryReceiveFailures(QString accountID) const {
  wire::MailRetryReceiveFailuresRequest request;
  request.accountId = accountID.toStdString();
  // The client is copied into the call: the repository may go before it ends.
  client::CoreAPIClient client = client_;
  co_return co_await client.request<wire::MailRetryReceiveFailuresResponse>("mail.retryReceiveFailures", request);
}

void initialSyncFailureError(const wire::MailRefreshResponse& response) {
  if (response.debugErrors) {
    if (response.debugErrors->empty()) return;
    QStringList texts;
    for (const auto& text : *response.debugErrors) texts.push_back(QString::fromStdString(text));
    throw AccountRepositoryError::failures(texts);
  }
  // A failed report without a text of its own still yields a line naming its account, so two
  // failures among three reports give two texts in one error.
  QStringList texts;
  for (const auto& report : response.reports) {
    if (report.ok) continue;
    if (report.error)
      texts.push_back(QString::fromStdString(*report.error));
    else
      texts.push_back(format(tr("Initial mailbox sync failed for %@."), QString::fromStdString(report.accountId)));
  }
  if (!texts.isEmpty()) throw AccountRepositoryError::failures(texts);
}

bool isUnsupportedProviderID(const QString& provider) {
  static const QStringList supported = {"gmail",   "netease163", "qq",     "mail139",
                                        "mail189", "aliyun",     "icloud", "custom"};
  // The list holds lower-case names, so " QQ " becomes "qq" and is supported, while an empty text
  // counts as unsupported.
  return !supported.contains(provider.trimmed().toLower());
}

}  // namespace pimo::ui
