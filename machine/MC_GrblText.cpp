/*
 * Turns GRBL's numbered error and alarm replies into readable text. MC_DescribeReply and
 * MC_DescribeAlarm read the number after their prefix with CodeAfter, look it up through
 * MC_ErrorMeaning or MC_AlarmMeaning, and append the meaning, passed through the optional
 * translate function. Text whose number is missing, malformed, out of range or mapped to an empty
 * entry comes back unchanged.
 */
#include "MC_GrblText.h"

#include <cstdlib>

namespace {

// Indexed by error number: entry 0 and the gaps at 18 and 19 hold "", so those codes count as
// unknown.
const char* const kErrors[] = {
    "",
    "expected command letter",
    "bad number format",
    "invalid $ statement",
    "negative value",
    "setting disabled",
    "step pulse below 3 usec",
    "settings read failed, defaults restored",
    "not idle",
    "locked in alarm or jog state",
    "soft limits need homing enabled",
    "line too long",
    "step rate too high",
    "safety door open",
    "startup line too long",
    "jog target beyond the travel",
    "invalid jog command",
    "laser mode needs PWM output",
    "", "",
    "unsupported or invalid g-code command",
    "two commands of one modal group",
    "feed rate not set",
    "command value is not an integer",
    "two commands that both use axis words",
    "word repeated in the line",
    "no axis words",
    "invalid line number",
    "value word missing",
    "work coordinates not supported",
    "G53 needs G0 or G1",
    "axis words not used",
    "arc without plane axis words",
    "motion target invalid",
    "arc radius invalid",
    "arc without offsets",
    "unused value words",
    "tool length offset axis invalid",
    "tool number above the maximum",
};

// Indexed by alarm number, so codes 1 to 9 have meanings.
const char* const kAlarms[] = {
    "",
    "hard limit triggered, position lost",
    "soft limit: the move is outside the machine's travel",
    "reset while in motion, position lost",
    "probe fail",
    "probe fail",
    "homing fail: reset during the cycle",
    "homing fail: safety door opened",
    "homing fail: pull-off did not clear the limit switch",
    "homing fail: limit switch not found",
};

std::string Translated(const char* english, std::string (*translate)(const char*))
{
    return translate ? translate(english) : std::string(english);
}

// The number after the prefix, -1 when the text is not exactly prefix + digits.
int CodeAfter(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    // rfind at position 0 tests for the prefix; a bare prefix such as "error:" has no number and
    // gives -1.
    if (text.rfind(p, 0) != 0 || text.size() == p.size())
        return -1;
    // Any other character rejects the text, so "error: Bad number format" fails at the space and
    // stays as it is.
    for (size_t i = p.size(); i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return -1;
    return std::atoi(text.c_str() + p.size());
}

}  // namespace

const char* MC_ErrorMeaning(int code)
{
    // Also catches the -1 that CodeAfter returns for text it could not read.
    if (code <= 0 || code >= int(sizeof kErrors / sizeof *kErrors))
        return "";
    return kErrors[code];
}

const char* MC_AlarmMeaning(int code)
{
    if (code <= 0 || code >= int(sizeof kAlarms / sizeof *kAlarms))
        return "";
    return kAlarms[code];
}

std::string MC_DescribeReply(const std::string& reply, std::string (*translate)(const char*))
{
    const int code = CodeAfter(reply, "error:");
    const char* meaning = MC_ErrorMeaning(code);
    // An empty meaning marks an unknown number, such as "error:19", which is returned as sent.
    if (*meaning == '\0')
        return reply;
    return reply + " (" + Translated(meaning, translate) + ")";
}

std::string MC_DescribeAlarm(const std::string& line, std::string (*translate)(const char*))
{
    const int code = CodeAfter(line, "ALARM:");
    const char* meaning = MC_AlarmMeaning(code);
    if (*meaning == '\0')
        return line;
    return line + ": " + Translated(meaning, translate);
}
