/*
 * Serves the installer's file work. It writes a DWORD into the user's settings key, resolves the
 * data-home, launcher and desktop folders as absolute paths, and makes folders with checked
 * ownership and modes. It also grants POSIX ACL rights, writes desktop launchers and looks for a
 * running program through /proc. XF_CreateShortcut chains XF_MakeFolder, XF_SafeFileName and
 * XF_DesktopEntryText; the last of these escapes Exec twice, as the desktop entry format requires.
 */
#include "XF_Setup.h"

#include "XC_File.h"
#include "XC_Registry.h"
#include "XC_Shell.h"
#include "XF_Path.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>

bool XF_RegWriteDwordV(const XC_Registry &registry, const std::string &key, const char *name, uint32_t value)
{
    return registry.SetValue(key, name, &value, REG_DWORD, sizeof value);
}

bool XF_WriteSettingDword(const char *name, uint32_t value)
{
    return XF_RegWriteDwordV(g_Registry, SettingKeyOfUser, name, value);
}

namespace {

std::string Absolute(const std::string &path)
{
    // Anything not starting with "/" becomes empty, so an unresolved or relative folder never
    // reaches a caller.
    return !path.empty() && path[0] == '/' ? path : std::string();
}

// $XDG_DATA_HOME when it is absolute (the XDG rule: a relative one is ignored), else ~/.local/share.
std::string DataHome()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return XF_JoinPath(data, "");
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return XF_JoinPath(home, ".local/share/");
    return {};
}

std::string WithoutSlash(std::string path)
{
    // Keeps a lone "/": "/home/u/.local/share/" becomes "/home/u/.local/share", while "/" stays
    // "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string GetProgramFilesPath()
{
    return WithoutSlash(DataHome());
}

std::string GetCommonProgramsPath()
{
    const std::string data = DataHome();
    // "applications" is appended directly, so the slash between the two parts comes from the end
    // of DataHome's result, as in "~/.local/share/".
    return data.empty() ? std::string() : data + "applications";
}

std::string GetDesktopPath()
{
    return Absolute(g_Shell.GetSpecialFolder(CSIDL_DESKTOPDIRECTORY));
}

bool XF_MakeFolder(const std::string &path, unsigned mode, bool makePrivate)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Each "/" after the first character marks a parent. For "/a/b/c" the loop makes "/a" and
    // "/a/b" with mode 0700; parents that already exist pass with EEXIST.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (::mkdir(path.c_str(), mode) == 0)
        return ::chmod(path.c_str(), mode) == 0;
    struct stat st{};
    if (errno != EEXIST)
        return false;
    if (!makePrivate)
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // lstat is used so that a link standing in the folder's place fails, as does a folder owned by
    // another user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Group and other write bits (022) are cleared and the rest kept: an existing 0777 folder
    // becomes 0755.
    return (st.st_mode & 022) == 0 || ::chmod(path.c_str(), st.st_mode & 07755) == 0;
}

namespace {

// The rwx bits of an access mask.
acl_perm_t Permissions(uint32_t mask)
{
    acl_perm_t perms = 0;
    // GENERIC_ALL gives rwx. Read also gives execute, so a granted folder can be entered.
    // GENERIC_READ|GENERIC_WRITE therefore maps to rwx, and GENERIC_WRITE alone to w.
    if (mask & (GENERIC_ALL | GENERIC_READ))
        perms |= ACL_READ;
    if (mask & (GENERIC_ALL | GENERIC_WRITE))
        perms |= ACL_WRITE;
    if (mask & (GENERIC_ALL | GENERIC_EXECUTE | GENERIC_READ))
        perms |= ACL_EXECUTE;
    return perms;
}

struct Account {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    id_t id = 0;
};

bool SetPerms(acl_entry_t entry, acl_perm_t perms)
{
    acl_permset_t set;
    if (acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0)
        return false;
    for (acl_perm_t bit : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if ((perms & bit) && acl_add_perm(set, bit) != 0)
            return false;
    return acl_set_permset(entry, set) == 0;
}

// Puts the account's entry into the ACL, replacing an earlier one, and recomputes the mask.
bool Grant(acl_t &acl, const Account &account, acl_perm_t perms)
{
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            return false;
        if (tag != account.tag)
            continue;
        // There is only one other entry and it has no qualifier, so it is updated in place, and
        // the mask is left untouched.
        if (tag == ACL_OTHER)
            return SetPerms(entry, perms);
        const auto *qualifier = static_cast<id_t *>(acl_get_qualifier(entry));
        const bool same = qualifier && *qualifier == account.id;
        acl_free(const_cast<id_t *>(qualifier));
        // A matching old entry is deleted rather than edited, and a fresh entry with the same tag
        // and id is created below.
        if (same) {
            acl_delete_entry(acl, entry);
            break;
        }
    }
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, account.tag) != 0 ||
        acl_set_qualifier(entry, &account.id) != 0 || !SetPerms(entry, perms))
        return false;
    // The mask is recomputed from the group-class entries, so an older, narrower mask does not cut
    // the named entry's rights.
    return acl_calc_mask(&acl) == 0;
}

}  // namespace

bool XF_AddAccessRights(const std::string &path, const std::string &account, uint32_t mask)
{
    Account who;
    // Names are tried in order: "everyone", then a user, then a group. A name that is both a user
    // and a group therefore resolves to the user.
    if (account == "everyone") {
        who.tag = ACL_OTHER;
    } else if (const passwd *user = ::getpwnam(account.c_str())) {
        who = {ACL_USER, user->pw_uid};
    } else if (const group *grp = ::getgrnam(account.c_str())) {
        who = {ACL_GROUP, grp->gr_gid};
    } else {
        return false;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const acl_perm_t perms = Permissions(mask);

    acl_t access = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!access)
        return false;
    bool ok = Grant(access, who, perms) && acl_valid(access) == 0 &&
              acl_set_file(path.c_str(), ACL_TYPE_ACCESS, access) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        // Without a default ACL the folder's own base entries start one.
        acl_t inherited = acl_get_file(path.c_str(), ACL_TYPE_DEFAULT);
        // An entry-less default ACL holding only the named entry would fail acl_valid, so the
        // owner, group and other entries are taken from the folder's mode.
        if (inherited && acl_entries(inherited) == 0) {
            acl_free(inherited);
            inherited = acl_from_mode(st.st_mode);
        }
        // The default ACL is tried only after the access ACL was written. If it fails, the access
        // entry stays in place and the call still returns false.
        ok = inherited && Grant(inherited, who, perms) && acl_valid(inherited) == 0 &&
             acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, inherited) == 0;
        if (inherited)
            acl_free(inherited);
    }
    acl_free(access);
    return ok;
}

std::string XF_SafeFileName(const std::string &name)
{
    std::string safe = name;
    for (char &c : safe)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    // Only the leading run of dots is replaced: "..cfg" becomes "__cfg", "." becomes "_" and "a.b"
    // stays, so the result is never "." or "..".
    for (char &c : safe) {
        if (c != '.')
            break;
        c = '_';
    }
    return safe.empty() ? "_" : safe;
}

namespace {

// A value of a desktop entry: backslash, line breaks and tabs escaped.
std::string EntryValue(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// One argument of Exec, always quoted: inside the quotes ", `, $ and \ take a backslash, and a
// field code's % is doubled.
std::string ExecArgument(const std::string &argument)
{
    std::string out = "\"";
    for (char c : argument) {
        // Inside the quotes these four characters need a backslash, and "%%" stands for a literal
        // percent sign rather than a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string XF_DesktopEntryText(const std::string &target, const std::string &name,
                                const std::string &workingFolder, const std::string &arguments,
                                const std::string &icon)
{
    // Exec is escaped twice. "/opt/a b/run$1" quotes to "/opt/a b/run\$1", then EntryValue doubles
    // that backslash in the file, because Exec values are unescaped as strings before they are
    // split. The whole arguments string becomes one quoted argument, blanks included.
    std::string exec = ExecArgument(target);
    if (!arguments.empty())
        exec += " " + ExecArgument(arguments);
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=" + EntryValue(name) + "\n"
                       "Exec=" + EntryValue(exec) + "\n";
    if (!workingFolder.empty())
        text += "Path=" + EntryValue(workingFolder) + "\n";
    if (!icon.empty())
        text += "Icon=" + EntryValue(icon) + "\n";
    text += "Terminal=false\n"
            "Categories=Graphics;Engineering;\n";
    return text;
}

bool XF_CreateShortcut(const std::string &target, const std::string &folder, const std::string &name,
                       const std::string &workingFolder, const std::string &arguments, const std::string &icon,
                       int)
{
    // makePrivate is off, so an existing desktop or applications folder keeps its owner and mode.
    if (!XF_MakeFolder(folder, 0755, false))
        return false;
    // Only the file name is made safe; the Name= line keeps the original text.
    const std::string path = XF_JoinPath(folder, XF_SafeFileName(name) + ".desktop");
    const std::string text = XF_DesktopEntryText(target, name, workingFolder, arguments, icon);
    // A new file renamed over the name: a link planted there is replaced, never written through.
    return g_File.Write(path, text.data(), text.size(), XC_File::AttributeReplaceLink | XC_File::AttributeExecutable);
}

bool XF_ProgramRunning(const std::string &program)
{
    if (program.empty())
        return false;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[4096];
        // readlink fails on processes whose exe link this user may not read, and those are
        // skipped. It writes no terminating zero, so the string is built from the returned length.
        const ssize_t size = ::readlink((entry.path() / "exe").c_str(), target, sizeof target - 1);
        if (size <= 0)
            continue;
        const std::string exe(target, static_cast<std::size_t>(size));
        // A program replaced on disk while it runs shows as "<path> (deleted)".
        if (exe == program || exe == program + " (deleted)")
            return true;
    }
    return false;
}
