// SELECT of one mailbox under the command deadline, with the values of its
// answer that snapshots compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/step_commands.h"

namespace pimo::imap_client {

struct SelectAnswer {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint64_t> highest_modseq;
  bool operator==(const SelectAnswer&) const = default;
};

// "SELECT <mailbox>" or, with `condstore`, "SELECT <mailbox> (CONDSTORE)".
// Time-out: "SELECT <mailbox>[ (CONDSTORE)] timed out" (Network); other
// failures under the step name "SELECT mailbox[ (CONDSTORE)]".
asio::awaitable<ImapResult<SelectAnswer>> select_mailbox(Session& session, std::string mailbox, bool condstore);

// SELECT (or, with `examine`, EXAMINE) of a mailbox in wire form under the
// command deadline, failing with the given step texts.
asio::awaitable<ImapResult<SelectAnswer>> select_for_step(Session& session, std::string mailbox, bool examine,
                                                          StepTexts texts);

// As select_mailbox, with the caller's time-out text and step name.
asio::awaitable<ImapResult<SelectAnswer>> select_mailbox_as(Session& session, std::string mailbox, bool condstore,
                                                            std::string timeout_text, std::string step);

}  // namespace pimo::imap_client
