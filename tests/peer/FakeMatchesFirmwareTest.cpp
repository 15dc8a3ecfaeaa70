// The fake controller the other tests rely on answers like GRBL 1.1h firmware: the same lines go
// to both, and each must get the same answer.
#include "../machine/LinkTestUtil.h"
#include "FakeGrbl.h"
#include "GrblPeer.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Rows where today's fake still answers otherwise than the firmware. Such a row must go on
// disagreeing; once the fake is put right the row fails and comes off this list.

std::string Padded(std::string line, char fill, size_t size, const std::string& tail = {})
{
    line.append(size - line.size() - tail.size(), fill);
    return line + tail;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += (text.empty() ? "" : " | ") + l;
    return text;
}

// The answer to one line once the machine is Idle, and anything that came after it before the next
// status report (a second answer to one line would land there).
std::string Answer(GrblSerial& controller, const std::string& line, bool ackOnly)
{
    EXPECT_TRUE(controller.WaitIdle());
    std::vector<std::string> answer = controller.Ask(line);
    if (ackOnly && !answer.empty())
        answer.erase(answer.begin(), answer.end() - 1);
    std::vector<std::string> after;
    controller.Status(&after);
    answer.insert(answer.end(), after.begin(), after.end());
    return Joined(answer);
}

}  // namespace

TEST(FakeMatchesFirmware, SameLinesGetTheSameAnswers)
{
    GRBL_PEER_REQUIRED();
    struct Row {
        const char* name;
        std::string line;
        bool ackOnly = false;  // the final ok or error alone, not the lines before it
    };
    // In this order: the moves leave the machine with a feed rate, where "/G1" and the comment line need one.
    const Row rows[] = {
        {"feed move", "G1 X10 Y10 F100"},
        {"block delete", "/G1 X10 Y10"},
        {"exponent", "G1 X1e3 F100"},
        {"decimal comma", "G1 X1,5 F100"},
        {"double sign", "G1 X--5 F100"},
        {"one modal group twice", "M3 M5"},
        {"word without number", "F"},
        {"100 characters mostly comment", Padded("G1 X2 F100 (", 'c', 100, ")")},
        {"100 characters of numbers", Padded("G1 X1.", '0', 100)},
        {"laser mode while idle", "$32=0"},
        {"settings dump", "$$", true},
        {"header with G64", "G64 G17 G40 G49"},
        {"header", "G17 G40 G49"},
        {"empty line", ""},
        {"comment only", "; end of the header"},
        {"percent", "%"},
        {"setting without value", "$32"},
        {"homing while disabled", "$H"},
        {"lower case and blanks", "g0 x 4.168 y0"},
    };
    FakeGrbl fake;
    GrblPeer peer("1.1h", {.speed = 20});
    ASSERT_TRUE(peer.Running());
    GrblSerial toFake(fake.SlavePath());
    GrblSerial toPeer(peer.Port());
    ASSERT_TRUE(toFake.IsOpen() && toPeer.IsOpen());

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string fromFake = Answer(toFake, row.line, row.ackOnly);
        const std::string fromPeer = Answer(toPeer, row.line, row.ackOnly);
        EXPECT_EQ(fromFake, fromPeer) << row.line;
    }
}
