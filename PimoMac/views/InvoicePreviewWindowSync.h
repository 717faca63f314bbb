// The owner's side of the invoice preview window (InvoicePreviewWindow.h,
// in the mail web module): the owner keeps the shown file in its own state;
// a file there opens the window over the owner's window, or replaces the
// file it shows; none closes it; the person closing it runs `cleared`.
//
//   syncInvoicePreviewWindow(window_, this, previewURL(), [this] { setPreviewURL(std::nullopt); });
//
// Without the module nothing can be shown, and `cleared` runs at once. GUI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

namespace pimo::ui {

void syncInvoicePreviewWindow(QPointer<QDialog>& window, QWidget* owner, const std::optional<QUrl>& file,
                              std::function<void()> cleared);

}  // namespace pimo::ui
