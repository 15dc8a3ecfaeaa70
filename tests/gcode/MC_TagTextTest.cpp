#include "MC_TagText.h"

#include "BuiltInFont.h"
#include "NCGate.h"
#include "XF_Text.h"

#include <gtest/gtest.h>

// Where the stroke font has every character the tag is its text exactly; the rest is left to faces.
TEST(MC_TagText, StrokeFontFirstFacesForTheRest)
{
    const MC_MyFont builtIn = BuiltInFont();
    for (const char *text : {"", "SN-20260307", "A\r\nB", "12\n\n3"}) {
        const MC_TagGCode tag = TagTextToGCode(builtIn, text, 5);
        EXPECT_EQ(tag.gcode, builtIn.TextToGCode(text, 5)) << text;
        EXPECT_TRUE(tag.missing.empty());
    }
    // A tab and other control characters draw nothing and are not asked of any face.
    EXPECT_EQ(TagTextToGCode(builtIn, "1\t2", 5).gcode, builtIn.TextToGCode("12", 5));

    // The user's own font file wins for the characters it has, GBK records included: its "生"
    // ("\xC9\xFA" in GBK) is drawn from it, "产", which it lacks, by a face, after its advance.
    MC_MyFont own;
    own.SetText("\xC9\xFA<34,34>.0.0.34.34.-..\r\n");
    const MC_TagGCode tag = TagTextToGCode(own, "\xE7\x94\x9F\xE4\xBA\xA7", 5);
    EXPECT_TRUE(tag.missing.empty());
    const std::string sheng = "M5\r\nG0 X0.0000 Y0.0000\r\nM03\r\nG1 X5.0000 Y5.0000\r\nM05\r\nM05\r\n";
    ASSERT_TRUE(tag.gcode.starts_with(sheng)) << tag.gcode.substr(0, 200);
    const std::string chan = tag.gcode.substr(sheng.size());
    EXPECT_GT(chan.size(), 100u) << "a face draws the character the font lacks";
    for (size_t at = chan.find(" X"); at != std::string::npos; at = chan.find(" X", at + 1))
        EXPECT_GT(XF_ToFloat(std::string_view(chan).substr(at + 2), 0), 5.0) << "right of the pen";
    EXPECT_EQ(NC_GateText(tag.gcode).kind, NCLineFault::None);

    // What no face has is named, each once, in the order of the text.
    const MC_TagGCode lost = TagTextToGCode(builtIn, "A\xEE\x80\x80" "B\xEE\x80\x80\xF4\x8F\xBF\xBD", 5);
    EXPECT_EQ(lost.missing, U"\uE000\U0010FFFD");
}
