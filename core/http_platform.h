// Requests of the core's HTTPS client to hosts named by outside input
// (links in mail): a cookie store shared by the requests of one
// conversation, and a rule on the addresses the transfer may connect to.
// Kept apart from core/http_client.h, which many units include.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http_client.h"

namespace pimo::http_client {

// Cookies kept between the requests that share one store (set by one
// answer, sent with the next request to that site); nothing is written to
// disk. Safe to share between threads.
class CookieStore {
 public:
  CookieStore();
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Where a request may connect. With `public_only`, every address the
// transfer connects to, on every attempt, is checked before its socket
// opens (core/address_policy.h); a refused one ends the request with the
// failure "address not allowed". `connect_to` entries
// ("HOST:PORT:ADDRESS:PORT") send a host name to the given address, and
// those exact addresses pass the check; only a test build's overrides set
// them. Proxy settings of the environment are ignored. Such requests keep
// connections of their own, never one opened without the check.
struct ConnectPolicy {
  bool public_only = true;
  std::vector<std::string> connect_to;
};

struct GuardedRequest {
  Request request;
  std::shared_ptr<CookieStore> cookies;  // none: no cookies at all
  ConnectPolicy policy;
};

inline constexpr std::string_view kAddressNotAllowed = "address not allowed";

// Invoice-issuing platforms (pages, lookups and documents linked from
// mail): 10 s to connect, 30 s per request, body caps set per request.
const Profile& invoice_platform_profile();
const Client& invoice_platform();

boost::asio::awaitable<Result> perform_guarded(const Client& client, GuardedRequest request);
boost::asio::awaitable<StreamResult> open_guarded_stream(const Client& client, GuardedRequest request);

}  // namespace pimo::http_client
