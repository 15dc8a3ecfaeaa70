#pragma once

#include <string>

// The name of the running operating system, read once: PRETTY_NAME of os-release
// (/etc/os-release, else /usr/lib/os-release), else NAME and VERSION, else "Unknow OS".
class XC_OSInfo
{
public:
    XC_OSInfo();
    // For tests: the name from one os-release file.
    explicit XC_OSInfo(const std::string &osReleasePath);

    const std::string &GetName() const { return m_Name; }

    std::string m_Name;
};

extern XC_OSInfo g_OSInfo;
