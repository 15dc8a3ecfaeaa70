#include "NCLaser.h"

NCJobUse NC_JobUse(const std::vector<NCWord> &words)
{
    bool hasG = false, motion = false, axes = false, axisCommand = false, moves = false;
    const NCWord *odd = nullptr, *mover = nullptr;
    for (const NCWord &w : words) {
        if (w.letter == 'X' || w.letter == 'Y' || w.letter == 'Z')
            axes = true;
        if (w.letter != 'G')
            continue;
        hasG = true;
        switch (const int g = w.Tenths()) {
        case 0: case 10: case 20: case 30: motion = true; break;
        case 170: case 210: case 400: case 540: case 900: case 940: break; // every job's modes
        default:
            odd = odd ? odd : &w;
            // To a stored position, or probing: these move with or without axis words.
            if (g == 280 || g == 300 || (g >= 382 && g <= 385)) {
                moves = true;
                mover = mover ? mover : &w;
            }
            if (g == 530)
                mover = mover ? mover : &w;
            // Their axis words are offsets or positions to remember, not a move.
            axisCommand = axisCommand || g == 100 || g == 281 || g == 301 || g == 920 || g == 431;
            break;
        }
    }
    if (!hasG)
        return {};
    if (!odd)
        return {motion ? NCJobUse::Sent : NCJobUse::Quiet, {}};
    moves = moves || (axes && !axisCommand);
    if (moves)
        return {NCJobUse::Refused, std::string(mover ? mover->name : odd->name)};
    return {NCJobUse::LeftOut, std::string(odd->name)};
}

size_t NC_ClosingLine(const NCLines &lines)
{
    for (size_t i = lines.size(); i-- > 0;) {
        const std::string_view line = lines[i];
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        NCCode code;
        std::vector<NCWord> words;
        code.Read(line);
        NC_Words(line, code, words);
        bool g0 = false, x0 = false, y0 = false;
        for (const NCWord &w : words) {
            if (w.letter == 'G')
                g0 = w.Tenths() == 0;
            // Read in single precision, as the job always has: "X0.0000001" is the origin too.
            else if (w.letter == 'X')
                x0 = static_cast<float>(w.value) == 0;
            else if (w.letter == 'Y')
                y0 = static_cast<float>(w.value) == 0;
        }
        return g0 && x0 && y0 ? i : lines.size();
    }
    return lines.size();
}

NCLaser::Line NCLaser::Follow(std::string_view line)
{
    m_Code.Read(line);
    NC_Words(line, m_Code, m_Words);
    return Follow(m_Words);
}

NCLaser::Line NCLaser::Follow(const std::vector<NCWord> &words)
{
    Line l;
    // The job sends a file's feed as "G1 F<speed>" before the rest of the line: G1 is then in
    // force unless the line names its own motion.
    int motion = -1;
    bool feed = false;
    for (const NCWord &w : words) {
        if (!w.readable)
            continue;
        switch (w.letter) {
        case 'G': {
            const int g = w.Tenths();
            if (g == 0 || g == 10 || g == 20 || g == 30)
                motion = g / 10;
            break;
        }
        case 'F': feed = true; break;
        case 'M': {
            const int m = w.Tenths();
            if (m == 30 || m == 40 || m == 50)
                l.word = m / 10;
            break;
        }
        case 'X': l.hasX = true; l.x = w.value; break;
        case 'Y': l.hasY = true; l.y = w.value; break;
        default: break;
        }
    }
    if (l.word != 0)
        m_On = l.word != 5;
    const bool sent = NC_JobUse(words).kind == NCJobUse::Sent;
    if (feed)
        m_Motion = 1;
    if (sent && motion >= 0)
        m_Motion = motion;
    l.moves = (l.hasX || l.hasY) && sent;
    l.burns = l.moves && m_On && (m_Motion != 0 || !m_LaserMode);
    return l;
}

std::string NC_LaserWire(const std::string &line, bool laserMode)
{
    if (!laserMode)
        return line;
    thread_local NCCode code;
    thread_local std::vector<NCWord> words;
    code.Read(line);
    NC_Words(line, code, words);
    std::string out = line;
    // From the back, so the spans of the words before stay right.
    for (auto w = words.rbegin(); w != words.rend(); ++w)
        if (w->letter == 'M' && w->readable && w->Tenths() == 30)
            out.replace(w->at, w->end - w->at, "M4");
    return out;
}

std::string NC_PowerWord(const std::string &powerText)
{
    const size_t s = powerText.find('S');
    return s == std::string::npos ? powerText : powerText.substr(s);
}
