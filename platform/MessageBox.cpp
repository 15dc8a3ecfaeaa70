/*
 * Puts message boxes and browser opening behind two replaceable hooks held in function-local
 * statics. While a hook is set, ShowMessage and OpenPage call it instead of showing a dialog or
 * launching the browser. KeepCommandsWhole and ProgramTitle build the text and the title such
 * messages use.
 */
#include "MessageBox.h"

#include "FormHost.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace {
PageOpener &Opener()
{
    static PageOpener opener;
    return opener;
}

MessageAnswerer &Answerer()
{
    static MessageAnswerer answerer;
    return answerer;
}
} // namespace

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    if (Answerer())
        return Answerer()(icon, title, text);
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageAnswerer(MessageAnswerer answerer)
{
    Answerer() = std::move(answerer);
}

QString KeepCommandsWhole(const QString &text)
{
    auto paragraph = [](const QString &part) {
        const QString trimmed = part.trimmed();
        return trimmed.isEmpty() ? QString() : "<p>" + trimmed.toHtmlEscaped().replace('\n', "<br>") + "</p>";
    };
    // Only the first "sudo " is handled in this call. The text after the command goes through this
    // function again, so each command gets a paragraph of its own.
    const int start = text.indexOf("sudo ");
    if (start < 0)
        return paragraph(text);
    int end = start;
    // The command ends at the first control or non-ASCII character, ')' or ';'. For example, "Run
    // sudo apt install x) now" keeps "sudo apt install x" and carries on with ") now".
    while (end < text.size() && text[end].unicode() >= 0x20 && text[end].unicode() < 0x7f && text[end] != ')' &&
           text[end] != ';')
        ++end;
    return paragraph(text.left(start)) + "<p style=\"white-space: pre\">" +
           text.mid(start, end - start).trimmed().toHtmlEscaped() + "</p>" + KeepCommandsWhole(text.mid(end));
}

QString ProgramTitle()
{
    if (FormHost *host = FormHost::Get())
        if (QWidget *window = host->HostWindow(); window && !window->windowTitle().isEmpty())
            return window->windowTitle();
    return QGuiApplication::applicationDisplayName();
}

bool OpenPage(QWidget *parent, const QUrl &url, const QString &failText)
{
    // A set opener replaces the desktop call entirely; its false answer counts as a failure.
    if (Opener() ? Opener()(url) : QDesktopServices::openUrl(url))
        return true;
    const QString address = url.toString();
    const QString text = failText + "\n" + address;
    if (Answerer()) {
        // With an answerer set, the warning goes to it, no box is shown, and its button is
        // ignored.
        Answerer()(QMessageBox::Warning, QString(), text);
        return false;
    }
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    // The address is the way on without a browser: the user copies it from here.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
    return false;
}

void SetPageOpener(PageOpener opener)
{
    Opener() = std::move(opener);
}
