#pragma once
// Shared by the machine link tests: a link with its waits scaled down, a fake controller
// connected to it, and the log file of the test program.

#include "../foundation/TestUtil.h"
#include "FakeGrbl.h"
#include "MC_MyGrbl.h"
#include "TempFolder.h"
#include "XF_Path.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The link's seconds become tens of milliseconds; bounds stay well above any real answer.
inline MC_GrblTiming FastTiming()
{
    MC_GrblTiming t;
    t.openSettleMs = 10;
    t.readMs = 300;
    t.bannerMs = 300;
    t.dumpSettleMs = 10;
    t.logEveryMs = 600;
    t.replyBoundMs = 1500;
    t.idlePollMs = 10;
    t.idleBoundMs = 1500;
    t.queueSettleMs = 10;
    return t;
}

inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The program folder points at a private folder, so the log and Setting.xml land there.
class AppFolder {
public:
    AppFolder() { ::setenv("CORVANE_APP_DIR", m_Folder.Path().c_str(), 1); }
    ~AppFolder() { ::unsetenv("CORVANE_APP_DIR"); }
    const TempFolder& Folder() const { return m_Folder; }
    std::string Log() const
    {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(m_Folder.Path()))
            if (e.path().extension() == ".log")
                text += TempFolder::ReadBytes(e.path().string());
        return text;
    }

private:
    TempFolder m_Folder;
};

// A link connected to a fake controller of the given kind.
struct Connected {
    explicit Connected(FakeGrblOptions options = {}) : grbl(std::move(options))
    {
        link.SetTiming(FastTiming());
        EXPECT_TRUE(link.Open(grbl.SlavePath(), grbl_baud()));
        grbl.ClearReceived();
    }
    int grbl_baud() const { return 115200; }
    FakeGrbl grbl;
    MC_MyGrbl link;
};
