#pragma once
// The lines behind the hand controls of the Print Picture page. Each list is sent as one action:
// all of it or, while a job holds the machine, none of it.

#include <string>
#include <vector>

// A relative move of one axis ("X", "X-", "Z+" ...) by `step` mm at `speed` mm/min, in the modes every
// job starts in; the position it ends at becomes the origin.
std::vector<std::string> MC_JogLines(const std::string& axis, const std::string& step, int speed);
// The move of MC_JogLines when the step or the speed would make it a line the controller cannot
// take (a value beyond kMaxLineValue, a line too long); empty when it can.
std::string MC_JogRefusal(const std::string& axis, const std::string& step, int speed);
// Homing; the home position becomes the origin.
std::vector<std::string> MC_HomeLines();

// The strong laser test once laser mode is off: a low power setting burns at a fixed low S value,
// any other at the page's power (`powerLine`, the link's power text).
std::vector<std::string> MC_LaserTestLines(int power, const std::string& powerLine);

// The weak light at `weakValue` percent of `laserMax` (values below 4 are sent as they are), or,
// with no weak value, the coolant output and the laser at power 0 in dynamic mode.
std::vector<std::string> MC_WeakLightLines(int weakValue, int laserMax);
// The weak light and the coolant off; the last line leaves the laser at power 0.
std::vector<std::string> MC_LightOffLines();

// One row of the port scan.
struct MC_PortRow {
    std::string name;        // the path (or a Windows name)
    std::string friendName;  // the device's description
    bool named = false;      // named for tests and simulators: listed whatever its name
};

// Where a scanned port goes in the port list.
enum class MC_PortPlace { Skip, Front, Back };
MC_PortPlace MC_PortPlaceOf(const MC_PortRow& row);
// The port list after a scan: `listed` as it stands, the new USB serial ports added, a CH340
// bridge in front (the last one found first), every other one behind; Bluetooth ports and names
// already listed are left out.
std::vector<std::string> MC_PortsToList(const std::vector<MC_PortRow>& rows, std::vector<std::string> listed);
// A computer's own serial port: never opened without the user asking.
bool MC_IsBuiltInPort(const std::string& name);
