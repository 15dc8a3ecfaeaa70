#pragma once
// The stroke font built into the program.

#include "MC_MyFont.h"
#include "XC_Res.h"

#include <gtest/gtest.h>

inline MC_MyFont BuiltInFont()
{
    XC_Res res;
    EXPECT_TRUE(res.Load("MYFONT", "MYDATA"));
    MC_MyFont font;
    font.SetText(std::string_view(reinterpret_cast<const char *>(res.GetData()), res.GetSize()));
    return font;
}
