// Single IMAP steps run on a session the caller holds: ENABLE QRESYNC,
// CAPABILITY (and the UIDPLUS check), UID SEARCH for one UID and STATUS.
// None of them ends the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/parser.h"

namespace pimo::imap_client {

// True when QRESYNC is enabled on the session; false when the server
// declined (NO, BAD, or OK without confirming it).
asio::awaitable<ImapResult<bool>> enable_qresync(Session& session);

// Whether the capability words hold `atom`. Capability names are atoms,
// which IMAP compares without regard to ASCII case; every check of a
// capability goes through here.
bool has_capability(const std::vector<std::string>& words, std::string_view atom);

// Succeeds when the server advertises UIDPLUS.
asio::awaitable<ImapResult<void>> capability_during(Session& session, std::string step);

// The asked UID when the selected mailbox holds it, else an empty list.
asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search_during(Session& session, std::uint32_t uid,
                                                                          std::string step);

// STATUS (MESSAGES UNSEEN UIDNEXT UIDVALIDITY) of a mailbox in wire form.
asio::awaitable<ImapResult<StatusData>> status_with_timeout(Session& session, std::string mailbox);

// "STATUS <mailbox> <items>" under the command deadline; `timeout_text` on
// expiry (Network), other failures under `step`.
asio::awaitable<ImapResult<StatusData>> status_items(Session& session, std::string mailbox, std::string items,
                                                     std::string timeout_text, std::string step);

// "UID SEARCH <criteria>" under `limit`: the UIDs as the server listed them.
// `timeout_text` on expiry (Network), other failures under `step`.
// `activity`, when given, is called for every SEARCH answer read.
asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search(Session& session, std::string criteria,
                                                                   std::chrono::milliseconds limit,
                                                                   std::string timeout_text, std::string step,
                                                                   std::function<void()> activity = {});

// As uid_search, for a command already built ("UID SEARCH" and criteria
// that may carry literals).
asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search_line(Session& session, CommandLine line,
                                                                        std::chrono::milliseconds limit,
                                                                        std::string timeout_text, std::string step,
                                                                        std::function<void()> activity = {});

// CAPABILITY: the advertised words (from the untagged answer or the
// completion's code), as a client result.
asio::awaitable<ClientResult<std::vector<std::string>>> request_capabilities(Session& session);

}  // namespace pimo::imap_client
