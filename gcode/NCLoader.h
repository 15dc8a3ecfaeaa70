#pragma once
// The loading side of the "NC Sender" page without widgets: the normaliser that turns an outside
// G-code file into the working file, the first pass that measures a file and finds its feed, and
// the load routes. Every route goes through the working file.

#include "NCGate.h"
#include "NCLines.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Drawing extents in mm.
struct NCExtents {
    double maxX = 0, maxY = 0, minX = 0, minY = 0;
};

// A line the job leaves out on purpose (it moves nothing): the G word that does it, and the line.
struct NCLeftOut {
    std::string word;
    size_t line = 0; // 1-based, of the lines as read
    bool operator==(const NCLeftOut &) const = default;
};

// What the first pass finds in a file, on its lines as stored (capital letters only).
struct NCScan {
    bool hasX = false, hasY = false;
    NCExtents extents;
    // The drawing's own: the file's X and Y words, without the origin that a normalised file's
    // header and closing move add to extents. What a refusal names.
    NCExtents drawing;
    // Read as GRBL reads them: either case, blanks inside a word, comments left out.
    std::string feedText; // 1 to 9 digits, the last line's with an F wins; empty when none
    std::vector<NCLeftOut> leftOut; // in file order
    // Lines the normaliser put before the file's (its header) and after them (the closing move).
    size_t ownFront = 0, ownBack = 0;
    // A file is loadable only with X and Y words, and refused when it lies wholly left of X 0 or
    // wholly below Y 0 (touching the axis at most): a drawing along an axis is inside.
    bool Loadable() const
    {
        const NCExtents &e = extents;
        return hasX && hasY && !(e.minX < 0 && e.maxX <= 0) && !(e.minY < 0 && e.maxY <= 0);
    }
};

NCScan NC_ScanLines(const NCLines &lines);

// What the controller's firmware was built with, as far as a file's words depend on it. The
// default is GRBL's factory build, which leaves mist coolant (M7) out.
struct NCBuild {
    bool mist = false;
};
// From the option letters of "$I" ("VM": M is mist coolant); the factory build when unknown.
NCBuild NC_BuildOf(bool known, const std::string &options);

// Removes control bytes from every line (the controller would act on them at once, wherever they
// stand), passes every line through the gate (NC_GateLine) and rewrites the file into absolute
// millimetres (NCAbsolute); the first fault, or kind None. removed: the structure words that went.
// firmware: the controller whose reading the gate follows.
NCLineFault NC_CleanAndCheck(NCLines &lines, bool *changed = nullptr, std::vector<std::string> *removed = nullptr,
                             NCFirmware firmware = NCFirmware::Grbl11, NCBuild build = {});

// Normalises lines in place by the rules of NC_NormalizeText.
void NC_NormalizeLines(NCLines &lines);

// NC_CleanAndCheck, then NC_NormalizeLines when asked, then NC_ScanLines into scan, in one walk that
// reads every line's words once. On a fault the lines are left half done, and so they are when stop
// is set during the walk (the caller looks at stop afterwards).
NCLineFault NC_PrepareLines(NCLines &lines, bool normalise, NCScan &scan, bool *changed = nullptr,
                            std::vector<std::string> *removed = nullptr, const std::atomic<bool> *stop = nullptr,
                            NCFirmware firmware = NCFirmware::Grbl11, NCBuild build = {});
// The same walk over the lines cut into parts of partLines, walked side by side on up to `threads`
// threads; the outcome is exactly the one walk's. NC_PrepareLines picks both by the file's size.
NCLineFault NC_PrepareLinesInParts(NCLines &lines, bool normalise, NCScan &scan, size_t partLines,
                                   unsigned threads, bool *changed = nullptr,
                                   std::vector<std::string> *removed = nullptr,
                                   const std::atomic<bool> *stop = nullptr,
                                   NCFirmware firmware = NCFirmware::Grbl11, NCBuild build = {});
// The unit of an out-of-range word's number, with its leading blank: " mm/min" for a feed, " mm" for
// a length, "" for the rest.
const char *NC_RangeUnit(const std::string &word);
// Which of the modes every job runs in a G word of a Mode fault would leave: "XY plane" (G18, G19),
// "feed per minute" (G93) or "work coordinates G54" (G55 to G59).
const char *NC_ModeLeft(const std::string &word);
// The fault in English words ("Line 12 cannot be sent: ...").
std::string NC_FaultText(const NCLineFault &fault);

// Slider position for a feed text: feed / 20 to the nearest, within 1..kNCMaxSpeedPos.
constexpr int kNCMaxSpeedPos = 200;
int NC_SpeedPosFromFeed(const std::string &feedText);

// The normalised file text (CR LF lines) of a G-code file's lines.
//  - A line whose first word (after blanks and a line number) is an M word stays as it is and sets
//    no mark: an indented or numbered "M5" is never lost.
//  - Any other line without G, X, Y, Z, F or S is dropped.
//  - A comment line (first non-blank "(" or ";") stays as it is: it sets no mark and is never
//    turned into a laser command.
//  - "G92" and "G90" anywhere in a kept line set their marks.
//  - A line with a Z word becomes "M3" (when "Z-" occurs) or "M5"; when it also moves X or Y, the
//    upper-cased line without its Z words follows it. That line is not examined again.
//  - "G92 x0 y0 z0" goes on top without a G92 mark, "G90" and "G21" below it without a G90 mark;
//    "G0 X0 Y0" is appended unless the last line is exactly that.
std::string NC_NormalizeText(const NCLines &lines);

// The pixel-size choices (mm texts) for the machine's X steps per mm.
std::vector<std::string> NC_PixelSizeList(double stepsPerMm);

class MC_NCLoader {
public:
    // Empty: nothing to draw. Outside: a drawing wholly left of or below the origin (RefusedExtents).
    // Stopped: Stop was set before the load ended; the working file was left as it was.
    enum class Result { Loaded, Empty, Outside, Failed, Busy, Stopped };

    explicit MC_NCLoader(std::string workingFile);

    const std::string &WorkingFile() const { return m_WorkingFile; }

    // Normalises source into target; false when the source cannot be read or the target written.
    bool NormalizeNCFile(const std::string &source, const std::string &target);

    // A ".lnc" name goes to LoadLncFile; any name other than the working file is normalised into
    // the working file first. Empty: the file has no X and Y to draw (the previous file stays
    // loaded). speedFromFile: a file the user picked, whose feed moves the speed slider.
    Result LoadNCFile(const std::string &name, bool speedFromFile = false);
    // Loads the "GCode" of a ".lnc" document as written; the working file is deleted afterwards.
    Result LoadLncFile(const std::string &name);
    // A file the user picked: a DXF drawing is turned into G-code first; the feed is taken.
    Result OpenNCFile(const std::string &name);
    // Generated G-code (pictures, text): checked and measured in one walk over its lines, written to
    // the working file once and loaded as it is; the file is not read back.
    Result LoadGCodeText(const std::string &text);

    // Takes over the outcome of a route another loader ran (one on a worker, with this loader's working
    // file and routes): the lines, extents and feed when it loaded, else why it did not.
    void Adopt(const MC_NCLoader &other, Result result);

    // The controller whose reading the gate follows for the next loads (1.1h unless a 0.9 is
    // connected); the page sets it from the connection before each load.
    void SetFirmware(NCFirmware firmware) { m_Firmware = firmware; }
    NCFirmware Firmware() const { return m_Firmware; }
    // What the connected controller was built with (the factory build without one).
    void SetBuild(NCBuild build) { m_Build = build; }
    NCBuild Build() const { return m_Build; }

    // While a job or frame test runs every route is refused with Busy.
    void SetLocked(bool locked) { m_Locked.store(locked); }
    bool IsLocked() const { return m_Locked.load(); }

    // The loaded file; never null (empty before the first load). Shared with running jobs.
    std::shared_ptr<const NCLines> Lines() const { return m_Lines; }
    const NCExtents &Extents() const { return m_Extents; }
    // The extents of the last file refused as Outside.
    const NCExtents &RefusedExtents() const { return m_RefusedExtents; }
    // Slider position from the last load's feed, 0 when that load gave none (or was not asked to).
    int SpeedPos() const { return m_SpeedPos; }
    // The feed (mm/min) of the last load that took one, when the slider cannot reach it (it was cut
    // to the slider's maximum); 0 otherwise.
    long CutFeed() const { return m_CutFeed; }
    // The feed (mm/min) the last load took from its file, 0 when it took none.
    long Feed() const { return m_Feed; }
    // Why the last load failed (Failed only).
    const std::string &ErrorText() const { return m_Error; }
    // The line that made the last load fail; kind None when it failed for another reason.
    const NCLineFault &Fault() const { return m_Fault; }
    // How many of the loaded lines are the program's own, before the file's and after them.
    size_t OwnFront() const { return m_OwnFront; }
    size_t OwnBack() const { return m_OwnBack; }
    // The lines of the last file loaded that the job leaves out, in file order.
    const std::vector<NCLeftOut> &LeftOut() const { return m_LeftOut; }

    // Routes of other parts of the page: the deciphered "GCode" text of a ".lnc" document, and the
    // G-code lines of a DXF drawing (false with a text for the user, or an empty text for a plain
    // "cannot read"). Unset, those files cannot be loaded.
    std::function<bool(const std::string &path, std::string &gcode)> ReadLnc;
    // stop: Stop below, for a conversion that may give up early (false then).
    std::function<bool(const std::string &path, NCLines &gcode, std::string &error, const std::atomic<bool> *stop)>
        DxfToGCode;
    // When set, a route gives up (Stopped) soon after it turns true: a newer load has made this one's
    // result useless. Checked before the working file is written, never after.
    const std::atomic<bool> *Stop = nullptr;

private:
    Result Fail(std::string text);
    bool Stopped() const { return Stop && Stop->load(std::memory_order_relaxed); }
    // Reads, cleans and checks a file's lines; normalised when they come from outside the program.
    Result Load(const std::string &name, bool normalise, bool speedFromFile);
    // Cleans, checks, normalises when asked and measures lines read from name, and makes them the
    // loaded ones. The working file is written when a line changed or write is set: text as it came
    // when given and nothing changed, else the lines.
    Result Take(std::shared_ptr<NCLines> lines, const std::string &name, bool normalise, bool speedFromFile,
                bool write, const std::string *text = nullptr);

    std::string m_WorkingFile;
    std::atomic<bool> m_Locked{false};
    NCFirmware m_Firmware = NCFirmware::Grbl11;
    NCBuild m_Build;
    std::shared_ptr<const NCLines> m_Lines;
    NCExtents m_Extents, m_RefusedExtents;
    int m_SpeedPos = 0;
    long m_CutFeed = 0;
    long m_Feed = 0;
    std::string m_Error;
    NCLineFault m_Fault;
    std::vector<NCLeftOut> m_LeftOut;
    size_t m_OwnFront = 0, m_OwnBack = 0;
};

// "G92 on line 3, G4 on lines 5, 9 and 12 more": each word once, in the order of its first line,
// with at most `shown` line numbers. lines(n) gives "on line" (n 1) or "on lines", and "and %1 more".
std::string NC_LeftOutText(const std::vector<NCLeftOut> &leftOut, size_t shown,
                           const std::function<std::string(const char *english)> &translate);
