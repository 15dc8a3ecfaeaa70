/*
 * Wraps the application clipboard behind a check that a QGuiApplication is running and the caller
 * is on its thread; each call gives false or a null image when that check fails.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

namespace Clipboard {

bool Available()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread() &&
           QGuiApplication::clipboard() != nullptr;
}

bool SetText(const std::string &text)
{
    if (!Available())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Cleared first, so an empty text leaves the clipboard empty instead of keeping its old
    // contents.
    clipboard->clear();
    if (!text.empty())
        clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

bool HasImage()
{
    if (!Available())
        return false;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasImage();
}

QImage Image()
{
    if (!Available())
        return {};
    return QGuiApplication::clipboard()->image();
}

} // namespace Clipboard
