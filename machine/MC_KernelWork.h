#pragma once
// The settings store: one property-bag document kept enciphered in "Setting.xml" beside the
// program. Every access goes through the store's lock (a worker writes the run-day count
// while the pages use the document).

#include "XC_CriticalSection.h"
#include "XC_Xml.h"

#include <string>

class MC_KernelWork {
public:
    MC_KernelWork() = default;
    MC_KernelWork(const MC_KernelWork&) = delete;
    MC_KernelWork& operator=(const MC_KernelWork&) = delete;

    bool LoadSettings() { return Load(); }
    // Reads the file; a missing one gives the template. A file that cannot be read as a
    // document is kept aside as "Setting.xml.bad" before the template is used.
    bool Load();
    bool SaveSettings() { return Save(); }
    // Writes a temporary file and renames it over the old one; false (and logged) on failure.
    bool Save();
    std::string Path() const;

    // Travel feed in mm/min: missing or 0 gives 2000, below 100 gives 100.
    int GetMovingSpeed() const;

    std::string GetValue(const std::string& key) const;
    int GetValueInt(const std::string& key) const;
    bool SetValue(const std::string& key, const std::string& text);
    bool SetValueInt(const std::string& key, int value);
    std::string GetItem(const std::string& section, const std::string& key) const;
    int GetItemInt(const std::string& section, const std::string& key) const;
    bool SetItem(const std::string& section, const std::string& key, const std::string& text);
    bool SetItemInt(const std::string& section, const std::string& key, int value);

    // File dialogs: the folder the last dialog for this kind of file ("Picture", "GCode") chose a
    // file in, when that folder still exists; else `fallback`.
    std::string DialogFolder(const std::string& kind, const std::string& fallback) const;
    // Remembers the folder of the file a dialog of that kind chose.
    void RememberDialogFolder(const std::string& kind, const std::string& chosenFile);

    // The whole document text (for diagnostics and tests).
    std::string GetDoc() const;

    // The installer's edition marker "CorvaneOEM" (HKLM\Software\Velmora\Setting), read by
    // Load: the store is built before main, when the registry layer may not be built yet.
    void ReadEdition();
    bool m_OEM = false;

private:
    mutable XC_CriticalSection m_Lock;
    XC_Xml m_Doc;
};

extern MC_KernelWork g_KernelWork;
