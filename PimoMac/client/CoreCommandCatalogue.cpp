#include "PimoMac/client/CoreCommandCatalogue.h"

#include "PimoMac/client/PimoCoreService.h"

#include <type_traits>

namespace pimo::client {

namespace {

template <class T>
struct RecordOf {
  using type = T;
};
template <class T>
struct RecordOf<std::optional<T>> {
  using type = T;
};

constexpr CommandPath pathOf(std::string_view method) {
  return isCancellableMethod(method) ? CommandPath::registered : CommandPath::plain;
}

template <class Response>
std::variant<std::string, wire::CoreAPIError> readAsText(const QByteArray& reply) {
  auto result = readReply<Response>(reply);
  if (auto* error = std::get_if<wire::CoreAPIError>(&result)) return std::move(*error);
  return wire::toText(std::get<Response>(result));
}

template <class Request>
std::expected<std::string, wire::WireError> encodeAsText(const nlohmann::json& params) {
  auto request = wire::decode<Request>(params);
  if (!request) return std::unexpected(std::move(request.error()));
  return wire::toText(*request);
}

template <class Entry, class Request, class Response>
constexpr CatalogueRow row(const Entry& entry, std::string_view request, std::string_view response) {
  static_assert(std::is_same_v<typename Entry::RequestType, Request>);
  static_assert(std::is_same_v<typename RecordOf<typename Entry::ResponseType>::type, Response>);
  using Read = typename Entry::ResponseType;
  return CatalogueRow{entry.method, request, response, pathOf(entry.method), &encodeAsText<Request>,
                      &readAsText<Read>};
}

// One row of an entry, its record types named once (checked against the
// entry's own types).
#define PIMO_CATALOGUE_ROW(entry, Request, Response) \
  row<decltype(commands::entry), wire::Request, wire::Response>(commands::entry, #Request, #Response)
#define PIMO_THREAD_ACTION_ROW(method)                                                                \
  CatalogueRow {                                                                                      \
    method, "MailThreadMutationRequest", "MailMutationResponse", CommandPath::plain,                  \
        &encodeAsText<wire::MailThreadMutationRequest>, &readAsText<wire::MailMutationResponse>                   \
  }

constexpr CatalogueRow kRows[] = {
    PIMO_CATALOGUE_ROW(accountList, AccountListRequest, AccountListResponse),
    PIMO_CATALOGUE_ROW(accountAdd, AccountAddRequest, AccountAddResponse),
    PIMO_CATALOGUE_ROW(accountOAuthStart, AccountOAuthStartRequest, AccountOAuthStartResponse),
    PIMO_CATALOGUE_ROW(accountUpdate, AccountUpdateRequest, AccountUpdateResponse),
    PIMO_CATALOGUE_ROW(accountSetDefault, AccountSetDefaultRequest, AccountSetDefaultResponse),
    PIMO_CATALOGUE_ROW(accountRemove, AccountRemoveRequest, AccountRemoveResponse),
    PIMO_CATALOGUE_ROW(accountResolveDuplicate, AccountResolveDuplicateRequest, AccountResolveDuplicateResponse),
    PIMO_CATALOGUE_ROW(accountRetryCleanup, AccountRetryCleanupRequest, AccountRetryCleanupResponse),
    PIMO_CATALOGUE_ROW(accountRebuildCache, AccountRebuildCacheRequest, AccountRebuildCacheResponse),
    PIMO_CATALOGUE_ROW(accountHealth, AccountHealthRequest, AccountHealthResponse),

    PIMO_CATALOGUE_ROW(mailListThreads, ListThreadsRequest, ListThreadsResponse),
    PIMO_CATALOGUE_ROW(mailLoadMore, MailLoadMoreRequest, MailLoadMoreResponse),
    PIMO_CATALOGUE_ROW(mailRetryHistory, MailLoadMoreRequest, MailLoadMoreResponse),
    PIMO_CATALOGUE_ROW(mailGetThread, GetThreadRequest, GetThreadResponse),
    PIMO_CATALOGUE_ROW(mailListFolderStats, ListFolderStatsRequest, ListFolderStatsResponse),
    PIMO_CATALOGUE_ROW(mailListLabels, MailListLabelsRequest, MailListLabelsResponse),
    PIMO_CATALOGUE_ROW(mailCreateLabel, MailCreateLabelRequest, MailCreateLabelResponse),
    PIMO_CATALOGUE_ROW(mailDeleteLabel, MailDeleteLabelRequest, MailDeleteLabelResponse),
    PIMO_THREAD_ACTION_ROW("mail.markRead"),
    PIMO_THREAD_ACTION_ROW("mail.markUnread"),
    PIMO_THREAD_ACTION_ROW("mail.toggleStar"),
    PIMO_THREAD_ACTION_ROW("mail.moveToInbox"),
    PIMO_THREAD_ACTION_ROW("mail.archive"),
    PIMO_THREAD_ACTION_ROW("mail.trash"),
    PIMO_THREAD_ACTION_ROW("mail.spam"),
    PIMO_CATALOGUE_ROW(mailBatchModify, MailBatchModifyRequest, MailBatchModifyResponse),
    PIMO_CATALOGUE_ROW(mailEmptyTrash, MailEmptyTrashRequest, MailEmptyTrashResponse),
    PIMO_CATALOGUE_ROW(mailGetAttachment, GetAttachmentRequest, GetAttachmentResponse),
    PIMO_CATALOGUE_ROW(mailGetInlineImage, MailGetInlineImageRequest, MailGetInlineImageResponse),
    PIMO_CATALOGUE_ROW(mailExportRaw, MailExportRawRequest, MailExportRawResponse),
    PIMO_CATALOGUE_ROW(mailRefresh, MailRefreshRequest, MailRefreshResponse),
    PIMO_CATALOGUE_ROW(mailRetryReceiveFailures, MailRetryReceiveFailuresRequest, MailRetryReceiveFailuresResponse),
    PIMO_CATALOGUE_ROW(mailRetryMutations, MailMutationsRequest, MailMutationsResponse),
    PIMO_CATALOGUE_ROW(mailReconcileMutations, MailMutationsRequest, MailMutationsResponse),
    PIMO_CATALOGUE_ROW(syncResumeAfterSystemRecovery, SyncResumeAfterSystemRecoveryRequest,
                       SyncResumeAfterSystemRecoveryResponse),
};

#undef PIMO_CATALOGUE_ROW
#undef PIMO_THREAD_ACTION_ROW

// Text calls go through the client as bytes already encoded, and the reply
// comes back unread for the row's own reader.
struct EncodedParams {
  QByteArray bytes;
};
struct UnreadReply {
  QByteArray bytes;
};
QByteArray encodeCommandParams(const EncodedParams& params) { return params.bytes; }
std::variant<UnreadReply, wire::CoreAPIError> decodeCommandReply(std::type_identity<UnreadReply>,
                                                                 const QByteArray& reply) {
  return UnreadReply{reply};
}

}  // namespace

std::span<const CatalogueRow> commandCatalogue() { return kRows; }

ui::Task<CommandExchange> sendAsText(const CatalogueRow& row, CoreAPIClient client, std::string method,
                                     nlohmann::json params) {
  auto encode = [encodeParams = row.encodeParamsText, params = std::move(params)] { return encodeParams(params); };
  auto encoded = co_await ui::offload(ui::WorkPool::coding, std::move(encode));
  if (!encoded) throw CommandParamsError(std::move(encoded.error()));
  CommandExchange exchange;
  exchange.sent = std::move(*encoded);
  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  const EncodedParams encodedParams{QByteArray::fromStdString(exchange.sent)};
  UnreadReply reply = co_await client.request<UnreadReply>(std::move(method), encodedParams);
  auto read = [readReply = row.readReplyText, bytes = std::move(reply.bytes)] { return readReply(bytes); };
  auto result = co_await ui::offload(ui::WorkPool::coding, std::move(read));
  if (auto* error = std::get_if<wire::CoreAPIError>(&result)) throw *error;
  exchange.data = std::move(std::get<std::string>(result));
  co_return exchange;
}

std::string_view pathName(CommandPath path) { return path == CommandPath::registered ? "registered" : "plain"; }

namespace commands {

std::string_view threadActionMethod(ThreadAction action) {
  switch (action) {
    case ThreadAction::markRead:
      return "mail.markRead";
    case ThreadAction::markUnread:
      return "mail.markUnread";
    case ThreadAction::toggleStar:
      return "mail.toggleStar";
    case ThreadAction::moveToInbox:
      return "mail.moveToInbox";
    case ThreadAction::archive:
      return "mail.archive";
    case ThreadAction::trash:
      return "mail.trash";
    case ThreadAction::spam:
      return "mail.spam";
  }
  return "mail.markRead";
}

}  // namespace commands

}  // namespace pimo::client
