#pragma once
// "My NC Files" without widgets: the ".lnc" documents of the nc folder (a property-bag document
// enciphered with the NC file key, values "Name", "Name<language id>" and "GCode"), the start-up
// conversion of plain ".nc" files into documents, and the folder listing.

#include "XC_Xml.h"

#include <atomic>
#include <string>
#include <vector>

struct NCFileItem {
    std::string caption; // "Name" of a document, the file name of a ".nc" file
    std::string path;
    bool lnc = false;
};

// Reads and deciphers a document; false (and the default document) when it cannot be read.
bool NC_ReadLnc(const std::string &path, XC_Xml &doc, std::string *name = nullptr);
// The "Name" of a document, read from its start only when that start is plainly a document; false
// when it cannot be read.
bool NC_ReadLncName(const std::string &path, std::string &name);
// Enciphers and writes a document through a temporary file; false on any failure.
bool NC_WriteLnc(const std::string &path, const XC_Xml &doc);
// The G-code of a document; false when it cannot be read.
bool NC_ReadLncGCode(const std::string &path, std::string &gcode);

// The language id written with the name at conversion: the locale's Windows language id.
int NC_DocumentLanguageId();

// Turns a ".nc" file into a document beside it ("job.final.nc" gives "job.final.lnc", named
// "job.final"). An existing document is never replaced: the new one gets "job.final (2).lnc" and
// so on. The ".nc" file is deleted only once the document is written; an unreadable file is left
// alone. The document's path goes to written. False when nothing was converted.
bool NC_ConvertNCToLnc(const std::string &path, std::string *written = nullptr);
// Converts every ".nc" file (not folders) of the folder; stops between two files once stop is set.
void NC_ConvertFolder(const std::string &folder, const std::atomic<bool> *stop = nullptr);
// The folder's ".nc" files and readable ".lnc" documents, by file name case-blind.
std::vector<NCFileItem> NC_ListNCFiles(const std::string &folder);
// Sets "Name" of a document; "Name<language id>" and the G-code stay. False when it cannot be read
// or written.
bool NC_RenameLnc(const std::string &path, const std::string &name);
