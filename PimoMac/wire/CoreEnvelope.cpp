/*
 * Turns JSON from the mail core into JSONValue trees and back, and words the errors of command
 * calls. Reading has two routes: readValue walks an already parsed nlohmann tree and reports where
 * it failed, while readJSONValueText builds the same tree straight from text and reports just
 * success or failure. Both recurse through objects and arrays and assign a container to the output
 * once all of its members have been read. writeJSONValue goes the other way, and CoreAPIError
 * gives a localised sentence for people and an English one for logs.
 */
#include "PimoMac/wire/CoreEnvelope.h"

#include <algorithm>
#include <initializer_list>

#include "PimoMac/support/Localization.h"
#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(CoreEvent::Metadata);
PIMO_WIRE_INSTANTIATE(CoreEvent);
PIMO_WIRE_INSTANTIATE(CoreErrorBody);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<CoreErrorBody>);

namespace {

// Serves both readJSONValue overloads: J is const for a tree that must stay intact and non-const
// for one that may be consumed.
template <class J>
bool readValue(J& value, JSONValue& out, WireError& error) {
  using nlohmann::json;
  constexpr bool move = !std::is_const_v<J>;
  switch (value.type()) {
    case json::value_t::null:
      out.value = JSONValue::Null{};
      return true;
    case json::value_t::boolean:
      out.value = value.template get<bool>();
      return true;
    // The three number kinds of the parser merge into double here, so 1 and 1.0 become equal
    // values.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      out.value = value.template get<double>();
      return true;
    case json::value_t::string:
      // A mutable tree gives up its strings without a copy. They are left moved-from even if a
      // later member fails, so the caller must not read that tree afterwards.
      if constexpr (move)
        out.value = std::move(value.template get_ref<std::string&>());
      else
        out.value = value.template get_ref<const std::string&>();
      return true;
    case json::value_t::object: {
      JSONValue::Object members;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // nlohmann::json iterates its keys in ascending order, the order of this map too, so the
        // end hint is the right place for each insertion and saves a lookup.
        auto& member = members.try_emplace(members.end(), it.key())->second;
        if (!readValue(it.value(), member, error)) {
          // The path grows from the inside out as the recursion unwinds: a failure at element 2 of
          // "a" prepends index 2 first, then the key "a".
          detail::prependKey(error, it.key());
          return false;
        }
      }
      out.value = std::move(members);
      return true;
    }
    case json::value_t::array: {
      // Sized up front, so each slot starts as Null and is filled in place.
      JSONValue::Array elements(value.size());
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!readValue(value[i], elements[i], error)) {
          detail::prependIndex(error, i);
          return false;
        }
      }
      out.value = std::move(elements);
      return true;
    }
    default:  // binary, discarded: an unsupported JSON value
      return detail::fail(error, WireErrorKind::type);
  }
}

}  // namespace

// Nothing is converted from other kinds: the string "5" and true both give none, as does a number
// that wholeNumber refuses.
std::optional<std::int64_t> integerFrom(const JSONValue& value) {
  const auto* number = std::get_if<double>(&value.value);
  return number ? detail::wholeNumber(*number) : std::nullopt;
}

namespace detail {

bool readJSONValue(const nlohmann::json& json, JSONValue& out, WireError& error) {
  return readValue(json, out, error);
}
bool readJSONValue(nlohmann::json& json, JSONValue& out, WireError& error) { return readValue(json, out, error); }

// Chooses the kind from the next character, without consuming it. On false, out keeps its earlier
// value, but the cursor may already have advanced.
bool readJSONValueText(TextCursor& in, JSONValue& out) {
  switch (in.peek()) {
    case '{': {
      JSONValue::Object members;
      const bool read = readMembersText(in, [&](std::string_view name) {
        // A repeated name: the parsed value keeps the last, left to it.
        auto [slot, added] = members.try_emplace(std::string(name));
        // For {"a":1,"a":2} the second "a" is not added, so the read returns false instead of
        // keeping 1.
        return added && readJSONValueText(in, slot->second);
      });
      if (!read) return false;
      out.value = std::move(members);
      return true;
    }
    case '[': {
      JSONValue::Array elements;
      // The reference from emplace_back stays good during the nested read, because a nested array
      // fills its own local vector and not this one.
      if (!readElementsText(in, [&] { return readJSONValueText(in, elements.emplace_back()); })) return false;
      out.value = std::move(elements);
      return true;
    }
    case '"': {
      std::string text;
      if (!in.string(text)) return false;
      out.value = std::move(text);
      return true;
    }
    case 't':
    case 'f': {
      bool flag = false;
      if (!in.boolean(flag)) return false;
      out.value = flag;
      return true;
    }
    case 'n':
      if (!in.null()) return false;
      out.value = JSONValue::Null{};
      return true;
    // Any other character is left to number() to accept or refuse.
    default: {
      double number = 0;
      if (!in.number(number)) return false;
      out.value = number;
      return true;
    }
  }
}

void writeJSONValue(const JSONValue& value, nlohmann::ordered_json& out) {
  std::visit(
      [&out](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        // The original spelling of a number is not kept: 2.0 is written as 2.
        if constexpr (std::is_same_v<T, double>) {
          // A whole number in range is written as an integer: 9007199254740993
          // read as 2^53 comes back as 9007199254740992, not 9.007199254740992e15.
          if (const auto whole = detail::wholeNumber(held))
            out = *whole;
          else
            out = held;
        } else if constexpr (std::is_same_v<T, JSONValue::Object>) {
          out = nlohmann::ordered_json::object();
          // An ordered_json object is stored as a vector of pairs, so reserving avoids moving
          // finished members as it grows. Members come out in the map's key order, not in the
          // order they were received.
          out.get_ptr<nlohmann::ordered_json::object_t*>()->reserve(held.size());
          for (const auto& [key, member] : held) writeJSONValue(member, appendMember(out, key));
        } else if constexpr (std::is_same_v<T, JSONValue::Array>) {
          out = nlohmann::ordered_json::array();
          auto& elements = *out.get_ptr<nlohmann::ordered_json::array_t*>();
          elements.resize(held.size());
          for (std::size_t i = 0; i < held.size(); ++i) writeJSONValue(held[i], elements[i]);
        } else if constexpr (std::is_same_v<T, JSONValue::Null>) {
          out = nullptr;
        } else {
          out = held;
        }
      },
      value.value);
}

}  // namespace detail

namespace {

// The sentence a person reads for one of the core's domain codes (the kinds
// of failure of its error envelope); a code this program does not know
// reads as an internal failure.
QString domainCodeText(const std::string& code) {
  // Compares exactly and case-sensitively. No code appears in two groups below, so the order of
  // the tests does not affect the result.
  const auto is = [&code](std::initializer_list<const char*> codes) {
    return std::any_of(codes.begin(), codes.end(), [&code](const char* c) { return code == c; });
  };
  if (is({"AUTH_TOKEN_EXPIRED", "AUTH_PROVIDER_DENIED", "AUTH_SCOPE_INSUFFICIENT", "AUTH_OAUTH_REVOKED",
          "AUTH_MFA_REQUIRED"}))
    return ui::tr("The mail provider didn’t accept this account’s sign-in. Sign in again in Settings ▸ Accounts.");
  if (is({"PROTOCOL_IMAP_DISABLED", "PROTOCOL_SMTP_REJECTED", "PROTOCOL_SMTP_AUTH", "PROTOCOL_IMAP_FOLDER_GONE"}))
    return ui::tr("The mail server refused this request. Try again later, or check the account’s server settings.");
  if (is({"NETWORK_TIMEOUT", "NETWORK_DNS_FAIL", "NETWORK_TLS_FAIL"}))
    return ui::tr("Pimo couldn't reach the mail server. Check your connection, then try again.");
  if (is({"RATE_LIMITED"})) return ui::tr("The mail server is limiting requests. Wait a moment, then try again.");
  if (is({"RESOURCE_QUOTA_EXCEEDED"}))
    return ui::tr("The mailbox is full at the mail provider. Free some space there, then try again.");
  if (is({"RESOURCE_ATTACHMENT_TOO_LARGE"}))
    return ui::tr("An attachment is too large for this mail provider. Remove it or attach a smaller file.");
  if (is({"LOCAL_DB_LOCKED", "LOCAL_DB_BUSY"}))
    return ui::tr("Pimo’s mail storage on this computer is busy. Try again in a moment.");
  if (is({"LOCAL_DB_CORRUPT"}))
    return ui::tr("Pimo couldn’t read its mail storage on this computer. Quit and reopen Pimo, then try again.");
  if (is({"VALIDATION_FAILED"})) return ui::tr("Pimo couldn’t do that with what was given. Check it and try again.");
  if (is({"NOT_FOUND"})) return ui::tr("That item is no longer there. It may have been removed or moved.");
  return ui::tr("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo.");
}

}  // namespace

QString CoreAPIError::description() const {
  if (const auto* core = std::get_if<CoreError>(&alternative_)) return domainCodeText(core->body.domainCode);
  // "INTERNAL" matches no group in domainCodeText and so reaches its last sentence, the same one
  // an unknown code gets.
  return domainCodeText("INTERNAL");
}

QString CoreAPIError::diagnostic() const {
  return std::visit(
      [](const auto& alternative) -> QString {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<T, InvalidResponse>) {
          // Converted to QString before the cut, so the limit counts characters and cannot split a
          // UTF-8 sequence.
          return QStringLiteral("The mail core returned an invalid response: ") +
                 ui::firstCharacters(QString::fromStdString(alternative.text), 200);
        } else if constexpr (std::is_same_v<T, CoreError>) {
          const CoreErrorBody& body = alternative.body;
          // The last branch makes the whole expression a temporary string, which the const
          // reference keeps alive to the end of the block. Presence decides, not content: an empty
          // debugMessage still wins over displayKey. With NOT_FOUND, no debugMessage and
          // displayKey "gone", the result is "[NOT_FOUND] gone".
          const std::string& detail = body.debugMessage ? *body.debugMessage
                                      : body.displayKey ? *body.displayKey
                                                        : std::string("Unknown core error");
          return QString::fromStdString("[" + body.domainCode + "] " + detail);
        } else {
          return QStringLiteral("The mail core returned a successful response without data.");
        }
      },
      alternative_);
}

// CoreEvent::Metadata has no entry of its own, since it is coded as the "meta" member of
// CoreEvent. The array is static, so the span outlives the call.
std::span<const RecordCodec> coreEnvelopeCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<JSONValue>("JSONValue"),
      codecFor<CoreEvent>("CoreEvent"),
      codecFor<CoreErrorBody>("CoreErrorBody"),
  };
  return codecs;
}

}  // namespace pimo::wire
