#pragma once

#include <string>

// True when this process now holds the single-instance lock of the name: the file "<name>.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR, else the private temporary folder), locked with flock and
// held until the process ends, whatever way it ends. The descriptor is close-on-exec, so a program this
// process starts never holds it. False when another process holds it still after waitMs.
bool XF_OnlyOneInstance(const std::string &name, int waitMs);

// The lock file of the name.
std::string XF_InstanceLockPath(const std::string &name);
