#pragma once
#include <functional>
#include <string>

// The start-up part of a self-update. A verified "update.zip" beside the program is applied over three
// starts: the program copies itself to "<program>_2.exe" and starts the copy (hand-over); the copy
// installs the archive and starts the program (swap); the program deletes the copy (ordinary start).
//
// The swap first renames "update.zip" to a consumed name, so a failed update is never tried twice; it
// unpacks into a staging folder beside the program, checks that the program is there, then renames the
// files into place keeping the old ones until all are in, and puts them back on any failure. The program
// it starts takes the ordinary start whatever lies beside it.

enum class StartMode { Ordinary, HandOver, Swap };

// Starts a program (its path is the only argument); false when it could not be started.
using Launcher = std::function<bool(const std::string &program)>;

// The copy is recognised by its file name's suffix only, never by a folder name.
bool IsUpdateCopy(const std::string &runningFile);
std::string UpdateCopyPath(const std::string &programFile);
std::string ProgramPathOfCopy(const std::string &copyFile);

// Which start this is: an "update.zip" (file or folder) beside the running file, and whether it is the copy.
StartMode ChooseStartMode(const std::string &runningFile);

// Runs the self-update part of a start. True when this process has handed over or swapped and must end;
// false for the ordinary start (the stray copy is then gone). A hand-over that fails gives false too.
bool RunSelfUpdate(const std::string &runningFile, const Launcher &launch, int swapDelayMs = 1000);

// Installs the archive's files into the folder; the archive must hold programName. True when every file
// is in place; on false the folder is as it was. Exposed for tests.
bool ApplyUpdate(const std::string &archive, const std::string &folder, const std::string &programName);
