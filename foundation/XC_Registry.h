#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "Registry.h"

// Value types of the settings store.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// An opened key: a root and the path below it. False when nothing could be opened.
struct XC_RegKey {
    platform::RegistryRoot root = platform::RegistryRoot::CurrentUser;
    std::string subkey;
    bool open = false;
    explicit operator bool() const { return open; }
};

// Registry values by key path, "ROOT\sub\key", over the file store of platform/Registry.h
// (only the current-user and local-machine roots have a store here). Root names are
// compared without regard to case over the length of the given root text, in the order
// HKEY_CLASSES_ROOT/HKCR, HKEY_CURRENT_USER/HKCU, HKEY_LOCAL_MACHINE/HKLM, HKEY_USERS/HKUS,
// HKEY_CURRENT_CONFIG/HKCC, and the last match wins: "HKEY_" selects the current config.
// Reading never creates a key; OpenKey and writing do.
class XC_Registry
{
public:
    // Splits a key path; false without a backslash or for an unknown root.
    static bool ParseKeyPath(const std::string &path, platform::RegistryRoot &root, std::string &subkey);

    // Opens the key, creating it when missing; a failure sends the reasons to the debug trace.
    XC_RegKey OpenKey(const std::string &path) const;
    bool SetValue(const std::string &path, const char *name, const void *data, uint32_t type, uint32_t size) const;
    // A text value of the text's bytes (no terminating zero); false for a null text.
    bool SetString(const std::string &path, const char *name, const char *text) const;
    // With no buffer only the type and the size are given. With a buffer the value is copied
    // when *size is large enough, else false with *size set to the size needed.
    bool QueryValue(const std::string &path, const char *name, void *buffer, uint32_t *type, uint32_t *size) const;
    // A text value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ with its parts joined by
    // "\n"), up to its first zero byte; empty for any other value.
    std::string GetString(const std::string &path, const char *name) const;
    // A REG_DWORD value; 0 for anything else or on any failure.
    uint32_t GetDword(const std::string &path, const char *name) const;
    // Removes the key and everything below it; true when it is gone.
    bool DeleteKey(const std::string &path) const;
    bool GetKeyTime(const std::string &path, std::time_t &time) const;
    uint32_t GetSubKeyCount(const std::string &path) const;
    // The name of the subkey at index (sorted without regard to case); empty when none.
    std::string GetSubKeyName(const std::string &path, uint32_t index) const;
};

extern XC_Registry g_Registry;

// The number value name under Software\Velmora\Setting (the edition marker "CorvaneOEM"):
// the current user's copy when it holds the value, else HKEY_LOCAL_MACHINE's; 0 when it cannot be read.
uint32_t XF_ReadSettingDword(const char *name);
