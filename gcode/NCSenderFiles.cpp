// "My NC Files" and "Export NC File" of the "NC Sender" page.
#include "NCSender.h"

#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "NCExport.h"
#include "NCFiles.h"
#include "XC_File.h"
#include "XC_Language.h"
#include "XF_Text.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int kPathRole = Qt::UserRole;     // the file's path (local 8-bit)
constexpr int kLncRole = Qt::UserRole + 1;  // a ".lnc" document
constexpr int kNameRole = Qt::UserRole + 2; // the caption as stored

QString Tr(const char *english) { return QString::fromStdString(g_Language.Translate(english)); }

} // namespace

std::string TForm_NCSender::ItemPath(const QListWidgetItem *item)
{
    return item ? item->data(kPathRole).toByteArray().toStdString() : std::string();
}

void TForm_NCSender::SetupFiles()
{
    m_Loader.ReadLnc = [](const std::string &path, std::string &gcode) { return NC_ReadLncGCode(path, gcode); };

    PopupMenu_File = new QMenu(this);
    PopupMenu_File->setObjectName("PopupMenu_File");
    Menu_Rename = PopupMenu_File->addAction("Rename");
    Menu_Rename->setObjectName("Menu_Rename");
    Menu_Delete = PopupMenu_File->addAction("Delete");
    Menu_Delete->setObjectName("Menu_Delete");
    connect(Menu_Rename, &QAction::triggered, this, [this] { Menu_RenameClick(); });
    connect(Menu_Delete, &QAction::triggered, this, [this] { Menu_DeleteClick(); });
    connect(ui.ListView_Files, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu_FilePopup(at); });
    connect(ui.ListView_Files, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *item) { ListView_FilesEdited(item); });
    connect(ui.Button_SaveAs, &QPushButton::clicked, this, [this] { Button_SaveAsClick(); });

    Timer_ListFile.setSingleShot(true);
    Timer_ListFile.setInterval(100);
    connect(&Timer_ListFile, &QTimer::timeout, this, [this] { Timer_ListFileTimer(); });
    Timer_ListFile.start();
}

void TForm_NCSender::Timer_ListFileTimer()
{
    Timer_ListFile.stop();
    // Many or big ".nc" files take a while to convert; the page stays usable meanwhile.
    // Closing the page stops it between two files.
    auto work = [folder = m_NcFolder](const std::atomic<bool> &stop) {
        NC_ConvertFolder(folder, &stop);
        return NC_ListNCFiles(folder);
    };
    if (!m_FilesWorker.Post(work, [this](const std::vector<NCFileItem> &files) { AddNCFiles(files); })) {
        const std::atomic<bool> never{false};
        AddNCFiles(work(never));
    }
}

void TForm_NCSender::ListNCFiles(const std::string &folder) { AddNCFiles(NC_ListNCFiles(folder)); }

void TForm_NCSender::AddNCFiles(const std::vector<NCFileItem> &files)
{
    const QSignalBlocker block(ui.ListView_Files);
    for (const NCFileItem &file : files) {
        // The samples' names ("Star 30 mm") read in the user-interface language where the language
        // file has them; the user's own names stay as they are.
        const std::string caption = file.lnc ? g_Language.TranslateKnown(file.caption) : file.caption;
        auto *item = new QListWidgetItem(QString::fromStdString(caption));
        item->setData(kPathRole, QByteArray::fromStdString(file.path));
        item->setData(kLncRole, file.lnc);
        item->setData(kNameRole, item->text());
        Qt::ItemFlags flags = item->flags();
        if (ListView_FilesEditing(item))
            flags |= Qt::ItemIsEditable;
        else
            flags &= ~Qt::ItemIsEditable;
        item->setFlags(flags);
        ui.ListView_Files->addItem(item);
    }
}

bool TForm_NCSender::RenameLnc(const std::string &path, const std::string &name) { return NC_RenameLnc(path, name); }

bool TForm_NCSender::ListView_FilesEditing(QListWidgetItem *item)
{
    return item && XF_WildcardMatch(ItemPath(item), "*.lnc");
}

void TForm_NCSender::ListView_FilesEdited(QListWidgetItem *item)
{
    const QString old = item->data(kNameRole).toString();
    const QString caption = item->text();
    if (caption == old)
        return;
    const QSignalBlocker block(ui.ListView_Files);
    if (caption.isEmpty() || !ListView_FilesEditing(item) || !RenameLnc(ItemPath(item), caption.toStdString())) {
        item->setText(old);
        return;
    }
    item->setData(kNameRole, caption);
}

void TForm_NCSender::Menu_RenameClick()
{
    QListWidgetItem *item = ui.ListView_Files->currentItem();
    if (item && item->isSelected() && ListView_FilesEditing(item))
        ui.ListView_Files->editItem(item);
}

void TForm_NCSender::Menu_DeleteClick()
{
    QListWidgetItem *item = ui.ListView_Files->currentItem();
    if (!item || !item->isSelected())
        return;
    // The document goes for good: there is no undo, so ask, and let Enter keep it.
    if (ShowMessage(this, QMessageBox::Question, ProgramTitle(),
                    Tr("Delete %1?").arg(item->text()), QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) != QMessageBox::Yes)
        return;
    const std::string path = ItemPath(item);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        QMessageBox::warning(this, ProgramTitle(),
                             Tr("The file cannot be deleted:") + "\n" + QString::fromLocal8Bit(path));
        return;
    }
    const QSignalBlocker block(ui.ListView_Files);
    delete item;
}

void TForm_NCSender::PopupMenu_FilePopup(const QPoint &at)
{
    QListWidgetItem *item = ui.ListView_Files->currentItem();
    const bool selected = item && item->isSelected();
    Menu_Rename->setEnabled(selected);
    Menu_Delete->setEnabled(selected);
    PopupMenu_File->popup(ui.ListView_Files->viewport()->mapToGlobal(at));
}

void TForm_NCSender::Button_SaveAsClick()
{
    QFileDialog dialog(this, QString(), GCodeFolder(), "*.nc (*.nc);;*.ncc (*.ncc);;*.ngc (*.ngc);;*.tap (*.tap);;*.txt (*.txt)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("nc");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    g_KernelWork.RememberDialogFolder("GCode", dialog.selectedFiles().front().toLocal8Bit().toStdString());
    ExportNCFile(NC_ExportFileName(dialog.selectedFiles().front().toLocal8Bit().toStdString()));
}

void TForm_NCSender::ExportNCFile(const std::string &name, std::function<void(bool written)> done)
{
    // A million lines take a second or two to turn into text and write: on the worker, with the page
    // locked, from the lines and settings as they are now. The write is the crash-safe one: a failed
    // export leaves no file behind, nor a part of one.
    auto work = [name, lines = m_Loader.Lines(), settings = NC_ExportSettings(g_MyGrbl, m_Job.JobSpeed())](
                    const std::atomic<bool> &stop) {
        if (stop)
            return false;
        const std::string text = NC_ExportText(*lines, settings);
        return !stop && g_File.Write(name, text.data(), text.size());
    };
    auto finish = [this, name, done = std::move(done)](bool written) {
        UpdateWorkLock();
        if (!written)
            ShowMessage(this, QMessageBox::Warning, ProgramTitle(),
                        Tr("The file cannot be written:") + "\n" + QString::fromLocal8Bit(name));
        if (done)
            done(written);
    };
    if (!m_ExportWorker.Post(work, finish)) {
        const std::atomic<bool> never{false};
        finish(work(never));
        return;
    }
    UpdateWorkLock();
}
