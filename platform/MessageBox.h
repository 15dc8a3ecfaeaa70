#pragma once
#include <QMessageBox>
#include <QUrl>

#include <functional>

// A message box that tests can answer. While an answerer is set it is asked instead of showing
// the box, and its button is the answer.
using MessageAnswerer =
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString &title, const QString &text)>;

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
void SetMessageAnswerer(MessageAnswerer answerer);
// The text as rich text in which a shell command ("sudo ..." up to a bracket, a semicolon or the end)
// stands on a line of its own that never wraps: a command broken at its "-" is misread, and a copied one
// must still run. The rest of the text wraps as before.
QString KeepCommandsWhole(const QString &text);

// The title of a message that speaks for the program rather than for one dialog: the main window's
// title (the program's name); the application's name before that window exists.
QString ProgramTitle();

// Opens url in the desktop's browser. When that fails, a message (failText, then the address, which the
// user can select and copy) says so. False on failure. Tests put their own opener in place.
inline constexpr const char *NoBrowserText = "No web browser could be opened. Copy this address:";
using PageOpener = std::function<bool(const QUrl &url)>;
bool OpenPage(QWidget *parent, const QUrl &url, const QString &failText);
void SetPageOpener(PageOpener opener);
