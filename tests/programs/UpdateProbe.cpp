// A tiny program with Corvane's start-up self-update, for the three-start update test. Each start appends
// its mode to "starts.log" beside it; an ordinary start writes "v1" to "ran.txt".
#include "SelfUpdate.h"
#include "XF_Path.h"
#include "XF_RunProcess.h"

#include <fstream>

int main()
{
    const std::string self = XF_GetAppPath(nullptr);
    const StartMode mode = ChooseStartMode(self);
    {
        std::ofstream log(XF_GetAppPath("starts.log"), std::ios::app);
        log << (mode == StartMode::Ordinary ? "ordinary" : mode == StartMode::HandOver ? "handover" : "swap") << "\n";
    }
    const Launcher launch = [](const std::string &program) {
        return XF_RunProcess(std::vector<std::string>{program}, false);
    };
    if (RunSelfUpdate(self, launch, 300))
        return 0;
    std::ofstream(XF_GetAppPath("ran.txt")) << "v1";
    return 0;
}
