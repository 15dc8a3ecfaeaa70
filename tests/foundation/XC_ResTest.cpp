/*
 * Loads resources from the TESTDATA tree in the source folder through XC_Resource and XC_Res. A
 * plain resource must come back and save byte for byte, whatever the letter case of its name and
 * type. A missing or empty resource, or one asked for under the wrong type, must yield no data and
 * write no file. A folder resource arrives as a zip whose extraction reproduces the source folder,
 * including the execute bit.
 */
#include "TempFolder.h"
#include "XC_Res.h"
#include "XC_Resource.h"
#include "XC_ZipFile.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// CORVANE_SOURCE_DIR comes from the build; the loaded bytes are compared against the files under
// this folder.
const fs::path Sources = fs::path(CORVANE_SOURCE_DIR) / "tests/resources/TESTDATA";

TEST(Res, PlainResourceIsFoundAndSavedByteForByte)
{
    TempFolder temp;
    const std::string source = TempFolder::ReadBytes((Sources / "BLOB").string());
    // The second pair differs only in letter case and must find the same resource.
    for (auto [name, type] : {std::pair{"BLOB", "TESTDATA"}, std::pair{"blob", "TestData"}}) {
        SCOPED_TRACE(name);
        XC_Resource res;
        ASSERT_TRUE(res.Load(name, type));
        ASSERT_EQ(res.GetSize(), source.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(res.GetData()), res.GetSize()), source);
        ASSERT_TRUE(res.SaveToFile(temp.File("blob.bin")));
        EXPECT_EQ(TempFolder::ReadBytes(temp.File("blob.bin")), source);
    }
}

TEST(Res, MissingOrEmptyResourceLoadsNothingAndSavesNothing)
{
    TempFolder temp;
    // The three failures are an unknown name, a resource with no bytes, and a known name under the
    // wrong type.
    for (auto [name, type] : {std::pair{"NOSUCH", "TESTDATA"}, std::pair{"EMPTY", "TESTDATA"},
                              std::pair{"BLOB", "OTHERTYPE"}}) {
        SCOPED_TRACE(name);
        XC_Res res;
        EXPECT_FALSE(res.Load(name, type));
        EXPECT_EQ(res.GetData(), nullptr);
        EXPECT_EQ(res.GetSize(), 0u);
        EXPECT_FALSE(res.SaveToFile(temp.File("out")));
        // A failed save must not leave even an empty file behind.
        EXPECT_FALSE(fs::exists(temp.File("out")));
    }
    // A failed load forgets what was loaded before.
    XC_Res res;
    ASSERT_TRUE(res.Load("BLOB", "TESTDATA"));
    // A failed load drops the earlier data instead of keeping it.
    EXPECT_FALSE(res.Load("NOSUCH", "TESTDATA"));
    EXPECT_EQ(res.GetSize(), 0u);
}

TEST(Res, FolderResourceIsAZipThatUnpacksToTheSourceTree)
{
    TempFolder temp;
    XC_Res res;
    // TREE is a folder in the source tree; the loaded data is a zip archive.
    ASSERT_TRUE(res.Load("TREE", "TESTDATA"));
    ASSERT_TRUE(res.SaveToFile(temp.File("MyZip.zip")));

    ZipReader zip;
    ASSERT_TRUE(zip.Open(temp.File("MyZip.zip")));
    std::vector<std::string> names;
    // Entries are listed in sorted path order, and directory entries end in '/'.
    for (long i = 0; i < zip.Count(); ++i) {
        ZipEntryInfo info;
        ASSERT_TRUE(zip.Entry(i, info));
        names.push_back(info.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"run.sh", "sub/", "sub/deeper/", "sub/deeper/data.bin",
                                               "sub/inner.txt", "top.txt"}));

    ASSERT_TRUE(g_ZipFile.ExtractAll(temp.File("MyZip.zip"), temp.File("out")));
    for (const char* file : {"run.sh", "sub/deeper/data.bin", "sub/inner.txt", "top.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(TempFolder::ReadBytes(temp.File("out/") + file), TempFolder::ReadBytes((Sources / "TREE" / file).string()));
    }
    // X_OK shows that extraction restored the execute permission of run.sh.
    EXPECT_EQ(::access(temp.File("out/run.sh").c_str(), X_OK), 0);
}

}  // namespace
