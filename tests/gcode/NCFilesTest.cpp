/*
 * Exercises the .lnc document functions: converting the .nc files of a folder, reading a document
 * whole, for its name only or for its G-code, listing a folder, and renaming. Each test builds its
 * files in a TempFolder. Documents come back as XC_Xml trees, and hand-made ones are enciphered
 * with XC_RC4 under XF_NcFileKey so they read like written documents. The checks require G-code
 * bytes to come back unchanged and a failed operation to leave existing files as they were.
 */
#include "NCFiles.h"

#include "TempFolder.h"
#include "XC_Keys.h"
#include "XC_RC4.h"
#include "XC_Xml.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// CR LF endings, a tab, XML-special characters and bytes above 0x7F, all of which must come back
// from a document unchanged.
const std::string Awkward = "G0 X1 Y1\r\nM03\r\n\tG1 X2 (<&\"'>)\r\n\xB7\xBD\xBF\xF2 \xC3\xA9\r\nM05\r\n";

std::string Write(const TempFolder &dir, const std::string &name, const std::string &bytes)
{
    TempFolder::WriteBytes(dir.File(name), bytes);
    return dir.File(name);
}

// EXPECT rather than ASSERT lets a failed read record the path and return an empty string, so the
// caller's own check still runs.
std::string GCodeOf(const std::string &path)
{
    std::string gcode;
    EXPECT_TRUE(NC_ReadLncGCode(path, gcode)) << path;
    return gcode;
}

} // namespace

TEST(NCFiles, ConversionKeepsTheTextByteForByteAndNeverReplacesADocument)
{
    TempFolder dir;
    // The length-taking string constructor keeps the embedded NUL and the bytes after it; a plain
    // literal would end at the NUL.
    Write(dir, "job.final.nc", Awkward + std::string("\0tail", 5));
    Write(dir, "JOB.NC", "G1 X1 Y1\r\n");
    Write(dir, "job.nc", "G1 X2 Y2\r\n");
    Write(dir, "job.lnc", "not ours");
    fs::create_directory(dir.File("d.nc"));
    // Each regular .nc file becomes a document with the same stem and its source is removed; an
    // upper-case extension counts too.
    NC_ConvertFolder(dir.Path());

    XC_Xml doc;
    std::string name;
    ASSERT_TRUE(NC_ReadLnc(dir.File("job.final.lnc"), doc, &name));
    EXPECT_EQ(name, "job.final");
    EXPECT_EQ(doc.GetValue("GCode"), Awkward); // up to the first NUL
    EXPECT_EQ(doc.GetValue("Name" + std::to_string(NC_DocumentLanguageId())), "job.final");
    EXPECT_FALSE(fs::exists(dir.File("job.final.nc")));

    // The stem keeps its letter case, while the new extension is written in lower case.
    EXPECT_EQ(GCodeOf(dir.File("JOB.lnc")), "G1 X1 Y1\r\n");
    EXPECT_FALSE(fs::exists(dir.File("JOB.NC")));
    // "job.lnc" holds another file: the new document takes a free name.
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("job.lnc")), "not ours");
    EXPECT_EQ(GCodeOf(dir.File("job (2).lnc")), "G1 X2 Y2\r\n");
    EXPECT_FALSE(fs::exists(dir.File("job.nc")));
    EXPECT_TRUE(fs::is_directory(dir.File("d.nc")));
}

TEST(NCFiles, HandMadeDocumentReadsBackExactly)
{
    // Enciphered by hand with the format's key; the attribute holds raw CR LF and TAB.
    const std::string path = CORVANE_SOURCE_DIR "/tests/gcode/fixtures/square.lnc";
    XC_Xml doc;
    std::string name;
    ASSERT_TRUE(NC_ReadLnc(path, doc, &name));
    EXPECT_EQ(name, "Square 10 mm");
    EXPECT_EQ(doc.GetValue("GCode"), "G0 X0 Y0\r\nM03\r\nG1 X10 Y0\r\n\tG1 X10 Y10 (<side> & \"top\")\r\n"
                                     "G1 X0 Y10\r\nG1 X0 Y0\r\nM05\r\n");
}

TEST(NCFiles, ListShowsReadableDocumentsAndNcFilesInNameOrder)
{
    TempFolder dir;
    XC_Xml doc;
    doc.SetValue("Name", "Star");
    doc.SetValue("GCode", "G1 X1 Y1");
    ASSERT_TRUE(NC_WriteLnc(dir.File("b.lnc"), doc));
    // Of these files only b.lnc, written with the document key, and A.nc may be listed. A foreign
    // key, no cipher, an empty file, another extension and directories are all left out.
    ASSERT_TRUE(doc.Save(dir.File("wrongkey.lnc"), std::string("ABC")));
    ASSERT_TRUE(doc.Save(dir.File("plain.lnc")));
    Write(dir, "empty.lnc", "");
    Write(dir, "A.nc", "G1 X1 Y1");
    Write(dir, "notes.txt", "x");
    fs::create_directory(dir.File("d.nc"));
    fs::create_directory(dir.File("e.lnc"));

    const std::vector<NCFileItem> items = NC_ListNCFiles(dir.Path());
    ASSERT_EQ(items.size(), 2u);
    // A.nc is captioned by its file name, while the document is captioned by its Name attribute.
    EXPECT_EQ(items[0].caption, "A.nc");
    EXPECT_FALSE(items[0].lnc);
    EXPECT_EQ(items[0].path, dir.File("A.nc"));
    EXPECT_EQ(items[1].caption, "Star");
    EXPECT_TRUE(items[1].lnc);
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(NC_ListNCFiles(dir.File("missing")).empty());
}

// The list reads a document only as far as its name. Whatever the shape of the start, the name is
// the one the whole document gives; a start of another shape is read whole.
TEST(NCFiles, ListNameIsReadFromTheDocumentsStart)
{
    // big makes the G-code value far longer than the name, and pad's length places the Name of the
    // "across a read" text where that case's label says.
    const std::string big(40000, 'G'), pad(16370, 'x');
    XC_Xml star;
    star.SetValue("Name", "Star");
    star.SetValue("GCode", big);
    const std::string written = star.GetDoc();
    const struct {
        const char *shape;
        std::string text;
    } cases[] = {
        {"as written", written},
        {"G-code first", "<?xml version=\"1.0\"?><zxmlInfo><ExFastInfo GCode=\"" + big + "\" Name=\"Late\"/></zxmlInfo>"},
        {"entities and quotes", "<r a='1'>\n <ExFastInfo\tName = 'A &amp; B &#x41; \"q\" &lt;' GCode='x'></ExFastInfo></r>"},
        {"across a read", "<r><ExFastInfo xResult=\"" + pad + "\" Name=\"Split\" GCode=\"" + big + "\"/></r>"},
        {"no name", "<r><ExFastInfo GCode=\"G1\"></ExFastInfo></r>"},
        {"values not first", "<r><Other Name=\"No\"/><ExFastInfo Name=\"Yes\"/></r>"},
        {"first of two", "<r><ExFastInfo Name=\"One\" Name=\"Two\"/></r>"},
        {"comment first", "<!-- c --><r><ExFastInfo Name=\"C\"/></r>"},
        {"not a document", "G1 X1 Y1"},
    };
    TempFolder dir;
    const std::string key = XF_NcFileKey();
    for (const auto &c : cases) {
        // Each text is enciphered with a freshly initialised cipher, because the stream's state
        // moves on with every byte it processes.
        std::string sealed = c.text;
        XC_RC4 rc4;
        ASSERT_TRUE(rc4.Init(key.data(), key.size()));
        rc4.Encrypt(sealed.data(), sealed.size());
        const std::string path = Write(dir, "doc.lnc", sealed);
        XC_Xml doc;
        // "unset" makes a name-only read that succeeds without writing its output fail the
        // comparison below.
        std::string whole, fromStart = "unset";
        const bool readable = NC_ReadLnc(path, doc, &whole);
        // Name-only reading must succeed exactly when the full read does, including failing on
        // text that is not XML at all.
        EXPECT_EQ(NC_ReadLncName(path, fromStart), readable) << c.shape;
        if (readable) {
            EXPECT_EQ(fromStart, whole) << c.shape;
        }
    }
    std::string name;
    EXPECT_FALSE(NC_ReadLncName(dir.File("missing.lnc"), name));

    // What follows the name is not read: a document cut off behind it is listed, and only its load
    // finds it broken.
    std::string cut = written.substr(0, written.size() / 2);
    XC_RC4 rc4;
    ASSERT_TRUE(rc4.Init(key.data(), key.size()));
    rc4.Encrypt(cut.data(), cut.size());
    const std::string path = Write(dir, "cut.lnc", cut);
    ASSERT_TRUE(NC_ReadLncName(path, name));
    EXPECT_EQ(name, "Star");
    std::string gcode;
    EXPECT_FALSE(NC_ReadLncGCode(path, gcode));
}

TEST(NCFiles, RenameChangesTheNameOnly)
{
    TempFolder dir;
    Write(dir, "job.nc", Awkward);
    std::string path;
    ASSERT_TRUE(NC_ConvertNCToLnc(dir.File("job.nc"), &path));
    const std::string languageKey = "Name" + std::to_string(NC_DocumentLanguageId());

    // XML-special characters must survive escaping on write and come back exactly as given.
    ASSERT_TRUE(NC_RenameLnc(path, "Front <panel> & \"logo\""));
    XC_Xml doc;
    std::string name;
    ASSERT_TRUE(NC_ReadLnc(path, doc, &name));
    EXPECT_EQ(name, "Front <panel> & \"logo\"");
    // The language-specific name keeps the file's stem; only Name changes.
    EXPECT_EQ(doc.GetValue(languageKey), "job");
    EXPECT_EQ(doc.GetValue("GCode"), Awkward);

    Write(dir, "broken.lnc", "garbage");
    // A document that cannot be read is not renamed, and its bytes stay as they were.
    EXPECT_FALSE(NC_RenameLnc(dir.File("broken.lnc"), "x"));
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("broken.lnc")), "garbage");
}

// A document in the folder that links to a file elsewhere: renaming the item must not rewrite that file.
TEST(NCFiles, RenamingALinkedDocumentWritesItsOwnCopy)
{
    TempFolder dir, elsewhere;
    Write(elsewhere, "job.nc", Awkward);
    std::string outside;
    ASSERT_TRUE(NC_ConvertNCToLnc(elsewhere.File("job.nc"), &outside));
    const std::string before = TempFolder::ReadBytes(outside);
    const std::string link = dir.File("job.lnc");
    std::filesystem::create_symlink(outside, link);

    ASSERT_TRUE(NC_RenameLnc(link, "Renamed"));
    EXPECT_EQ(TempFolder::ReadBytes(outside), before);
    // symlink_status looks at the path itself rather than its target, so this confirms the link
    // was replaced by a regular file holding the renamed copy.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
    XC_Xml doc;
    std::string name;
    ASSERT_TRUE(NC_ReadLnc(link, doc, &name));
    EXPECT_EQ(name, "Renamed");
    EXPECT_EQ(doc.GetValue("GCode"), Awkward);
}

TEST(NCFiles, ShippedSamplesAreReadableDrawings)
{
    // Exactly three shipped samples are expected. Each must be a document whose G-code has a G1 X
    // move at the start of some line after the first.
    const std::vector<NCFileItem> items = NC_ListNCFiles(CORVANE_SOURCE_DIR "/resources/nc");
    ASSERT_EQ(items.size(), 3u);
    for (const NCFileItem &item : items) {
        EXPECT_TRUE(item.lnc);
        EXPECT_NE(GCodeOf(item.path).find("\r\nG1 X"), std::string::npos) << item.caption;
    }
}
