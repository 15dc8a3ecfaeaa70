#pragma once
// Shared by the machine link tests: a link with its waits scaled down, a fake controller
// connected to it, and the log file of the test program.

#include "../foundation/TestUtil.h"
#include "FakeGrbl.h"
#include "MC_MyGrbl.h"
#include "TempFolder.h"
#include "XC_Log.h"
#include "XF_Path.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The link's seconds become tens of milliseconds; bounds stay well above any real answer.
inline MC_GrblTiming FastTiming()
{
    MC_GrblTiming t;
    t.openSettleMs = 10;
    t.readMs = 500;
    t.bannerMs = 500;
    t.dumpSettleMs = 10;
    t.logEveryMs = 600;
    t.replyBoundMs = 1500;
    t.idlePollMs = 10;
    t.idleBoundMs = 1500;
    t.queueSettleMs = 10;
    t.holdQuietMs = 300;
    t.statusEveryMs = 5;
    return t;
}

// Opens the link to a controller that answers. The wait ends at its banner, so its bound is generous
// (a loaded machine may take a second to answer); the fast waits apply again after.
inline bool OpenAnswering(MC_MyGrbl& link, const std::string& port, int baud = 115200)
{
    const MC_GrblTiming fast = link.Timing();
    MC_GrblTiming generous = fast;
    generous.bannerMs = std::max(fast.bannerMs, 10000);
    link.SetTiming(generous);
    const bool open = link.Open(port, baud);
    link.SetTiming(fast);
    return open;
}

inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The log's file is fixed by its first entry: it goes to a private folder for the whole
// test program, never beside the test program where parallel tests would share it.
class PrivateLogFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("CORVANE_APP_DIR", m_Folder.Path().c_str(), 1);
        g_Log.Write(nullptr, 0);
        ::unsetenv("CORVANE_APP_DIR");
    }

private:
    TempFolder m_Folder;
};
inline ::testing::Environment* const g_PrivateLogFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateLogFolder);

// The program folder points at a private folder, so Setting.xml lands there.
class AppFolder {
public:
    AppFolder() { ::setenv("CORVANE_APP_DIR", m_Folder.Path().c_str(), 1); }
    ~AppFolder() { ::unsetenv("CORVANE_APP_DIR"); }
    const TempFolder& Folder() const { return m_Folder; }
    static std::string Log() { return TempFolder::ReadBytes(g_Log.GetFileName()); }

private:
    TempFolder m_Folder;
};

// The lines the controller received, empty ones (a status query's line end) left out.
inline std::vector<std::string> NonEmptyLines(const FakeGrbl& grbl)
{
    std::vector<std::string> out;
    for (auto& l : grbl.LineTexts())
        if (!l.empty())
            out.push_back(l);
    return out;
}

// A link connected to a fake controller of the given kind.
struct Connected {
    explicit Connected(FakeGrblOptions options = {}) : grbl(std::move(options))
    {
        link.SetTiming(FastTiming());
        EXPECT_TRUE(OpenAnswering(link, grbl.SlavePath(), grbl_baud()));
        grbl.ClearReceived();
    }
    int grbl_baud() const { return 115200; }
    FakeGrbl grbl;
    MC_MyGrbl link;
};
