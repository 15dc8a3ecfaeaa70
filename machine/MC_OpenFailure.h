#pragma once
// What the user is told when "Open Laser Device" fails: the port, and why, in the UI language.

#include "MC_Session.h"

#include <string>

// The device file a port name stands for ("ttyUSB0" is /dev/ttyUSB0).
std::string MC_PortPath(const std::string &portName);

// The message for a failed open. openErrno is the device's open error; 0 means the device opened
// but no controller answered on it.
std::string MC_OpenFailureText(const std::string &portName, int openErrno);

// The message for an attempt that did not connect, by its reason: the port refused (its errno),
// nothing heard in the wait for a banner, an answer that was not GRBL's, the port gone. "" for an
// attempt that was called off.
std::string MC_OpenFailureText(const MC_Session::Result &result);
