/*
 * Packer mode: the command line selects it and names a root folder, whose listed entries are
 * packed into files.zip beside the program. Build logs, tds files and the settings file are
 * skipped. Entries are added one by one, and the archive is written only when every entry was
 * accepted. Any failure deletes the archive, so no half-made payload remains.
 */
#include "Packer.h"

#include "XC_FileList.h"
#include "XC_ZipFile.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool IsPackerMode(const std::vector<std::string> &arguments)
{
    std::string line;
    for (const std::string &argument : arguments)
        line += (line.empty() ? "" : " ") + argument;
    // Because the arguments are joined with blanks, "zipfiles" only matches when it lies inside a
    // single argument, never across two.
    return line.find("zipfiles") != std::string::npos;
}

std::string PackerRoot(const std::vector<std::string> &arguments)
{
    for (const std::string &argument : arguments)
        if (argument.find("zipfiles") == std::string::npos)
            return argument;
    return {};
}

bool PackRunFolder(const std::string &root)
{
    const std::string archive = XF_GetAppPath("files.zip");
    // The old archive is removed before anything else, even when no root was given; only its
    // absence (ENOENT) is not an error.
    if (::unlink(archive.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "hollin: cannot remove %s\n", archive.c_str());
        return false;
    }
    if (root.empty()) {
        std::fprintf(stderr, "hollin: no folder to pack given\n");
        return false;
    }
    XC_ZipFile zip;
    zip.Init(archive.c_str());
    XC_FileList list;
    if (!list.List(root, "*.*")) {
        std::fprintf(stderr, "hollin: nothing to pack in %s\n", root.c_str());
        return false;
    }
    bool ok = true;
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string name = list.GetName(i);
        if (XF_WildcardMatch(name, "*.tds|*.log|Setting.xml"))
            continue;
        if (!zip.AddPath(root, name)) {
            std::fprintf(stderr, "hollin: cannot pack %s (unreadable, or a link leading out of the folder)\n",
                         name.c_str());
            ok = false;
        }
    }
    // A folder whose entries were all skipped counts as empty, just like one that cannot be
    // listed.
    if (ok && zip.PendingCount() == 0) {
        std::fprintf(stderr, "hollin: nothing to pack in %s\n", root.c_str());
        return false;
    }
    if (ok && !zip.WriteZip()) {
        std::fprintf(stderr, "hollin: cannot write %s\n", archive.c_str());
        ok = false;
    }
    // By now the archive may exist partly written; removing it means a failed run never leaves a
    // payload behind.
    if (!ok)
        ::unlink(archive.c_str());
    return ok;
}
