#pragma once
#include <cstddef>
#include <string>

class XC_MemSpace;

// Whole-file reading and writing. Stateless; reached through g_File.
class XC_File {
public:
    static constexpr unsigned AttributeReadOnly = 0x1;
    // A link at the path is replaced by a regular file; its target is not touched (and the mode of
    // the link's target is not taken over).
    static constexpr unsigned AttributeReplaceLink = 0x2;
    // Mode 0755, set before the file takes its name.
    static constexpr unsigned AttributeExecutable = 0x4;

    // Writes a temporary file beside the target, flushes it to disk and renames it over the target,
    // so a crash or a full disk never leaves a half-written file. Length 0 writes an empty file.
    // A link at the path is written through (its target is the target) unless AttributeReplaceLink.
    bool Write(const std::string &path, const void *data, size_t length, unsigned attributes = 0) const;
    // Fills buffer with the whole file; an empty file empties it. False on any short read.
    bool Read(const std::string &path, XC_MemSpace &buffer) const;
    // The file's content up to its first NUL; empty when unreadable.
    std::string ReadText(const std::string &path) const;
    // Flushes a file written by someone else (a download) to disk, before it is renamed into
    // place. False when it cannot be opened or flushed.
    bool Sync(const std::string &path) const;
};

extern XC_File g_File;
