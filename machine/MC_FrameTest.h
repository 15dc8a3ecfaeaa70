#pragma once
// The frame test of every page: traces a box with the weak laser so the user sees where a job
// will burn. Runs on the job's worker, which has claimed the machine and entered the claim. The
// pages differ only in the parameters.

#include <atomic>
#include <string>

class MC_Job;
class MC_JobReport;
class MC_MyGrbl;

struct MC_FrameTestParams {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;  // mm
    int feed = 2000;                                // mm/min of the first move
    bool homeFirst = false;                         // "$H" first when the controller homes
    std::string zeroCommand = "G92 x0 y0 z0";       // makes the present position the origin
    bool lightBeforeFirstMove = true;               // else once the first corner is reached
    bool offBeforeReturn = false;                   // the light goes off before the way back
};

// The first line of the box that the controller could not take (a corner or the feed not finite or
// beyond kMaxLineValue); empty when every line can go. Checked before the test claims the machine.
std::string MC_FrameTestRefusal(const MC_FrameTestParams& p);

// Traces the box as the body of `job`, on its worker; false when it stopped at an alarm. A move
// may run into a limit switch: a wait that ends in alarm ends the test, since any further line
// would need the controller unlocked. The job's Stop skips the remaining edges and stops the
// machine (the safe stop); the way back and the light's end still follow, except after a Close.
// Every answer goes through the job's report.
bool MC_RunFrameTest(MC_Job& job, const MC_FrameTestParams& p);
// The same for a job that keeps its own stop flag and report.
bool MC_RunFrameTest(MC_MyGrbl& link, const MC_FrameTestParams& p, const std::atomic<bool>& stop, MC_JobReport& report);
