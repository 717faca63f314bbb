/*
 * Decides whether a signed envelope vouches for a model manifest, and reads the trusted keys that
 * decision rests on. verify() drives the rest: it decodes the envelope, turns payload and
 * signature from base64 into bytes, compares the payload with the installed manifest, finds the
 * key by its identifier and lets OpenSSL check the signature before the payload is parsed.
 * trustedKeys() builds the key map from a setting and silently drops unusable entries, so a
 * dropped key surfaces later as an untrusted one.
 */
#include "PimoMac/intelligence/QwenModelSignature.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <utility>

#include "PimoMac/intelligence/QwenModelJson.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

using SignatureCase = QwenModelSignatureError::Case;

[[noreturn]] void refuseEnvelope(const char* reason) {
  throw QwenModelSignatureError(SignatureCase::invalidEnvelope, QString::fromLatin1(reason));
}

// 0-63 for a letter of the alphabet, -1 for anything else.
constexpr std::array<signed char, 256> base64Values() {
  std::array<signed char, 256> values{};
  // 0 is the value of "A", so the other places need a mark of their own; without this fill a
  // character outside the alphabet would decode as "A".
  for (auto& value : values) value = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return values;
}

// The message goes in whole and no digest is named, because Ed25519 hashes internally and OpenSSL
// offers it as a one-shot operation. A signature of the wrong length is not tested for beforehand;
// it fails to verify here.
bool verifyEd25519(const std::string& publicKey, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      &EVP_PKEY_free);
  // The verifier's constructor accepts any key map, so a key that is not 32 bytes can reach this
  // point; it is reported as an envelope fault, not as an invalid signature.
  if (!key) refuseEnvelope("invalid trusted public key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL returns 0 for a signature that does not match and may return a negative value for
  // other errors, so only 1 counts as success.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> usableSigningKey(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = strictBase64Decode(value.get_ref<const std::string&>());
  // 32 bytes is the size of a raw Ed25519 public key, written as 44 base64 characters with one "="
  // at the end.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> strictBase64Decode(std::string_view text) {
  static constexpr auto values = base64Values();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Only the last two characters are looked at. Any other "=" stays among the letters and is
  // refused by the table: "A===" has padding 2, and its remaining "A=" fails at the second
  // character.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t letters = text.size() - padding;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < letters; ++i) {
    const signed char value = values[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | std::uint32_t(value);
    if (++count == 4) {
      out.push_back(char((bits >> 16) & 0xff));
      out.push_back(char((bits >> 8) & 0xff));
      out.push_back(char(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // A last group of two or three letters and its fill.
  if (count == 2) {
    // Two letters hold 12 bits, and the low 4 are fill. For "TQ==" the values 19 and 16 give 1232,
    // and 1232 >> 4 is 77, the letter "M".
    out.push_back(char((bits >> 4) & 0xff));
  } else if (count == 3) {
    // Three letters hold 18 bits, the low 2 being fill: "TWE=" gives 79236, from which the shifts
    // take 77 and 97, the text "Ma".
    out.push_back(char((bits >> 10) & 0xff));
    out.push_back(char((bits >> 2) & 0xff));
  } else if (count != 0) {
    return std::nullopt;
  }
  return out;
}

// The same rule applies to the setting's keys and to the envelope, so an identifier that reaches
// the lookup or an untrusted-key message is short plain ASCII.
bool isValidSigningKeyID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::expected<QwenSignedManifestEnvelope, std::string> QwenSignedManifestEnvelope::decode(std::string_view text) {
  auto document = qwen_json::parseObject(text);
  if (!document) return std::unexpected(document.error());
  QwenSignedManifestEnvelope envelope;
  auto schema = qwen_json::requiredInteger(*document, "schemaVersion");
  if (!schema) return std::unexpected(schema.error());
  envelope.schemaVersion = *schema;
  const std::pair<const char*, std::string*> texts[] = {{"algorithm", &envelope.algorithm},
                                                        {"keyID", &envelope.keyID},
                                                        {"payload", &envelope.payload},
                                                        {"signature", &envelope.signature}};
  for (const auto& [key, field] : texts) {
    auto value = qwen_json::requiredText(*document, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return envelope;
}

std::string QwenSignedManifestEnvelope::encode() const {
  const nlohmann::ordered_json object = {{"schemaVersion", schemaVersion},
                                         {"algorithm", algorithm},
                                         {"keyID", keyID},
                                         {"payload", payload},
                                         {"signature", signature}};
  return object.dump();
}

QwenModelSignatureError::QwenModelSignatureError(Case which, QString detail)
    : case_(which), detail_(std::move(detail)), what_(description().toStdString()) {}

QString QwenModelSignatureError::description() const {
  switch (case_) {
    case SignatureCase::invalidEnvelope:
      return format(tr("Invalid signed model manifest: %@"), detail_);
    case SignatureCase::unsupportedAlgorithm:
      return format(tr("Unsupported model signature algorithm: %@"), detail_);
    case SignatureCase::untrustedKey:
      return format(tr("The model manifest was signed by an untrusted key: %@"), detail_);
    case SignatureCase::invalidSignature:
      return tr("The model manifest signature is invalid.");
    case SignatureCase::manifestMismatch:
      break;
  }
  return tr("The signed model manifest does not match the installed manifest.");
}

std::string_view QwenModelSignatureError::caseName(Case which) {
  switch (which) {
    case SignatureCase::invalidEnvelope:
      return "invalidEnvelope";
    case SignatureCase::unsupportedAlgorithm:
      return "unsupportedAlgorithm";
    case SignatureCase::untrustedKey:
      return "untrustedKey";
    case SignatureCase::invalidSignature:
      return "invalidSignature";
    case SignatureCase::manifestMismatch:
      break;
  }
  return "manifestMismatch";
}

const char* QwenModelSignatureError::what() const noexcept { return what_.c_str(); }

VerifiedQwenModelManifest QwenModelSignatureVerifier::verify(
    std::string_view envelopeData, std::optional<std::string_view> installedManifestData) const {
  if (envelopeData.size() > maximumEnvelopeBytes) refuseEnvelope("the envelope is too large");
  auto envelope = QwenSignedManifestEnvelope::decode(envelopeData);
  if (!envelope) throw QwenModelSignatureError(SignatureCase::invalidEnvelope, QString::fromStdString(envelope.error()));
  if (envelope->schemaVersion != 1) refuseEnvelope("unsupported schema version");
  if (QString::fromStdString(envelope->algorithm).toLower() != QLatin1String("ed25519"))
    throw QwenModelSignatureError(SignatureCase::unsupportedAlgorithm, QString::fromStdString(envelope->algorithm));
  if (!isValidSigningKeyID(envelope->keyID)) refuseEnvelope("invalid key identifier");
  // A text longer than four thirds of the limit cannot decode within it.
  if (envelope->payload.size() > (maximumPayloadBytes + 2) / 3 * 4) refuseEnvelope("invalid base64 payload");
  // The length test alone is not exact: 1398104 characters pass it yet can hold 1048578 bytes, two
  // over the limit, so the decoded size is tested as well.
  auto payload = strictBase64Decode(envelope->payload);
  if (!payload || payload->size() > maximumPayloadBytes) refuseEnvelope("invalid base64 payload");
  auto signature = strictBase64Decode(envelope->signature);
  if (!signature) refuseEnvelope("invalid base64 payload");
  // Without installed bytes this comparison is skipped, and the result vouches for the payload
  // only, not for a manifest on disk.
  if (installedManifestData && *installedManifestData != std::string_view(*payload))
    throw QwenModelSignatureError(SignatureCase::manifestMismatch);
  const auto key = trustedKeys_.find(envelope->keyID);
  if (key == trustedKeys_.end()) throw QwenModelSignatureError(SignatureCase::untrustedKey, QString::fromStdString(envelope->keyID));
  if (!verifyEd25519(key->second, *signature, *payload)) throw QwenModelSignatureError(SignatureCase::invalidSignature);
  // Parsing comes after the signature check, so only bytes signed by a trusted key reach the
  // manifest decoder. decode() checks form alone; the caller still has to apply the content rules.
  auto manifest = QwenModelManifest::decode(*payload);
  if (!manifest) refuseEnvelope("the signed payload is not a model manifest");
  return VerifiedQwenModelManifest{std::move(*manifest), std::move(*payload), envelope->keyID};
}

QwenTrustedKeys QwenModelSignatureVerifier::trustedKeys(const nlohmann::json& from) {
  QwenTrustedKeys keys;
  if (from.is_object()) {
    for (const auto& [id, value] : from.items())
      if (auto key = usableSigningKey(value); key && isValidSigningKeyID(id)) keys[id] = std::move(*key);
  } else if (from.is_array()) {
    for (const auto& element : from) {
      if (!element.is_object()) continue;
      const auto id = element.find("id");
      const auto publicKey = element.find("publicKey");
      // The type is tested before get_ref(), which throws on a value of another type; a malformed
      // element is skipped and the keys around it still load.
      if (id == element.end() || !id->is_string() || publicKey == element.end()) continue;
      const auto& text = id->get_ref<const std::string&>();
      if (auto key = usableSigningKey(*publicKey); key && isValidSigningKeyID(text)) keys[text] = std::move(*key);
    }
  }
  return keys;
}

}  // namespace pimo::ui
