/*
 * Keeps the saved message templates in the user defaults as compact JSON and applies the rules for
 * naming, replacing and capping them. Saving and deleting follow one path: read and decode the
 * stored list, change a local copy, then encode and write the whole list back under one key.
 * Decoding is strict, so a single bad element yields no list, and loading turns that into an empty
 * one. The small text helpers at the end of each group touch no stored state.
 */
#include "PimoMac/composer/ComposerTemplates.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

// Decoding wants a string under each of these keys, while encoding spells the same names out by
// hand. A key added here alone would make non-empty lists written by the encoder unreadable.
const char* const kKeys[] = {"id", "name", "subject", "body", "bodyHTML"};

// The shape is checked before QUuid parses the text, because QUuid also accepts other forms, such
// as a UUID in braces. The expression is static, so it is compiled once.
std::optional<QUuid> uuidText(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  return QUuid::fromString(text);
}

}  // namespace

QByteArray encodeComposerTemplates(const ComposerTemplates& templates) {
  QJsonArray array;
  for (const ComposerTemplate& t : templates)
    array.append(QJsonObject{{QStringLiteral("id"), t.id.toString(QUuid::WithoutBraces).toUpper()},
                             {QStringLiteral("name"), t.name},
                             {QStringLiteral("subject"), t.subject},
                             {QStringLiteral("body"), t.body},
                             {QStringLiteral("bodyHTML"), t.bodyHTML}});
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<ComposerTemplates> decodeComposerTemplates(const QByteArray& bytes) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  ComposerTemplates templates;
  for (const QJsonValue& element : document.array()) {
    if (!element.isObject()) return std::nullopt;
    const QJsonObject object = element.toObject();
    for (const char* key : kKeys)
      if (!object.value(QLatin1String(key)).isString()) return std::nullopt;
    const std::optional<QUuid> id = uuidText(object.value(QLatin1String("id")).toString());
    if (!id) return std::nullopt;
    templates.push_back({*id, object.value(QLatin1String("name")).toString(),
                         object.value(QLatin1String("subject")).toString(),
                         object.value(QLatin1String("body")).toString(),
                         object.value(QLatin1String("bodyHTML")).toString()});
  }
  return templates;
}

ComposerTemplates loadComposerTemplates(UserDefaults& defaults) {
  // An unreadable value looks like an empty list to a later save, which then replaces it with a
  // list holding just the new template.
  return decodeComposerTemplates(defaults.data(QLatin1String(kComposerTemplatesKey))).value_or(ComposerTemplates{});
}

void storeComposerTemplates(const ComposerTemplates& templates, UserDefaults& defaults) {
  defaults.setData(QLatin1String(kComposerTemplatesKey), encodeComposerTemplates(templates));
}

bool matchesTemplateName(const QStringList& names, const QString& typed) {
  const QString name = typed.trimmed();
  if (name.isEmpty()) return false;
  for (const QString& stored : names)
    if (stored.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

ComposerTemplates withTemplate(ComposerTemplates list, ComposerTemplate added) {
  // Removal comes before the cut, so replacing a name in a full list drops nothing else: 50 become
  // 49, then 50 again. A new name makes 51, and the last, oldest one is cut off.
  list.removeIf([&](const ComposerTemplate& t) { return t.name.compare(added.name, Qt::CaseInsensitive) == 0; });
  list.prepend(std::move(added));
  if (list.size() > kComposerTemplateLimit) list.resize(kComposerTemplateLimit);
  return list;
}

ComposerTemplates saveComposerTemplate(UserDefaults& defaults, const QString& name, const QString& subject,
                                       const QString& body, const QString& bodyHTML) {
  const QString trimmed = name.trimmed();
  ComposerTemplates list = loadComposerTemplates(defaults);
  // A blank name writes nothing, yet the caller still gets the freshly read list.
  if (trimmed.isEmpty()) return list;
  list = withTemplate(std::move(list), {QUuid::createUuid(), trimmed, subject, body, bodyHTML});
  storeComposerTemplates(list, defaults);
  return list;
}

ComposerTemplates deleteComposerTemplate(UserDefaults& defaults, const QUuid& id) {
  ComposerTemplates list = loadComposerTemplates(defaults);
  // An unknown id removes nothing, so the stored value is not rewritten.
  if (list.removeIf([&](const ComposerTemplate& t) { return t.id == id; }) > 0) storeComposerTemplates(list, defaults);
  return list;
}

QString plainBodyWithQuickReply(const QString& body, const QString& reply) {
  if (body.trimmed().isEmpty()) return reply;
  return body + QStringLiteral("\n\n") + reply;
}

}  // namespace pimo::ui
