#include "core/imap_client/listing.h"

#include <algorithm>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/names.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

bool has_attribute(const std::vector<std::string>& attributes, std::string_view wanted) {
  for (const auto& a : attributes)
    if (text::ascii_lower(a) == text::ascii_lower(wanted)) return true;
  return false;
}

int rank(const ImapSearchMailbox& m) {
  if (m.is_all) return 0;
  if (m.role == "inbox") return 1;
  if (m.role == "trash") return 3;
  if (m.role == "spam") return 4;
  return 2;
}

}  // namespace

asio::awaitable<ImapResult<std::vector<ListData>>> list_every_mailbox(Session& session, std::string_view step,
                                                                      std::string_view response_step,
                                                                      std::string_view command_timeout,
                                                                      std::string_view response_timeout) {
  using Out = ImapResult<std::vector<ListData>>;
  auto* s = &session;
  auto send = [s]() -> asio::awaitable<ClientResult<std::string>> {
    co_return co_await s->send(CommandLine("LIST").raw("\"\" \"*\""));
  };
  auto sent = co_await deadlines::with_deadline<ClientResult<std::string>>(Step::Command, send());
  if (!sent.completed()) co_return Out(std::unexpected(ImapError::network(std::string(command_timeout))));
  if (!*sent.value) co_return Out(std::unexpected(command_error(step, sent.value->error())));
  std::vector<ListData> listed;
  std::string tag = **sent.value;
  auto read = [s, &tag, &listed]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&listed](Response& r) {
      if (auto* l = std::get_if<ListData>(&r); l && !l->lsub) {
        listed.push_back(std::move(*l));
        return true;
      }
      return false;
    };
    co_return co_await s->complete(tag, reader, ParseLimits{});
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, read());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(std::string(response_timeout))));
  if (!*done.value) co_return Out(std::unexpected(command_error(response_step, done.value->error())));
  drop_unusable_names(listed);
  co_return Out(std::move(listed));
}

void drop_unusable_names(std::vector<ListData>& listed) {
  const auto dropped = std::erase_if(listed, [](const ListData& l) { return text::holds_line_break_or_nul(l.name); });
  if (dropped == 0) return;
  // The names themselves are the server's: only their number is logged.
  logging::logger("pimo::imap_client")
      .warn("LIST answer named {} mailbox(es) holding CR, LF or NUL; they are left out", dropped);
}

std::string listed_role(std::string_view name, const std::vector<std::string>& attributes) {
  if (text::ascii_lower(name) == "inbox") return "inbox";
  static constexpr std::pair<std::string_view, std::string_view> order[] = {
      {"\\All", "all"},     {"\\Sent", "sent"}, {"\\Drafts", "drafts"},
      {"\\Trash", "trash"}, {"\\Junk", "spam"}, {"\\Archive", "archive"}};
  for (auto [attribute, role] : order)
    if (has_attribute(attributes, attribute)) return std::string(role);
  return "other";
}

bool is_normalized_role(std::string_view role) {
  static constexpr std::string_view roles[] = {"all", "sent", "spam", "inbox", "trash", "drafts", "archive"};
  for (auto r : roles)
    if (role == r) return true;
  return role.size() >= 5 && role.starts_with("imap:");
}

bool special_use_matches(std::string_view attribute, std::string_view role) {
  auto r = text::ascii_lower(role);
  auto a = text::ascii_lower(attribute);
  if (r == "sent") return a == "\\sent";
  if (r == "spam") return a == "\\junk";
  if (r == "trash") return a == "\\trash";
  if (r == "drafts") return a == "\\drafts";
  if (r == "archive") return a == "\\all" || a == "\\archive";
  return false;
}

std::optional<std::string> choose_destination_mailbox(const std::vector<std::string>& candidates,
                                                      const std::vector<std::string>& available) {
  for (const auto& candidate : candidates) {
    auto lower = text::ascii_lower(candidate);
    auto wire = text::ascii_lower(imap_mailbox_wire_name(candidate));
    for (const auto& name : available) {
      auto n = text::ascii_lower(name);
      if (n == lower || n == wire) return name;
      if (auto decoded = decode_mailbox_name_utf7(name); decoded && text::ascii_lower(*decoded) == lower) return name;
    }
  }
  return std::nullopt;
}

void sort_searchable(std::vector<ImapSearchMailbox>& mailboxes) {
  std::stable_sort(mailboxes.begin(), mailboxes.end(), [](const auto& a, const auto& b) {
    auto ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a.name < b.name;  // bytes; a prefix sorts first
  });
}

std::vector<ImapSearchMailbox> searchable_from_list(const std::vector<ListData>& listed) {
  std::vector<ImapSearchMailbox> out;
  for (const auto& l : listed) {
    if (has_attribute(l.attributes, "\\Noselect")) continue;
    ImapSearchMailbox m;
    m.name = l.name;
    m.role = listed_role(l.name, l.attributes);
    m.is_all = has_attribute(l.attributes, "\\All");
    m.is_flagged = has_attribute(l.attributes, "\\Flagged");
    out.push_back(std::move(m));
  }
  sort_searchable(out);
  return out;
}

asio::awaitable<ImapResult<std::vector<ImapSearchMailbox>>> list_searchable_mailboxes(HeldSession& held,
                                                                                      ImapConnectionRequest request) {
  using Out = ImapResult<std::vector<ImapSearchMailbox>>;
  if (auto opened = co_await ensure_held_session(held, request); !opened) co_return Out(std::unexpected(opened.error()));
  held.connection.session->unsolicited().clear();
  auto listed = co_await list_every_mailbox(*held.connection.session, "LIST searchable mailboxes",
                                            "LIST searchable mailbox response", "LIST searchable mailboxes timed out",
                                            "LIST searchable mailbox response timed out");
  if (!listed) {
    drop_held_session(held);
    co_return Out(std::unexpected(listed.error()));
  }
  auto closed = co_await close_read_only_stream(held.connection);
  if (!closed) {
    drop_held_session(held);
    co_return Out(std::unexpected(closed.error()));
  }
  co_return Out(searchable_from_list(*listed));
}

asio::awaitable<ImapResult<std::vector<ImapSearchMailbox>>> list_searchable_mailboxes(
    ImapConnectionRequest request) {
  HeldSession held;
  auto listed = co_await list_searchable_mailboxes(held, std::move(request));
  // Dropped without LOGOUT, which releases the lane.
  drop_held_session(held);
  co_return listed;
}

asio::awaitable<ImapResult<std::optional<std::string>>> list_mailboxes(Session& session, std::vector<std::string> candidates,
                                                                       std::string role) {
  using Out = ImapResult<std::optional<std::string>>;
  auto listed = co_await list_every_mailbox(session, "LIST mailboxes", "LIST mailbox response",
                                            "LIST mailboxes timed out", "LIST mailbox response timed out");
  if (!listed) co_return Out(std::unexpected(listed.error()));
  std::vector<std::string> names;
  std::optional<std::string> special;
  for (const auto& l : *listed) {
    names.push_back(l.name);
    if (special) continue;
    for (const auto& a : l.attributes)
      if (special_use_matches(a, role)) {
        special = l.name;
        break;
      }
  }
  if (special) co_return Out(std::move(special));
  co_return Out(choose_destination_mailbox(candidates, names));
}

}  // namespace pimo::imap_client
