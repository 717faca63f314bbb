// The composer's saved templates and built-in quick replies. A template is a
// named subject and body (plain and HTML) the person saved from a composer;
// the list belongs to the person, not to an account, and is kept newest
// first, at most 50, under the user default "mail.composer.templates" as one
// data value: compact UTF-8 JSON, an array of objects with exactly the
// string keys "id" (the upper-case 36-character UUID text; either case is
// read), "name", "subject", "body" and "bodyHTML".
//
//   ComposerTemplates list = loadComposerTemplates(defaults);
//   list = saveComposerTemplate(defaults, u"Project"_s, subject, body, html);
//   list = deleteComposerTemplate(defaults, list.front().id);
//
// A save or a delete reads the stored list again and applies its one change
// to what it finds, so windows that write in turn never erase each other's
// templates. GUI thread only.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace pimo::ui {

class UserDefaults;

struct ComposerTemplate {
  QUuid id;
  QString name;
  QString subject;
  QString body;
  QString bodyHTML;
  bool operator==(const ComposerTemplate&) const = default;
};
using ComposerTemplates = QList<ComposerTemplate>;

inline constexpr char kComposerTemplatesKey[] = "mail.composer.templates";
inline constexpr qsizetype kComposerTemplateLimit = 50;

// The stored form. Decoding fails as a whole (none) when the bytes are not
// such an array or any element lacks a key or holds a wrong type; keys
// besides the five are ignored.
QByteArray encodeComposerTemplates(const ComposerTemplates& templates);
std::optional<ComposerTemplates> decodeComposerTemplates(const QByteArray& bytes);

// The stored list; none stored or unreadable gives the empty list, and the
// stored value is left as it is.
ComposerTemplates loadComposerTemplates(UserDefaults& defaults);
void storeComposerTemplates(const ComposerTemplates& templates, UserDefaults& defaults);

// Whether a typed name (trimmed) equals one of the names, compared without
// regard to letter case; the names are compared as they are.
bool matchesTemplateName(const QStringList& names, const QString& typed);
// The list with `added` in front, the templates of its name (any case)
// removed, cut to the first 50.
ComposerTemplates withTemplate(ComposerTemplates list, ComposerTemplate added);

// Saves under the trimmed name (a new id; nothing when the name is blank)
// and deletes by id, each against the stored list read again; both give
// the list as it is stored afterwards.
ComposerTemplates saveComposerTemplate(UserDefaults& defaults, const QString& name, const QString& subject,
                                       const QString& body, const QString& bodyHTML);
ComposerTemplates deleteComposerTemplate(UserDefaults& defaults, const QUuid& id);

// The built-in quick replies: the menu title and the text it inserts
// (English keys of the catalogue; looked up when chosen).
struct ComposerQuickReply {
  const char* title;
  const char* text;
};
inline constexpr ComposerQuickReply kComposerQuickReplies[] = {
    {"Thanks — received", "Thanks — received. I’ll review this and follow up shortly."},
    {"Approved", "Approved. Please proceed."},
    {"Need more information", "Thanks. Could you share a little more information so I can help?"},
};

// A plain body with a quick reply: after the body and one empty line, or
// alone when the body holds only white space.
QString plainBodyWithQuickReply(const QString& body, const QString& reply);

}  // namespace pimo::ui
