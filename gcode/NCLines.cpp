#include "NCLines.h"

#include "NCGate.h"

#include "FileDescriptor.h"
#include "XC_File.h"
#include "XF_Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Calls add(from, to) for each line of text[start, end), where start is 0 or just after an LF and end
// is text.size() or just after an LF, as a walk over the whole text finds them.
template <typename Add> void SplitLines(const char *p, size_t start, size_t n, Add add)
{
    // Line by line to the next LF, each looked through for a CR (usually just before the LF).
    while (start < n) {
        const void *lf = std::memchr(p + start, '\n', n - start);
        const size_t end = lf ? size_t(static_cast<const char *>(lf) - p) : n;
        size_t from = start;
        while (const void *cr = std::memchr(p + from, '\r', end - from)) {
            const size_t at = size_t(static_cast<const char *>(cr) - p);
            add(from, at);
            from = at + 1;
        }
        // The rest up to the LF is a line, an empty one too, unless a CR just before the LF ended
        // it (CR LF is one terminator); text after the last terminator is a line when not empty.
        if (from < end || (lf && from == start))
            add(from, end);
        start = end + 1;
    }
}

} // namespace

unsigned NC_Threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void NC_SideBySide(size_t count, unsigned threads, const std::function<void(size_t)> &job)
{
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex errorLock;
    auto run = [&] {
        try {
            for (size_t k = next++; k < count; k = next++)
                job(k);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(errorLock);
            if (!error)
                error = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min<size_t>(threads, count); ++t)
        pool.emplace_back(run);
    run();
    for (std::thread &t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

NCLines NCLines::FromText(std::string text)
{
    NCLines lines;
    const char *p = text.data();
    const size_t n = text.size();
    // A big text is split in pieces side by side, each piece ending just after an LF: first counted,
    // so the index is sized once (growing it would hold two copies of it), then filled.
    constexpr size_t kPiece = size_t(1) << 22;
    const size_t pieces = std::min<size_t>(n / kPiece + 1, 4 * NC_Threads());
    std::vector<size_t> cut(pieces + 1, n), first(pieces + 1, 0);
    cut[0] = 0;
    for (size_t k = 1; k < pieces; ++k) {
        const size_t at = std::max(cut[k - 1], k * (n / pieces));
        const void *lf = at < n ? std::memchr(p + at, '\n', n - at) : nullptr;
        cut[k] = lf ? size_t(static_cast<const char *>(lf) - p) + 1 : n;
    }
    const unsigned threads = pieces > 1 ? NC_Threads() : 1;
    NC_SideBySide(pieces, threads, [&](size_t k) {
        size_t count = 0;
        SplitLines(p, cut[k], cut[k + 1], [&count](size_t, size_t) { ++count; });
        first[k + 1] = count;
    });
    for (size_t k = 0; k < pieces; ++k)
        first[k + 1] += first[k];
    lines.m_Start.resize(first[pieces]);
    lines.m_Length.resize(first[pieces]);
    NC_SideBySide(pieces, threads, [&](size_t k) {
        uint64_t *start = lines.m_Start.data() + first[k];
        uint32_t *length = lines.m_Length.data() + first[k];
        SplitLines(p, cut[k], cut[k + 1], [&](size_t from, size_t to) {
            *start++ = from;
            *length++ = static_cast<uint32_t>(to - from);
        });
    });
    lines.m_Text = std::move(text);
    return lines;
}

void NCLines::Reserve(size_t lines, size_t bytes)
{
    m_Start.reserve(lines);
    m_Length.reserve(lines);
    m_Text.reserve(bytes);
}

void NCLines::Append(std::string_view line)
{
    m_Start.push_back(m_Text.size());
    m_Length.push_back(static_cast<uint32_t>(line.size()));
    m_Text.append(line);
}

std::string NCLines::ToText() const
{
    std::string text;
    text.reserve(m_Text.size() + 2 * size());
    for (size_t i = 0; i < size(); ++i) {
        text.append((*this)[i]);
        text.append("\r\n");
    }
    return text;
}

void NCLines::Rebuilder::AddFront(const std::vector<std::string_view> &texts)
{
    const size_t tail = m_Start.size();
    for (std::string_view text : texts)
        Add(text);
    std::rotate(m_Start.begin(), m_Start.begin() + static_cast<std::ptrdiff_t>(tail), m_Start.end());
    std::rotate(m_Length.begin(), m_Length.begin() + static_cast<std::ptrdiff_t>(tail), m_Length.end());
}

void NCLines::Rebuilder::Append(const std::vector<Piece> &pieces)
{
    std::vector<size_t> at(pieces.size() + 1, m_Start.size());
    std::vector<uint64_t> base(pieces.size(), 0);
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece &p = pieces[k];
        if (p.part) {
            base[k] = m_Extra.size();
            m_Extra.append(p.part->m_Extra);
        }
        at[k + 1] = at[k] + (p.part ? p.part->m_Start.size() : p.to - p.from);
    }
    m_Start.resize(at.back());
    m_Length.resize(at.back());
    NC_SideBySide(pieces.size(), pieces.size() > 1 ? NC_Threads() : 1, [&](size_t k) {
        const Piece &p = pieces[k];
        uint64_t *start = m_Start.data() + at[k];
        uint32_t *length = m_Length.data() + at[k];
        if (!p.part) {
            std::copy(m_Lines.m_Start.begin() + std::ptrdiff_t(p.from), m_Lines.m_Start.begin() + std::ptrdiff_t(p.to),
                      start);
            std::copy(m_Lines.m_Length.begin() + std::ptrdiff_t(p.from),
                      m_Lines.m_Length.begin() + std::ptrdiff_t(p.to), length);
            return;
        }
        for (const uint64_t s : p.part->m_Start)
            *start++ = s & kExtra ? s + base[k] : s;
        std::copy(p.part->m_Length.begin(), p.part->m_Length.end(), length);
        // Freed at once: the parts of a big file would otherwise stand beside the whole.
        p.part->m_Start = {};
        p.part->m_Length = {};
        p.part->m_Extra = {};
    });
}

void NCLines::Rebuilder::Finish()
{
    const uint64_t base = m_Lines.m_Text.size();
    m_Lines.m_Text.append(m_Extra);
    for (uint64_t &start : m_Start)
        if (start & kExtra)
            start = base + (start & ~kExtra);
    m_Lines.m_Start = std::move(m_Start);
    m_Lines.m_Length = std::move(m_Length);
    m_Extra.clear();
}

void NC_ToUpper(std::string_view line, std::string &out)
{
    out.resize(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

// A plain decimal ("-12.345") of at most 15 digits is read exactly with one division: both the
// digits and the power of ten are exact doubles, so the quotient is the correctly rounded value,
// the same as a full parse gives. False for anything else.
bool NC_PlainDecimal(std::string_view text, double &value)
{
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                         1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t p = 0;
    const bool negative = p < text.size() && text[p] == '-';
    if (negative)
        ++p;
    uint64_t digits = 0;
    int count = 0, fraction = 0;
    bool point = false;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        if (c >= '0' && c <= '9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + uint64_t(c - '0');
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (count == 0 || (p < text.size() && (text[p] == 'e' || text[p] == 'E' || text[p] == '.')))
        return false;
    value = double(digits) / kPowers[fraction];
    if (negative)
        value = -value;
    return true;
}

double NC_WordValue(std::string_view line, size_t at)
{
    size_t end = line.find(' ', at + 1);
    if (end == std::string_view::npos)
        end = line.size();
    const std::string_view text = line.substr(at + 1, end - at - 1);
    double value = 0;
    return NC_PlainDecimal(text, value) ? value : XF_ToFloat(text, 0.0);
}

bool NC_ReadFile(const std::string &path, std::string &text)
{
    text.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    size_t size = 0;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(f.get());
        size = end > 0 ? static_cast<size_t>(end) : 0;
        std::rewind(f.get());
    }
    // Room behind the text for the lines a normaliser adds; untouched capacity costs no memory.
    if (size > 0)
        text.reserve(size + size / 8 + 4096);
    // Straight into the text, not through a buffer; a file that grew meanwhile is read on.
    size_t got = 0;
    for (;;) {
        if (text.size() - got < (1 << 16))
            text.resize(std::max(text.size() + (1 << 16), size + 1));
        const size_t n = std::fread(text.data() + got, 1, text.size() - got, f.get());
        got += n;
        if (n == 0)
            break;
    }
    text.resize(got);
    return std::ferror(f.get()) == 0;
}

bool NC_ReadLines(const std::string &path, NCLines &lines)
{
    std::string text;
    if (!NC_ReadFile(path, text)) {
        lines = NCLines();
        return false;
    }
    lines = NCLines::FromText(std::move(text));
    return true;
}

bool NC_WriteLines(const std::string &path, const NCLines &lines)
{
    // Written in pieces to a temporary file renamed over the target: no second copy of the text.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string piece;
    piece.reserve(1 << 16);
    bool ok = true;
    for (size_t i = 0; i < lines.size() && ok; ++i) {
        piece.append(lines[i]);
        piece.append("\r\n");
        if (piece.size() >= (1 << 16) - 512) {
            ok = platform::WriteAll(fd, piece.data(), piece.size());
            piece.clear();
        }
    }
    ok = ok && platform::WriteAll(fd, piece.data(), piece.size());
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

size_t NC_FindFeedWord(std::string_view line)
{
    NCCode code;
    std::vector<NCWord> words;
    code.Read(line);
    NC_Words(line, code, words);
    for (const NCWord &w : words)
        if (w.letter == 'F' && !w.number.empty())
            return w.at;
    return std::string_view::npos;
}

std::string NC_WithoutFeed(const std::string &line)
{
    // Every F word goes, a bare "F" too: GRBL would refuse the whole line for it.
    NCCode code;
    std::vector<NCWord> words;
    code.Read(line);
    NC_Words(line, code, words);
    std::string out = line;
    for (auto w = words.rbegin(); w != words.rend(); ++w)
        if (w->letter == 'F')
            out.erase(w->at, w->end - w->at);
    return out;
}
