// Where the local model pack comes from and which keys may sign its
// release: a setting of the build, never of the user's files or
// environment.
//
//   const auto configuration = QwenModelDeliveryConfiguration::fromBuildSettings();
//   if (!configuration.validate()) ...  // "Local model downloads are unavailable. ..."
//   QwenModelSignatureVerifier verifier(configuration.trustedKeys);
//
// fromBuildSettings() reads the read-only resource :/bundle/model-release.json
// that the build writes at configure time from the cache variables
// PIMO_MODEL_RELEASE_URL (the address of a remote signed release manifest,
// "https://.../pimo-model-signature.json") and PIMO_MODEL_SIGNING_KEYS
// (JSON: {"keyID":"<base64 of 32 bytes>", ...}), both empty by default:
//
//   {"manifestURL": "<text>", "signingKeys": <the keys' JSON, or its text when not JSON>}
//
// The address is trimmed of white space and line breaks; without one the
// keys are dropped and the release is the built-in one, which this build
// does not ship (builtIn() is the empty configuration), so validate() is
// false and no download is offered. Only test builds
// (PIMO_TEST_ENDPOINT_OVERRIDES) let PIMO_TEST_MODEL_RELEASE name a JSON
// file {"manifestURL","signingKeys","caFile"} that takes the resource's
// place; its "caFile" is for the downloader alone (testCertificateFile()).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <map>
#include <optional>
#include <string>

#include "PimoMac/intelligence/QwenModelSignature.h"

namespace pimo::ui {

struct QwenModelDeliveryConfiguration {
  // The address of a remote signed release manifest; none for the built-in
  // release.
  std::optional<QUrl> manifestURL;
  QwenTrustedKeys trustedKeys;
  // The built-in release's envelope, byte for byte; none for a remote release.
  std::optional<std::string> builtInSignedManifest;
  // Where the built-in release's model files lie; none for a remote release.
  std::optional<QUrl> fileBaseURL;
  // Files the installer writes from the bundle instead of downloading them,
  // by their path in the model manifest.
  std::map<std::string, std::string> builtInFiles;

  bool operator==(const QwenModelDeliveryConfiguration&) const = default;

  static QwenModelDeliveryConfiguration fromBuildSettings();
  // The configuration of a settings document: {"manifestURL": TEXT,
  // "signingKeys": KEYS}, either member optional. What fromBuildSettings()
  // applies to the resource.
  static QwenModelDeliveryConfiguration fromReleaseSettings(const QByteArray& json);
  // The built-in release: none ships, so the empty configuration.
  static QwenModelDeliveryConfiguration builtIn();
  // Whether it can deliver a model (no reason: callers show `unavailable`).
  bool validate() const;

  // The test build's certificate authority for the release's server (the
  // "caFile" of PIMO_TEST_MODEL_RELEASE's document); none elsewhere.
  static std::optional<QString> testCertificateFile();
};

// Whether an address is acceptable for release material: scheme "https"
// (any case), a host, and no user, password, query or fragment (an empty
// query or fragment counts as present). A port and any path are allowed.
bool isSecureModelURL(const QUrl& url);

}  // namespace pimo::ui
