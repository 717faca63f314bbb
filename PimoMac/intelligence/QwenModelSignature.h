// The signed release manifest, "pimo-model-signature.json": a small JSON
// envelope that carries the exact bytes of a pack's model manifest, an
// Ed25519 signature over those bytes and the identifier of the key that
// made it.
//
//   {"schemaVersion":1,"algorithm":"ed25519","keyID":"release-2025",
//    "payload":"<base64 of the manifest bytes>","signature":"<base64 of 64 bytes>"}
//
//   QwenModelSignatureVerifier verifier(configuration.trustedKeys);
//   VerifiedQwenModelManifest verified = verifier.verify(envelopeBytes, installedManifestBytes);
//
// verify() runs its checks in a fixed order and throws the first failure as
// a QwenModelSignatureError: the envelope's size (at most 2 MiB) before any
// parsing, its JSON form, schema version 1, the algorithm "ed25519" (any
// case), the key identifier's form, the payload (strict base64, at most
// 1 MiB decoded), the signature (strict base64), the installed manifest
// equal to the payload byte for byte (before the key is looked up, so a
// mismatching pack says so whoever signed it), a trusted key under the
// identifier, a 32-byte Ed25519 key, the signature (OpenSSL), and last the
// payload decoded as a model manifest. The manifest's content rules are
// the store's (QwenModelManifest.h). Nothing here touches a file.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/support/JsonTemplates.h"

namespace pimo::ui {

// Key identifier -> raw Ed25519 public key (32 bytes when usable).
using QwenTrustedKeys = std::map<std::string, std::string>;

struct QwenSignedManifestEnvelope {
  std::int64_t schemaVersion = 0;
  std::string algorithm;
  std::string keyID;
  std::string payload;    // standard base64 of the manifest bytes
  std::string signature;  // standard base64 of the signature

  bool operator==(const QwenSignedManifestEnvelope&) const = default;

  // Every key required (other keys ignored); the reason when the text is not
  // an envelope.
  static std::expected<QwenSignedManifestEnvelope, std::string> decode(std::string_view json);
  // Compact JSON, keys in the order above.
  std::string encode() const;
};

class QwenModelSignatureError : public std::exception {
 public:
  enum class Case {
    invalidEnvelope,       // "Invalid signed model manifest: " + reason (not localised)
    unsupportedAlgorithm,  // "Unsupported model signature algorithm: " + the name as written
    untrustedKey,          // "The model manifest was signed by an untrusted key: " + key id
    invalidSignature,      // "The model manifest signature is invalid."
    manifestMismatch,      // "The signed model manifest does not match the installed manifest."
  };
  explicit QwenModelSignatureError(Case which, QString detail = {});

  Case which() const { return case_; }
  const QString& detail() const { return detail_; }
  QString description() const;
  static std::string_view caseName(Case which);
  const char* what() const noexcept override;

  bool operator==(const QwenModelSignatureError& other) const {
    return case_ == other.case_ && detail_ == other.detail_;
  }

 private:
  Case case_;
  QString detail_;
  std::string what_;
};

struct VerifiedQwenModelManifest {
  QwenModelManifest manifest;
  std::string payload;  // the exact bytes that were signed
  std::string keyID;
  bool operator==(const VerifiedQwenModelManifest&) const = default;
};

// What the model store holds: verifying an envelope against an installed
// manifest's bytes.
class QwenModelManifestVerifying {
 public:
  virtual ~QwenModelManifestVerifying() = default;
  virtual VerifiedQwenModelManifest verify(std::string_view envelopeData,
                                           std::optional<std::string_view> installedManifestData) const = 0;
};

class QwenModelSignatureVerifier : public QwenModelManifestVerifying {
 public:
  explicit QwenModelSignatureVerifier(QwenTrustedKeys trustedKeys) : trustedKeys_(std::move(trustedKeys)) {}

  const QwenTrustedKeys& trustedKeys() const { return trustedKeys_; }
  VerifiedQwenModelManifest verify(std::string_view envelopeData,
                                   std::optional<std::string_view> installedManifestData) const override;

  // The usable keys of a signing-keys setting, in either accepted form:
  //   {"release-2025": "<base64 of 32 bytes>", ...}
  //   [{"id": "release-2025", "publicKey": "<base64 of 32 bytes>"}, ...]
  // An entry whose value is not strict base64 of exactly 32 bytes, or whose
  // identifier does not match ^[A-Za-z0-9._-]{1,64}$, is dropped; in the
  // array form a later element replaces an earlier one of the same id.
  // Any other value gives the empty map.
  static QwenTrustedKeys trustedKeys(const nlohmann::json& from);

  static constexpr std::size_t maximumEnvelopeBytes = 2'097'152;
  static constexpr std::size_t maximumPayloadBytes = 1'048'576;

 private:
  QwenTrustedKeys trustedKeys_;
};

// Standard base64 decoded strictly: only the 64 letters of the alphabet,
// whole groups of four, "=" only as the last one or two characters; no
// white space or line break. None when the text is not that.
std::optional<std::string> strictBase64Decode(std::string_view text);
// ^[A-Za-z0-9._-]{1,64}$
bool isValidSigningKeyID(std::string_view id);

}  // namespace pimo::ui
