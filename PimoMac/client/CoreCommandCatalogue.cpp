#include "PimoMac/client/CoreCommandCatalogue.h"

#include <vector>

namespace pimo::client {

namespace {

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

std::span<const CatalogueRow> accountCatalogueRows();
std::span<const CatalogueRow> mailCatalogueRows();
std::span<const CatalogueRow> composeCatalogueRows();
std::span<const CatalogueRow> invoiceCatalogueRows();

std::span<const CatalogueRow> commandCatalogue() {
  static const std::vector<CatalogueRow> rows = [] {
    std::vector<CatalogueRow> out;
    for (const auto family : {accountCatalogueRows(), mailCatalogueRows(), composeCatalogueRows(),
                              invoiceCatalogueRows()})
      out.insert(out.end(), family.begin(), family.end());
    return out;
  }();
  return rows;
}

namespace {

// Without a context, as the client's own call: its steps follow one another
// on the pool and the service's thread, and only the caller's resumption
// waits for the caller's thread.
ui::Task<CommandExchange> exchangeAsText(ui::Unbound, const CatalogueRow& row, CoreAPIClient client,
                                         std::string method, nlohmann::json params) {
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

}  // namespace

ui::Task<CommandExchange> sendAsText(const CatalogueRow& row, CoreAPIClient client, std::string method,
                                     nlohmann::json params) {
  return exchangeAsText(ui::Unbound{}, row, std::move(client), std::move(method), std::move(params));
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
