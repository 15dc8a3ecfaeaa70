#pragma once

#include <string>
#include <string_view>

// Paths of the program and its private temporary folder. Paths use "/".

// The program's own file and the files beside it.
//   XF_GetAppPath(nullptr)        the program file, e.g. "/opt/corvane/corvane"
//   XF_GetAppPath("")             the program folder with one trailing "/"
//   XF_GetAppPath("Setting.xml")  the folder joined with the name
// The program file is read from /proc/self/exe once at start (a trailing " (deleted)"
// after a self-update is dropped). CORVANE_APP_DIR, when set, replaces the folder (the
// file name stays); XF_SetAppFile replaces the whole path. Both exist for tests and
// development runs. Empty when the path cannot be read.
std::string XF_GetAppPath(const char *name = nullptr);
std::string XF_GetAppPath(const std::string &name);
void XF_SetAppFile(const std::string &path); // empty: back to the real program file

// The user's private temporary folder (mode 0700, owned by the user), ending in "/",
// joined with the name when one is given. The folder is, in this order of preference:
// $CORVANE_TEMP_DIR, $XDG_RUNTIME_DIR/corvane, ${TMPDIR:-/tmp}/corvane-<uid>, and when
// that name is taken by something that is not our own folder, a fresh mkdtemp folder.
// Empty when no folder can be made.
std::string XF_GetTempPath(const char *name = nullptr);
std::string XF_GetTempPath(const std::string &name);

// Makes or validates base/leaf as a private folder: it is created with mode 0700; an
// existing entry is accepted only when it is a real folder (no symbolic link) owned by
// this user, and its mode is then tightened to 0700. Otherwise a new folder
// base/leaf-XXXXXX is made. Returns the folder without a trailing "/", or empty.
std::string XF_PrepareTempFolder(const std::string &base, const std::string &leaf);

// Joins the non-null parts with "/" (an empty part still adds one, so a trailing "/"
// results), then collapses every run of "/" from the third character on; the first two
// characters are never changed. All parts null give "".
std::string XF_JoinPath(const char *a, const char *b = nullptr, const char *c = nullptr,
                        const char *d = nullptr);
std::string XF_JoinPath(std::string_view a, std::string_view b);
std::string XF_JoinPath(std::string_view a, std::string_view b, std::string_view c);

// The compiler's build date ("Mar  5 2020") as digits and "-": "2020-03--5" (a
// one-digit day's blank becomes a second "-"). A text that does not start with an
// upper-case letter comes back unchanged.
std::string XF_BuildDateText(const std::string &date);
