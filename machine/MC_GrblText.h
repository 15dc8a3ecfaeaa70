#pragma once
// What the controller's replies mean, for the messages a user reads: GRBL 1.1 numbers its errors
// and alarms, 0.9 and 0.8c write them out.

#include <string>

// "error:20" -> "error:20 (unsupported or invalid g-code command)"; a reply that names its reason
// ("error: Bad number format") or is unknown stays as it is. `translate` gives the user's language.
std::string MC_DescribeReply(const std::string& reply, std::string (*translate)(const char*) = nullptr);
// "ALARM:3" -> "ALARM:3: reset while in motion, position lost"; 0.9 texts stay as they are.
std::string MC_DescribeAlarm(const std::string& line, std::string (*translate)(const char*) = nullptr);
// The meaning of a GRBL 1.1 error or alarm number in English; "" when unknown.
const char* MC_ErrorMeaning(int code);
const char* MC_AlarmMeaning(int code);
