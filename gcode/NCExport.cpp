#include "NCExport.h"

#include "MC_MyGrbl.h"
#include "NCLaser.h"


namespace {

// Nothing left to send: blank, or a comment.
bool SaysNothing(const std::string &line)
{
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == ';' || line[first] == '(';
}

} // namespace

NCExportSettings NC_ExportSettings(const MC_MyGrbl &link, int speed)
{
    NCExportSettings s;
    s.powerText = link.Machine().LaserPowerText();
    s.speed = speed;
    s.rewrite = [&link](const std::string &line) { return link.Machine().RewriteCommand(line); };
    return s;
}

std::string NC_ExportText(const NCLines &lines, const NCExportSettings &settings)
{
    // G1, not G0: a G0 feed line would leave later lines without a G word as rapid moves.
    const std::string feedLine = "G1 F" + std::to_string(settings.speed);
    // The power alone: the file's own laser words switch the laser, in laser mode as M4.
    const bool laserMode = settings.powerText.rfind("M4", 0) == 0;
    std::string text = "G92 x0 y0\r\nG21\r\nG90\r\n" + NC_PowerWord(settings.powerText) + "\r\n" + feedLine + "\r\n";
    auto append = [&text, &settings](const std::string &line) {
        text += settings.rewrite ? settings.rewrite(line) : line;
        text += "\r\n";
    };
    std::string line;
    for (size_t i = 0; i < lines.size(); ++i) {
        NC_ToUpper(lines[i], line);
        if (line.find('F') != std::string::npos) {
            // The job's feed replaces the file's; the move of the line stays.
            text += feedLine + "\r\n";
            if (SaysNothing(line))
                continue;
            line = NC_WithoutFeed(line);
            line.erase(line.find_last_not_of(" \t") + 1);
            if (line.empty())
                continue;
        }
        if (!line.empty() && line[0] == ';')
            continue;
        append(NC_LaserWire(line, laserMode));
    }
    return text;
}

std::string NC_ExportFileName(const std::string &name)
{
    const size_t slash = name.rfind('/');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (file.find('.') != std::string::npos && file != "." && file != "..")
        return name;
    return name + ".nc";
}
