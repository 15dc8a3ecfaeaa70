#pragma once
// "Export NC File" without widgets: the loaded lines in the form this machine runs them.

#include "NCLines.h"

#include <functional>
#include <string>

class MC_MyGrbl;

struct NCExportSettings {
    std::string powerText;                            // the laser power line ("M4 S500" or "S500")
    int speed = 0;                                    // the job speed, mm/min
    std::function<std::string(const std::string &)> rewrite; // the link's pen and servo rewriting
};

// The export settings of the link as it stands now, with the job speed.
NCExportSettings NC_ExportSettings(const MC_MyGrbl &link, int speed);

// The exported text, every line ending in CR LF: a fixed header (origin, mm, absolute, power,
// feed), then each loaded line upper-cased. A line with an F word gives the feed line, followed by
// the rest of the line without its F word when that still says something; comment lines starting
// with ";" are dropped; every other line passes through the rewriting. Blank lines stay.
std::string NC_ExportText(const NCLines &lines, const NCExportSettings &settings);

// The name with ".nc" appended when its file name has no extension.
std::string NC_ExportFileName(const std::string &name);
