#include "NCLoader.h"

#include "NCLaser.h"

#include "XC_File.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <optional>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the normaliser asks of a line, from its words as GRBL reads them.
struct LineFacts {
    size_t first = std::string_view::npos; // first non-blank
    bool word = false;                       // a G, X, Y, Z, F or S word
    bool leadM = false;                      // the first word after a line number is an M word
    bool z = false, zDown = false;
    bool g92 = false, g90 = false;
};

LineFacts FactsOf(std::string_view line, const std::vector<NCWord> &words)
{
    LineFacts f;
    for (size_t i = 0; i < line.size() && f.first == std::string_view::npos; ++i)
        if (!IsBlank(line[i]))
            f.first = i;
    bool lead = true;
    for (const NCWord &w : words) {
        if (lead && !(w.letter == 'N' && w.readable)) {
            f.leadM = w.letter == 'M';
            lead = false;
        }
        switch (w.letter) {
        case 'Z':
            f.z = f.word = true;
            f.zDown = f.zDown || (!w.number.empty() && w.number[0] == '-');
            break;
        case 'X': case 'Y': case 'F': case 'S': f.word = true; break;
        case 'G':
            f.word = true;
            f.g92 = f.g92 || w.Tenths() == 920;
            f.g90 = f.g90 || w.Tenths() == 900;
            break;
        default: break;
        }
    }
    return f;
}

// Whether the line may hold a byte below 0x20 or from 0x7F on: eight bytes at a time, so a clean
// line costs a few instructions. A tab (or, rarely, the byte behind a 0xFF) answers yes too; the
// bytes are then looked at one by one.
bool MayHoldControl(std::string_view line)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        uint64_t x;
        std::memcpy(&x, line.data() + i, 8);
        if ((((x - kOnes * 0x20) & ~x) | ((x + kOnes) | x)) & kHigh)
            return true;
    }
    for (; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c >= 0x7F)
            return true;
    }
    return false;
}

// A comment line is kept when it mentions a motion letter, as it always was.
bool MentionsMotion(std::string_view line)
{
    for (const char c : line)
        switch (c | 0x20) {
        case 'g': case 'x': case 'y': case 'z': case 'f': case 's': return true;
        default: break;
        }
    return false;
}

// The upper-cased line without its Z words, each with the blanks behind it.
std::string WithoutZWords(std::string_view line, const std::vector<NCWord> &words)
{
    std::string out;
    size_t from = 0;
    for (const NCWord &w : words) {
        if (w.letter != 'Z')
            continue;
        out.append(line.substr(from, w.at - from));
        from = w.end;
        while (from < line.size() && IsBlank(line[from]))
            ++from;
    }
    out.append(line.substr(from));
    std::string upper;
    NC_ToUpper(out, upper);
    return upper;
}

} // namespace

void NC_NormalizeLines(NCLines &lines)
{
    NCLines::Rebuilder out(lines);
    bool hasG90 = false, hasG92 = false;
    NCCode code;
    std::vector<NCWord> words;
    for (size_t i = 0; i < out.OldSize(); ++i) {
        const std::string_view line = out.Old(i);
        // Most lines are kept as they are.
        code.Read(line);
        NC_Words(line, code, words);
        const LineFacts facts = FactsOf(line, words);
        if (facts.leadM) {
            out.Keep(i);
            continue;
        }
        const char lead = facts.first == std::string::npos ? '\0' : line[facts.first];
        if (lead == '(' || lead == ';') {
            if (MentionsMotion(line))
                out.Keep(i);
            continue;
        }
        if (!facts.word)
            continue;
        hasG92 = hasG92 || facts.g92;
        hasG90 = hasG90 || facts.g90;
        if (!facts.z) {
            out.Keep(i);
            continue;
        }
        out.Add(facts.zDown ? "M3" : "M5");
        if (std::any_of(words.begin(), words.end(), [](const NCWord &w) { return w.letter == 'X' || w.letter == 'Y'; }))
            out.Add(WithoutZWords(line, words));
    }

    std::vector<std::string_view> header;
    if (!hasG92)
        header.push_back("G92 x0 y0 z0");
    if (!hasG90) {
        header.push_back("G90");
        header.push_back("G21");
    }
    std::string_view last;
    if (out.NewSize() > 0)
        last = out.New(out.NewSize() - 1);
    else if (!header.empty())
        last = "G21"; // only a header: its last line is never the closing move
    const bool closed = last == "G0 X0 Y0";
    out.AddFront(header);
    if (!closed)
        out.Add("G0 X0 Y0");
    out.Finish();
}

std::string NC_NormalizeText(const NCLines &lines)
{
    NCLines copy = lines;
    NC_NormalizeLines(copy);
    return copy.ToText();
}

NCBuild NC_BuildOf(bool known, const std::string &options)
{
    NCBuild build;
    if (known)
        build.mist = options.find('M') != std::string::npos;
    return build;
}

namespace {

// The first word the firmware's build leaves out, or null.
const NCWord *NotBuilt(const std::vector<NCWord> &words, NCBuild build)
{
    for (const NCWord &w : words)
        if (w.letter == 'M' && w.readable && w.Tenths() == 70 && !build.mist)
            return &w;
    return nullptr;
}

} // namespace

NCLineFault NC_CleanAndCheck(NCLines &lines, bool *changed, std::vector<std::string> *removed, NCFirmware firmware,
                             NCBuild build)
{
    // C0 controls (TAB aside), DEL, and bytes 0x80 and up: GRBL takes 0x18 as a reset and many high
    // bytes as override commands, wherever they stand in a line.
    auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c >= 0x7F; };
    bool any = false;
    NCLineFault fault;
    NCAbsolute absolute;
    // Built only once a line changes: most files pass as they are.
    std::optional<NCLines::Rebuilder> out;
    std::string work;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        bool dirty = false;
        for (const char c : line)
            dirty |= control(static_cast<unsigned char>(c));
        if (dirty) {
            lines.RemoveBytes(i, control);
            line = lines[i];
            any = true;
        }
        work.assign(line);
        const NCVerdict verdict = NC_GateLine(work, fault, removed, firmware);
        bool converted = false, dropped = verdict == NCVerdict::Dropped;
        if (verdict != NCVerdict::Refused && !dropped)
            absolute.Convert(work, converted, dropped, fault); // a refusal is in fault
        if (fault.kind == NCLineFault::None && !dropped) {
            NCCode code;
            std::vector<NCWord> words;
            code.Read(work);
            NC_Words(work, code, words);
            if (const NCJobUse use = NC_JobUse(words); use.kind == NCJobUse::Refused)
                fault = {NCLineFault::JobMove, 0, use.word, {}};
            else if (const NCWord *w = NotBuilt(words, build))
                fault = {NCLineFault::Unsupported, 0, std::string(w->name), {}};
        }
        if (fault.kind != NCLineFault::None) {
            fault.line = i + 1;
            break;
        }
        const bool rewrite = dropped || converted || verdict != NCVerdict::Passed;
        if (rewrite && !out) {
            out.emplace(lines);
            for (size_t k = 0; k < i; ++k)
                out->Keep(k);
        }
        if (!out)
            continue;
        if (!rewrite)
            out->Keep(i);
        else if (!dropped)
            out->Add(work);
    }
    if (out && fault.kind == NCLineFault::None) {
        out->Finish();
        any = true;
    }
    if (changed)
        *changed = any;
    return fault;
}

namespace {

// The first word of a letter sets both ends; later ones widen them.
void Extend(double v, bool &has, double &min, double &max)
{
    min = has ? std::min(min, v) : v;
    max = has ? std::max(max, v) : v;
    has = true;
}

// What the first pass takes from one line's words, in file order.
void ScanWords(const std::vector<NCWord> &words, NCScan &scan)
{
    NCExtents &e = scan.extents;
    bool x = false, y = false, f = false;
    for (const NCWord &w : words) {
        if (w.letter == 'X' && !x) {
            x = true;
            Extend(w.value, scan.hasX, e.minX, e.maxX);
        } else if (w.letter == 'Y' && !y) {
            y = true;
            Extend(w.value, scan.hasY, e.minY, e.maxY);
        } else if (w.letter == 'F' && !f && !w.number.empty()) {
            f = true;
            size_t n = 0;
            while (n < 20 && n < w.number.size() && w.number[n] >= '0' && w.number[n] <= '9')
                ++n;
            if (n >= 1 && n <= 9)
                scan.feedText.assign(w.number.substr(0, n));
        }
    }
}

} // namespace

NCScan NC_ScanLines(const NCLines &lines)
{
    NCScan scan;
    NCCode code;
    std::vector<NCWord> words;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        code.Read(line);
        NC_Words(line, code, words);
        ScanWords(words, scan);
    }
    return scan;
}

namespace {

// A run of lines walked on its own, from a guess at what the lines before it carry.
struct alignas(64) Part { // apart from its neighbours: each is written by its own thread
    size_t from = 0, to = 0;
    bool walked = false;
    bool cleaned = false; // control bytes went: whatever the entry, they go again
    bool rewrote = false;
    NCAbsolute absolute;
    NCScan scan;
    bool hasG90 = false, hasG92 = false;
    std::vector<std::string> removed;
    NCLineFault fault;
    // Built at the first line that changes (at once when normalising).
    std::optional<NCLines::Rebuilder> out;
};

// Check, clean, normalise when asked and first pass over one part, as the lines before it led to
// entry; stops at the part's first fault.
void WalkPart(NCLines &lines, bool normalise, bool wantRemoved, NCFirmware firmware, NCBuild build,
              const NCAbsolute::State &entry, Part &part, const std::atomic<bool> *stop)
{
    auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c >= 0x7F; };
    part.walked = true;
    part.rewrote = part.hasG90 = part.hasG92 = false;
    part.scan = NCScan();
    part.removed.clear();
    part.fault = {};
    part.out.reset();
    part.absolute.Start(entry);
    NCScan &scan = part.scan;
    NCLineFault &fault = part.fault;
    NCAbsolute &absolute = part.absolute;
    std::optional<NCLines::Rebuilder> &out = part.out;
    std::vector<std::string> *removed = wantRemoved ? &part.removed : nullptr;
    NCCode code;
    std::vector<NCWord> words;
    std::string work;
    if (normalise)
        out.emplace(lines, part.to - part.from);
    auto start = [&](size_t i) {
        if (out)
            return;
        out.emplace(lines, part.to - part.from);
        out->KeepRange(part.from, i);
    };
    for (size_t i = part.from; i < part.to; ++i) {
        if (stop && (i - part.from) % 4096 == 0 && stop->load(std::memory_order_relaxed))
            return;
        std::string_view line = lines[i];
        if (MayHoldControl(line) && lines.RemoveBytes(i, control)) {
            line = lines[i];
            part.cleaned = true;
        }
        work.assign(line);
        const NCVerdict verdict = NC_GateLine(work, fault, removed, code, words, firmware);
        bool converted = false, dropped = verdict == NCVerdict::Dropped;
        if (verdict != NCVerdict::Refused && !dropped)
            absolute.Convert(work, words, converted, dropped, fault); // a refusal is in fault
        if (fault.kind != NCLineFault::None) {
            fault.line = i + 1;
            return;
        }
        const bool rewrite = dropped || converted || verdict != NCVerdict::Passed;
        if (rewrite) {
            part.rewrote = true;
            start(i);
        }
        if (dropped)
            continue;
        if (converted) {
            // Rare (inches, increments, words written apart): the new line is read once more.
            code.Read(work);
            NC_Words(work, code, words);
        }
        const std::string_view now = rewrite ? std::string_view(work) : line;
        // What the job will do with the line as it is sent: a move it leaves out is refused here.
        auto judge = [&](const std::vector<NCWord> &sent) {
            const NCJobUse use = NC_JobUse(sent);
            if (use.kind == NCJobUse::Refused) {
                fault = {NCLineFault::JobMove, i + 1, use.word, {}};
                return false;
            }
            if (const NCWord *w = NotBuilt(sent, build)) {
                fault = {NCLineFault::Unsupported, i + 1, std::string(w->name), {}};
                return false;
            }
            if (use.kind == NCJobUse::LeftOut)
                scan.leftOut.push_back({use.word, i + 1});
            return true;
        };
        auto keep = [&] {
            ScanWords(words, scan);
            if (!out)
                return;
            if (rewrite)
                out->Add(work);
            else
                out->Keep(i);
        };
        if (!normalise) {
            if (!judge(words))
                return;
            keep();
            continue;
        }
        // The normaliser's rules (NC_NormalizeLines) on the words already read.
        const LineFacts facts = FactsOf(now, words);
        if (facts.leadM) {
            if (!judge(words))
                return;
            keep();
            continue;
        }
        const char lead = facts.first == std::string::npos ? '\0' : now[facts.first];
        if (lead == '(' || lead == ';') {
            if (MentionsMotion(now))
                keep();
            continue;
        }
        if (!facts.word)
            continue;
        part.hasG92 = part.hasG92 || facts.g92;
        part.hasG90 = part.hasG90 || facts.g90;
        if (!facts.z) {
            if (!judge(words))
                return;
            keep();
            continue;
        }
        out->Add(facts.zDown ? "M3" : "M5");
        if (std::any_of(words.begin(), words.end(), [](const NCWord &w) { return w.letter == 'X' || w.letter == 'Y'; })) {
            const std::string flat = WithoutZWords(now, words);
            NCCode flatCode;
            std::vector<NCWord> flatWords;
            flatCode.Read(flat);
            NC_Words(flat, flatCode, flatWords);
            if (!judge(flatWords))
                return;
            out->Add(flat);
            ScanWords(words, scan); // the same X, Y and F words, upper-cased
        }
    }
}

// Walks every part not yet known to come after a fault, each from the state of a file's start
// (almost every file stays in absolute millimetres), side by side.
void WalkParts(NCLines &lines, bool normalise, bool wantRemoved, NCFirmware firmware, NCBuild build,
               std::vector<Part> &parts, unsigned threads, const std::atomic<bool> *stop)
{
    std::atomic<size_t> firstFault{parts.size()};
    NC_SideBySide(parts.size(), threads, [&](size_t k) {
        // A part behind a fault is left to the check that follows (the fault may not hold).
        if (k > firstFault.load())
            return;
        WalkPart(lines, normalise, wantRemoved, firmware, build, NCAbsolute::State(), parts[k], stop);
        if (parts[k].fault.kind != NCLineFault::None) {
            size_t seen = firstFault.load();
            while (k < seen && !firstFault.compare_exchange_weak(seen, k)) {
            }
        }
    });
}

} // namespace

NCLineFault NC_PrepareLines(NCLines &lines, bool normalise, NCScan &scan, bool *changed,
                            std::vector<std::string> *removed, const std::atomic<bool> *stop, NCFirmware firmware,
                            NCBuild build)
{
    // A thread pays for itself from a few tens of thousands of lines on.
    constexpr size_t kLeast = 32768;
    const unsigned threads = NC_Threads();
    const size_t partLines = std::max(kLeast, lines.size() / (size_t(threads) * 4) + 1);
    return NC_PrepareLinesInParts(lines, normalise, scan, partLines, threads, changed, removed, stop, firmware, build);
}

NCLineFault NC_PrepareLinesInParts(NCLines &lines, bool normalise, NCScan &scan, size_t partLines,
                                   unsigned threads, bool *changed, std::vector<std::string> *removed,
                                   const std::atomic<bool> *stop, NCFirmware firmware, NCBuild build)
{
    // A stopped walk leaves the lines half done; the caller looks at stop afterwards.
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    partLines = std::max<size_t>(partLines, 1);
    std::vector<Part> parts((lines.size() + partLines - 1) / partLines);
    for (size_t k = 0; k < parts.size(); ++k) {
        parts[k].from = k * partLines;
        parts[k].to = std::min(lines.size(), (k + 1) * partLines);
    }
    if (parts.size() > 1 && threads > 1)
        WalkParts(lines, normalise, removed != nullptr, firmware, build, parts, std::min<size_t>(threads, parts.size()),
                  stop);

    // In file order: a part walked from another state than the lines before it leave is walked again
    // from that state, so the outcome is the one walk's, the first fault included.
    scan = NCScan();
    NCAbsolute::State state;
    bool any = false, hasG90 = false, hasG92 = false, rebuilt = normalise;
    for (Part &part : parts) {
        if (stopped())
            return {};
        if (!part.walked || !part.absolute.EntryFits(state))
            WalkPart(lines, normalise, removed != nullptr, firmware, build, state, part, stop);
        if (stopped())
            return {};
        any = any || part.cleaned || part.rewrote;
        if (removed)
            removed->insert(removed->end(), std::make_move_iterator(part.removed.begin()),
                            std::make_move_iterator(part.removed.end()));
        if (part.fault.kind != NCLineFault::None)
            return part.fault;
        state = part.absolute.End(state);
        const NCScan &s = part.scan;
        NCExtents &e = scan.extents;
        if (s.hasX) {
            Extend(s.extents.minX, scan.hasX, e.minX, e.maxX);
            Extend(s.extents.maxX, scan.hasX, e.minX, e.maxX);
        }
        if (s.hasY) {
            Extend(s.extents.minY, scan.hasY, e.minY, e.maxY);
            Extend(s.extents.maxY, scan.hasY, e.minY, e.maxY);
        }
        if (!s.feedText.empty())
            scan.feedText = s.feedText;
        scan.leftOut.insert(scan.leftOut.end(), s.leftOut.begin(), s.leftOut.end());
        hasG90 = hasG90 || part.hasG90;
        hasG92 = hasG92 || part.hasG92;
        rebuilt = rebuilt || part.out;
    }
    // The header is known before the parts are joined: it goes first, so nothing is moved for it.
    std::vector<std::string_view> header;
    if (normalise) {
        if (!hasG92)
            header.push_back("G92 x0 y0 z0");
        if (!hasG90) {
            header.push_back("G90");
            header.push_back("G21");
        }
    }
    std::optional<NCLines::Rebuilder> out;
    if (rebuilt) {
        out.emplace(lines);
        for (std::string_view h : header)
            out->Add(h);
        std::vector<NCLines::Rebuilder::Piece> pieces;
        for (Part &part : parts)
            pieces.push_back({part.out ? &*part.out : nullptr, part.from, part.to});
        out->Append(pieces);
    }
    scan.drawing = scan.extents;
    if (normalise) {
        std::string_view last;
        if (out->NewSize() > header.size())
            last = out->New(out->NewSize() - 1);
        else if (!header.empty())
            last = "G21"; // only a header: its last line is never the closing move
        if (last != "G0 X0 Y0") {
            out->Add("G0 X0 Y0");
            scan.ownBack = 1;
        }
        scan.ownFront = header.size();
        // Both the header's "G92 x0 y0 z0" (when there) and the closing move stand at the origin.
        NCExtents &e = scan.extents;
        Extend(0, scan.hasX, e.minX, e.maxX);
        Extend(0, scan.hasY, e.minY, e.maxY);
    }
    if (out) {
        out->Finish();
        any = any || normalise;
    }
    if (changed)
        *changed = any;
    return {};
}

int NC_SpeedPosFromFeed(const std::string &feedText)
{
    if (feedText.empty())
        return 0;
    const long feed = std::strtol(feedText.c_str(), nullptr, 10); // at most 9 digits
    // The job speed is the position times 20, so the file's feed is the job's speed.
    return static_cast<int>(std::clamp((feed + 10) / 20, 1L, long(kNCMaxSpeedPos)));
}

std::vector<std::string> NC_PixelSizeList(double x)
{
    if (x == 40)
        return {"0.05", "0.075", "0.1", "0.125", "0.15", "0.175", "0.2"};
    if (x == 80)
        return {"0.05", "0.0625", "0.075", "0.0875", "0.1", "0.1125", "0.125", "0.15", "0.175", "0.2"};
    if (x == 100)
        return {"0.06", "0.07", "0.08", "0.09", "0.1", "0.11", "0.12",
                "0.14", "0.15", "0.16", "0.17", "0.18", "0.19", "0.2"};
    if (x > 50 && x < 55)
        return {"0.075", "0.09375", "0.1125", "0.13125", "0.15", "0.2"};
    return {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16", "0.18", "0.2"};
}

MC_NCLoader::MC_NCLoader(std::string workingFile)
    : m_WorkingFile(std::move(workingFile)), m_Lines(std::make_shared<const NCLines>())
{
}

void MC_NCLoader::Adopt(const MC_NCLoader &other, Result result)
{
    switch (result) {
    case Result::Loaded:
        m_Lines = other.m_Lines;
        m_Extents = other.m_Extents;
        m_SpeedPos = other.m_SpeedPos;
        m_CutFeed = other.m_CutFeed;
        m_Feed = other.m_Feed;
        m_LeftOut = other.m_LeftOut;
        m_OwnFront = other.m_OwnFront;
        m_OwnBack = other.m_OwnBack;
        break;
    case Result::Outside: m_RefusedExtents = other.m_RefusedExtents; break;
    case Result::Failed:
        m_Error = other.m_Error;
        m_Fault = other.m_Fault;
        break;
    case Result::Empty:
    case Result::Busy:
    case Result::Stopped: break;
    }
}

MC_NCLoader::Result MC_NCLoader::Fail(std::string text)
{
    m_Error = std::move(text);
    return Result::Failed;
}

bool MC_NCLoader::NormalizeNCFile(const std::string &source, const std::string &target)
{
    NCLines lines;
    if (!NC_ReadLines(source, lines))
        return false;
    NC_NormalizeLines(lines);
    return NC_WriteLines(target, lines);
}

const char *NC_RangeUnit(const std::string &word)
{
    if (word.empty())
        return "";
    if (word[0] == 'F')
        return " mm/min";
    return std::strchr("XYZIJKR", word[0]) ? " mm" : "";
}

const char *NC_ModeLeft(const std::string &word)
{
    const double number = word.size() > 1 ? std::atof(word.c_str() + 1) : 0;
    if (number == 18 || number == 19)
        return "XY plane";
    if (number == 93)
        return "feed per minute";
    return "work coordinates G54";
}

std::string NC_FaultText(const NCLineFault &fault)
{
    std::string why;
    switch (fault.kind) {
    case NCLineFault::None: return {};
    case NCLineFault::NotFinite: why = "the number of " + fault.word + " cannot be read"; break;
    case NCLineFault::OutOfRange: why = fault.word + " lies beyond 1000000" + NC_RangeUnit(fault.word); break;
    case NCLineFault::TooLong: why = "it is longer than 126 characters"; break;
    case NCLineFault::TooLongForController:
        why = "it holds more than 79 characters without its blanks and comments";
        break;
    case NCLineFault::Unreadable: why = "the controller cannot read " + fault.word; break;
    case NCLineFault::UnknownLetter: why = "the controller does not know the letter of " + fault.word; break;
    case NCLineFault::Unsupported: why = "the controller does not run " + fault.word; break;
    case NCLineFault::Repeated: why = fault.word + " is given twice"; break;
    case NCLineFault::ModalGroup: why = fault.word + " and " + fault.other + " cannot stand on one line"; break;
    case NCLineFault::Setting: why = fault.word + " is a controller command, not G-code"; break;
    case NCLineFault::Negative: why = fault.word + " cannot be negative"; break;
    case NCLineFault::LineNumber: why = "the line number " + fault.word + " lies beyond " + fault.other; break;
    case NCLineFault::UnusedWord: why = "no command of the line uses " + fault.word; break;
    case NCLineFault::ArcOffsets: why = "the arc " + fault.word + " has neither a radius R nor an offset I or J"; break;
    case NCLineFault::Mode: why = fault.word + " would leave the " + NC_ModeLeft(fault.word) + " every job runs in"; break;
    case NCLineFault::ToolNumber: why = "the tool number " + fault.word + " lies beyond " + fault.other; break;
    case NCLineFault::NoSlot:
        why = "the controller has no coordinate system " + fault.word + " for G10 (P0 to " + fault.other + ")";
        break;
    case NCLineFault::ArcRadius:
        why = "the radius " + fault.word + " is too small for the arc's chord of " + fault.other + " mm";
        break;
    case NCLineFault::ArcClosed: why = "an arc given by the radius " + fault.word + " cannot end where it starts"; break;
    case NCLineFault::ArcEnd:
        why = "the arc's end " + fault.word + " lies " + fault.other + " mm off the circle through its start";
        break;
    case NCLineFault::ArcFar:
        why = "the arc lies too far from the origin (" + fault.word + ") for the controller to check it";
        break;
    case NCLineFault::JobMove: why = "the job leaves out " + fault.word + ", and the line moves the machine"; break;
    }
    return "Line " + std::to_string(fault.line) + " cannot be sent: " + why + ".";
}

MC_NCLoader::Result MC_NCLoader::Load(const std::string &name, bool normalise, bool speedFromFile)
{
    m_Fault = {};
    // One read and one split; the normaliser works on those lines in place, and the working file
    // is written from them.
    auto lines = std::make_shared<NCLines>();
    if (!NC_ReadLines(name, *lines))
        return Fail("Cannot read " + name);
    return Take(std::move(lines), name, normalise, speedFromFile, name != m_WorkingFile);
}

MC_NCLoader::Result MC_NCLoader::Take(std::shared_ptr<NCLines> lines, const std::string &name, bool normalise,
                                      bool speedFromFile, bool write, const std::string *text)
{
    m_Fault = {};
    bool cleaned = false;
    std::vector<std::string> removed;
    NCScan scan;
    const NCLineFault fault = NC_PrepareLines(*lines, normalise, scan, &cleaned, &removed, Stop, m_Firmware, m_Build);
    if (Stopped())
        return Result::Stopped;
    if (fault.kind != NCLineFault::None) {
        m_Fault = fault;
        return Fail(NC_FaultText(fault));
    }
    if (!removed.empty()) {
        std::sort(removed.begin(), removed.end());
        removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
        std::string list;
        for (const std::string &w : removed)
            list += (list.empty() ? "" : ", ") + w;
        g_Log.Write("Words the controller does not know were removed from " + name + ": " + list);
    }
    // The header and the closing move stand at the origin: they draw nothing.
    const NCExtents &e = scan.extents;
    if (!scan.hasX || !scan.hasY || (e.maxX == 0 && e.minX == 0 && e.maxY == 0 && e.minY == 0))
        return Result::Empty;
    if (!scan.Loadable()) {
        m_RefusedExtents = scan.drawing;
        return Result::Outside;
    }
    if (cleaned || write) {
        // A text the gate left as it was is written as it came.
        const bool ok = text && !cleaned ? g_File.Write(m_WorkingFile, text->data(), text->size())
                                         : NC_WriteLines(m_WorkingFile, *lines);
        if (!ok)
            return Fail("Cannot write " + m_WorkingFile);
    }
    m_SpeedPos = speedFromFile ? NC_SpeedPosFromFeed(scan.feedText) : 0;
    const long feed = m_SpeedPos > 0 ? std::strtol(scan.feedText.c_str(), nullptr, 10) : 0;
    m_CutFeed = (feed + 10) / 20 > kNCMaxSpeedPos ? feed : 0;
    m_Feed = feed;
    m_Extents = scan.extents;
    m_LeftOut = std::move(scan.leftOut);
    m_OwnFront = scan.ownFront;
    m_OwnBack = scan.ownBack;
    m_Lines = std::move(lines);
    return Result::Loaded;
}

MC_NCLoader::Result MC_NCLoader::LoadNCFile(const std::string &name, bool speedFromFile)
{
    if (IsLocked())
        return Result::Busy;
    if (XF_WildcardMatch(name, "*.lnc"))
        return LoadLncFile(name);
    return Load(name, name != m_WorkingFile, speedFromFile);
}

MC_NCLoader::Result MC_NCLoader::LoadLncFile(const std::string &name)
{
    if (IsLocked())
        return Result::Busy;
    std::string gcode;
    if (!ReadLnc || !ReadLnc(name, gcode))
        return Fail("Cannot read " + name);
    if (Stopped())
        return Result::Stopped;
    if (!g_File.Write(m_WorkingFile, gcode.data(), gcode.size()))
        return Fail("Cannot write " + m_WorkingFile);
    const Result r = LoadNCFile(m_WorkingFile);
    if (r == Result::Loaded)
        std::remove(m_WorkingFile.c_str());
    return r;
}

MC_NCLoader::Result MC_NCLoader::OpenNCFile(const std::string &name)
{
    if (IsLocked())
        return Result::Busy;
    std::string path = name;
    if (XF_WildcardMatch(name, "*.dxf")) {
        auto gcode = std::make_shared<NCLines>();
        std::string error;
        if (!DxfToGCode || !DxfToGCode(name, *gcode, error, Stop))
            return Stopped() ? Result::Stopped : Fail(error.empty() ? "Cannot read the drawing " + name : error);
        if (Stopped())
            return Result::Stopped;
        path = (std::filesystem::path(m_WorkingFile).parent_path() / "lijdjkskkst.txt").string();
        if (!NC_WriteLines(path, *gcode))
            return Fail("Cannot write " + path);
        // The lines in hand are the file's: they are not read back.
        return Take(std::move(gcode), path, true, true, true);
    }
    return LoadNCFile(path, true);
}

MC_NCLoader::Result MC_NCLoader::LoadGCodeText(const std::string &text)
{
    if (IsLocked())
        return Result::Busy;
    return Take(std::make_shared<NCLines>(NCLines::FromText(text)), m_WorkingFile, false, false, true, &text);
}


std::string NC_LeftOutText(const std::vector<NCLeftOut> &leftOut, size_t shown,
                           const std::function<std::string(const char *english)> &translate)
{
    // Each word's lines, the words in the order they first come.
    std::vector<std::pair<std::string, std::vector<size_t>>> words;
    for (const NCLeftOut &l : leftOut) {
        auto it = std::find_if(words.begin(), words.end(), [&](const auto &w) { return w.first == l.word; });
        if (it == words.end())
            it = words.insert(words.end(), {l.word, {}});
        it->second.push_back(l.line);
    }
    std::string text;
    for (const auto &[word, lines] : words) {
        std::string numbers;
        for (size_t k = 0; k < lines.size() && k < shown; ++k)
            numbers += (k ? ", " : "") + std::to_string(lines[k]);
        std::string item = XF_ReplaceAll(translate(lines.size() == 1 ? "%1 on line %2" : "%1 on lines %2"), "%1", word);
        item = XF_ReplaceAll(item, "%2", numbers);
        if (lines.size() > shown)
            item += " " + XF_ReplaceAll(translate("and %1 more"), "%1", std::to_string(lines.size() - shown));
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}
