#include "core/imap_client/inspection.h"

#include <nlohmann/json.hpp>

#include "core/imap_client/census.h"
#include "core/imap_client/change_inspection.h"
#include "core/imap_client/content_inspection.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/message_inspection.h"
#include "core/imap_client/steps.h"
#include "core/imap_client/sync_inspection.h"
#include "core/record.h"
#include "core/runtime.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::imap_client {

using json = nlohmann::json;

std::optional<ImapConnectionRequest> read_inspection_connection(const json& request, std::string& error) {
  auto it = request.find("connection");
  if (it == request.end() || !it->is_object()) {
    error = "the request needs a \"connection\" object";
    return std::nullopt;
  }
  const json& c = *it;
  try {
    ImapConnectionRequest r;
    r.host = c.at("host").get<std::string>();
    auto port = c.at("port").get<std::int64_t>();
    if (port <= 0 || port > 65535) throw std::out_of_range("port");
    r.port = static_cast<std::uint16_t>(port);
    auto security = c.value("security", std::string("ssl"));
    if (security != "ssl" && security != "starttls") throw std::invalid_argument("security");
    r.starttls = security == "starttls";
    r.login = c.at("login").get<std::string>();
    r.secret = c.at("secret").get<std::string>();
    r.id = c.value("id", false);
    return r;
  } catch (const std::exception& e) {
    error = std::string("invalid connection: ") + e.what();
    return std::nullopt;
  }
}

namespace {

json optional_number(const std::optional<std::uint32_t>& v) { return v ? json(*v) : json(nullptr); }

template <class T>
T run_async(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

InspectionAnswer connect(const ImapConnectionRequest& request) {
  auto r = run_async<ImapResult<void>>([&request]() { return probe_connection(request); });
  InspectionAnswer a;
  a.ok = r.has_value();
  if (!r) a.error = inspection_error(r.error());
  return a;
}

InspectionAnswer capabilities(const ImapConnectionRequest& request) {
  auto r = run_async<SyncResult<ImapSyncCapabilities>>([&request]() { return probe_capabilities(request); });
  return answer_of(r, [](const ImapSyncCapabilities& c) {
    return json{{"condstore", c.condstore}, {"enable", c.enable},   {"idle", c.idle},
                {"imap4rev1", c.imap4rev1}, {"move", c.move},       {"qresync", c.qresync},
                {"qresyncEnabled", c.qresync_enabled}, {"uidplus", c.uidplus}};
  });
}

json mailbox_value(const ImapSearchMailbox& m) {
  return {{"isAll", m.is_all}, {"isFlagged", m.is_flagged}, {"name", m.name}, {"role", m.role}};
}

InspectionAnswer mailboxes(const ImapConnectionRequest& request) {
  auto r = run_async<ImapResult<std::vector<ImapSearchMailbox>>>(
      [&request]() { return list_searchable_mailboxes(request); });
  return answer_of(r, [](const std::vector<ImapSearchMailbox>& list) {
    json out = json::array();
    for (const auto& m : list) out.push_back(mailbox_value(m));
    return out;
  });
}

asio::awaitable<ImapResult<StatusData>> status_of(const ImapConnectionRequest& request, std::string mailbox) {
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return ImapResult<StatusData>(std::unexpected(connection.error()));
  auto status = co_await status_with_timeout(*connection->session, mailbox);
  co_await logout_best_effort(std::move(*connection));
  co_return status;
}

InspectionAnswer status(const ImapConnectionRequest& request, const std::string& mailbox) {
  auto r = run_async<ImapResult<StatusData>>([&request, &mailbox]() { return status_of(request, mailbox); });
  return answer_of(r, [](const StatusData& s) {
    return json{{"messages", optional_number(s.messages)},
                {"uidNext", optional_number(s.uid_next)},
                {"uidValidity", optional_number(s.uid_validity)},
                {"unseen", optional_number(s.unseen)}};
  });
}

InspectionAnswer census(const ImapConnectionRequest& request, const std::vector<ImapSearchMailbox>& known) {
  auto r = run_async<SyncResult<std::vector<ImapMailboxCensusEntry>>>(
      [&request, &known]() { return mailbox_census(request, known); });
  return answer_of(r, [](const std::vector<ImapMailboxCensusEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
      out.push_back({{"examinedMessages", optional_number(e.examined_messages)},
                     {"isAll", e.is_all},
                     {"listed", e.listed},
                     {"operational", e.operational},
                     {"role", e.role},
                     {"statusMessages", e.status_messages}});
    return out;
  });
}

}  // namespace

std::optional<std::string> run_inspection(std::string_view operation, std::string_view request_json,
                                          std::string& usage_error) {
  return run_inspection(operation, request_json, std::filesystem::path(), usage_error);
}

std::optional<std::string> run_inspection(std::string_view operation, std::string_view request_json,
                                          const std::filesystem::path& storage_root, std::string& usage_error) {
  json request = json::parse(request_json, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  auto connection = read_inspection_connection(request, usage_error);
  if (!connection) return std::nullopt;
  std::optional<std::string> mailbox;
  std::vector<ImapSearchMailbox> known;
  std::optional<std::function<InspectionAnswer()>> message_op;
  if (is_change_operation(operation)) {
    message_op = change_operation(operation, request, *connection, storage_root, usage_error);
    if (!message_op) return std::nullopt;
  } else if (is_content_operation(operation)) {
    message_op = content_operation(operation, request, *connection, storage_root, usage_error);
    if (!message_op) return std::nullopt;
  } else if (is_message_operation(operation)) {
    message_op = message_operation(operation, request, *connection, usage_error);
    if (!message_op) return std::nullopt;
  } else if (is_sync_operation(operation)) {
    message_op = sync_operation(operation, request, *connection, usage_error);
    if (!message_op) return std::nullopt;
  } else if (operation == "status") {
    if (!request.contains("mailbox") || !request["mailbox"].is_string()) {
      usage_error = "status needs a \"mailbox\" text";
      return std::nullopt;
    }
    mailbox = request["mailbox"].get<std::string>();
  } else if (operation == "census") {
    try {
      for (const auto& k : request.value("known", json::array()))
        known.push_back({k.at("name").get<std::string>(), k.at("role").get<std::string>(), k.value("isAll", false),
                         k.value("isFlagged", false)});
    } catch (const std::exception& e) {
      usage_error = std::string("invalid known mailbox: ") + e.what();
      return std::nullopt;
    }
  } else if (operation != "connect" && operation != "capabilities" && operation != "mailboxes") {
    usage_error = "unknown imap operation";
    return std::nullopt;
  }

  return answer_inspection([&]() {
    if (message_op) return (*message_op)();
    if (operation == "connect") return connect(*connection);
    if (operation == "capabilities") return capabilities(*connection);
    if (operation == "mailboxes") return mailboxes(*connection);
    if (operation == "status") return status(*connection, *mailbox);
    return census(*connection, known);
  });
}

std::string answer_inspection(const std::function<InspectionAnswer()>& operation) {
  sync_runtime_diagnostics::acceptance_capture::AcceptanceFailureCapture capture;
  InspectionAnswer answer = operation();
  json failures = json::array();
  for (const auto& f : capture.contents().failures) failures.push_back(record::to_value(f));
  json out = {{"failures", failures}, {"ok", answer.ok}};
  if (answer.ok) out["result"] = answer.result;
  else out["error"] = answer.error;
  return out.dump();
}

}  // namespace pimo::imap_client
