#include "NCLines.h"

#include "XC_File.h"
#include "XF_Text.h"

#include <cctype>
#include <cstdio>
#include <memory>

NCLines NCLines::FromText(std::string text)
{
    NCLines lines;
    const char *p = text.data();
    const size_t n = text.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.m_Start.push_back(start);
        lines.m_Length.push_back(static_cast<uint32_t>(i - start));
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n) {
        lines.m_Start.push_back(start);
        lines.m_Length.push_back(static_cast<uint32_t>(n - start));
    }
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

void NC_ToUpper(std::string_view line, std::string &out)
{
    out.resize(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

double NC_WordValue(std::string_view line, size_t at)
{
    size_t end = line.find(' ', at + 1);
    if (end == std::string_view::npos)
        end = line.size();
    return XF_ToFloat(line.substr(at + 1, end - at - 1), 0.0);
}

bool NC_ReadFile(const std::string &path, std::string &text)
{
    text.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    char chunk[1 << 16];
    size_t got;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(f.get());
        if (size > 0)
            text.reserve(static_cast<size_t>(size));
        std::rewind(f.get());
    }
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
        text.append(chunk, got);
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
    const std::string text = lines.ToText();
    return g_File.Write(path, text.data(), text.size());
}

std::string NC_WithoutFeed(const std::string &line)
{
    std::string out = line;
    const size_t f = out.find('F');
    if (f == std::string::npos)
        return out;
    size_t end = f + 1;
    while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == '.' ||
                                out[end] == '-' || out[end] == '+'))
        ++end;
    out.erase(f, end - f);
    return out;
}
