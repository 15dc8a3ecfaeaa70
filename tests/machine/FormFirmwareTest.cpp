// The firmware dialog with a fake "avrdude" on PATH that records its arguments: the exact argument
// list, a user's awkward file name as one argument, the connection closed a second before the
// flasher, success, failure, a hung flasher killed at the bound with what it started, and the
// images that are missing.
#include "FormFirmware.h"

#include "QtWait.h"
#include "SetupPageTestUtil.h"
#include "XF_Path.h"

#include <QComboBox>
#include <QDateTime>
#include <QStandardItemModel>

#include <csignal>
#include <fstream>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// Running, neither gone nor a zombie waiting for its parent.
bool Alive(pid_t pid)
{
    // Reads the kernel's one-line status for the process; when the process is gone and reaped the
    // read fails and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The command name sits in parentheses and may itself hold ')' or blanks, so the last ')' is
    // searched; the state letter follows two characters later, as in "42 (sleep) S 1 ...", and 'Z'
    // counts as not alive.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Records its arguments NUL-separated, the time it started and the image it was given.
const char *const FakeAvrdude = R"(#!/bin/sh
date +%s%N > "$FAKE_AVRDUDE_RECORD.time"
printf '%s\0' "$@" > "$FAKE_AVRDUDE_RECORD"
for a; do
    case "$a" in flash:w:*) f=${a#flash:w:}; cp "${f%:i}" "$FAKE_AVRDUDE_RECORD.hex" ;; esac
done
echo "avrdude: fake flasher wrote the image"
if [ -n "$FAKE_AVRDUDE_HANG" ]; then
    sleep 1000 &
    echo $! > "$FAKE_AVRDUDE_RECORD.child"
    wait
fi
exit "${FAKE_AVRDUDE_EXIT:-0}"
)";

// Puts a fake avrdude first on PATH, points the dialog's temp folder and port list at private
// values, and replaces the dialog's port, connection and auto-open hooks with ones that record
// what happened.
struct FirmwareDialog : SetupPageFixture {
    // With controller options a fake controller exists and its port is used; without, the port is
    // a fixed name that is known only because the port list set below holds exactly that one port.
    explicit FirmwareDialog(std::optional<FakeGrblOptions> firmware = std::nullopt) : SetupPageFixture(firmware)
    {
        const std::string bin = app.Folder().File("bin");
        std::filesystem::create_directories(bin);
        // The script must be executable for the PATH lookup to run it.
        TempFolder::WriteBytes(bin + "/avrdude", FakeAvrdude);
        ::chmod((bin + "/avrdude").c_str(), 0755);
        // Kept so the destructor can put PATH back; an unset PATH is kept as empty.
        oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        ::setenv("FAKE_AVRDUDE_RECORD", record.c_str(), 1);
        ::setenv("CORVANE_TEMP_DIR", app.Folder().File("tmp").c_str(), 1);
        port = grbl ? grbl->SlavePath() : "/dev/ttyUSB9";
        ::setenv("CORVANE_SERIAL_PORTS", port.c_str(), 1);
        // The firmware folder starts empty, so each test installs only the images it needs through
        // Image.
        std::filesystem::create_directories(app.Folder().File("Firmware"));
        dialog = std::make_unique<TForm_Firmware>();
        dialog->Init();
        dialog->ExtractFirmware();
        // The hook reads the member on every call, so a test can change port between clicks, as
        // the unlisted-port test does.
        dialog->PortText = [this] { return QString::fromStdString(port); };
        // Records when the connection was closed and which job held the machine at that moment, so
        // a test can measure the gap before the flasher started and see that the flash had not yet
        // claimed the machine.
        dialog->ToggleConnection = [this] {
            disconnectedAt = std::chrono::system_clock::now();
            heldAtClose = g_MyGrbl.Status().job;
            g_MyGrbl.Disconnect();
        };
        // Auto-open is only counted, so a reconnect after success shows as autoOpens becoming 1.
        dialog->StartAutoOpen = [this] { ++autoOpens; };
    }
    ~FirmwareDialog()
    {
        dialog.reset();
        ::setenv("PATH", oldPath.c_str(), 1);
        // The exit and hang variables are set by only some tests; all are removed so none reaches
        // the next test.
        for (const char *v : {"FAKE_AVRDUDE_RECORD", "FAKE_AVRDUDE_EXIT", "FAKE_AVRDUDE_HANG", "CORVANE_TEMP_DIR",
                              "CORVANE_SERIAL_PORTS"})
            ::unsetenv(v);
    }
    void Image(const char *name, const std::string &bytes) { TempFolder::WriteBytes(app.Folder().File(std::string("Firmware/") + name), bytes); }
    // Runs Qt events until the dialog stops flashing, bounded at 20 seconds; false means the bound
    // ran out.
    bool WaitDone() { return ProcessEventsUntil([this] { return !dialog->Flashing(); }, 20000); }
    std::vector<std::string> Argv() const
    {
        // The fake wrote each argument followed by a NUL; splitting at each NUL turns "a\0b\0"
        // into {"a", "b"}, and an empty record gives no arguments.
        const std::string text = TempFolder::ReadBytes(record);
        std::vector<std::string> args;
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }
    std::vector<std::string> Expected(const std::string &image) const
    {
        // The list the dialog must build: ATmega328P part, stk500 programmer, 57600 baud, and one
        // -U that writes the image as Intel hex.
        return {"-p", "m328p", "-c", "stk500", "-P", port, "-b", "57600", "-U", "flash:w:" + image + ":i"};
    }

    // The fake also writes .time, .hex and .child files beside this path.
    std::string record = app.Folder().File("avrdude.args");
    std::string oldPath, port;
    std::unique_ptr<TForm_Firmware> dialog;
    std::chrono::system_clock::time_point disconnectedAt {};
    // Starts at a value other than None, so a None afterwards shows the close hook ran.
    MC_JobKind heldAtClose = MC_JobKind::Settings;
    int autoOpens = 0;
};

} // namespace

TEST(FormFirmware, BuiltInImageRunsAvrdudeWithItsArgumentListThenReconnects)
{
    FirmwareDialog d;
    d.Image("nano_328p_grbl_1.1_115200.hex", ":00000001FF\n");
    // Index 1 is the 115200 entry, the only image installed here.
    d.dialog->ui.ComboBox_Hex->setCurrentIndex(1);
    d.dialog->ui.Button_Grbl->click();
    // Both buttons are off while the flash runs, so a second flash cannot start.
    EXPECT_FALSE(d.dialog->ui.Button_Grbl->isEnabled());
    EXPECT_FALSE(d.dialog->ui.Button_Other->isEnabled());
    ASSERT_TRUE(d.WaitDone());

    const auto argv = d.Argv();
    ASSERT_EQ(argv.size(), 10u);
    // The last argument is "flash:w:<image>:i"; dropping the 8 characters of "flash:w:" and the 2
    // of ":i" leaves the path the dialog passed.
    const std::string image = argv[9].substr(8, argv[9].size() - 10);
    EXPECT_EQ(argv, d.Expected(image));
    // rfind from position 0 matches only at the start, so this checks that the path lies in the
    // private tmp folder.
    EXPECT_EQ(image.rfind(d.app.Folder().File("tmp/"), 0), 0u) << image << ": a private copy";
    // The fake copied the file it was given, so equal bytes show the copy held the installed
    // image.
    EXPECT_EQ(TempFolder::ReadBytes(d.record + ".hex"), ":00000001FF\n");
    EXPECT_FALSE(std::filesystem::exists(image)) << "the copy is removed afterwards";

    EXPECT_EQ(d.messages, QStringList {"Update firmware success!"});
    EXPECT_EQ(d.autoOpens, 1);
    EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
    EXPECT_NE(AppFolder::Log().find("avrdude: fake flasher wrote the image"), std::string::npos);
}

TEST(FormFirmware, AUsersFileWithBlanksQuotesAndSemicolonsStaysOneArgumentAndDoesNotReconnect)
{
    FirmwareDialog d;
    // Blanks, quotes, semicolons and a colon: a shell would split or run this name, and avrdude
    // would read its colon as a field separator.
    const std::string file = d.app.Folder().File("my \"grbl\"; rm -rf x; a:b.hex");
    TempFolder::WriteBytes(file, ":0000000AA\n");
    d.dialog->ChooseFile = [&] { return QString::fromStdString(file); };
    d.dialog->ui.Button_Other->click();
    ASSERT_TRUE(d.WaitDone());
    const auto argv = d.Argv();
    ASSERT_EQ(argv.size(), 10u);
    // The first ':' after "flash:w:" must be the one before "i", so the path passed carries none
    // of the user's colons.
    EXPECT_EQ(argv.back().find(':', 8), argv.back().size() - 2) << argv.back() << ": no ':' of the user's name";
    EXPECT_EQ(TempFolder::ReadBytes(d.record + ".hex"), ":0000000AA\n");
    EXPECT_EQ(d.messages, QStringList {"Update firmware success!"});
    // A user's own file is flashed without the reconnect that a built-in image gets.
    EXPECT_EQ(d.autoOpens, 0);

    d.dialog->ChooseFile = [] { return QString(); }; // cancelled
    // Removing the record lets its absence show that the fake never ran.
    std::filesystem::remove(d.record);
    d.dialog->ui.Button_Other->click();
    EXPECT_FALSE(d.dialog->Flashing());
    EXPECT_FALSE(std::filesystem::exists(d.record));
}

// No image comes with the program: the list says so of each built-in entry before any click, and only
// what is there can be chosen and flashed.
TEST(FormFirmware, TheListSaysWhichBuiltInImagesCannotBeUsedBeforeAnyClick)
{
    FirmwareDialog d;
    QComboBox &list = *d.dialog->ui.ComboBox_Hex;
    // The entries' enabled flags and tooltips are only reachable through a standard item model.
    const auto *model = qobject_cast<const QStandardItemModel *>(list.model());
    ASSERT_NE(model, nullptr);
    // Cases build on each other: images from earlier cases stay installed, so the third case has
    // both 0.9 and 115200, yet the choice stays on 0.9 (index 2).
    const struct {
        std::vector<const char *> present;
        QStringList shown;
        int current;
    } cases[] = {
        {{},
         {"Grbl 1.1 @9600 (not included)", "Grbl 1.1 @115200 (not included)", "Grbl 0.9 (not included)"},
         0},
        {{"nano_328p_grbl_0.9.hex"}, {"Grbl 1.1 @9600 (not included)", "Grbl 1.1 @115200 (not included)", "Grbl 0.9"}, 2},
        {{"nano_328p_grbl_1.1_115200.hex"}, {"Grbl 1.1 @9600 (not included)", "Grbl 1.1 @115200", "Grbl 0.9"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.current);
        for (const char *name : c.present)
            d.Image(name, ":00000001FF\n");
        // Each case writes its images before showing the dialog, and the entries are checked as
        // shown after that.
        d.dialog->show();
        QStringList shown;
        for (int i = 0; i < list.count(); ++i) {
            shown << list.itemText(i);
            // An entry counts as usable exactly when it lacks the "(not included)" suffix;
            // unusable ones must be disabled and point to the other-file button in their tooltip.
            const bool usable = !list.itemText(i).endsWith("(not included)");
            EXPECT_EQ(model->item(i)->isEnabled(), usable) << i;
            EXPECT_EQ(model->item(i)->toolTip().contains("Other .Hex firmware"), !usable) << i;
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(list.currentIndex(), c.current);
        // The built-in button is on once any image is installed.
        EXPECT_EQ(d.dialog->ui.Button_Grbl->isEnabled(), !c.present.empty());
        EXPECT_TRUE(d.dialog->ui.Button_Other->isEnabled()) << "the user's own file can always be flashed";
        d.dialog->hide();
    }
    EXPECT_TRUE(d.messages.isEmpty()) << "nothing needed a click to be told";
    // The dialog is hidden here; the click still flashes the current 0.9 entry.
    d.dialog->ui.Button_Grbl->click();
    ASSERT_TRUE(d.WaitDone());
    EXPECT_EQ(TempFolder::ReadBytes(d.record + ".hex"), ":00000001FF\n") << "the chosen 0.9 image was flashed";
}

TEST(FormFirmware, AnOpenConnectionIsClosedASecondBeforeTheFlasherStarts)
{
    // Empty options still give a fake controller, connected before the click.
    FirmwareDialog d(FakeGrblOptions {});
    d.Image("nano_328p_grbl_1.1_9600.hex", ":00000001FF\n");
    ASSERT_TRUE(g_MyGrbl.IsConnected());
    d.dialog->ui.Button_Grbl->click();
    ASSERT_TRUE(d.WaitDone());
    EXPECT_FALSE(g_MyGrbl.IsConnected());
    // The fake stored "date +%s%N", nanoseconds since the Unix epoch, which is the same clock as
    // the hook's system_clock time.
    const long long startedNs = std::stoll(TempFolder::ReadBytes(d.record + ".time"));
    const auto startedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(startedNs));
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(startedAt - d.disconnectedAt).count();
    EXPECT_GE(waitedMs, 1000);
    // The page's Close stops a job that holds the machine first and waits for it: the flash
    // holds the machine only once the port is closed.
    EXPECT_EQ(d.heldAtClose, MC_JobKind::None);
    // A successful built-in flash reconnects once.
    EXPECT_EQ(d.autoOpens, 1);
}

TEST(FormFirmware, FailureAndAHungFlasherReportFailAndLeaveTheDialogOpen)
{
    FirmwareDialog d;
    d.Image("nano_328p_grbl_0.9.hex", ":00000001FF\n");
    d.dialog->ui.ComboBox_Hex->setCurrentIndex(2);
    ::setenv("FAKE_AVRDUDE_EXIT", "1", 1);
    d.dialog->ui.Button_Grbl->click();
    ASSERT_TRUE(d.WaitDone());
    EXPECT_EQ(d.messages, QStringList {"Update firmware fail!"});
    EXPECT_TRUE(d.dialog->ui.Button_Grbl->isEnabled());
    EXPECT_TRUE(d.dialog->ui.Button_Other->isEnabled());
    // A failed flash leaves the dialog open, neither accepted nor reconnected.
    EXPECT_NE(d.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(d.autoOpens, 0);
    // A firmware job can be claimed (nonzero ticket) only if the failed flash gave its own back;
    // it is released at once for the next run.
    const MC_JobTicket next = g_MyGrbl.ClaimJob(MC_JobKind::Firmware);
    EXPECT_NE(next, 0u) << "the machine is free again";
    g_MyGrbl.ReleaseJob(next);

    ::setenv("FAKE_AVRDUDE_HANG", "1", 1);
    // The fake now starts a background sleep, stores its pid in .child and waits; a 300 ms bound
    // makes the dialog stop it.
    d.dialog->flasher.m_TimeoutMs = 300;
    d.messages.clear();
    const auto start = Clock::now();
    d.dialog->ui.Button_Grbl->click();
    ASSERT_TRUE(d.WaitDone());
    // Thirty seconds is far above the 300 ms bound, so a flasher that was not stopped fails here.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 30);
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_TRUE(d.messages[0].startsWith("Update firmware fail!"));
    EXPECT_TRUE(d.messages[0].contains("stopped"));
    EXPECT_TRUE(d.dialog->ui.Button_Grbl->isEnabled());
    const pid_t child = std::atoi(TempFolder::ReadBytes(d.record + ".child").c_str());
    ASSERT_GT(child, 0) << "the hung flasher started its child";
    // The stop must reach the background sleep too; if it does not, it is killed below so it does
    // not outlive the test.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !Alive(child); }, 5000)) << "the flasher's child outlived it";
    if (Alive(child))
        ::kill(child, SIGKILL);

    ::setenv("PATH", d.app.Folder().File("nothing-here").c_str(), 1); // no avrdude at all
    d.dialog->ui.Button_Grbl->click();
    ASSERT_TRUE(d.WaitDone());
    // The hang's message is at index 0 after the clear, so the start failure is the second.
    ASSERT_EQ(d.messages.size(), 2);
    EXPECT_TRUE(d.messages[1].contains("could not be started"));
}

TEST(FormFirmware, AMissingImageAnUnlistedPortOrABusyMachineRunNothing)
{
    FirmwareDialog d;
    // The current entry is the 9600 one (index 0), whose file is not installed; the message names
    // it.
    d.dialog->ui.Button_Grbl->click(); // no image installed
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_TRUE(d.messages[0].contains("not installed"));
    EXPECT_TRUE(d.messages[0].contains("nano_328p_grbl_1.1_9600.hex"));

    d.Image("nano_328p_grbl_1.1_9600.hex", ":00000001FF\n");
    // A port missing from the listed ports; nothing may reach a flasher with it.
    d.port = "/dev/ttyUSB0; reboot";
    d.dialog->ui.Button_Grbl->click();
    ASSERT_EQ(d.messages.size(), 2);
    EXPECT_TRUE(d.messages[1].contains("port was not found"));

    d.port = "/dev/ttyUSB9";
    // Another holder of the firmware job makes the machine busy for this click.
    const MC_JobTicket other = g_MyGrbl.ClaimJob(MC_JobKind::Firmware);
    ASSERT_NE(other, 0u);
    d.dialog->ui.Button_Grbl->click();
    // Released before the checks, so a failing assertion does not leave the machine held.
    g_MyGrbl.ReleaseJob(other);
    ASSERT_EQ(d.messages.size(), 3);
    EXPECT_TRUE(d.messages[2].contains("job is running"));

    const std::string empty = d.app.Folder().File("empty.hex");
    // An empty file counts as one that cannot be read.
    TempFolder::WriteBytes(empty, "");
    d.dialog->ChooseFile = [&] { return QString::fromStdString(empty); };
    d.dialog->ui.Button_Other->click();
    ASSERT_EQ(d.messages.size(), 4);
    EXPECT_TRUE(d.messages[3].contains("cannot be read"));
    EXPECT_FALSE(d.dialog->Flashing());
    EXPECT_FALSE(std::filesystem::exists(d.record));
}
