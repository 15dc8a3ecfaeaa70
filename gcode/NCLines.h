#pragma once
// The lines of a G-code text in one buffer: a million-line file costs its bytes plus 12 bytes a
// line, not a heap block per line. Immutable once built, so a job can share the loaded lines.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class NCLines {
public:
    NCLines() = default;

    // Splits text into lines: CR, LF and CR LF each end a line, a terminator is never part of a
    // line, and a text ending in a terminator has no empty line after it.
    static NCLines FromText(std::string text);

    size_t size() const { return m_Length.size(); }
    std::string_view operator[](size_t i) const { return {m_Text.data() + m_Start[i], m_Length[i]}; }

    void Reserve(size_t lines, size_t bytes);
    void Append(std::string_view line);

    // Every line followed by CR LF.
    std::string ToText() const;

    // Removes the bytes of line i for which drop(byte) holds, in place; true when any went.
    template <typename Drop> bool RemoveBytes(size_t i, Drop drop)
    {
        char *p = m_Text.data() + m_Start[i];
        const uint32_t n = m_Length[i];
        uint32_t kept = 0;
        for (uint32_t k = 0; k < n; ++k)
            if (!drop(static_cast<unsigned char>(p[k])))
                p[kept++] = p[k];
        m_Length[i] = kept;
        return kept != n;
    }

    // Rebuilds the lines in place for a normaliser that keeps most lines as they are: a kept line
    // stays where it is in the text, a new line goes behind it, so no second copy of a big file is
    // made. The old lines can be read until Finish.
    class Rebuilder {
    public:
        explicit Rebuilder(NCLines &lines) : Rebuilder(lines, lines.size()) {}
        // For a normaliser of about `count` of the lines (a part of a file walked on its own).
        Rebuilder(NCLines &lines, size_t count) : m_Lines(lines)
        {
            // Room for the lines a normaliser adds; capacity never touched costs no memory.
            m_Start.reserve(count + count / 4 + 8);
            m_Length.reserve(count + count / 4 + 8);
        }
        size_t OldSize() const { return m_Lines.size(); }
        std::string_view Old(size_t i) const { return m_Lines[i]; }
        void Keep(size_t i)
        {
            m_Start.push_back(m_Lines.m_Start[i]);
            m_Length.push_back(m_Lines.m_Length[i]);
        }
        void Add(std::string_view text)
        {
            m_Start.push_back(kExtra | m_Extra.size());
            m_Length.push_back(static_cast<uint32_t>(text.size()));
            m_Extra.append(text);
        }
        size_t NewSize() const { return m_Start.size(); }
        // The new line i, before Finish.
        std::string_view New(size_t i) const
        {
            const uint64_t s = m_Start[i];
            const std::string &text = (s & kExtra) ? m_Extra : m_Lines.m_Text;
            return {text.data() + (s & ~kExtra), m_Length[i]};
        }
        // The old lines from..to-1 kept as they are.
        void KeepRange(size_t from, size_t to)
        {
            m_Start.insert(m_Start.end(), m_Lines.m_Start.begin() + std::ptrdiff_t(from),
                           m_Lines.m_Start.begin() + std::ptrdiff_t(to));
            m_Length.insert(m_Length.end(), m_Lines.m_Length.begin() + std::ptrdiff_t(from),
                            m_Lines.m_Length.begin() + std::ptrdiff_t(to));
        }
        // Behind these, for each piece one after the other: the new lines of its part (a Rebuilder of
        // the same lines), or without a part the old lines from..to-1 kept as they are. Copied side by
        // side; each part is emptied.
        struct Piece {
            Rebuilder *part = nullptr;
            size_t from = 0, to = 0;
        };
        void Append(const std::vector<Piece> &pieces);
        // Lines put in front of everything added so far (a header known only at the end).
        void AddFront(const std::vector<std::string_view> &texts);
        void Finish();

    private:
        static constexpr uint64_t kExtra = uint64_t(1) << 63;
        NCLines &m_Lines;
        std::vector<uint64_t> m_Start;
        std::vector<uint32_t> m_Length;
        std::string m_Extra;
    };

private:
    std::string m_Text;
    std::vector<uint64_t> m_Start;
    std::vector<uint32_t> m_Length;
};

// Runs job(0) .. job(count - 1), each once, on up to `threads` threads (this one among them), taking
// the next job as each finishes; the first exception a job throws is thrown here after all stopped.
void NC_SideBySide(size_t count, unsigned threads, const std::function<void(size_t)> &job);
// The threads a big file's lines are worked on with.
unsigned NC_Threads();

// line with ASCII letters upper-cased, into out (reused, so a loop over lines allocates once).
void NC_ToUpper(std::string_view line, std::string &out);
// The number after the letter at `at`, up to the next blank (or the end), read as atof would: the
// longest number at its start, 0 when there is none.
double NC_WordValue(std::string_view line, size_t at);
// A plain decimal ("-12.345", "5.", ".5") of at most 15 digits at the start of text, read exactly as a
// full parse reads it but faster; false (value untouched) for anything else, an exponent included.
bool NC_PlainDecimal(std::string_view text, double &value);

// Calls visit(position) for each character outside comments ("(...)" and all from ";" on), until
// visit returns false.
template <typename Visit> void NC_ForEachCodeChar(std::string_view line, Visit visit)
{
    bool inComment = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inComment) {
            inComment = c != ')';
            continue;
        }
        if (c == '(') {
            inComment = true;
            continue;
        }
        if (c == ';' || !visit(i))
            return;
    }
}

// Where the F word of a line stands: "F" or "f" followed by a number (blanks may stand inside),
// outside comments; npos when the line has none. A comment that mentions F is never a feed.
size_t NC_FindFeedWord(std::string_view line);

// The line without its F words ("F" and the number after it, or a bare "F"): a feed gives way to
// the job's.
std::string NC_WithoutFeed(const std::string &line);

// The lines of a file; false (and no lines) when it cannot be read.
bool NC_ReadLines(const std::string &path, NCLines &lines);
// Writes every line with CR LF through a temporary file renamed over the target.
bool NC_WriteLines(const std::string &path, const NCLines &lines);
// Reads a whole file; false when it cannot be read.
bool NC_ReadFile(const std::string &path, std::string &text);
