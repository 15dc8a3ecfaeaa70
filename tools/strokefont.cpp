// Build step: turns a Hershey font file (.jhf) into the stroke-font records of "MYFONT".
//   strokefont <font.jhf> <output>
// A .jhf glyph is: 5 columns id, 3 columns pair count n (the margins included), then n pairs of
// characters, each worth its code minus 'R'; the first pair is the left and right margin, " R"
// lifts the pen, y grows downwards. Glyphs may wrap over several lines. The first 95 glyphs are the
// printable ASCII characters from space to "~"; anything after them is left out.
//
// A record is the character, "<34,W>", then ".x.y" for every point and ".-" after every stroke,
// closed by ".." and CR LF. x counts from the left margin, y upwards from 16 below the Hershey
// origin, so the font's whole range (-16..16) lands inside the 34-unit cell.

#include <fstream>
#include <stdexcept>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCellHeight = 34;
constexpr int kBottom = 16;
constexpr int kGlyphs = 95;

struct Glyph {
    int left = 0, right = 0;
    std::vector<std::pair<int, int>> pairs; // ('R'-relative) points; {kPenUp, kPenUp} lifts the pen
};
constexpr int kPenUp = 1000;

std::vector<Glyph> ReadJhf(std::istream &in)
{
    std::vector<Glyph> glyphs;
    std::string line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pending += line;
        if (pending.size() < 8)
            continue;
        const int count = std::stoi(pending.substr(5, 3));
        if (count < 1)
            throw std::runtime_error("glyph without margins");
        if (pending.size() < 8 + 2 * size_t(count))
            continue; // wrapped: the rest is on the next line
        const std::string data = pending.substr(8, 2 * size_t(count));
        pending.clear();
        Glyph g;
        g.left = data[0] - 'R';
        g.right = data[1] - 'R';
        for (int i = 1; i < count; ++i) {
            const char a = data[2 * i], b = data[2 * i + 1];
            if (a == ' ' && b == 'R')
                g.pairs.push_back({kPenUp, kPenUp});
            else
                g.pairs.push_back({a - 'R', b - 'R'});
        }
        glyphs.push_back(std::move(g));
    }
    if (!pending.empty())
        throw std::runtime_error("the last glyph is cut short");
    return glyphs;
}

std::string Record(char c, const Glyph &g)
{
    std::ostringstream out;
    out << c << '<' << kCellHeight << ',' << (g.right - g.left) << '>';
    bool inStroke = false;
    for (const auto &[x, y] : g.pairs) {
        if (x == kPenUp) {
            if (inStroke)
                out << ".-";
            inStroke = false;
            continue;
        }
        out << '.' << (x - g.left) << '.' << (kBottom - y);
        inStroke = true;
    }
    if (inStroke)
        out << ".-";
    out << "..\r\n";
    return out.str();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: strokefont <font.jhf> <output>\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::vector<Glyph> glyphs = ReadJhf(in);
        if (glyphs.size() < kGlyphs)
            throw std::runtime_error("fewer than 95 glyphs");
        std::string text;
        for (int i = 0; i < kGlyphs; ++i)
            text += Record(char(' ' + i), glyphs[size_t(i)]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception &e) {
        std::cerr << "strokefont: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
