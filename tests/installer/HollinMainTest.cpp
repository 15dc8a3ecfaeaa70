/*
 * Tests of the installer window TForm_Main, each run in a fixture that moves home, the XDG
 * folders, the system settings, the temporary folder and the update address into one temporary
 * folder, and registers a fake installer file there as the window's own file. A local HTTP server
 * answers the update check and the download, and FakeSysfs plants USB devices for the device wait.
 * Tests call the window's handlers directly and pump the Qt event loop with ProcessEventsUntil for
 * work whose end arrives through events. Watch replaces launching, ending the process and notices
 * with recorders, so no test starts a program or ends itself.
 */
#include "FakeSysfs.h"
#include "HollinMain.h"
#include "HttpTestServer.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "TempFolder.h"
#include "XC_MD5.h"
#include "XC_FileList.h"
#include "XC_Registry.h"
#include "XF_Path.h"
#include "XF_RunProcess.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
using hollin::Phase;
using hollin::TForm_Main;

namespace {

// Gives the digest text of a string, used to make a SetupMD5 that matches or differs from the
// bytes the server sends.
std::string Md5(const std::string &bytes)
{
    XC_MD5 md5;
    md5.HashString(bytes);
    return md5.DigestText();
}

// An empty digest leaves SetupMD5 out and an empty size leaves SizeSetup out; for example
// UpdateXml("ab", "80000") gives an ExFastInfo element with SetupMD5="ab" SizeSetup="80000".
std::string UpdateXml(const std::string &digest, const std::string &size = "")
{
    std::string values = digest.empty() ? "" : " SetupMD5=\"" + digest + "\"";
    if (!size.empty())
        values += " SizeSetup=\"" + size + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zxmlInfo><ExFastInfo xResult=\"1\"" + values +
           "></ExFastInfo></zxmlInfo>";
}

// A new user's home in a temporary folder: XDG folders, both settings stores, the private temporary
// folder and the installer's own file all inside it.
class HollinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made before any TForm_Main is built in a test.
        QtTestApp();
        // Each variable's earlier value is kept, or nullopt when it was unset, so TearDown can
        // unset it instead of leaving an empty value behind.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CORVANE_SYSTEM_CONFIG",
                                 "CORVANE_TEMP_DIR", "CORVANE_UPDATE_URL"})
            m_Saved.emplace_back(name, getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
        setenv("HOME", m_Dir.File("home").c_str(), 1);
        setenv("XDG_DATA_HOME", m_Dir.File("home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_Dir.File("home/.config").c_str(), 1);
        setenv("CORVANE_SYSTEM_CONFIG", m_Dir.File("system").c_str(), 1);
        setenv("CORVANE_TEMP_DIR", m_Dir.File("tmp").c_str(), 1);
        // The server's base address with an empty path; the tests register the full
        // "/update/corvane/..." paths on it.
        setenv("CORVANE_UPDATE_URL", m_Server.Url("").c_str(), 1);
        fs::create_directories(m_Dir.File("home/.config"));
        fs::create_directories(m_Dir.File("system"));
        fs::create_directories(m_Dir.File("app"));
        // Names the desktop as $HOME/Desktop, where the install test looks for the second
        // launcher.
        TempFolder::WriteBytes(m_Dir.File("home/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        // The system store holds CorvaneOEM 1, so a test can tell the user's copy written by a
        // successful install (0) from this value (1).
        TempFolder::WriteBytes(m_Dir.File("system/registry.ini"), "[Software\\Velmora\\Setting]\nCorvaneOEM=dword:1\n");
        // The fake installer is executable and registered as the app file, so the update check
        // hashes these bytes and the swap replaces this file.
        TempFolder::WriteBytes(Own(), "the installer as it is");
        ::chmod(Own().c_str(), 0755);
        XF_SetAppFile(Own());
    }
    void TearDown() override
    {
        // Unregistered before the environment is restored, so no later test sees this fixture's
        // file.
        XF_SetAppFile("");
        for (const auto &[name, value] : m_Saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    // A window whose outside effects are recorded.
    void Watch(TForm_Main &form)
    {
        // Records the program and reports success without starting anything.
        form.Launch = [this](const std::string &program) {
            m_Launched.push_back(program);
            return true;
        };
        // Counts the ends instead of ending the test process; code after the end request therefore
        // still runs.
        form.EndProcess = [this] { ++m_Ends; };
        form.ShowNotice = [this](const QString &, const QString &text) { m_Notices.push_back(text.toStdString()); };
    }
    // The check ends in the device wait; the skip starts the installation, which then runs to its end.
    void InstallBySkipping(TForm_Main &form)
    {
        // Restarted skips the update check, so DoCheckUpdate goes straight to the device wait.
        form.Restarted = true;
        form.DoCheckUpdate();
        ASSERT_EQ(form.GetPhase(), Phase::WaitingForDevice);
        // The skip link reads "Skip Driver Install" only once the device wait has set its text,
        // which may arrive through the event loop.
        ASSERT_TRUE(ProcessEventsUntil([&] { return form.ui.Label_Skip->text() == "Skip Driver Install"; }, 5000));
        form.Label_SkipClick();
        // Up to 20 seconds for the install to end either way; the caller checks which.
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return form.GetPhase() == Phase::Finished || form.GetPhase() == Phase::Failed; }, 20000));
        // The label can lag behind the phase, so this waits until it shows the pending status as
        // well.
        ASSERT_TRUE(ProcessEventsUntil([&] { return form.ui.Label_Status->text().toStdString() == form.PendingStatus(); },
                                       5000));
    }
    std::string Own() const { return m_Dir.File("app/hollin"); }
    std::string Data() const { return m_Dir.File("home/.local/share"); }

    // Holds every file of the test; removed with the fixture.
    TempFolder m_Dir;
    HttpTestServer m_Server;
    // Names with their values before SetUp, restored in TearDown.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
    std::vector<std::string> m_Launched;
    std::vector<std::string> m_Notices;
    // How often EndProcess was asked for.
    int m_Ends = 0;
};

// Records the status each progress call leaves, and can press "Skip Update" at the first one.
class ProgressWatch : public TForm_Main {
public:
    // The skip is pressed before the base handler sees the first call, and the status is recorded
    // after it, so each entry is what that call left; the base's answer is passed on so the
    // download stops when the base says so.
    bool OnHttpProgress(const std::string &path, std::uint32_t received, std::uint32_t total) override
    {
        if (skipAtFirst && statuses.empty())
            Label_SkipClick();
        const bool goOn = TForm_Main::OnHttpProgress(path, received, total);
        statuses.push_back(PendingStatus());
        return goOn;
    }
    bool skipAtFirst = false;
    std::vector<std::string> statuses;
};

}  // namespace

// Each case builds a fresh window against the same server, so the download count is taken as a
// difference.
TEST_F(HollinTest, UpdateCheckDownloadsOnlyANewerInstallerAndSwapsItInWhole)
{
    const std::string fresh = "the new installer";
    const std::string own = TempFolder::ReadBytes(Own());
    // A lower-case copy of the digest, so the check must compare digests without regard to letter
    // case.
    std::string lower = Md5(own);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char *what;
        std::string reply;
        bool downloads;
        bool swapped;
    } cases[] = {
        {"no reply", "", false, false},
        {"no digest", UpdateXml(""), false, false},
        {"same digest", UpdateXml(Md5(own)), false, false},
        {"same digest in small letters", UpdateXml(lower), false, false},
        {"download differs from the digest", UpdateXml(Md5("something else")), true, false},
        {"a newer installer", UpdateXml(Md5(fresh)), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestReply reply = HttpTestReply::Ok(c.reply);
        // An empty reply stands for a missing update file, served as 404.
        if (c.reply.empty())
            reply.status = 404;
        m_Server.Set("/update/corvane/update.xml", reply);
        m_Server.Set("/update/corvane/Setup.exe", HttpTestReply::Ok(fresh));
        // The server counts requests across all cases, so the count before this case is kept.
        const int before = m_Server.Requests("/update/corvane/Setup.exe");
        TForm_Main form;
        Watch(form);
        form.DoCheckUpdate();
        EXPECT_EQ(m_Server.Requests("/update/corvane/Setup.exe") - before, c.downloads ? 1 : 0);
        // The temporary download beside the installer is gone whether or not the swap happened.
        EXPECT_FALSE(fs::exists(m_Dir.File("app/setup.tmp")));
        if (c.swapped) {
            EXPECT_EQ(TempFolder::ReadBytes(Own()), fresh);
            // The new file keeps the executable mode 0755 of the one it replaces.
            EXPECT_EQ(fs::status(Own()).permissions(), static_cast<fs::perms>(0755));
            // The replaced installer is kept whole under ".old".
            EXPECT_EQ(TempFolder::ReadBytes(Own() + ".old"), own);
            EXPECT_EQ(m_Launched, std::vector<std::string>{Own()});
            EXPECT_EQ(m_Ends, 1);
            // The swap launches the new installer and asks to end, so the window does not move on
            // from the check.
            EXPECT_EQ(form.GetPhase(), Phase::CheckingUpdate) << "the process ends here";
        } else {
            EXPECT_EQ(TempFolder::ReadBytes(Own()), own);
            EXPECT_TRUE(m_Launched.empty());
            EXPECT_EQ(form.GetPhase(), Phase::WaitingForDevice);
            // Without a swap the window falls through to waiting for the device.
            EXPECT_EQ(form.PendingStatus(), "Please connect Laser Engraver Device to this PC...");
        }
    }
}

TEST_F(HollinTest, ASwapThatCannotBeDoneNeverRestartsAndARestartDoesNotCheckAgain)
{
    const std::string own = TempFolder::ReadBytes(Own());
    m_Server.Set("/update/corvane/update.xml", HttpTestReply::Ok(UpdateXml(Md5("new"))));
    m_Server.Set("/update/corvane/Setup.exe", HttpTestReply::Ok("new"));
    // ".old" cannot be made: a folder with something in it holds the name.
    fs::create_directories(Own() + ".old/kept");
    // Two windows in turn: neither may launch or end, so a failed swap cannot loop into restarts.
    for (int round = 0; round < 2; ++round) {
        TForm_Main form;
        Watch(form);
        form.DoCheckUpdate();
        EXPECT_EQ(form.GetPhase(), Phase::WaitingForDevice);
    }
    EXPECT_TRUE(m_Launched.empty());
    EXPECT_EQ(m_Ends, 0);
    EXPECT_EQ(TempFolder::ReadBytes(Own()), own);
    EXPECT_FALSE(fs::exists(m_Dir.File("app/setup.tmp")));

    // A restarted window must make no further request for update.xml.
    const int checks = m_Server.Requests("/update/corvane/update.xml");
    TForm_Main restarted;
    Watch(restarted);
    restarted.Restarted = true;
    restarted.DoCheckUpdate();
    EXPECT_EQ(m_Server.Requests("/update/corvane/update.xml"), checks);
    EXPECT_EQ(restarted.GetPhase(), Phase::WaitingForDevice);
}

TEST_F(HollinTest, ClosingDuringTheDownloadLeavesNoPartOfIt)
{
    // A 100000-byte body whose reply has sendLimit 5000 and stall set, so the download is still
    // running when the window is closed.
    HttpTestReply slow = HttpTestReply::Ok(std::string(100000, 'x'));
    slow.sendLimit = 5000;
    slow.stall = true;
    m_Server.Set("/update/corvane/update.xml", HttpTestReply::Ok(UpdateXml(Md5("other"))));
    m_Server.Set("/update/corvane/Setup.exe", slow);
    TForm_Main form;
    Watch(form);
    // FormShow starts the check by itself here, and the event loop carries the download.
    form.FormShow();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return form.PendingStatus().rfind("Updating setup file ...", 0) == 0; }, 20000));
    QCloseEvent close;
    QApplication::sendEvent(&form, &close);
    // Closing while checking ends the process at once, without a question.
    EXPECT_EQ(m_Ends, 1);
    // Only the installer itself may remain in its folder.
    for (const auto &item : fs::directory_iterator(m_Dir.File("app")))
        EXPECT_EQ(item.path().filename().string(), "hollin") << "left beside the installer";
}

// A 40000-byte body: SizeSetup 80000 gives 40000 of 80000, 50%; without SizeSetup the
// Content-Length of 40000 gives 100%; with neither the status shows the byte count as SizeText
// gives it.
TEST_F(HollinTest, ProgressFollowsSizeSetupElseTheContentLengthElseShowsTheBytes)
{
    const std::string body(40000, 'x');
    HttpTestReply unannounced = HttpTestReply::Ok(body);
    // The reply leaves out Content-Length, so the window has no total.
    unannounced.sendContentLength = false;
    const struct {
        const char *what;
        std::string size;
        HttpTestReply reply;
        std::string last;
    } cases[] = {
        {"SizeSetup wins over the length", "80000", HttpTestReply::Ok(body), "Updating setup file ... 50%"},
        {"the content length", "", HttpTestReply::Ok(body), "Updating setup file ... 100%"},
        {"neither", "", unannounced, "Updating setup file ... " + XC_FileList::SizeText(body.size())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_Server.Set("/update/corvane/update.xml", HttpTestReply::Ok(UpdateXml(Md5("other"), c.size)));
        m_Server.Set("/update/corvane/Setup.exe", c.reply);
        ProgressWatch form;
        Watch(form);
        form.DoCheckUpdate();
        // At least one progress call must happen before the last status is judged.
        ASSERT_FALSE(form.statuses.empty());
        EXPECT_EQ(form.statuses.back(), c.last);
    }
}

// The first progress call presses "Skip Update" while the server holds the rest of the body back.
TEST_F(HollinTest, SkipUpdateDuringASlowDownloadLeavesNoSetupFile)
{
    HttpTestReply slow = HttpTestReply::Ok(std::string(100000, 'x'));
    slow.sendLimit = 5000;
    slow.stall = true;
    m_Server.Set("/update/corvane/update.xml", HttpTestReply::Ok(UpdateXml(Md5("other"))));
    m_Server.Set("/update/corvane/Setup.exe", slow);
    ProgressWatch form;
    Watch(form);
    form.skipAtFirst = true;
    form.DoCheckUpdate();
    EXPECT_FALSE(form.statuses.empty());
    // The partial download is removed when the download is skipped.
    EXPECT_FALSE(fs::exists(m_Dir.File("app/setup.tmp")));
    EXPECT_EQ(form.GetPhase(), Phase::WaitingForDevice);
    EXPECT_TRUE(m_Launched.empty());
}

TEST_F(HollinTest, InstallMakesAPrivateProgramFolderLaunchersAndTheEditionMarker)
{
    // The second round runs over the first install's files and must still succeed.
    for (int round = 0; round < 2; ++round) {  // the second installs over the first
        SCOPED_TRACE(round);
        TForm_Main form;
        Watch(form);
        InstallBySkipping(form);
        ASSERT_EQ(form.GetPhase(), Phase::Finished) << form.PendingStatus();
        EXPECT_EQ(form.ui.Label_Status->text(), "Installed success!");
        EXPECT_EQ(form.ui.Button_Install->text(), "Load Dravik now!");
        EXPECT_TRUE(form.ui.Button_Install->isEnabled());
        EXPECT_EQ(m_Notices.back(), "The Linux kernel serves the laser device's USB bridge (CH340); no driver is needed.");
    }
    const std::string folder = Data() + "/TarnelLaser";
    // The program folder and the program are 0755.
    EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(folder + "/corvane").permissions(), static_cast<fs::perms>(0755));
    // No file or folder below the program folder is writable by group or others.
    for (const auto &item : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(item.status().permissions() & (fs::perms::others_write | fs::perms::group_write), fs::perms::none)
            << item.path();

    // Exec is quoted and Path and Icon point into the program folder; both launchers must match
    // this text exactly.
    const std::string launcher = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dravik\n"
                                 "Exec=\"" + folder + "/corvane\"\nPath=" + folder + "\nIcon=" + folder +
                                 "/corvane.png\nTerminal=false\nCategories=Graphics;Engineering;\n";
    EXPECT_EQ(TempFolder::ReadBytes(Data() + "/applications/Dravik/Dravik.desktop"), launcher);
    EXPECT_EQ(TempFolder::ReadBytes(m_Dir.File("home/Desktop/Dravik.desktop")), launcher);
    // The desktop launcher is executable.
    EXPECT_EQ(fs::status(m_Dir.File("home/Desktop/Dravik.desktop")).permissions(), static_cast<fs::perms>(0755));
    // The user's store now holds 0, and it is read in place of the system's 1.
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 0u) << "the user's copy wins over the system's 1";

    // "Load Dravik now!" starts the installed program and ends the installer.
    TForm_Main form;
    Watch(form);
    InstallBySkipping(form);
    // Here the installed program is really started, so the test can see that it ran.
    form.Launch = [](const std::string &program) {
        return XF_RunProcess(std::vector<std::string>{program}, false);
    };
    // Reset so that the count below comes only from the button press.
    m_Ends = 0;
    form.Button_InstallClick();
    EXPECT_EQ(m_Ends, 1);
    // A file named started appearing in the program folder is taken as the sign that the installed
    // program ran.
    EXPECT_TRUE(ProcessEventsUntil([&] { return fs::exists(folder + "/started"); }, 10000));
}

TEST_F(HollinTest, AnUnwritableProgramFolderShowsTheFailureNotSuccess)
{
    TempFolder::WriteBytes(m_Dir.File("plain-file"), "x");
    // A data folder below a plain file cannot be made.
    setenv("XDG_DATA_HOME", m_Dir.File("plain-file/share").c_str(), 1);
    TForm_Main form;
    Watch(form);
    InstallBySkipping(form);
    EXPECT_EQ(form.GetPhase(), Phase::Failed);
    EXPECT_EQ(form.ui.Label_Status->text().toStdString(),
              "Install failed!\nThe folder " + m_Dir.File("plain-file/share/TarnelLaser") + " could not be made.");
    // The button stays enabled for another attempt.
    EXPECT_TRUE(form.ui.Button_Install->isEnabled()) << "the user may try again";
    EXPECT_NE(form.ui.Button_Install->text(), "Load Dravik now!");
    // A failed install writes no CorvaneOEM 0, so the system's 1 is read.
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 1u) << "no marker for a failed install";

    // With the data folder usable again, a second press of the same button finishes.
    setenv("XDG_DATA_HOME", Data().c_str(), 1);
    form.Button_InstallClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.GetPhase() == Phase::Finished; }, 20000));
}

TEST_F(HollinTest, DeviceWaitTakesOnly7523AndABridgeWithoutDriverIsExplained)
{
    FakeSysfs sys;
    // A 1a86 device with product 7522, no driver and no port.
    sys.AddDevice("1-1", "1a86", "7522", "0254", "USB Serial");
    TForm_Main form;
    Watch(form);
    form.Restarted = true;
    form.DoCheckUpdate();
    // One tick of the device check, called directly.
    form.Timer_CheckDevTimer();
    EXPECT_EQ(form.GetPhase(), Phase::WaitingForDevice) << "7522 is not waited for";
    EXPECT_FALSE(form.ui.Button_Install->isEnabled());

    // The driver step writes nothing into the current folder.
    const fs::path before = fs::current_path();
    fs::create_directories(m_Dir.File("cwd"));
    fs::current_path(m_Dir.File("cwd"));
    form.Label_SkipClick();
    const bool finished = ProcessEventsUntil([&] { return form.GetPhase() == Phase::Finished; }, 20000);
    fs::current_path(before);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(fs::is_empty(m_Dir.File("cwd")));
    // The second notice comes from the driver step, after the first from the install.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_Notices.size() == 2; }, 5000));
    EXPECT_EQ(m_Notices.back(), form.Translated(TForm_Main::TextNoDriver)) << "the 7522 bridge has no driver";
}

TEST_F(HollinTest, ABridgeWithItsDriverIsReadyAndNeedsNoDriverStep)
{
    FakeSysfs sys;
    // A 7523 device whose first interface has the ch341 driver and a ttyUSB0 port.
    sys.AddDevice("1-1", "1a86", "7523", "0254", "USB Serial", "ch341", "ttyUSB0");
    TForm_Main form;
    Watch(form);
    form.Restarted = true;
    form.DoCheckUpdate();
    form.Timer_CheckDevTimer();
    // With the driver present the device check goes straight to Ready and hides the skip link.
    EXPECT_EQ(form.GetPhase(), Phase::Ready);
    EXPECT_EQ(form.ui.Label_Status->text(), "Ready to install");
    EXPECT_TRUE(form.ui.Button_Install->isEnabled());
    EXPECT_TRUE(form.ui.Label_Skip->isHidden());

    form.Button_InstallClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.GetPhase() == Phase::Finished; }, 20000));
    // No driver note after the install, and no notice.
    EXPECT_EQ(form.InstallNote(), "") << "no driver step, and the port (not on this machine) is not judged";
    EXPECT_TRUE(m_Notices.empty());
}

TEST_F(HollinTest, ClosingDuringTheInstallationAsksFirst)
{
    FakeSysfs sys;
    sys.AddDevice("1-1", "1a86", "7523", "0254", "USB Serial", "ch341", "ttyUSB0");
    TForm_Main form;
    Watch(form);
    std::vector<QString> questions;
    bool quit = false;
    // Records each question and answers with the current value of quit.
    form.AskQuit = [&](const QString &question) {
        questions.push_back(question);
        return quit;
    };
    form.Restarted = true;
    form.DoCheckUpdate();
    form.Timer_CheckDevTimer();
    form.Button_InstallClick();
    // The click starts the installation and returns, so the phase is still Installing.
    ASSERT_EQ(form.GetPhase(), Phase::Installing) << "the end reaches this thread only through its events";
    QCloseEvent stay;
    QApplication::sendEvent(&form, &stay);
    // A refused question ignores the close event, and nothing ends.
    EXPECT_FALSE(stay.isAccepted());
    EXPECT_EQ(m_Ends, 0);
    quit = true;
    QCloseEvent leave;
    // An accepted question ends the process; EndProcess is only counted, so the installation
    // carries on to its end.
    QApplication::sendEvent(&form, &leave);
    EXPECT_EQ(m_Ends, 1);
    EXPECT_EQ(questions, std::vector<QString>(2, "The installation is not finished. Quit anyway?"));

    ASSERT_TRUE(ProcessEventsUntil([&] { return form.GetPhase() == Phase::Finished; }, 20000));
    QCloseEvent finished;
    // Once finished, closing ends without asking.
    QApplication::sendEvent(&form, &finished);
    EXPECT_EQ(m_Ends, 2);
    EXPECT_EQ(questions.size(), 2u) << "no question once installed";
}

TEST_F(HollinTest, EscapeClosesTheWindowLikeItsCloseButton)
{
    // A dialog closes on Escape without a close event of its own; the window must still ask during the
    // installation, and otherwise end the process instead of lingering on a download.
    FakeSysfs sys;
    sys.AddDevice("1-1", "1a86", "7523", "0254", "USB Serial", "ch341", "ttyUSB0");
    TForm_Main form;
    Watch(form);
    int questions = 0;
    form.AskQuit = [&](const QString &) {
        ++questions;
        return false;
    };
    // Escape while the update check is running ends the process without a question.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &escape);
    EXPECT_EQ(m_Ends, 1) << "checking for an update";

    form.Restarted = true;
    form.DoCheckUpdate();
    form.Timer_CheckDevTimer();
    form.Button_InstallClick();
    ASSERT_EQ(form.GetPhase(), Phase::Installing);
    // During the installation Escape asks, and the refusal keeps the process going.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &again);
    EXPECT_EQ(questions, 1) << "installing";
    EXPECT_EQ(m_Ends, 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.GetPhase() == Phase::Finished; }, 20000));
}

TEST_F(HollinTest, TheLanguageArchiveTranslatesTheWindow)
{
    const struct {
        const char *locale, *title, *button, *installed;
    } cases[] = {
        {"zh_TW.UTF-8", "安裝 Dravik", "安裝軟體", "安裝成功!"},
        {"zh_CN.UTF-8", "安装 Dravik", "安装软件", "安装成功!"},
        // Every Spanish locale has the Spanish texts, not English ones beside Qt's Spanish buttons.
        {"es_MX.UTF-8", "Instalar Dravik", "Instalar el programa", "¡Instalación completada!"},
        {"es_ES.UTF-8", "Instalar Dravik", "Instalar el programa", "¡Instalación completada!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // LC_ALL is set only while the language is loaded, and unset before the checks so it
        // reaches no other case or test.
        setenv("LC_ALL", c.locale, 1);
        TForm_Main form;
        form.LoadLanguage();
        unsetenv("LC_ALL");
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(form.ui.Button_Install->text(), QString::fromUtf8(c.button));
        EXPECT_EQ(form.Translated(TForm_Main::TextInstalled), c.installed);
        EXPECT_EQ(form.Translated(TForm_Main::TextProduct), "Dravik");
        // The skip link shows its whole text, in the update check and in the device wait.
        QLabel &skip = *form.ui.Label_Skip;
        // The skip link is wide enough for its whole text during the update check.
        EXPECT_LE(skip.sizeHint().width(), skip.width()) << skip.text().toStdString();
        form.Restarted = true;
        form.DoCheckUpdate();
        const QString skipDriver = QString::fromStdString(form.Translated(TForm_Main::TextSkipDriver));
        ASSERT_TRUE(ProcessEventsUntil([&] { return skip.text() == skipDriver; }, 5000));
        // And again for the driver-skip text in the device wait.
        EXPECT_LE(skip.sizeHint().width(), skip.width()) << skip.text().toStdString();
        // The link's right edge stays at 360 whatever the length of its text.
        EXPECT_EQ(skip.geometry().right(), 360) << "it stays at the right edge";
        // No text is left in English.
        for (int i = 0; i < TForm_Main::TextCount; ++i)
            EXPECT_TRUE(i == TForm_Main::TextProduct || form.Translated(TForm_Main::Text(i)) != TForm_Main::EnglishTexts[i])
                << TForm_Main::EnglishTexts[i];
    }
}

namespace {

TEST_F(HollinTest, ARunningProgramIsClosedFirstAndNeverStartedTwice)
{
    TForm_Main form;
    Watch(form);
    bool running = true;
    std::vector<std::string> asked;
    // Records each program asked about and answers with the current value of running.
    form.ProgramRunning = [&](const std::string &program) {
        asked.push_back(program);
        return running;
    };
    form.Restarted = true;
    form.DoCheckUpdate();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.ui.Label_Skip->text() == "Skip Driver Install"; }, 5000));
    // With the program running, the skip shows the close-first notice and status instead of
    // starting the install.
    form.Label_SkipClick();
    const std::string closeFirst = "Please close Dravik first. The installation begins once it has ended.";
    ASSERT_FALSE(m_Notices.empty());
    EXPECT_EQ(m_Notices.back(), closeFirst);
    EXPECT_EQ(form.ui.Label_Status->text().toStdString(), closeFirst);
    ASSERT_FALSE(asked.empty());
    // The question is about the installed program's path in the data folder.
    EXPECT_EQ(asked.back(), Data() + "/TarnelLaser/corvane");
    // Another press while waiting asks nothing more; a tick while it still runs changes nothing.
    const std::size_t notices = m_Notices.size();
    // A press and a timer tick while it still runs add no notice and create no program folder.
    form.Button_InstallClick();
    form.Timer_WaitCloseTimer();
    EXPECT_EQ(m_Notices.size(), notices);
    EXPECT_EQ(form.GetPhase(), Phase::WaitingForDevice);
    EXPECT_FALSE(fs::exists(Data() + "/TarnelLaser"));

    running = false;
    // The tick that finds the program gone stops the wait timer and starts the installation.
    form.Timer_WaitCloseTimer();
    EXPECT_FALSE(form.Timer_WaitClose->isActive());
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return form.GetPhase() == Phase::Finished || form.GetPhase() == Phase::Failed; }, 20000));
    ASSERT_EQ(form.GetPhase(), Phase::Finished);
    EXPECT_TRUE(fs::exists(form.ProgramPath()));

    // Started by the user meanwhile: "Load now" ends the installer without a second copy.
    running = true;
    form.Button_InstallClick();
    EXPECT_TRUE(m_Launched.empty());
    EXPECT_EQ(m_Ends, 1);
}

}  // namespace

namespace {

// A link planted where the program's files go is not followed; the failure says where and what to do,
// not which internal file was missing.
TEST_F(HollinTest, APlantedLinkInTheProgramFolderFailsWithAMessageAUserCanActOn)
{
    // A link named nc inside the program folder points at a folder outside it.
    fs::create_directories(Data() + "/TarnelLaser");
    fs::create_directories(m_Dir.File("elsewhere"));
    fs::create_directory_symlink(m_Dir.File("elsewhere"), Data() + "/TarnelLaser/nc");
    TForm_Main form;
    Watch(form);
    InstallBySkipping(form);
    EXPECT_EQ(form.GetPhase(), Phase::Failed);
    // The message names the folder and what to do, not the file behind the link.
    EXPECT_EQ(form.ui.Label_Status->text().toStdString(),
              "Install failed!\nThe program's files could not be written into the folder " + Data() +
                  "/TarnelLaser. Remove that folder and install again.");
    // Every line of it shows whole, inside the white panel and above the skip link.
    QLabel *status = form.ui.Label_Status;
    // The label is tall enough for all its lines at its width, starts inside the window, ends
    // above the skip link and lies within the top panel.
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_GE(status->y(), 0);
    EXPECT_LT(status->geometry().bottom(), form.ui.Label_Skip->y());
    EXPECT_TRUE(form.ui.Panel_Top->rect().contains(status->geometry()));
    // Nothing was written through the link into the outside folder.
    EXPECT_TRUE(fs::is_empty(m_Dir.File("elsewhere"))) << "nothing went through the link";
}

}  // namespace
