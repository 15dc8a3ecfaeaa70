/*
 * Keeps the program's settings document behind one lock, and loads and saves it from the file
 * beside the program; every read and write holds the lock for a single call on the document. Load
 * also reads the edition flag, and a file that cannot be read is moved aside so the next save
 * cannot write over it. The dialog-folder helpers build on the item accessors.
 */
#include "MC_KernelWork.h"

#include "XC_Keys.h"
#include "XC_Log.h"
#include "XC_Registry.h"
#include "XF_Path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

MC_KernelWork g_KernelWork;

std::string MC_KernelWork::Path() const
{
    return XF_GetAppPath("Setting.xml");
}

void MC_KernelWork::ReadEdition()
{
    // Any nonzero value marks the edition.
    m_OEM = XF_ReadSettingDword("CorvaneOEM") != 0;
}

bool MC_KernelWork::Load()
{
    std::lock_guard lock(m_Lock);
    ReadEdition();
    const std::string path = Path();
    // A failed load resets the document, so the pages go on with the reset document even though
    // false comes back.
    if (m_Doc.Load(path, XF_SettingsKey()))
        return true;
    m_Doc.Reset();
    struct stat st {};
    // A missing or empty file has nothing worth keeping and is left as it is.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        // Never overwrite what may still be the user's settings: keep it for a later look.
        const std::string bad = path + ".bad";
        if (std::rename(path.c_str(), bad.c_str()) == 0)
            g_Log.Printf("Setting.xml cannot be read; kept as %s", bad.c_str());
        else
            g_Log.Printf("Setting.xml cannot be read nor kept aside: %s", std::strerror(errno));
    }
    return false;
}

bool MC_KernelWork::Save()
{
    std::lock_guard lock(m_Lock);
    const std::string path = Path();
    if (m_Doc.Save(path, XF_SettingsKey()))
        return true;
    g_Log.Printf("Setting.xml cannot be saved: %s", path.c_str());
    return false;
}

int MC_KernelWork::GetMovingSpeed() const
{
    int v = GetValueInt("MovingSpeed");
    // 0 gives 2000 and anything below 100 gives 100: 50 gives 100, -5 gives 100, and 3000 stays.
    if (v == 0)
        return 2000;
    return v < 100 ? 100 : v;
}

std::string MC_KernelWork::GetValue(const std::string& key) const
{
    std::lock_guard lock(m_Lock);
    return m_Doc.GetValue(key);
}

int MC_KernelWork::GetValueInt(const std::string& key) const
{
    std::lock_guard lock(m_Lock);
    return m_Doc.GetValueInt(key);
}

bool MC_KernelWork::SetValue(const std::string& key, const std::string& text)
{
    std::lock_guard lock(m_Lock);
    return m_Doc.SetValue(key, text);
}

bool MC_KernelWork::SetValueInt(const std::string& key, int value)
{
    std::lock_guard lock(m_Lock);
    return m_Doc.SetValueInt(key, value);
}

std::string MC_KernelWork::GetItem(const std::string& section, const std::string& key) const
{
    std::lock_guard lock(m_Lock);
    return m_Doc.GetItem(section, key);
}

int MC_KernelWork::GetItemInt(const std::string& section, const std::string& key) const
{
    std::lock_guard lock(m_Lock);
    return m_Doc.GetItemInt(section, key);
}

bool MC_KernelWork::SetItem(const std::string& section, const std::string& key, const std::string& text)
{
    std::lock_guard lock(m_Lock);
    return m_Doc.SetItem(section, key, text);
}

bool MC_KernelWork::SetItemInt(const std::string& section, const std::string& key, int value)
{
    std::lock_guard lock(m_Lock);
    return m_Doc.SetItemInt(section, key, value);
}

std::string MC_KernelWork::DialogFolder(const std::string& kind, const std::string& fallback) const
{
    const std::string folder = GetItem("DialogFolder", kind);
    std::error_code error;
    // The error_code form reports a missing or unreadable path as false instead of throwing, so a
    // stale folder falls back.
    if (!folder.empty() && std::filesystem::is_directory(folder, error))
        return folder;
    return fallback;
}

void MC_KernelWork::RememberDialogFolder(const std::string& kind, const std::string& chosenFile)
{
    const std::string folder = std::filesystem::path(chosenFile).parent_path().string();
    // A bare file name has no parent folder, so nothing is remembered.
    if (!folder.empty())
        SetItem("DialogFolder", kind, folder);
}

std::string MC_KernelWork::GetDoc() const
{
    std::lock_guard lock(m_Lock);
    return m_Doc.GetDoc();
}
