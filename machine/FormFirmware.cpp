/*
 * Flashes a firmware image onto the controller board through an external flasher, using the port
 * chosen on the print page. Open sets the image folder and shows the dialog; each show greys out
 * the listed images that are not installed and picks the first usable one. Flash checks that the
 * port appears in a fresh port scan and that no job holds the machine, copies the image, closes
 * the connection and starts the flasher after a settle delay. The flasher's finish is queued back
 * to the dialog, where Timer_DoneTimer clears the flashing state, reports the result and closes
 * the dialog only on success.
 */
#include "FormFirmware.h"

#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XC_MyPort.h"
#include "XC_Xml.h"
#include "XF_Path.h"

#include <QFileDialog>
#include <QPainter>
#include <QStandardItemModel>

#include <unistd.h>

TForm_Firmware *Form_Firmware = nullptr;

namespace {

// The same UTF-8 and translation helpers as the device page, private to this file.
std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

// A drawing of the board: the Nano with its chip and USB socket.
QPixmap BoardPicture(QSize size)
{
    QPixmap picture(size);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // A 260 by 80 board centred across the picture and 20 pixels from its top, independent of the
    // picture's height.
    const QRectF board(size.width() / 2.0 - 130, 20, 260, 80);
    p.setPen(QPen(QColor(20, 60, 120), 2));
    p.setBrush(QColor(40, 100, 180));
    p.drawRoundedRect(board, 6, 6);
    p.setBrush(QColor(200, 200, 205));
    p.drawRect(QRectF(board.left() - 14, board.center().y() - 14, 30, 28));  // USB socket
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(board.center().x() - 22, board.center().y() - 22, 44, 44));  // the ATmega328P
    p.setPen(QColor(230, 200, 80));
    p.setBrush(QColor(230, 200, 80));
    // Two rows of fifteen pads, 15 pixels apart, starting 30 pixels in from the board's left edge.
    for (int i = 0; i < 15; ++i) {
        p.drawEllipse(QPointF(board.left() + 30 + i * 15, board.top() + 8), 3, 3);
        p.drawEllipse(QPointF(board.left() + 30 + i * 15, board.bottom() - 8), 3, 3);
    }
    return picture;
}

} // namespace

TForm_Firmware::TForm_Firmware(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    ui.Image_Board->setPixmap(BoardPicture(ui.Image_Board->size()));
    // The default chooser filters for .hex files in any of three spellings; it may be replaced,
    // and a null one makes Other do nothing.
    ChooseFile = [this] {
        return QFileDialog::getOpenFileName(this, windowTitle(), QString(), ".Hex (*.Hex *.hex *.HEX)");
    };
    connect(ui.Button_Grbl, &QPushButton::clicked, this, &TForm_Firmware::Button_GrblClick);
    connect(ui.Button_Other, &QPushButton::clicked, this, &TForm_Firmware::Button_OtherClick);
    connect(ui.ComboBox_Clip, &QComboBox::activated, this, &TForm_Firmware::ComboBox_ClipChange);
    connect(ui.ComboBox_Hex, &QComboBox::activated, this, &TForm_Firmware::ComboBox_ClipChange);
    // Every change of the image list re-evaluates the Grbl button, which stays off while a flash
    // runs.
    connect(ui.ComboBox_Hex, &QComboBox::currentIndexChanged, this, [this] { EnableButtons(!flashing); });
}

TForm_Firmware::~TForm_Firmware() = default;

void TForm_Firmware::Init()
{
    g_Language.TranslateForm(this);
    successText = Tr("Update firmware success!");
    failText = Tr("Update firmware fail!");
    ui.ComboBox_Clip->clear();
    ui.ComboBox_Clip->addItem("Arduino Nano 328P");
    ui.ComboBox_Clip->setCurrentIndex(0);
    ui.ComboBox_Hex->clear();
    // The rows line up by index with ImageFiles, which both the availability check and the Grbl
    // button rely on.
    for (const char *name : ImageNames)
        ui.ComboBox_Hex->addItem(name);
    ui.ComboBox_Hex->setCurrentIndex(0);
}

void TForm_Firmware::Open()
{
    // The folder is set before exec, so the show event already finds it.
    ExtractFirmware();
    exec();
}

void TForm_Firmware::ExtractFirmware()
{
    // The images are installed with the program; nothing is unpacked or run from a temporary folder.
    firmwareFolder = XF_GetAppPath("Firmware");
}

void TForm_Firmware::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Availability is checked on every show, so images added or removed since the last show are
    // reflected.
    ShowImageAvailability();
}

void TForm_Firmware::ShowImageAvailability()
{
    if (firmwareFolder.empty())
        ExtractFirmware();
    auto *model = qobject_cast<QStandardItemModel *>(ui.ComboBox_Hex->model());
    if (!model)
        return;
    int firstUsable = -1;
    // Rows beyond ImageFiles are left as they are, with no file to check.
    for (int i = 0; i < model->rowCount() && i < int(std::size(ImageFiles)); ++i) {
        const bool present = ::access(XF_JoinPath(firmwareFolder, ImageFiles[i]).c_str(), R_OK) == 0;
        QStandardItem *item = model->item(i);
        item->setText(present ? QString(ImageNames[i]) : Tr("%1 (not included)").arg(ImageNames[i]));
        item->setEnabled(present);
        item->setToolTip(present ? QString()
                                 : Tr("This image does not come with the program. Flash your own file with \"Other "
                                      ".Hex firmware\"."));
        if (present && firstUsable < 0)
            firstUsable = i;
    }
    // A current image that is not installed is replaced by the first installed one; with none
    // installed the choice stays.
    if (firstUsable >= 0 && !ChosenImageUsable())
        ui.ComboBox_Hex->setCurrentIndex(firstUsable);
    EnableButtons(!flashing);
}

bool TForm_Firmware::ChosenImageUsable() const
{
    const auto *model = qobject_cast<const QStandardItemModel *>(ui.ComboBox_Hex->model());
    const QStandardItem *item = model ? model->item(ui.ComboBox_Hex->currentIndex()) : nullptr;
    return item && item->isEnabled();
}

void TForm_Firmware::EnableButtons(bool enabled)
{
    const bool usable = ChosenImageUsable();
    ui.Button_Grbl->setEnabled(enabled && usable);
    // An unusable image's tooltip is copied to the disabled button, so the reason shows there too.
    ui.Button_Grbl->setToolTip(usable ? QString() : ui.ComboBox_Hex->itemData(ui.ComboBox_Hex->currentIndex(), Qt::ToolTipRole).toString());
    ui.Button_Other->setEnabled(enabled);
}

void TForm_Firmware::Say(QMessageBox::Icon icon, const QString &text)
{
    ShowMessage(this, icon, windowTitle(), text);
}

void TForm_Firmware::Button_GrblClick()
{
    if (firmwareFolder.empty())
        ExtractFirmware();
    const int index = ui.ComboBox_Hex->currentIndex();
    if (index < 0 || index >= int(std::size(ImageFiles)))
        return;
    const std::string image = XF_JoinPath(firmwareFolder, ImageFiles[index]);
    // Checked again here because the file may have gone since the dialog was shown.
    if (::access(image.c_str(), R_OK) != 0) {
        Say(QMessageBox::Information,
            Tr("This firmware image is not installed:") + "\n" + QText(image) + "\n" +
                Tr("Choose an image file with \"Other .Hex firmware\"."));
        return;
    }
    // Marks a built-in image, which is what allows the automatic reopening after success.
    builtInFirmware = true;
    Flash(image);
}

void TForm_Firmware::Button_OtherClick()
{
    const QString file = ChooseFile ? ChooseFile() : QString();
    if (file.isEmpty())
        return;
    builtInFirmware = false;
    Flash(Text(file));
}

bool TForm_Firmware::Flash(const std::string &image)
{
    // A second flash while one runs is refused without a message.
    if (flashing)
        return false;
    // The port must be one the scan found: nothing else reaches avrdude's "-P".
    const std::string port = PortText ? Text(PortText()) : std::string();
    XC_Xml rows;
    const int count = EnumPorts(rows);
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i)
        listed = !port.empty() && rows.GetRow(i, "PortName") == port;
    if (!listed) {
        Say(QMessageBox::Warning, Tr("The machine's port was not found. Choose it on \"Print Picture\" first."));
        return false;
    }
    const QString busy = Tr("A job is running on the machine. Nothing was sent; try again when it has ended.");
    // The same busy text is reused below when the flasher cannot start.
    if (g_MyGrbl.Status().job != MC_JobKind::None) {
        Say(QMessageBox::Information, busy);
        return false;
    }
    // The flasher works on its own copy of the image; a copy that cannot be made ends here before
    // the connection is touched.
    if (!flasher.CopyImage(image)) {
        Say(QMessageBox::Warning, failText + "\n" + Tr("The image file cannot be read:") + "\n" + QText(image));
        return false;
    }
    // The flasher needs the port: the connection closes first (no job holds the machine, so at
    // once) and the board gets a second.
    bool waitFirst = false;
    // Only a live connection is closed, and only then does the flasher wait settleMs before
    // starting.
    if (g_MyGrbl.IsConnected() && ToggleConnection) {
        ToggleConnection();
        waitFirst = true;
    }
    // From here the flash holds the machine: the page cannot reconnect while the flasher runs.
    if (!flasher.Start(MC_Flasher::Arguments(port, flasher.ImageCopy()), waitFirst ? settleMs : 0,
                       [this] { QMetaObject::invokeMethod(this, [this] { Timer_DoneTimer(); }, Qt::QueuedConnection); })) {
        // A flasher that did not start leaves no copy behind, and the user gets the busy message.
        flasher.RemoveCopy();
        Say(QMessageBox::Information, busy);
        return false;
    }
    // From here the buttons stay off until Timer_DoneTimer runs.
    flashing = true;
    EnableButtons(false);
    return true;
}

void TForm_Firmware::Timer_DoneTimer()
{
    flashing = false;
    // The copy is removed whatever the result.
    flasher.RemoveCopy();
    EnableButtons(true);
    if (!flasher.Succeeded()) {
        QString text = failText;
        // A flasher that never started and one stopped after its time limit each get their own
        // line under the failure text.
        if (!flasher.Started())
            text += "\n" + Tr("avrdude could not be started. Is the package \"avrdude\" installed?");
        else if (flasher.TimedOut())
            text += "\n" + Tr("The flasher did not finish within two minutes and was stopped.");
        Say(QMessageBox::Warning, text);
        return;
    }
    Say(QMessageBox::Information, successText);
    // Only a built-in image triggers the automatic reopening, and only when StartAutoOpen is
    // wired.
    if (builtInFirmware && StartAutoOpen)
        StartAutoOpen();
    // The dialog closes only on success; after a failure it stays open so the user can try again.
    accept();
}
