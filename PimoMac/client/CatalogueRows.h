// How the command table's rows are written, one family a source file
// (CatalogueAccountRows.cpp, ...): each row ties its method to the record
// types of its entry in CoreCommandCatalogue.h, named once and checked
// against the entry's own types, and brings the row's text coding.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"

namespace pimo::client::catalogue_rows {

template <class T>
struct RecordOf {
  using type = T;
};
template <class T>
struct RecordOf<std::optional<T>> {
  using type = T;
};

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

constexpr CommandPath pathOf(std::string_view method) {
  return isCancellableMethod(method) ? CommandPath::registered : CommandPath::plain;
}

template <class Request, class Read>
constexpr CatalogueRow rowOf(std::string_view method, std::string_view request, std::string_view response) {
  return CatalogueRow{method, request, response, pathOf(method), &encodeAsText<Request>, &readAsText<Read>};
}

template <class Entry, class Request, class Response>
constexpr CatalogueRow row(const Entry& entry, std::string_view request, std::string_view response) {
  static_assert(std::is_same_v<typename Entry::RequestType, Request>);
  static_assert(std::is_same_v<typename RecordOf<typename Entry::ResponseType>::type, Response>);
  return rowOf<Request, typename Entry::ResponseType>(entry.method, request, response);
}

}  // namespace pimo::client::catalogue_rows

// One row of an entry of `commands`.
#define PIMO_CATALOGUE_ROW(entry, Request, Response)                                                   \
  ::pimo::client::catalogue_rows::row<decltype(::pimo::client::commands::entry), ::pimo::wire::Request, \
                                      ::pimo::wire::Response>(::pimo::client::commands::entry, #Request, #Response)
