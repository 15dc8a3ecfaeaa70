/*
 * Checks RunReportingFailure, which runs the installer's window function and returns its status. A
 * failure that escapes is handed as one message to a report callback, and the run ends with status
 * 1. The first test walks a table of outcomes, including a report callback that throws itself. The
 * second loads three translation files from the source tree into the global g_Language and checks
 * that the message is translated but still carries the exception's text.
 */
#include "HollinRun.h"
#include "TempFolder.h"
#include "XC_Language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using hollin::RunReportingFailure;

// The installer's entry: its window's status passes through; a failure escaping the window is
// shown and ends with status 1, however it was thrown and even when showing it fails.
TEST(HollinRun, AFailureEscapingTheWindowIsShownAndEndsWithStatusOne)
{
    // reportThrows makes the report callback throw after it has recorded the message. The expected
    // status is still 1, so RunReportingFailure must absorb a failure inside the report too.
    const struct {
        const char *what;
        std::function<int()> run;
        bool reportThrows;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {"a clean end", [] { return 0; }, false, 0, {}},
        {"the window's own status", [] { return 3; }, false, 3, {}},
        {"a library's exception",
         []() -> int { throw std::runtime_error("filesystem error: cannot create directory"); },
         false,
         1,
         {"The installation stopped after an unexpected failure (filesystem error: cannot create directory). "
          "Start the installer again."}},
        {"something that is no exception", []() -> int { throw 42; }, false, 1,
         {"The installation stopped after an unexpected failure. Start the installer again."}},
        {"the message itself fails", []() -> int { throw std::bad_alloc(); }, true, 1,
         {"The installation stopped after an unexpected failure (std::bad_alloc). Start the installer again."}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> shown;
        // Collects every message handed to the report, so the test can check both the wording and
        // that a report happens exactly once or not at all.
        const int status = RunReportingFailure(c.run, [&](const std::string &message) {
            shown.push_back(message);
            if (c.reportThrows)
                throw std::runtime_error("no display");
        });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

TEST(HollinRun, TheMessageIsInTheUsersLanguage)
{
    // Each language file is copied into a fresh folder and loaded from there, so every pass reads
    // only that language.
    for (const int id : {XC_Language::ChineseSimplified, XC_Language::ChineseTraditional, XC_Language::Spanish}) {
        SCOPED_TRACE(id);
        TempFolder folder;
        const std::string name = "Language_" + std::to_string(id) + ".txt";
        std::filesystem::copy_file(CORVANE_SOURCE_DIR "/resources/hollin/MYDATA/LANGUAGEZIP/" + name, folder.File(name));
        g_Language.SetLanguageId(id);
        g_Language.Load(folder.Path());
        std::vector<std::string> shown;
        auto show = [&](const std::string &message) { shown.push_back(message); };
        // One std::exception, whose text must appear in the message, and one thrown int, which has
        // no text to show.
        RunReportingFailure([]() -> int { throw std::runtime_error("disk full"); }, show);
        RunReportingFailure([]() -> int { throw 1; }, show);
        ASSERT_EQ(shown.size(), 2u);
        // The English opening must be absent, so the translated text was used instead of the
        // English fallback.
        EXPECT_EQ(shown[0].find("The installation"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("disk full"), std::string::npos) << shown[0];
        EXPECT_EQ(shown[1].find("The installation"), std::string::npos) << shown[1];
    }
    // g_Language is global; English is set again so later tests see the English messages the first
    // test expects.
    g_Language.SetLanguageId(XC_Language::English);
}
