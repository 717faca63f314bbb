// IMAP response parser: pure functions over the bytes received. `frame_response`
// finds where one whole response ends (literals included) without copying;
// `parse_response` turns one framed response into a record. Both enforce the
// caller's limits: a literal announced above the cap, or a line longer than
// the line cap, fails at once, before its bytes are read or stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/imap_client/errors.h"

namespace pimo::imap_client {

struct ParseLimits {
  // Largest literal accepted, in bytes.
  std::uint64_t max_literal = 64 * 1024;
  // Longest run of bytes outside literals within one response.
  std::size_t max_line = 1024 * 1024;
};

// ---- Records ---------------------------------------------------------------

enum class Status : std::uint8_t { Ok, No, Bad, Preauth, Bye };

// A response code "[NAME ...]". Known codes fill their fields; every code
// keeps its name (upper-cased) and the raw text after the name.
struct ResponseCode {
  std::string name;                       // "UIDVALIDITY", "APPENDUID", "ALERT", ...
  std::string text;                       // raw text after the name ("" when none)
  std::optional<std::uint64_t> number;    // UIDVALIDITY (not 0), UIDNEXT, UNSEEN (32 bits), HIGHESTMODSEQ (63 bits)
  std::vector<std::string> list;          // CAPABILITY words, PERMANENTFLAGS flags
  std::string uid_set;                    // APPENDUID: assigned UIDs; COPYUID: source set
  std::string uid_set2;                   // COPYUID: destination set
  bool operator==(const ResponseCode&) const = default;
};

// A tagged completion, or an untagged OK/NO/BAD/PREAUTH/BYE.
struct StatusResponse {
  std::optional<std::string> tag;  // none for untagged
  Status status = Status::Ok;
  std::optional<ResponseCode> code;
  std::string text;
  bool operator==(const StatusResponse&) const = default;
};

struct Continuation {
  std::string text;
  bool operator==(const Continuation&) const = default;
};

struct CapabilityData {
  std::vector<std::string> capabilities;
  bool operator==(const CapabilityData&) const = default;
};

struct EnabledData {
  std::vector<std::string> capabilities;
  bool operator==(const EnabledData&) const = default;
};

struct ExistsData {
  std::uint32_t count = 0;
  bool operator==(const ExistsData&) const = default;
};

struct RecentData {
  std::uint32_t count = 0;
  bool operator==(const RecentData&) const = default;
};

struct ExpungeData {
  std::uint32_t seq = 0;
  bool operator==(const ExpungeData&) const = default;
};

struct UidRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const UidRange&) const = default;
};

struct VanishedData {
  bool earlier = false;
  std::vector<UidRange> ranges;  // first <= last
  bool operator==(const VanishedData&) const = default;
};

struct FlagsData {
  std::vector<std::string> flags;
  bool operator==(const FlagsData&) const = default;
};

// NIL is none; strings keep their bytes as sent.
using NString = std::optional<std::string>;

struct Address {
  NString name, adl, mailbox, host;
  bool operator==(const Address&) const = default;
};

struct Envelope {
  NString date, subject;
  std::vector<Address> from, sender, reply_to, to, cc, bcc;
  NString in_reply_to, message_id;
  bool operator==(const Envelope&) const = default;
};

struct BodyParameter {
  std::string name;
  std::string value;
  bool operator==(const BodyParameter&) const = default;
};

struct ContentDisposition {
  std::string type;
  std::vector<BodyParameter> parameters;
  bool operator==(const ContentDisposition&) const = default;
};

struct BodyStructure;

// Fields every single part (basic, text, message) carries.
struct SinglePartFields {
  NString id, description;
  std::string encoding;  // as sent
  std::uint32_t octets = 0;
  bool operator==(const SinglePartFields&) const = default;
};

// Extension data (after the basic fields): MD5 for single parts, the
// disposition, language and location; anything further is skipped.
struct BodyExtension {
  NString md5;
  std::optional<ContentDisposition> disposition;
  std::vector<std::string> language;
  NString location;
  bool operator==(const BodyExtension&) const = default;
};

struct BodyStructure {
  enum class Kind : std::uint8_t { Basic, Text, Message, Multipart };
  Kind kind = Kind::Basic;
  std::string type;      // "TEXT", "MULTIPART", ... as sent
  std::string subtype;
  std::vector<BodyParameter> parameters;  // content-type parameters
  SinglePartFields fields;                // single parts only
  std::uint32_t lines = 0;                // text and message parts
  std::shared_ptr<Envelope> envelope;     // message parts
  std::vector<BodyStructure> children;    // multipart children, or the one inner body of a message part
  BodyExtension extension;
  bool operator==(const BodyStructure& o) const;
};

struct BodySection {
  std::string section;                  // text inside the brackets, upper-cased keywords kept as sent
  std::optional<std::uint32_t> origin;  // "<origin>"
  NString data;                         // literal or quoted bytes; none for NIL
  bool operator==(const BodySection&) const = default;
};

struct FetchData {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;  // the text as sent
  std::optional<std::uint32_t> rfc822_size;
  std::optional<std::uint64_t> modseq;
  std::vector<BodySection> bodies;
  std::optional<NString> rfc822;         // RFC822 (the whole message)
  std::optional<NString> rfc822_header;  // RFC822.HEADER
  std::optional<NString> rfc822_text;    // RFC822.TEXT
  std::optional<Envelope> envelope;
  std::optional<BodyStructure> body_structure;
  bool operator==(const FetchData&) const = default;
};

struct ListData {
  bool lsub = false;
  std::vector<std::string> attributes;  // as sent ("\\HasNoChildren")
  std::optional<char> delimiter;        // none for NIL
  std::string name;                     // the wire form, unquoted
  bool operator==(const ListData&) const = default;
};

struct StatusData {
  std::string mailbox;
  std::optional<std::uint32_t> messages, unseen, uid_next, uid_validity, recent;
  std::optional<std::uint64_t> highest_modseq;
  bool operator==(const StatusData&) const = default;
};

struct SearchData {
  std::vector<std::uint32_t> numbers;
  std::optional<std::uint64_t> modseq;
  bool operator==(const SearchData&) const = default;
};

struct IdData {
  // none for "ID NIL"
  std::optional<std::vector<std::pair<std::string, NString>>> fields;
  bool operator==(const IdData&) const = default;
};

// Untagged data this parser does not know: its name and the raw rest.
struct OtherData {
  std::string name;
  std::string raw;
  bool operator==(const OtherData&) const = default;
};

using Response = std::variant<StatusResponse, Continuation, CapabilityData, EnabledData, ExistsData, RecentData,
                              ExpungeData, VanishedData, FlagsData, FetchData, ListData, StatusData, SearchData,
                              IdData, OtherData>;

// ---- Framing and parsing ---------------------------------------------------

// Incremental framing state: where the scan of the current response stands.
struct FrameScan {
  std::size_t scanned = 0;       // bytes of the buffer already looked at
  std::size_t line_bytes = 0;    // bytes outside literals so far
  std::size_t literal_left = 0;  // bytes of a literal still to skip
  void reset() { *this = {}; }
};

struct FrameResult {
  enum class Kind : std::uint8_t { Complete, NeedMore, Failed } kind = Kind::NeedMore;
  std::size_t length = 0;  // Complete: bytes of the response, CRLF included
  std::string failure;     // Failed: the parse detail
};

// Looks for the end of the response that starts at buffer[0]; resumes from
// `scan`, which the caller keeps between calls while the buffer only grows.
FrameResult frame_response(std::string_view buffer, FrameScan& scan, const ParseLimits& limits);

// Parses one framed response (CRLF included). The failure is a parse
// failure whose detail follows "parse: ".
ClientResult<Response> parse_response(std::string_view response, const ParseLimits& limits = {});

// Frames and parses the first response of `buffer`: none when more bytes are
// needed; the consumed length with the record otherwise.
struct Parsed {
  Response response;
  std::size_t consumed = 0;
};
ClientResult<std::optional<Parsed>> parse_next(std::string_view buffer, const ParseLimits& limits = {});

// A short name of the record's alternative for failure texts ("FETCH", ...).
std::string_view response_name(const Response& response);

}  // namespace pimo::imap_client
