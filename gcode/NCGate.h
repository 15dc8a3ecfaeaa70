#pragma once
// G-code read the way GRBL reads it (upper-cased, blanks and comments dropped), and the one check
// every line passes before a job may send it.

// kNCStartModes, the modes every job starts in: a file may not leave them but for units and distance,
// which the loader writes out.
#include "MC_JobText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The firmware whose reading the gate follows where GRBL versions differ: 1.1h's unless the
// controller connected is a 0.9.
enum class NCFirmware { Grbl11, Grbl09 };
// From the version the controller's banner gave ("Grbl 0.9j"); "" when none is connected.
NCFirmware NC_FirmwareOf(std::string_view version);

// Why a line cannot be sent as it stands.
struct NCLineFault {
    enum Kind {
        None,
        NotFinite,   // a word's number is nan, inf or overflows
        OutOfRange,  // a word's number is beyond kMaxValue
        TooLong,     // longer than the link takes in one line
        TooLongForController,  // more than kMaxCounted characters without blanks and comments
        Unreadable,  // a letter without a number, two points, two signs, a comma...
        UnknownLetter,
        Unsupported, // a G or M number GRBL 1.1 does not run
        Repeated,    // the same value word twice
        ModalGroup,  // two words of one modal group: word and other
        Setting,     // a "$" line
        Negative,    // an F, N, P, S or T below zero
        LineNumber,  // an N beyond the firmware's largest line number
        UnusedWord,  // a value word the line's commands do not use ("G1 X1 R5", "G0 X1 P2")
        ArcOffsets,  // an arc with neither a radius nor an offset in its plane
        Mode,        // a plane, work coordinate system or feed mode other than the one every job runs in
        ToolNumber,  // a T beyond the largest tool number 1.1 keeps; other: that number
        NoSlot,      // a G10 P naming a coordinate system GRBL has no slot for; other: the last slot
        // Arcs judged from where they start, in GRBL's own float arithmetic:
        ArcRadius,   // an R too small for the chord from start to end (R0 among them); other: the chord, mm
        ArcClosed,   // an arc by R that ends where it starts
        ArcEnd,      // the end lies off the circle through the start by more than GRBL allows; other: by how much, mm
        ArcFar,      // so far from the origin that GRBL's positions are coarser than its arc tolerance
        JobMove,     // a move the job leaves out: in machine coordinates, to a stored position, a probe
    };
    Kind kind = None;
    size_t line = 0;   // 1-based
    std::string word;  // the word at fault
    std::string other; // ModalGroup: the second word; LineNumber: the largest number the firmware takes
    static constexpr double kMaxValue = 1000000;
    static constexpr size_t kMaxLength = 126;
    static constexpr size_t kMaxCounted = 79;
    static constexpr double kMaxLineNumber = 10000000;
    static constexpr double kMaxLineNumber09 = 9999999;
    static constexpr double kMaxTool = 255;
    static constexpr int kCoordinateSlots = 6; // G54 to G59
};

// The code of a line: upper-cased, without blanks and comments; pos maps each character back to
// the line. Reused from line to line, so a walk over a big file allocates once.
struct NCCode {
    std::string text;
    std::vector<uint32_t> pos;
    // Characters the link sends: from the first to the last character of code, comments left out.
    size_t sent = 0;
    void Read(std::string_view line);
};

// One word of a line's code.
struct NCWord {
    char letter = 0;         // upper case; not a letter when the code has garbage there
    std::string_view number; // in the code text ("-4.168"); empty without a number
    std::string_view name;   // the word as GRBL reads it, up to the next letter ("X1,5")
    double value = 0;
    bool readable = false;   // a letter, a sign, digits and at most one point, nothing more
    bool spread = false;     // written with blanks, a comment or lower case inside it
    size_t at = 0, end = 0;  // the word's span in the line
    // G and M numbers in tenths (G38.2 gives 382), -1 when not a whole tenth.
    int Tenths() const { return letter == 'G' || letter == 'M' ? tenths : TenthsOf(value); }
    static int TenthsOf(double value);
    int tenths = -1; // of a G or M word, worked out once as the words are read
};

// The words of code already read; views point into code.text.
void NC_Words(std::string_view line, const NCCode &code, std::vector<NCWord> &words);

// The plain decimal of v with at most `decimals` decimals, trailing zeros cut ("-0" is "0").
std::string NC_Decimal(double v, int decimals);

enum class NCVerdict { Passed, Rewritten, Stripped, Dropped, Refused };

// Judges one line as a file holds it. Exponents are written out as plain decimals (Rewritten);
// words that only structure a program ("%", "O..", "M6", "G64" with P and Q, a leading "/", a bare
// F) are removed (Stripped, or Dropped when nothing is left, their names added to removed); any
// other word GRBL cannot read or run refuses the line (Refused, fault set without its line number).
NCVerdict NC_GateLine(std::string &line, NCLineFault &fault, std::vector<std::string> *removed = nullptr,
                      NCFirmware firmware = NCFirmware::Grbl11);
// The same, leaving the code and words of the line as it now stands in code and words (unless it
// is refused), so a caller that needs them reads no number twice.
NCVerdict NC_GateLine(std::string &line, NCLineFault &fault, std::vector<std::string> *removed, NCCode &code,
                      std::vector<NCWord> &words, NCFirmware firmware = NCFirmware::Grbl11);

// Checks text the program made itself (lines split at CR and LF) before any of it is sent: the first
// line the gate refuses, with its 1-based number, or kind None.
NCLineFault NC_GateText(std::string_view text, NCFirmware firmware = NCFirmware::Grbl11);

// GRBL's checks of an arc against its start (the end of the move before), on the words of a line in
// absolute millimetres: R zero or too small for the chord, an arc by R ending where it starts, an
// end off the circle by more than GRBL's tolerance, and points so far out that GRBL's 32-bit
// positions are coarser than that tolerance. Numbers are taken as GRBL reads and sums them, both as
// the AVR board does (all float) and as a build on a PC does (some steps in double); either one
// refusing refuses the line. A line that is no arc passes.
// fromText: the start's numbers as the lines before wrote them (GRBL's reading depends on the
// digits); empty ones are written from `from`.
NCLineFault NC_CheckArc(const std::vector<NCWord> &words, const double from[3],
                        const std::string_view *fromText = nullptr);

// Rewrites the lines of a file into absolute millimetres: while G20 is in force values are inches,
// while G91 is in force the X, Y and Z of moves are increments. The G20 and G91 words go. A line
// whose words are spread out or in lower case is written plainly too, so every later reader finds
// its words. Call line by line in file order.
class NCAbsolute {
public:
    // False with fault set when a converted value is out of range, the line grows too long or it is
    // an arc GRBL refuses from where the lines before left the tool (NC_CheckArc).
    // `dropped`: the line is left without words and goes.
    bool Convert(std::string &line, bool &changed, bool &dropped, NCLineFault &fault);
    // The same on words already read from line (as NC_GateLine leaves them); when changed, they no
    // longer belong to the line.
    bool Convert(std::string &line, const std::vector<NCWord> &words, bool &changed, bool &dropped,
                 NCLineFault &fault);

    // What the lines before carry into a line: the units, the mode and the position. A walk over a
    // later part of a file can start from a guess and be checked once the part before it is done.
    struct State {
        bool inches = false, relative = false;
        double pos[3] = {0, 0, 0};
        char text[3][24] = {};  // pos as written, for the arc check; empty: as pos gives it
        unsigned unknown = 0;   // axes a move to machine or home coordinates, a probe or an offset left unknown
    };
    // Starts from state as if the lines before had led to it.
    void Start(const State &state);
    // The state after the lines converted since Start, had Start been given entry instead: valid
    // only when EntryFits(entry).
    State End(const State &entry) const;
    // Whether the lines since Start came out as they would have from entry.
    bool EntryFits(const State &entry) const;

private:
    bool ConvertLine(std::string &line, const std::vector<NCWord> &words, bool &changed, bool &dropped,
                     NCLineFault &fault);
    void SetText(int axis, std::string_view number);
    bool m_Inches = false, m_Relative = false;
    double m_Pos[3] = {0, 0, 0};
    char m_Text[3][24] = {};
    unsigned m_Unknown = 0;
    State m_Entry;
    unsigned m_Set = 0;      // axes whose position a line since Start gave
    bool m_ReadEntry = false; // an increment was added to a position from before Start
    NCCode m_Code;
    std::vector<NCWord> m_Words;
};
