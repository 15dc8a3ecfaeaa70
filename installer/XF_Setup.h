#pragma once
// Small services only the installer needs: the edition marker in the settings store, the folders the
// program and its launchers go to, rights on a folder, and launchers.

#include <cstdint>
#include <string>

class XC_Registry;

// The key the edition marker lives under; the installer writes the user's copy, which Corvane's
// store reads before the system one.
constexpr const char *SettingKeyOfUser = "HKEY_CURRENT_USER\\Software\\Velmora\\Setting";

// A REG_DWORD under the user's settings key, the key made when missing.
bool XF_WriteSettingDword(const char *name, uint32_t value);
bool XF_RegWriteDwordV(const XC_Registry &registry, const std::string &key, const char *name, uint32_t value);

// The folders as absolute paths without a trailing "/", or empty when they cannot be resolved (never a
// relative path): program files = $XDG_DATA_HOME (~/.local/share), programs = its "applications"
// folder, desktop = the XDG desktop folder.
std::string GetProgramFilesPath();
std::string GetCommonProgramsPath();
std::string GetDesktopPath();

// Whether a process runs the program at this absolute path (as /proc shows this user's processes).
bool XF_ProgramRunning(const std::string &program);

// Makes the folder and any missing parents (parents 0700, as XDG asks of its folders, the folder
// itself with mode). An existing folder is kept. With makePrivate (a folder the installer owns, like
// the program folder) an existing one must be a real folder of this user, and it is made unwritable by
// group and others.
bool XF_MakeFolder(const std::string &path, unsigned mode, bool makePrivate = true);

// Access masks of the rights editor.
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_READ = 0x80000000;

// Grants an account the rights of the mask on path as a POSIX ACL entry, and on a folder also as a
// default entry that new files and folders inside inherit. The account is "everyone" (the "other"
// entry), a user name or a group name. An earlier entry of the account is replaced, so granting twice
// leaves one entry. False when the account is unknown or the ACL cannot be read or written.
bool XF_AddAccessRights(const std::string &path, const std::string &account, uint32_t mask);

// A name fit to be one file name: "/", control characters and leading dots become "_", an empty
// name becomes "_".
std::string XF_SafeFileName(const std::string &name);

// Writes the launcher folder/<safe name>.desktop (the folder made first when missing, mode 0755; an
// existing one, like the user's desktop, is left as it is) that starts target
// in the working folder with the arguments, showing the icon (a picture file; iconIndex is unused).
// The file is executable and never writable by others. False when it cannot be written.
bool XF_CreateShortcut(const std::string &target, const std::string &folder, const std::string &name,
                       const std::string &workingFolder, const std::string &arguments, const std::string &icon,
                       int iconIndex = 0);

// The text of that launcher (for the tests and the writer).
std::string XF_DesktopEntryText(const std::string &target, const std::string &name,
                                const std::string &workingFolder, const std::string &arguments,
                                const std::string &icon);
