/*
 * Maps the folder ids to Qt standard locations of the current user. Several ids share one
 * location, and any other id gives an empty path.
 */
#include "XC_Shell.h"

#include <QStandardPaths>

XC_Shell g_Shell;

namespace {

std::string Location(QStandardPaths::StandardLocation location)
{
    QString path = QStandardPaths::writableLocation(location);
    // "/home/u/Desktop/" becomes "/home/u/Desktop", while a lone "/" is kept. An empty result from
    // Qt stays empty.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.toStdString();
}

} // namespace

std::string XC_Shell::GetSpecialFolder(int csidl) const
{
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        return Location(QStandardPaths::DesktopLocation);
    case CSIDL_PROGRAM_FILES:
        return Location(QStandardPaths::GenericDataLocation);
    case CSIDL_PROGRAMS:
    case CSIDL_COMMON_PROGRAMS:
        return Location(QStandardPaths::ApplicationsLocation);
    case CSIDL_PERSONAL:
        return Location(QStandardPaths::DocumentsLocation);
    case CSIDL_APPDATA:
        return Location(QStandardPaths::GenericConfigLocation);
    default:
        return {};
    }
}
