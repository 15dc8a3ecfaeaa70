// Message texts as the boxes lay them out.
#include "MessageBox.h"
#include "QtTestApp.h"
#include "XF_PortAccess.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

QString Filled(QString text, const QStringList &values)
{
    for (const QString &value : values)
        text.replace(text.indexOf("%s"), 2, value);
    return text;
}

// A command is laid out on one line at any width, and the plain text a user copies holds it unchanged.
TEST(KeepCommandsWhole, ACommandIsNeverBrokenAcrossLines)
{
    QtTestApp();
    const struct {
        QString text, command;
    } cases[] = {
        {Filled(kXF_PortJoinGroupText, {"/dev/ttyUSB0", "dialout", "dialout"}), "sudo usermod -aG dialout $USER"},
        {Filled(kXF_PortNoGroupText, {"/dev/ttyUSB0"}), "sudo usermod -aG dialout $USER"},
        {QString::fromUtf8("当前用户无法打开端口 /dev/ttyUSB0。加入用户组的命令：sudo usermod -aG uucp $USER"),
         "sudo usermod -aG uucp $USER"},
        // A command inside a sentence: the sentence goes on after it.
        {"Then run (sudo usermod -aG dialout $USER) and log in again.", "sudo usermod -aG dialout $USER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTextDocument doc;
        doc.setHtml(KeepCommandsWhole(c.text));
        EXPECT_TRUE(doc.toPlainText().contains(c.command)) << doc.toPlainText().toStdString();
        EXPECT_FALSE(doc.toPlainText().contains("<p")) << "the text is escaped, not markup";
        for (const int width : {60, 120, 180, 240, 320, 480}) {
            doc.setTextWidth(width);
            doc.documentLayout()->documentSize();
            int found = 0;
            for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
                const int at = block.text().indexOf(c.command);
                if (at < 0)
                    continue;
                ++found;
                const QTextLayout *layout = block.layout();
                const QTextLine first = layout->lineForTextPosition(at);
                const QTextLine last = layout->lineForTextPosition(at + c.command.size() - 1);
                EXPECT_EQ(first.lineNumber(), last.lineNumber()) << "width " << width;
            }
            EXPECT_EQ(found, 1) << "width " << width;
        }
    }
    // Texts without a command come through as they were.
    QTextDocument plain;
    plain.setHtml(KeepCommandsWhole("Install failed!\n<folder> & more"));
    EXPECT_EQ(plain.toPlainText(), "Install failed!\n<folder> & more");
}

} // namespace
