#pragma once

#include <string>

// Folder ids of the special folders the programs ask for.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;

// Special folders as XDG folders of the user:
//   desktop (both kinds)         the XDG desktop folder
//   program files                $XDG_DATA_HOME (~/.local/share)
//   programs (both kinds)        $XDG_DATA_HOME/applications
//   documents                    the XDG documents folder
//   application data             $XDG_CONFIG_HOME (~/.config)
class XC_Shell
{
public:
    // The folder's path without a trailing "/"; empty for an unknown id or on failure.
    std::string GetSpecialFolder(int csidl) const;
};

extern XC_Shell g_Shell;
