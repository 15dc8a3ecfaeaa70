#pragma once
// Whether a line of G-code burns, as the controller runs the file: the laser is on from the file's
// M3 or M4 to its M5, and off before the file's first M3 or M4. The preview draws by this and the
// job switches the laser by it, so what is drawn is what burns.

#include "NCGate.h"
#include "NCLines.h"

#include <string>
#include <string_view>
#include <vector>

// What a job does with a line the gate passed. Sent: it goes to the controller. Quiet: it only names
// modes every job starts in, and goes unsaid. LeftOut: it moves nothing and is left out on purpose
// (offsets, dwells, other modes), which the user is told at load. Refused: the job would leave it
// out, but it moves the machine (a move in machine coordinates, to a stored position, a probe).
struct NCJobUse {
    enum Kind { Sent, Quiet, LeftOut, Refused };
    Kind kind = Sent;
    std::string word; // LeftOut, Refused: the G word that leaves the line out
};
NCJobUse NC_JobUse(const std::vector<NCWord> &words);

// The line that closes a file with a rapid to the origin (left to the job's own way home), or
// lines.size() when the last line that holds anything is another.
size_t NC_ClosingLine(const NCLines &lines);

class NCLaser {
public:
    // laserMode: GRBL's laser mode ($32=1), where a rapid (G0) never burns.
    explicit NCLaser(bool laserMode = false) : m_LaserMode(laserMode) {}

    struct Line {
        bool moves = false;  // an X or Y word of a line the job sends, so the machine moves
        bool burns = false;  // moves with the laser on
        int word = 0;        // the line's M3, M4 or M5 (3, 4, 5), 0 without
        bool hasX = false, hasY = false;
        double x = 0, y = 0; // its X and Y words, mm
    };
    // Follows a line, in file order. The laser word takes effect before the line's move, as on
    // the controller, and also on a line the job leaves out (the job sends that word alone).
    Line Follow(const std::vector<NCWord> &words);
    Line Follow(std::string_view line);

    bool On() const { return m_On; }

private:
    bool m_LaserMode;
    bool m_On = false;
    int m_Motion = 1; // every job's set-up leaves G1 in force
    NCCode m_Code;
    std::vector<NCWord> m_Words;
};

// The line as the job sends it for the file's laser state: in laser mode the file's M3 becomes M4,
// so GRBL's dynamic power holds wherever the file switches the laser on.
std::string NC_LaserWire(const std::string &line, bool laserMode);

// The S word of the link's power text ("M4 S370" gives "S370"): the power changes, the laser
// stays as the file has it.
std::string NC_PowerWord(const std::string &powerText);
