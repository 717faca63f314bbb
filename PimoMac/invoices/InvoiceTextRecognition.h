// The text of an invoice document (a PDF or an image file) for the core's
// invoice extraction. The application has no text recognition yet, so
// nothing is recognised and no file is opened.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

// The recognised text of the document at path, or none. Safe on any thread.
std::optional<QString> recognizeDocumentText(const QString& path);

}  // namespace pimo::ui
