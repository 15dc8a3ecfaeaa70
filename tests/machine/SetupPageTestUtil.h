#pragma once
// Shared by the set-up page tests: the program folder with the machine-list pages, the global link
// on a fake controller, and the message boxes answered and recorded.

#include "FakeGrbl.h"
#include "LinkTestUtil.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "XC_Res.h"
#include "XC_ZipFile.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

struct SetupPageFixture {
    // firmware empty: no controller, the link stays closed.
    explicit SetupPageFixture(std::optional<FakeGrblOptions> firmware = FakeGrblOptions {})
    {
        QtTestApp();
        g_KernelWork.Load();
        XC_Res pages;
        EXPECT_TRUE(pages.Load("IE", "MYDATA"));
        const std::string zip = app.Folder().File("ie.zip");
        EXPECT_TRUE(pages.SaveToFile(zip));
        EXPECT_TRUE(g_ZipFile.ExtractAll(zip, app.Folder().Path()));
        SetMessageAnswerer([this](QMessageBox::Icon, const QString &, const QString &text) {
            messages << text;
            return answer;
        });
        g_MyGrbl.SetTiming(FastTiming());
        if (firmware) {
            grbl.emplace(*firmware);
            EXPECT_TRUE(OpenAnswering(g_MyGrbl, grbl->SlavePath()));
            EXPECT_TRUE(g_MyGrbl.ReadSettings());
            grbl->ClearReceived();
        }
    }
    ~SetupPageFixture()
    {
        SetMessageAnswerer({});
        g_MyGrbl.Disconnect();
    }
    // What the controller received since the last call.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> lines = grbl->LineTexts();
        grbl->ClearReceived();
        return lines;
    }

    AppFolder app;
    std::optional<FakeGrbl> grbl;
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};
