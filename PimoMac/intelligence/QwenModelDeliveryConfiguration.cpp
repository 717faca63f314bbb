/*
 * Builds the model release settings from a small JSON document and judges whether they are enough
 * to offer a download. Reading is lenient: a missing, oversized or malformed document, or one
 * without a valid address, ends as the empty configuration instead of an error. Strictness lies in
 * validate(), which callers need to ask before using the result, since fromReleaseSettings()
 * accepts addresses that isSecureModelURL() refuses.
 */
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"

#include <QtCore/QFile>

#include "PimoMac/intelligence/QwenModelJson.h"

namespace pimo::ui {

namespace {

constexpr qint64 kReleaseSettingsLimit = 1 << 20;

std::optional<QByteArray> readReleaseSettings(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asks for one byte more than the limit to tell a full file from an oversized one: 1048576 bytes
  // pass, 1048577 are refused rather than cut short.
  QByteArray bytes = file.read(kReleaseSettingsLimit + 1);
  if (bytes.size() > kReleaseSettingsLimit) return std::nullopt;
  return bytes;
}

#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
// The test release's document, when PIMO_TEST_MODEL_RELEASE names one.
std::optional<nlohmann::json> testReleaseDocument() {
  const QString path = qEnvironmentVariable("PIMO_TEST_MODEL_RELEASE");
  if (path.isEmpty()) return std::nullopt;
  const auto bytes = readReleaseSettings(path);
  // An empty object, not an absent one: a named file that cannot be read then yields the empty
  // configuration instead of falling back to the resource.
  if (!bytes) return nlohmann::json::object();
  auto document = qwen_json::parseObject(std::string_view(bytes->constData(), std::size_t(bytes->size())));
  return document ? *document : nlohmann::json::object();
}
#endif

// One usable key is enough, and unusable ones beside it do no harm. The identifier's form is
// checked for remote releases alone.
bool hasUsableSigningKey(const QwenTrustedKeys& keys, bool checkIDs) {
  for (const auto& [id, key] : keys)
    if (key.size() == 32 && (!checkIDs || isValidSigningKeyID(id))) return true;
  return false;
}

}  // namespace

QwenModelDeliveryConfiguration QwenModelDeliveryConfiguration::builtIn() { return {}; }

QwenModelDeliveryConfiguration QwenModelDeliveryConfiguration::fromReleaseSettings(const QByteArray& json) {
  auto document = qwen_json::parseObject(std::string_view(json.constData(), std::size_t(json.size())));
  if (!document) return builtIn();
  std::optional<QUrl> url;
  if (const auto text = qwen_json::requiredText(*document, "manifestURL")) {
    const QString trimmed = QString::fromStdString(*text).trimmed();
    if (!trimmed.isEmpty()) {
      // Strict mode rejects malformed addresses that QUrl's default tolerant mode would try to
      // repair.
      const QUrl parsed(trimmed, QUrl::StrictMode);
      if (parsed.isValid()) url = parsed;
    }
  }
  if (!url) return builtIn();
  QwenModelDeliveryConfiguration configuration;
  configuration.manifestURL = std::move(url);
  if (const auto keys = document->find("signingKeys"); keys != document->end())
    configuration.trustedKeys = QwenModelSignatureVerifier::trustedKeys(*keys);
  return configuration;
}

QwenModelDeliveryConfiguration QwenModelDeliveryConfiguration::fromBuildSettings() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (const auto document = testReleaseDocument()) return fromReleaseSettings(QByteArray::fromStdString(document->dump()));
#endif
  const auto bytes = readReleaseSettings(QStringLiteral(":/bundle/model-release.json"));
  return bytes ? fromReleaseSettings(*bytes) : builtIn();
}

std::optional<QString> QwenModelDeliveryConfiguration::testCertificateFile() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (const auto document = testReleaseDocument())
    if (const auto file = qwen_json::requiredText(*document, "caFile"); file && !file->empty())
      return QString::fromStdString(*file);
#endif
  return std::nullopt;
}

bool QwenModelDeliveryConfiguration::validate() const {
  // A built-in manifest decides the matter by itself: manifestURL is then not looked at, and the
  // model files' address has to be secure instead.
  if (builtInSignedManifest)
    return fileBaseURL && isSecureModelURL(*fileBaseURL) && hasUsableSigningKey(trustedKeys, false);
  return manifestURL && isSecureModelURL(*manifestURL) &&
         manifestURL->fileName() == QLatin1String("pimo-model-signature.json") &&
         hasUsableSigningKey(trustedKeys, true);
}

bool isSecureModelURL(const QUrl& url) {
  if (!url.isValid()) return false;
  // QUrl keeps a scheme lower-cased; an "@" in the authority is user
  // information, even an empty one.
  return url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty() &&
         !url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) && !url.hasQuery() && !url.hasFragment();
}

}  // namespace pimo::ui
