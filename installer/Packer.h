#pragma once
// Hollin's packer mode: the build packs the program's staging tree into "files.zip" beside Hollin,
// which then becomes the installer's payload.

#include <string>
#include <vector>

// Whether the command line (the arguments after the program's own name, joined by blanks) holds
// "zipfiles"; letter case counts.
bool IsPackerMode(const std::vector<std::string> &arguments);

// The folder to pack: the first argument that does not hold "zipfiles"; empty when there is none.
std::string PackerRoot(const std::vector<std::string> &arguments);

// Packs root into "files.zip" beside the installer: every top-level entry except "*.tds", "*.log"
// and "Setting.xml" (any letter case), each folder with its whole tree. An old archive is deleted
// first. False, with no archive left and the reason on stderr, when the root cannot be listed or is
// empty, or any entry cannot be packed.
bool PackRunFolder(const std::string &root);
