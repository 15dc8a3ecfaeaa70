#pragma once
// The lines of a G-code text in one buffer: a million-line file costs its bytes plus 12 bytes a
// line, not a heap block per line. Immutable once built, so a job can share the loaded lines.

#include <cstddef>
#include <cstdint>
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
    bool empty() const { return m_Length.empty(); }
    std::string_view operator[](size_t i) const { return {m_Text.data() + m_Start[i], m_Length[i]}; }
    std::string_view back() const { return (*this)[size() - 1]; }

    void Reserve(size_t lines, size_t bytes);
    void Append(std::string_view line);

    // Every line followed by CR LF.
    std::string ToText() const;
    // Bytes of the text without terminators.
    size_t Bytes() const { return m_Text.size(); }

private:
    std::string m_Text;
    std::vector<uint64_t> m_Start;
    std::vector<uint32_t> m_Length;
};

// line with ASCII letters upper-cased, into out (reused, so a loop over lines allocates once).
void NC_ToUpper(std::string_view line, std::string &out);
// The number after the letter at `at`, up to the next blank (or the end), read as atof would: the
// longest number at its start, 0 when there is none.
double NC_WordValue(std::string_view line, size_t at);

// The line without its first F word ("F" and the number after it): a feed gives way to the job's.
std::string NC_WithoutFeed(const std::string &line);

// The lines of a file; false (and no lines) when it cannot be read.
bool NC_ReadLines(const std::string &path, NCLines &lines);
// Writes every line with CR LF through a temporary file renamed over the target.
bool NC_WriteLines(const std::string &path, const NCLines &lines);
// Reads a whole file; false when it cannot be read.
bool NC_ReadFile(const std::string &path, std::string &text);
