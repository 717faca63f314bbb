/*
 * Empties an account's Trash on the provider first and then removes the matching rows from the
 * local store. Gmail Trash is listed page by page and deleted in batches; for other providers a
 * mailbox is resolved and emptied over IMAP. The Gmail path hands the ids it deleted to
 * purge_local_trash, so only those messages go; the IMAP path hands over none, and the purge takes
 * what the local store files as Trash. A failed provider step skips the local purge, and the
 * background sync is woken whether that step succeeded or not.
 */
#include "core/mail/empty_trash.h"

#include <set>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/background_sync.h"
#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/endpoints.h"
#include "core/gmail_read.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/imap_client/mutations.h"
#include "core/mail/commands.h"
#include "core/mail/raw.h"
#include "core/provider/imap_mailbox_names.h"
#include "core/record.h"
#include "core/runtime.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::mail::empty_trash {

namespace asio = boost::asio;
using errors::DomainCode;
using errors::ErrorEnvelope;
using nlohmann::json;

namespace {

using Remote = std::expected<std::uint64_t, ErrorEnvelope>;

// One element of a Trash page's "messages": only "id" is read, and an
// element without one is skipped.
struct TrashPageItem {
  std::optional<std::string> id;
};
// Both fields may be missing: a page without "messages" adds no ids, and one without a token is
// the last.
struct TrashPage {
  std::optional<std::vector<TrashPageItem>> messages;
  std::optional<std::string> next_page_token;
};

// Allocated on first use and never freed, so the reference stays valid even while other static
// objects are destroyed at exit.
const record::Schema<TrashPageItem>& record_schema(record::Tag<TrashPageItem>) {
  static const auto& schema =
      *new record::Schema<TrashPageItem>{"TrashPageItem", {record::optional("id", &TrashPageItem::id)}};
  return schema;
}

const record::Schema<TrashPage>& record_schema(record::Tag<TrashPage>) {
  static const auto& schema = *new record::Schema<TrashPage>{
      "TrashPage",
      {record::optional("messages", &TrashPage::messages),
       record::optional("nextPageToken", &TrashPage::next_page_token)}};
  return schema;
}

ErrorEnvelope error(DomainCode domain, std::string_view provider_code, std::int32_t code, std::string message) {
  return errors::build_error(domain, std::string(provider_code), code, std::move(message));
}

// A refused Gmail call: its status and the start of its answer.
ErrorEnvelope gmail_rejected(std::string_view provider_code, const http_client::Response& response) {
  // Only 401 counts as an expired token. Other refusals, such as 403 or 500, become
  // AuthProviderDenied, with the real status kept as the code.
  const DomainCode domain = response.status == 401 ? DomainCode::AuthTokenExpired : DomainCode::AuthProviderDenied;
  return error(domain, provider_code, static_cast<std::int32_t>(response.status),
               bounded_provider_text(response.body));
}

std::string messages_url(std::string_view rest) {
  return endpoints::gmail_api_origin() + "/gmail/v1/users/me/messages" + std::string(rest);
}

// Collects the ids of all pages before anything is deleted. Any failure drops what was collected
// so far, so an incomplete listing never reaches the delete step.
asio::awaitable<std::expected<std::vector<std::string>, ErrorEnvelope>> list_gmail_trash(std::string token) {
  using Out = std::expected<std::vector<std::string>, ErrorEnvelope>;
  std::vector<std::string> ids;
  // The page tokens received so far; following one again would send the loop round the same pages
  // without end.
  std::set<std::string> seen_tokens;
  std::optional<std::string> page_token;
  while (true) {
    http_client::Request request;
    request.url = messages_url("?labelIds=TRASH&includeSpamTrash=true&maxResults=" + std::to_string(kTrashPageSize));
    // Absent from the first request. The token is encoded because it could contain characters that
    // have a meaning of their own in a query string.
    if (page_token) request.url += "&pageToken=" + http_client::percent_encode(*page_token);
    request.headers.push_back({"Authorization", "Bearer " + token});
    request.max_body_bytes = gmail_read::kListingBodyLimit;
    auto answer = co_await http_client::google().perform(std::move(request));
    if (!answer) {
      co_return Out(std::unexpected(
          error(DomainCode::NetworkTimeout, "GMAIL_TRASH_LIST_NETWORK", 503, bounded_provider_text(answer.error()))));
    }
    if (!answer->success()) co_return Out(std::unexpected(gmail_rejected("GMAIL_TRASH_LIST_REJECTED", *answer)));
    // Checked before parsing, so a page over the limit is refused and not read in part.
    if (answer->body_over_limit) {
      co_return Out(std::unexpected(error(DomainCode::Internal, "GMAIL_TRASH_LIST_DECODE", 502,
                                          "Gmail Trash page exceeds the supported size limit")));
    }
    auto page = record::read<TrashPage>(answer->body);
    if (!page) {
      co_return Out(std::unexpected(
          error(DomainCode::Internal, "GMAIL_TRASH_LIST_DECODE", 502, bounded_provider_text(page.error().message()))));
    }
    if (page->messages) {
      for (auto& item : *page->messages) {
        if (item.id && !item.id->empty()) ids.push_back(std::move(*item.id));
      }
    }
    // An empty token ends the listing just as a missing one does. The test comes after the ids are
    // taken, so the last page counts too.
    if (!page->next_page_token || page->next_page_token->empty()) break;
    // insert reports false for a token already in the set. With the tokens A, B, A the third page
    // ends in the error, before page A is requested again.
    if (!seen_tokens.insert(*page->next_page_token).second) {
      co_return Out(std::unexpected(
          error(DomainCode::Internal, "GMAIL_TRASH_PAGINATION_LOOP", 502, "Gmail repeated a Trash page token.")));
    }
    page_token = std::move(page->next_page_token);
  }
  co_return Out(std::move(ids));
}

// Sends the batches one after another and stops at the first failure; batches accepted before it
// stay deleted. ids must outlive this coroutine, because the batches are views into it. An empty
// list sends no request and succeeds.
asio::awaitable<std::expected<void, ErrorEnvelope>> delete_gmail_ids(std::string token,
                                                                    const std::vector<std::string>& ids) {
  using Out = std::expected<void, ErrorEnvelope>;
  for (auto batch : delete_batches(ids)) {
    http_client::Request request;
    request.method = "POST";
    request.url = messages_url("/batchDelete");
    request.headers.push_back({"Authorization", "Bearer " + token});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json{{"ids", json(std::vector<std::string>(batch.begin(), batch.end()))}}.dump();
    auto answer = co_await http_client::google().perform(std::move(request));
    if (!answer) {
      co_return Out(std::unexpected(
          error(DomainCode::NetworkTimeout, "GMAIL_TRASH_DELETE_NETWORK", 503, bounded_provider_text(answer.error()))));
    }
    if (!answer->success()) co_return Out(std::unexpected(gmail_rejected("GMAIL_TRASH_DELETE_REJECTED", *answer)));
  }
  co_return Out();
}

// The provider side of a Gmail account; `listed` receives the ids deleted.
asio::awaitable<Remote> empty_gmail_trash(std::string account_id, std::vector<std::string>& listed) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return Remote(std::unexpected(std::move(token.error())));
  auto ids = co_await list_gmail_trash(*token);
  if (!ids) co_return Remote(std::unexpected(std::move(ids.error())));
  auto deleted = co_await delete_gmail_ids(*token, *ids);
  if (!deleted) co_return Remote(std::unexpected(std::move(deleted.error())));
  // Reached only when all batches were accepted, so after any failure the caller's list is still
  // untouched.
  listed = std::move(*ids);
  co_return Remote(listed.size());
}

// Without a default label a compiler can warn about a kind that the switch does not name; the
// return after it covers such a value at run time.
DomainCode imap_failure_domain(imap_client::ImapErrorKind kind) {
  using K = imap_client::ImapErrorKind;
  switch (kind) {
    case K::Network:
    case K::IncompleteSnapshot: return DomainCode::NetworkTimeout;
    case K::AuthDenied:
    case K::ImapDisabled: return DomainCode::AuthProviderDenied;
    case K::Protocol:
    case K::TargetChanged:
    case K::UnsupportedMutation:
    case K::LocalStorage: return DomainCode::Internal;
  }
  return DomainCode::Internal;
}

// Runs two blocking jobs in turn: one resolves credentials and mailbox, the other empties the
// mailbox. An exception from a job gets its own "JOIN" code with 500, which keeps it apart from an
// error that the job returned.
asio::awaitable<Remote> empty_imap_trash(std::string account_id, provider::ProviderKind kind) {
  auto resolve = [account_id, kind]() { return resolve_imap_trash_target(account_id, kind); };
  std::optional<std::expected<ImapTrashTarget, std::string>> target;
  std::exception_ptr resolve_failure;
  try {
    target = co_await runtime::spawn_blocking(resolve);
  } catch (...) {
    resolve_failure = std::current_exception();
  }
  if (resolve_failure) {
    co_return Remote(std::unexpected(
        error(DomainCode::Internal, "IMAP_TRASH_RESOLVE_JOIN", 500, raw::join_failure_text(resolve_failure))));
  }
  // The optional is filled here, because the exception case has already returned; the test looks
  // at the result inside it.
  if (!*target) {
    co_return Remote(std::unexpected(error(DomainCode::AuthProviderDenied, "IMAP_TRASH_RESOLVE", 401,
                                           bounded_provider_text(target->error()))));
  }
  imap_client::EmptyTrashRequest request;
  request.connection = sync_imap::connection_request((*target)->credentials);
  request.mailbox = (*target)->mailbox;
  // A mailbox chosen only by its name carries this extra requirement, a recorded one does not. A
  // refusal on that ground comes back as kTrashRoleUnconfirmed below.
  request.require_server_trash = (*target)->by_name_only;
  auto expunge = [request]() {
    return runtime::run_blocking_future<imap_client::ImapResult<std::uint64_t>>(
        [request]() { return imap_client::empty_trash(request); });
  };
  std::optional<imap_client::ImapResult<std::uint64_t>> expunged;
  std::exception_ptr expunge_failure;
  try {
    expunged = co_await runtime::spawn_blocking(expunge);
  } catch (...) {
    expunge_failure = std::current_exception();
  }
  if (expunge_failure) {
    co_return Remote(std::unexpected(
        error(DomainCode::Internal, "IMAP_TRASH_DELETE_JOIN", 500, raw::join_failure_text(expunge_failure))));
  }
  if (!*expunged) {
    const auto& failure = expunged->error();
    // Reported like a missing mapping, with the same code and text as a failure to resolve, and
    // not as a failed delete. Other failures keep their own message and get 502.
    if (failure.message == imap_client::kTrashRoleUnconfirmed) {
      co_return Remote(std::unexpected(
          error(DomainCode::AuthProviderDenied, "IMAP_TRASH_RESOLVE", 401, std::string(kNoTrashMapping))));
    }
    co_return Remote(std::unexpected(error(imap_failure_domain(failure.kind), "IMAP_TRASH_DELETE", 502,
                                           bounded_provider_text(failure.message))));
  }
  co_return Remote(**expunged);
}

// Whether a message is in the purge: one of the listed ids (a JSON array
// bound to ?2), or in the account's Trash.
constexpr std::string_view kListedMessage = "message_id IN (SELECT value FROM json_each(?2))";
// The label list is wrapped in commas so that TRASH matches only as a whole entry: "INBOX,TRASH"
// becomes ",INBOX,TRASH," and matches, "TRASHED" becomes ",TRASHED," and does not. COALESCE turns
// a null list into an empty one. A message also counts when its thread is filed in 'trash',
// whatever its own folder.
constexpr std::string_view kTrashMessage =
    "(folder = 'trash' OR (',' || COALESCE(label_ids, '') || ',') LIKE '%,TRASH,%' OR thread_id IN "
    "(SELECT thread_id FROM mail_threads WHERE account_id = ?1 AND folder = 'trash'))";

// A thread row the purge removes: filed in 'trash' or holding a message of
// the purge (the JSON array of thread ids bound to ?2), and without any
// message now.
constexpr std::string_view kEmptiedThread =
    "(folder = 'trash' OR thread_id IN (SELECT value FROM json_each(?2))) AND NOT EXISTS (SELECT 1 FROM "
    "mail_messages m WHERE m.account_id = ?1 AND m.thread_id = mail_threads.thread_id)";

}  // namespace

// Cuts the list into consecutive views, the last one possibly shorter: with a batch size of 4, 10
// ids give 4, 4 and 2. An empty list gives no batch. The views point into ids, which must stay
// alive and unchanged while they are used.
std::vector<std::span<const std::string>> delete_batches(const std::vector<std::string>& ids) {
  std::vector<std::span<const std::string>> out;
  for (std::size_t at = 0; at < ids.size(); at += kTrashDeleteBatch) {
    out.emplace_back(ids.data() + at, std::min(kTrashDeleteBatch, ids.size() - at));
  }
  return out;
}

// Deletes in one transaction and in a fixed order. Attachments go before messages because they are
// found through the message rows, which would be gone otherwise. The result counts messages and
// threads; attachments and search rows are not reported.
std::expected<PurgeCounts, std::string> purge_local_trash(db::Connection& conn, std::string_view account_id,
                                                          const PurgeScope& scope) {
  using Out = std::expected<PurgeCounts, std::string>;
  // A missing list and an empty one differ. Without a list the account's Trash condition applies;
  // an empty list matches no message at all, though threads filed in 'trash' that have no messages
  // are still removed.
  const std::string in_purge(scope.listed_ids ? kListedMessage : kTrashMessage);
  // The whole list is bound as one JSON text, so its length does not run into SQLite's limit on
  // the number of parameters.
  const std::string ids = scope.listed_ids ? json(*scope.listed_ids).dump() : std::string();
  // Runs a statement on the messages of the purge (the listed ids bound
  // only when there are any).
  auto on_purge = [&](const std::string& sql) {
    return scope.listed_ids ? conn.execute(sql, account_id, ids) : conn.execute(sql, account_id);
  };
  auto tx = conn.begin();
  if (!tx) return Out(std::unexpected("begin Trash purge: " + tx.error().text()));

  // The threads that hold a message of the purge, read before it goes.
  const std::string touched_sql =
      "SELECT COALESCE(json_group_array(DISTINCT thread_id), '[]') FROM mail_messages WHERE account_id = ?1 AND " +
      in_purge;
  // The result is itself a JSON array such as ["t1","t2"], ready to be bound as ?2 of
  // kEmptiedThread.
  auto touched = scope.listed_ids ? conn.query_optional_text(touched_sql, account_id, ids)
                                  : conn.query_optional_text(touched_sql, account_id);
  if (!touched) return Out(std::unexpected("read Trash threads: " + touched.error().text()));
  const std::string threads = touched->value_or("[]");

  auto attachments = on_purge(
      "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT message_id FROM mail_messages "
      "WHERE account_id = ?1 AND " + in_purge + ")");
  if (!attachments) return Out(std::unexpected("delete Trash attachments: " + attachments.error().text()));
  auto messages = on_purge("DELETE FROM mail_messages WHERE account_id = ?1 AND " + in_purge);
  if (!messages) return Out(std::unexpected("delete Trash messages: " + messages.error().text()));

  // Has to follow the message delete, since kEmptiedThread asks for threads without any message
  // left. A thread with one purged message and one in the Inbox is among the touched threads but
  // keeps its row. The search rows go before the thread rows, because they are selected through
  // mail_threads.
  auto search_rows = conn.execute(
      "DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id IN (SELECT thread_id FROM mail_threads "
      "WHERE account_id = ?1 AND " + std::string(kEmptiedThread) + ")",
      account_id, threads);
  if (!search_rows) return Out(std::unexpected("delete Trash search rows: " + search_rows.error().text()));
  auto thread_rows =
      conn.execute("DELETE FROM mail_threads WHERE account_id = ?1 AND " + std::string(kEmptiedThread), account_id,
                   threads);
  if (!thread_rows) return Out(std::unexpected("delete Trash threads: " + thread_rows.error().text()));

  if (auto committed = tx->commit(); !committed) {
    return Out(std::unexpected("commit Trash purge: " + committed.error().text()));
  }
  // Both providers purge here; the next refresh counts the account again.
  db::forget_storage_bytes(conn, account_id);
  return Out(PurgeCounts{static_cast<std::uint64_t>(*messages), static_cast<std::uint64_t>(*thread_rows)});
}

// Prefers the mailbox recorded in the account's state and falls back to a usual name for the
// provider only when none is recorded. Credentials come first, so a failure there ends the call
// before any mailbox is looked up. The caller runs it as a blocking job.
std::expected<ImapTrashTarget, std::string> resolve_imap_trash_target(std::string_view account_id,
                                                                      provider::ProviderKind kind) {
  using Out = std::expected<ImapTrashTarget, std::string>;
  auto credentials = sync_imap::resolve_credentials(account_id);
  if (!credentials) return Out(std::unexpected(credentials.error().debug_message()));
  ImapTrashTarget target{std::move(*credentials), {}, false};
  if (auto recorded = sync_imap::read_preferred_mailbox_from_state(account_id, "trash")) {
    target.mailbox = std::move(*recorded);
    return target;
  }
  auto names = provider::imap_mailbox_names::imap_mailbox_candidates(kind, "trash");
  if (names.empty()) return Out(std::unexpected(std::string(kNoTrashMapping)));
  // Only the first candidate is used; the others are not tried. The flag set below tells the
  // caller that this mailbox was not recorded for the account.
  target.mailbox = std::string(names.front());
  target.by_name_only = true;
  return target;
}

// Takes params by value, so the coroutine owns its copy while it is suspended. An error from the
// local step does not mean that the provider's Trash is untouched: it has been emptied by then.
asio::awaitable<std::expected<json, ErrorEnvelope>> run(json params) {
  using Out = std::expected<json, ErrorEnvelope>;
  const std::string account_id = handler_support::read_trimmed_string(params, "accountId").value_or("");
  if (account_id.empty()) {
    co_return Out(std::unexpected(error(DomainCode::ValidationFailed, "ACCOUNT_ID_REQUIRED", 400,
                                        "accountId is required for mail.emptyTrash")));
  }
  auto find = [account_id]() { return account::get_account(account_id); };
  auto account = co_await runtime::spawn_blocking(find);
  // Stays empty both for a missing account and for a provider name that from_wire does not
  // recognise; both get the same 404.
  std::optional<provider::ProviderKind> kind;
  if (account) kind = provider::from_wire(account->provider);
  if (!kind) {
    co_return Out(
        std::unexpected(error(DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404, "The account no longer exists.")));
  }

  PurgeScope scope;
  // Only a starting value: both branches below assign it before it is read.
  Remote remote = std::unexpected(ErrorEnvelope{});
  if (*kind == provider::ProviderKind::Gmail) {
    std::vector<std::string> listed;
    remote = co_await empty_gmail_trash(account_id, listed);
    // Set even when Gmail listed nothing. The empty list keeps the purge from falling back to the
    // Trash condition, which could take messages that were not deleted on the provider.
    scope.listed_ids = std::move(listed);
  } else {
    remote = co_await empty_imap_trash(account_id, *kind);
  }
  if (!remote) {
    // Earlier Gmail batches may already be gone when a later one fails. No local row is removed
    // for them here; the sync is only woken.
    background_sync::wake_now(account_id);
    co_return Out(std::unexpected(std::move(remote.error())));
  }

  auto purge = [account_id, scope](db::Connection& conn) { return purge_local_trash(conn, account_id, scope); };
  std::expected<PurgeCounts, std::string> purged = std::unexpected(std::string());
  // An exception becomes an ordinary purge error, so the wake below happens in that case too.
  try {
    purged = co_await db::spawn_db(purge);
  } catch (const std::exception& e) {
    purged = std::unexpected(std::string(runtime::kSpawnBlockingJoin) + e.what());
  }
  background_sync::wake_now(account_id);
  if (!purged) {
    co_return Out(std::unexpected(
        error(DomainCode::LocalDbLocked, "EMPTY_TRASH_LOCAL_RECONCILE", 500,
              "Trash was emptied on the provider but local cache cleanup failed: " + purged.error())));
  }
  // The remote count comes from the provider step and the local ones from the rows deleted here,
  // so they can differ: 5 messages deleted remotely with only 3 of them cached give 5 and 3.
  co_return Out(json{{"accountId", account_id},
                     {"remoteDeleted", *remote},
                     {"localMessagesDeleted", purged->messages},
                     {"localThreadsDeleted", purged->threads}});
}

asio::awaitable<handler_support::CoreResponseEnvelope> handle_empty_trash(const json& params) {
  auto answer = co_await run(params);
  if (!answer) co_return handler_support::failure(std::move(answer.error()));
  co_return handler_support::success(std::move(*answer));
}

}  // namespace pimo::mail::empty_trash
