#pragma once
// A small file store in place of the system registry. Two roots have a store:
//   current user   $XDG_CONFIG_HOME/corvane/registry.ini (default ~/.config/corvane/...)
//   local machine  $CORVANE_SYSTEM_CONFIG/registry.ini   (default /etc/corvane/...)
// Keys are sections named by their path below the root, values typed lines:
//   [Software\Velmora\Setting]
//   CorvaneOEM=dword:1
//   Name=sz:text with \\ \n \r \t \0 and \xHH escapes
//   Other=hex(3):00ff10
// Key and value names compare without regard to ASCII case. A key exists when its section
// or a section below it exists. Every change rewrites the file through a temporary file and
// a rename, so a reader never sees half a store.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

struct RegistryValue {
    uint32_t type = 0;
    std::string data; // the raw bytes
};

class RegistryStore {
public:
    // The store file of a root; empty for the roots that have none here.
    static std::string FileOf(RegistryRoot root);

    // subkey: a path below the root with "\" between names; "" is the root itself.
    static bool KeyExists(RegistryRoot root, const std::string &subkey);
    static bool CreateKey(RegistryRoot root, const std::string &subkey);
    static bool SetValue(RegistryRoot root, const std::string &subkey, const std::string &name,
                         const RegistryValue &value);
    static std::optional<RegistryValue> GetValue(RegistryRoot root, const std::string &subkey,
                                                 const std::string &name);
    // Removes the key with everything below it; true when it is gone afterwards.
    static bool DeleteKey(RegistryRoot root, const std::string &subkey);
    // Names of the keys directly below, sorted without regard to case.
    static std::vector<std::string> SubKeys(RegistryRoot root, const std::string &subkey);
    // The last change of the store holding the key.
    static std::optional<std::time_t> KeyTime(RegistryRoot root, const std::string &subkey);
};

}  // namespace platform
