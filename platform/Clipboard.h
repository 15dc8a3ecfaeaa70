#pragma once
#include <string>

#include <QImage>

// The desktop clipboard. Usable only on the thread of a running QGuiApplication; elsewhere every
// call gives false (or a null image).
namespace Clipboard {
bool Available();
// Empties the clipboard, then puts a non-empty text on it.
bool SetText(const std::string &text);
bool HasImage();
QImage Image();
} // namespace Clipboard
