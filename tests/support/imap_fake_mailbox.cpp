#include "support/imap_fake_mailbox.h"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace pimo::test {
namespace {

std::uint32_t number(std::string_view text, std::uint32_t star) {
  if (text == "*") return star;
  std::uint32_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The UIDs of a set ("1,3,5:7", "1:*") that the mailbox holds.
std::vector<std::uint32_t> members(const FakeMailbox& box, std::string_view set) {
  std::uint32_t star = box.uids.empty() ? 0 : box.uids.back();
  std::vector<std::uint32_t> out;
  while (!set.empty()) {
    auto comma = set.find(',');
    auto part = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view{} : set.substr(comma + 1);
    auto colon = part.find(':');
    std::uint32_t lo = number(part.substr(0, colon), star);
    std::uint32_t hi = colon == std::string_view::npos ? lo : number(part.substr(colon + 1), star);
    if (lo > hi) std::swap(lo, hi);
    auto from = std::lower_bound(box.uids.begin(), box.uids.end(), lo);
    auto to = std::upper_bound(box.uids.begin(), box.uids.end(), hi);
    out.insert(out.end(), from, to);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}


}  // namespace

std::string fake_metadata_item(std::size_t seq, std::uint32_t uid, bool structure, bool unparsable, bool invoice) {
  const std::string subject = (invoice ? "Invoice " : "message ") + std::to_string(uid);
  std::string header = unparsable ? std::string("garbage no colon\r\n")
                                  : "Subject: " + subject + "\r\nFrom: a@example.com\r\n\r\n";
  std::string item = "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                     " INTERNALDATE \"17-Jul-2024 02:44:25 +0000\" FLAGS (\\Seen) RFC822.SIZE 120";
  if (structure) item += " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL)";
  item += " BODY[HEADER.FIELDS (DATE FROM SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  return item;
}

FakeImapServer::Script fake_mailbox_script(FakeMailbox box) {
  auto connections = std::make_shared<std::atomic<int>>(0);
  auto statuses = std::make_shared<std::atomic<int>>(0);
  return [initial = std::move(box), connections, statuses](FakeConnection& c) {
    int index = connections->fetch_add(1);
    FakeMailbox box = initial;
    std::uint32_t validity = index > 0 && box.later_uid_validity ? *box.later_uid_validity : box.uid_validity;
    const std::string validity_text = box.hostile_uid_validity && box.hostile_uid_validity_on->load()
                                          ? *box.hostile_uid_validity
                                          : std::to_string(validity);
    std::uint32_t next = 0;
    std::string exists;
    auto count = [&] {
      next = box.uids.empty() ? 1 : box.uids.back() + 1;
      exists = std::to_string(box.reported_exists.value_or(static_cast<std::uint32_t>(box.uids.size())));
    };
    count();
    bool arrived = false;
    auto arrive_from = [&](int status) {
      if (!box.arrival || arrived || status < box.arrival->first) return;
      arrived = true;
      box.uids.push_back(box.arrival->second);
      std::sort(box.uids.begin(), box.uids.end());
      count();
    };
    arrive_from(statuses->load() - 1);
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      auto space = line->find(' ');
      std::string tag = line->substr(0, space);
      std::string cmd = space == std::string::npos ? "" : line->substr(space + 1);
      auto starts = [&](const char* w) { return cmd.rfind(w, 0) == 0; };
      if (starts("CAPABILITY")) {
        c.send("* CAPABILITY " + box.capabilities + "\r\n" + tag + " OK\r\n");
      } else if (starts("ENABLE")) {
        c.send("* ENABLED QRESYNC\r\n" + tag + " OK\r\n");
      } else if (starts("STATUS")) {
        arrive_from(statuses->fetch_add(1));
        std::string unseen = box.status_unseen ? " UNSEEN 0" : "";
        std::string modseq = cmd.find("HIGHESTMODSEQ") != std::string::npos
                                 ? " HIGHESTMODSEQ " + std::to_string(box.highest_modseq) : "";
        c.send("* STATUS \"INBOX\" (MESSAGES " + exists + unseen + " UIDNEXT " + std::to_string(next) +
               " UIDVALIDITY " + validity_text + modseq + ")\r\n" + tag + " OK\r\n");
      } else if (starts("SELECT")) {
        if (box.only_mailbox && cmd.find("\"" + *box.only_mailbox + "\"") == std::string::npos) {
          c.send(tag + " NO [NONEXISTENT] no such mailbox\r\n");
          continue;
        }
        if (box.qresync_select_no && cmd.find("QRESYNC") != std::string::npos) {
          c.send(tag + " NO [CANNOT] QRESYNC refused\r\n");
          continue;
        }
        c.send("* " + exists + " EXISTS\r\n* OK [UIDVALIDITY " + validity_text + "] v\r\n* OK [UIDNEXT " +
               std::to_string(next) + "] n\r\n* OK [HIGHESTMODSEQ " + std::to_string(box.highest_modseq) + "] m\r\n" +
               tag + " OK [READ-WRITE] selected\r\n");
      } else if (starts("UID SEARCH ")) {
        std::string criteria = cmd.substr(11);
        const bool textual = criteria != "ALL" && criteria.rfind("UID ", 0) != 0;
        std::vector<std::uint32_t> found =
            criteria == "ALL" || (textual && box.ignores_textual_criteria)
                ? box.uids
                : members(box, criteria.rfind("UID ", 0) == 0 ? criteria.substr(4) : "");
        if (box.window_matches_all && criteria.rfind("SINCE ", 0) == 0) {
          auto bound = criteria.find(" UID ");
          found = bound == std::string::npos ? box.uids : members(box, criteria.substr(bound + 5));
        }
        std::string answer = "* SEARCH";
        for (auto uid : found) answer += " " + std::to_string(uid);
        c.send(answer + "\r\n" + tag + " OK\r\n");
      } else if (starts("UID FETCH ")) {
        std::string rest = cmd.substr(10);
        auto blank = rest.find(' ');
        std::string set = rest.substr(0, blank);
        std::string items = rest.substr(blank + 1);
        auto uids = members(box, set);
        if (items.find("BODY.PEEK") == std::string::npos) {  // a flag snapshot
          std::string answer;
          for (std::size_t i = 0; i < uids.size(); ++i)
            answer += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(uids[i]) + " FLAGS (\\Seen))\r\n";
          c.send(answer + tag + " OK\r\n");
          continue;
        }
        bool structure = items.find("BODYSTRUCTURE") != std::string::npos;
        bool poisoned = box.poisoned_uid && structure &&
                        std::find(uids.begin(), uids.end(), *box.poisoned_uid) != uids.end();
        if (box.fetch_always_fails || poisoned) {
          c.send(tag + " NO message cannot be parsed\r\n");
          continue;
        }
        std::string answer;
        for (std::size_t i = 0; i < uids.size(); ++i)
          if ((!box.omitted_uid || uids[i] != *box.omitted_uid) &&
              std::find(box.omitted_uids.begin(), box.omitted_uids.end(), uids[i]) == box.omitted_uids.end())
            answer += fake_metadata_item(i + 1, uids[i], structure,
                                    box.unparsable_uid == uids[i] && !box.unparsable_fixed->load(),
                                    std::find(box.invoice_uids.begin(), box.invoice_uids.end(), uids[i]) !=
                                        box.invoice_uids.end());
        c.send(answer + tag + " OK\r\n");
      } else if (starts("LIST")) {
        c.send(box.list + tag + " OK\r\n");
      } else if (starts("LOGOUT")) {
        c.send("* BYE\r\n" + tag + " OK\r\n");
        return;
      } else {
        c.send(tag + " OK\r\n");
      }
    }
  };
}

std::vector<std::string> fake_commands(const FakeImapServer& server) {
  std::vector<std::string> out;
  for (const auto& l : server.lines()) {
    auto space = l.find(' ');
    if (space != std::string::npos) out.push_back(l.substr(space + 1));
  }
  return out;
}

}  // namespace pimo::test
