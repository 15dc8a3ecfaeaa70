/*
 * Runs avrdude to write a firmware image as a machine job. CopyImage puts the image in a new
 * private temporary folder. Start launches a Firmware job that waits settleMs, then calls Run,
 * which starts avrdude with a time bound and logs its output. The results live in atomics, so the
 * thread that receives the end callback can read them.
 */
#include "MC_Flasher.h"

#include "XC_File.h"
#include "XC_Log.h"
#include "XC_MemSpace.h"
#include "XF_Path.h"
#include "XF_RunProcess.h"

#include <cstdlib>
#include <unistd.h>

MC_Flasher::MC_Flasher(MC_MyGrbl& link) : MC_Job(link) {}

MC_Flasher::~MC_Flasher()
{
    // Joins first, so a running flasher never loses its image while it reads it.
    Join();
    RemoveCopy();
}

bool MC_Flasher::Start(std::vector<std::string> args, int settleMs, std::function<void()> end)
{
    // The flags are cleared before the launch, so a refused start leaves all three false.
    m_Succeeded = m_TimedOut = m_Started = false;
    return Launch(
        MC_JobKind::Firmware,
        [this, args = std::move(args), settleMs] {
            // Stopped before it began (the dialog goes), nothing is written; once begun the flasher
            // runs to its end or its bound, since a half-written board is worse than a wait.
            if (Nap(settleMs))
                m_Succeeded = Run(args);
        },
        std::move(end));
}

std::vector<std::string> MC_Flasher::Arguments(const std::string& port, const std::string& image)
{
    return {"avrdude", "-p", "m328p", "-c", "stk500", "-P", port, "-b", "57600", "-U", "flash:w:" + image + ":i"};
}

bool MC_Flasher::CopyImage(const std::string& image)
{
    RemoveCopy();
    XC_MemSpace data;
    if (!g_File.Read(image, data) || data.Size() == 0)
        return false;
    std::string folder = XF_GetTempPath("flash-XXXXXX");
    // mkdtemp replaces the XXXXXX in place, which is why folder.data() is passed. On failure no
    // folder is recorded.
    if (folder.empty() || !::mkdtemp(folder.data()))
        return false;
    m_Folder = folder;
    const std::string copy = XF_JoinPath(folder, "firmware.hex");
    if (!g_File.Write(copy, data.Data(), data.Size())) {
        RemoveCopy();
        return false;
    }
    m_Copy = copy;
    return true;
}

void MC_Flasher::RemoveCopy()
{
    // Only the two known files are deleted; rmdir fails if the folder still holds anything else.
    if (m_Folder.empty())
        return;
    ::unlink(XF_JoinPath(m_Folder, "firmware.hex").c_str());
    ::unlink(XF_JoinPath(m_Folder, "avrdude.log").c_str());
    ::rmdir(m_Folder.c_str());
    m_Folder.clear();
    m_Copy.clear();
}

bool MC_Flasher::Run(const std::vector<std::string>& args)
{
    m_TimedOut = false;
    std::string command;
    for (const std::string& a : args)
        command += (command.empty() ? "" : " ") + a;
    g_Log.Printf("Firmware %s", command.c_str());
    // The output lands in the private folder of the copy, or a private temporary one.
    const std::string output = XF_JoinPath(m_Folder.empty() ? XF_GetTempPath("") : m_Folder, "avrdude.log");
    // exitCode starts at 1, so a run that never sets it does not count as success.
    uint32_t exitCode = 1;
    bool timedOut = false;
    const bool started = XF_RunProcess(args, output, exitCode, m_TimeoutMs, timedOut);
    const std::string text = g_File.ReadText(output);
    ::unlink(output.c_str());
    if (!text.empty())
        g_Log.Write(text.c_str(), static_cast<int>(text.size()));
    m_TimedOut = timedOut;
    m_Started = started;
    if (!started)
        g_Log.Printf("Firmware: the flasher could not be started");
    else if (timedOut)
        g_Log.Printf("Firmware: the flasher was stopped after %u s", m_TimeoutMs / 1000);
    else
        g_Log.Printf("Firmware: the flasher ended with code %u", exitCode);
    return started && !timedOut && exitCode == 0;
}
