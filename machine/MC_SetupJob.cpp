/*
 * Checks whether a setting text is a plain decimal number, and compares setting texts numerically
 * when both are numbers and as exact text otherwise.
 */
#include "MC_SetupJob.h"

#include "XF_Text.h"

#include <cmath>

bool MC_IsSettingNumber(const std::string& text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // A sign or a point alone ("-", ".") has no digit and fails; "1." and ".5" pass.
    return digits;
}

bool MC_SameSettingValue(const std::string& a, const std::string& b)
{
    if (!MC_IsSettingNumber(a) || !MC_IsSettingNumber(b))
        return a == b;
    // The controller prints what it stored with three decimals at most.
    return std::fabs(XF_ToFloat(a, 0) - XF_ToFloat(b, 0)) < 0.0005;
}
