// The text of an invoice document (a PDF or an image file) for the core's
// invoice extraction. The work is done by the recognition library
// (InvoiceRecognitionEngine.h, libpimo_text_recognition.so), which the first
// call loads, on its own thread, through the program's run path (the build
// folder's PimoMac/, or the installed lib/ beside bin/): `pimo` starts
// without tesseract, leptonica or poppler. A program that links the library
// finds it loaded already. The test build reads another library's path from
// PIMO_TEXT_RECOGNITION_MODULE.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace pimo::ui {

// The recognised text of the document at path, or none (also when the
// recognition library cannot be loaded). Safe on any thread; blocks the
// calling thread for the recognition.
std::optional<QString> recognizeDocumentText(const QString& path);

}  // namespace pimo::ui
