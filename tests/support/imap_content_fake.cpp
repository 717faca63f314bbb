/*
 * Builds the server side of a scripted IMAP session over one message, plus the BODYSTRUCTURE text
 * a test puts into it. text_part and file_part give single parts that mixed wraps, and the result
 * goes into body_structure. fake_content_script then answers each command line on its own, keeping
 * no state between commands, so a fetch is answered even without a SELECT before it. A UID FETCH
 * gets one kind of answer, chosen by the item names found in it.
 */
#include "support/imap_content_fake.h"

#include <algorithm>

namespace pimo::test {
namespace {

std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

}  // namespace

std::string text_part(std::uint64_t size, const std::string& subtype, const std::string& charset,
                      const std::string& encoding) {
  return "(\"TEXT\" \"" + subtype + "\" (\"CHARSET\" \"" + charset + "\") NIL NIL \"" + encoding + "\" " +
         std::to_string(size) + " 1 NIL NIL NIL NIL)";
}

std::string file_part(const std::string& type, const std::string& subtype, const std::string& name,
                      std::uint64_t size, const std::string& encoding) {
  return "(\"" + type + "\" \"" + subtype + "\" (\"NAME\" \"" + name + "\") NIL NIL \"" + encoding + "\" " +
         std::to_string(size) + " NIL (\"ATTACHMENT\" (\"FILENAME\" \"" + name + "\")) NIL NIL)";
}

std::string mixed(const std::vector<std::string>& parts) {
  std::string out = "(";
  for (const auto& p : parts) out += p;
  return out + " \"MIXED\")";
}

FakeImapServer::Script fake_content_script(FakeContentMessage m) {
  // The lambda holds its own copy of m, so later changes to the caller's message do not reach the
  // script.
  return [m](FakeConnection& c) {
    const std::string uid = std::to_string(m.uid);
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      auto space = line->find(' ');
      std::string tag = line->substr(0, space);
      std::string cmd = space == std::string::npos ? "" : line->substr(space + 1);
      auto starts = [&](const char* w) { return cmd.rfind(w, 0) == 0; };
      if (starts("SELECT")) {
        c.send("* 1 EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(m.uid_validity) + "] v\r\n* OK [UIDNEXT " +
               std::to_string(m.uid + 1) + "] n\r\n" + tag + " OK [READ-WRITE] selected\r\n");
      } else if (starts("UID FETCH ")) {
        // "UID FETCH " is 10 characters, so the search starts at the UID set: "UID FETCH 5
        // (RFC822.SIZE)" leaves "(RFC822.SIZE)". The set itself is not compared with m.uid.
        std::string items = cmd.substr(cmd.find(' ', 10) + 1);
        if (items.find("BODYSTRUCTURE") != std::string::npos) {
          c.send("* 1 FETCH (UID " + uid + " BODYSTRUCTURE " + m.body_structure + ")\r\n" + tag + " OK\r\n");
        } else if (items.find("RFC822.SIZE") != std::string::npos) {
          auto whole = m.sections.find("");
          std::uint64_t size = m.rfc822_size.value_or(whole == m.sections.end() ? 0 : whole->second.size());
          c.send("* 1 FETCH (UID " + uid + " RFC822.SIZE " + std::to_string(size) + ")\r\n" + tag + " OK\r\n");
        } else if (auto open = items.find("BODY.PEEK["); open != std::string::npos) {
          auto close = items.find(']', open);
          std::string section = items.substr(open + 10, close - open - 10);
          auto found = m.sections.find(section);
          std::string bytes = found == m.sections.end() ? std::string() : found->second;
          if (items[close + 1] == '<') {
            // stoull stops at the dot, so "<1048576.1048576>" gives offset 1048576; the requested
            // length is ignored and range_answer decides how much is sent.
            std::uint64_t offset = std::stoull(items.substr(close + 2));
            if (m.refuse_ranges || (m.refuse_range_at && *m.refuse_range_at == offset)) {
              c.send(tag + " NO partial fetch refused\r\n");
              continue;
            }
            // With 2,500,000 bytes and the default range_answer, offset 2,097,152 yields the last
            // 402,848. An offset at or past the end yields an empty literal; without the test,
            // substr would throw for an offset beyond the size.
            std::string piece = offset < bytes.size() ? bytes.substr(offset, m.range_answer) : std::string();
            c.send("* 1 FETCH (UID " + uid + " BODY[" + section + "]<" + std::to_string(offset) + "> " +
                   literal(piece) + ")\r\n" + tag + " OK\r\n");
          } else {
            c.send("* 1 FETCH (UID " + uid + " BODY[" + section + "] " + literal(bytes) + ")\r\n" + tag + " OK\r\n");
          }
        } else {
          c.send(tag + " OK\r\n");
        }
      } else if (starts("LOGOUT")) {
        c.send("* BYE\r\n" + tag + " OK\r\n");
        return;
      } else {
        c.send(tag + " OK\r\n");
      }
    }
  };
}

std::size_t count_sent(const FakeImapServer& server, std::string_view text) {
  // A line holding the text twice still counts once.
  auto lines = server.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace pimo::test
