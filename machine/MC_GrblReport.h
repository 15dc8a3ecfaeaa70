#pragma once
// What the controller's output means, without a port: status reports, the "$$" dump, and the
// lines GRBL takes only at rest.

#include <string>
#include <vector>

// One status report ("?"), as far as the controller gave each part.
struct MC_GrblReport {
    std::string state;  // "Idle", "Run", "Hold:0", "Hold", "Queue", "Alarm", ...
    bool hasMPos = false, hasWPos = false, hasWco = false;
    double mpos[3] {}, wpos[3] {}, wco[3] {};
    int spindle = -1;  // the laser power of "FS:", -1 when not reported
};
// Reads "<Idle|MPos:1,2,3|FS:0,0|WCO:0,0,0>" (1.1) and "<Idle,MPos:1,2,3,WPos:1,2,3>" (0.9, 0.8c).
bool MC_ParseStatus(const std::string& line, MC_GrblReport& report);

// One controller setting as a "$$" dump gives it.
struct MC_GrblSetting {
    std::string number;
    std::string description;
    std::string value;
};
// The settings of a "$$" dump: GRBL 1.x sends "$n=v" (described here), 0.9 and 0.8c
// "$n=v (description)".
std::vector<MC_GrblSetting> MC_ParseSettings(const std::string& dump, bool grbl1x);

// The option letters of a "$I" answer's "[OPT:VM,15,128]" ("VM"); false without an OPT line.
bool MC_ParseBuildOptions(const std::string& answer, std::string& options);

// True when the text holds a complete line "ok" (CRs ignored).
bool MC_HasOkLine(const std::string& text);
// GRBL takes this line only at rest (a setting, "$$", "$#", "$RST"...).
bool MC_NeedsIdle(const std::string& command);
// The form a job sends: upper case, no blanks at the ends, "M03" as "M3", no program end.
std::string MC_NormalizeLine(const std::string& line);
