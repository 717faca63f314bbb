// A scripted IMAP server holding one mailbox of messages with UIDs, for the
// sync operations: LOGIN, CAPABILITY, ENABLE, STATUS, SELECT (also with
// QRESYNC), UID SEARCH (ALL and UID ranges), UID FETCH of metadata and of
// the flag snapshot, LIST, NOOP and LOGOUT, with switches for the faults a
// test wants to show.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/imap_fakes.h"

namespace pimo::test {

struct FakeMailbox {
  std::vector<std::uint32_t> uids;  // ascending
  std::uint32_t uid_validity = 7;
  // UIDVALIDITY reported from the second connection on.
  std::optional<std::uint32_t> later_uid_validity;
  // The UIDVALIDITY text that SELECT and STATUS report on connections that
  // start while `hostile_uid_validity_on` is set ("0", "4294967296", ...).
  std::optional<std::string> hostile_uid_validity;
  std::shared_ptr<std::atomic<bool>> hostile_uid_validity_on = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t highest_modseq = 90;
  std::string capabilities = "IMAP4rev1 IDLE CONDSTORE QRESYNC ENABLE";
  bool status_unseen = true;
  bool qresync_select_no = false;
  // Never answered by a metadata UID FETCH.
  std::optional<std::uint32_t> omitted_uid;
  std::vector<std::uint32_t> omitted_uids;
  // A message that arrives: from the STATUS of this index on (0 is the
  // first, counted over every connection), the UID is in the mailbox.
  std::optional<std::pair<int, std::uint32_t>> arrival;
  // The message count STATUS and SELECT report instead of the number of
  // UIDs.
  std::optional<std::uint32_t> reported_exists;
  // A metadata UID FETCH whose set holds it and whose items hold
  // BODYSTRUCTURE is answered NO.
  std::optional<std::uint32_t> poisoned_uid;
  // Every metadata UID FETCH is answered NO.
  bool fetch_always_fails = false;
  // UID SEARCH with criteria other than ALL or a UID range answers every
  // UID, as a server that ignores textual criteria does (else none).
  bool ignores_textual_criteria = false;
  // The untagged answer lines of LIST (none when empty).
  std::string list;
  // A UID SEARCH starting with "SINCE " matches every message, up to the
  // bound of a trailing " UID 1:N".
  bool window_matches_all = false;
  // Their metadata carries the subject "Invoice <uid>".
  std::vector<std::uint32_t> invoice_uids;
  // SELECT of any other mailbox is answered NO.
  std::optional<std::string> only_mailbox;
  // Its metadata carries a header block that does not parse as a message
  // until `unparsable_fixed` is set.
  std::optional<std::uint32_t> unparsable_uid;
  std::shared_ptr<std::atomic<bool>> unparsable_fixed = std::make_shared<std::atomic<bool>>(false);
};

FakeImapServer::Script fake_mailbox_script(FakeMailbox box);

// One answer of the script to a metadata UID FETCH: "* <seq> FETCH (UID
// <uid> ...)" with the subject "message <uid>" (or "Invoice <uid>"), with
// BODYSTRUCTURE when `structure`, and a header block that does not parse
// when `unparsable`.
std::string fake_metadata_item(std::size_t seq, std::uint32_t uid, bool structure = true, bool unparsable = false,
                               bool invoice = false);

// The commands (text after the tag) that the server received, in order.
std::vector<std::string> fake_commands(const FakeImapServer& server);

}  // namespace pimo::test
