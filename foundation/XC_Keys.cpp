/*
 * Returns each cipher key from its environment variable when that is set and not empty, otherwise
 * the key built into the program.
 */
#include "XC_Keys.h"

#include <cstdlib>

namespace {
std::string KeyFromEnvironment(const char *variable, const char *builtIn)
{
    const char *value = std::getenv(variable);
    // A variable that is set but empty counts as unset, so the built-in key is used.
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(builtIn);
}
} // namespace

std::string XF_SettingsKey()
{
    return KeyFromEnvironment("CORVANE_SETTINGS_KEY", "QuartzMint");
}

std::string XF_NcFileKey()
{
    return KeyFromEnvironment("CORVANE_NC_KEY", "QZJ");
}
