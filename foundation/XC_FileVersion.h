#pragma once

#include <string>

// The version record of a program file. Only this build's own programs carry one here:
// Load of the running program's file (or of XF_GetAppPath()) gives the version this build
// was made with (the project version of CMakeLists.txt); any other file gives false.
class XC_FileVersion
{
public:
    // True when FileVersion was found and is not empty; every text is cleared first.
    bool Load(const std::string &path);

    // The version of this build, e.g. "1.60.0.285".
    static const char *BuildVersion();

    std::string Comments;
    std::string InternalName;
    std::string ProductName;
    std::string CompanyName;
    std::string LegalCopyright;
    std::string ProductVersion;
    std::string FileDescription;
    std::string LegalTrademarks;
    std::string PrivateBuild;
    std::string FileVersion;
    std::string OriginalFilename;
    std::string SpecialBuild;
    std::string VersionText; // "V" followed by FileVersion
};
