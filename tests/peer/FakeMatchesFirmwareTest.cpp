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
        {"mist coolant, which the factory build leaves out", "M7"},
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

namespace {

// Sends a 10 mm move, and once it runs, `line`: its answer, and whether the move had ended when the
// answer came (read from the status report right after it). `setUp` goes first, while Idle.
std::string AnswerWhileMoving(GrblSerial& controller, const std::vector<std::string>& setUp, const std::string& line)
{
    EXPECT_TRUE(controller.WaitIdle());
    for (const std::string& l : setUp)
        controller.Ask(l);
    const std::vector<double> start = GrblSerial::Field(controller.Status(), "MPos");
    controller.Ask("G91 G1 X10 F100");
    std::string report;
    for (int i = 0; i < 2000 && GrblSerial::State(report) != "Run"; ++i)
        report = controller.Status();
    EXPECT_EQ(GrblSerial::State(report), "Run") << "the move did not start";
    std::vector<std::string> answer = controller.Ask(line);
    if (!answer.empty())
        answer.erase(answer.begin(), answer.end() - 1);
    const std::vector<double> at = GrblSerial::Field(controller.Status(), "MPos");
    const bool ended = !start.empty() && !at.empty() && at[0] >= start[0] + 10 - 0.001;
    controller.Ask("G90");
    return Joined(answer) + (ended ? ", after the move" : ", while it moves");
}

}  // namespace

// Lines that wait until the planned moves have ended are answered only then, on both firmwares;
// "$" lines are refused while the machine moves instead of waiting.
TEST(FakeMatchesFirmware, LinesThatWaitForThePlannedMoves)
{
    GRBL_PEER_REQUIRED();
    struct Row {
        const char* name;
        std::vector<std::string> setUp;
        std::string line;
        bool laserMode = false;  // 1.1 only
    };
    const Row rows[] = {
        {"origin", {}, "G92 X0 Y0 Z0"},
        {"origin cleared", {}, "G92.1"},
        {"coordinate system written", {}, "G10 L20 P1 X0"},
        {"coordinate system chosen", {"G54"}, "G55"},
        {"stored position", {}, "G28.1"},
        {"dwell", {}, "G4 P0.01"},
        {"plain mode", {}, "G90"},
        {"settings dump", {}, "$$"},
        {"parameters", {}, "$#"},
        {"setting", {}, "$1=25"},
        {"modes", {}, "$G"},
        {"unlock", {}, "$X"},
        {"laser on", {"M5 S0"}, "M3"},
        {"laser off", {"M3 S100"}, "M5"},
        {"power while on", {"M3 S100"}, "S200"},
        {"power while off", {"M5 S0"}, "S100"},
        {"power with a move while on", {"M3 S100"}, "G1 X1 S300"},
        {"laser mode: laser on", {"M5 S0"}, "M3", true},
        {"laser mode: power while on", {"M3 S100"}, "S200", true},
        {"laser mode: power with a move", {"M3 S100"}, "G1 X1 S300", true},
        {"laser mode: origin", {"M5 S0"}, "G92 X0", true},
    };
    for (const auto& [version, firmware] : {std::pair {"1.1h", GrblFirmware::Grbl11}, {"0.9j", GrblFirmware::Grbl09}}) {
        SCOPED_TRACE(version);
        FakeGrbl fake({.firmware = firmware});
        GrblPeer peer(version, {.speed = 20});
        ASSERT_TRUE(peer.Running());
        GrblSerial toFake(fake.SlavePath());
        GrblSerial toPeer(peer.Port());
        ASSERT_TRUE(toFake.IsOpen() && toPeer.IsOpen());
        const bool laserCapable = firmware == GrblFirmware::Grbl11;
        for (const auto& row : rows) {
            if (row.laserMode && !laserCapable)
                continue;
            SCOPED_TRACE(row.name);
            std::vector<std::string> setUp;
            if (laserCapable)
                setUp.push_back(row.laserMode ? "$32=1" : "$32=0");
            setUp.insert(setUp.end(), row.setUp.begin(), row.setUp.end());
            const std::string fromFake = AnswerWhileMoving(toFake, setUp, row.line);
            const std::string fromPeer = AnswerWhileMoving(toPeer, setUp, row.line);
            EXPECT_EQ(fromFake, fromPeer) << row.line;
        }
    }
}

namespace {

// The file's M0 after a move with the spindle on: the state held, the spindle power it reports, any
// answer that came before the cycle start, then the answers to "~" and to M1.
std::string ProgramPause(GrblSerial& controller, int laserMode)
{
    EXPECT_TRUE(controller.WaitIdle());
    if (laserMode >= 0)
        controller.Ask("$32=" + std::to_string(laserMode));
    controller.Ask("M3 S500");
    controller.Ask("G91 G1 X2 F600");
    controller.Send("M0\r");
    std::vector<std::string> early, before;
    std::string report;
    for (int i = 0; i < 2000 && GrblSerial::State(report).rfind("Hold", 0) != 0; ++i) {
        report = controller.Status(&before);
        early.insert(early.end(), before.begin(), before.end());
    }
    std::string text = GrblSerial::State(report);
    const std::vector<double> fs = GrblSerial::Field(report, "FS");
    if (fs.size() == 2)
        text += " spindle " + std::to_string(int(fs[1]));
    // Still held a little later, and still unanswered.
    report = controller.Status(&before);
    early.insert(early.end(), before.begin(), before.end());
    text += ", then " + GrblSerial::State(report) + "; before the cycle start: " + Joined(early);
    controller.Send("~");
    text += "; after it: " + Joined(controller.Answer());
    text += "; M1: " + Joined(controller.Ask("M1"));
    text += ", " + GrblSerial::State(controller.Status());
    controller.Ask("M5 G90");
    return text;
}

}  // namespace

// GRBL holds at M0 and answers it only at the cycle start; M1 is answered at once and holds nothing.
TEST(FakeMatchesFirmware, TheProgramPauseHoldsUntilTheCycleStart)
{
    GRBL_PEER_REQUIRED();
    for (const auto& [version, firmware] : {std::pair {"1.1h", GrblFirmware::Grbl11}, {"0.9j", GrblFirmware::Grbl09}}) {
        SCOPED_TRACE(version);
        FakeGrbl fake({.firmware = firmware});
        GrblPeer peer(version, {.speed = 20});
        ASSERT_TRUE(peer.Running());
        GrblSerial toFake(fake.SlavePath());
        GrblSerial toPeer(peer.Port());
        ASSERT_TRUE(toFake.IsOpen() && toPeer.IsOpen());
        const std::vector<int> laserModes = firmware == GrblFirmware::Grbl11 ? std::vector<int> {0, 1} : std::vector<int> {-1};
        for (const int laserMode : laserModes) {
            SCOPED_TRACE("$32=" + std::to_string(laserMode));
            const std::string fromFake = ProgramPause(toFake, laserMode);
            const std::string fromPeer = ProgramPause(toPeer, laserMode);
            EXPECT_EQ(fromFake, fromPeer);
        }
    }
}

// Lines GRBL judges by its tables and by where an arc starts, in check mode on both firmwares: tool
// numbers, G10's coordinate systems (a missing axis word is refused first), arcs by R and by centre.
TEST(FakeMatchesFirmware, TablesAndArcsFromTheirStart)
{
    GRBL_PEER_REQUIRED();
    const std::pair<std::string, std::string> rows[] = {
        {"", "T255"},
        {"", "T300"},
        {"", "G10 L2 P6 X0 Y0"},
        {"", "G10 L2 P7 X0 Y0"},
        {"", "G10 L2 P7"},
        {"", "G10 L3 P7 X0"},
        {"", "G10 L20 P9 X0"},
        {"", "G2 X10 Y0 R5"},
        {"", "G2 X10 Y0 R0"},
        {"", "G3 X10 Y0 R-4.999"},
        {"", "G2 X0 Y0 R5"},
        {"G0 X5 Y5", "G2 X10 Y0 I5 J5"},
        {"G0 X5 Y5", "G2 X15 Y5 I5"},
        {"", "G2 X10.0049 Y0 I5"},
        {"", "G2 X10.006 Y0 I5"},
        {"", "G2 X20.006 Y0 I10"},
        {"G2 X10 Y0 I5", "X0 Y1 I-5"},
    };
    for (const auto& [version, firmware] : {std::pair {"1.1h", GrblFirmware::Grbl11}, {"0.9j", GrblFirmware::Grbl09}}) {
        SCOPED_TRACE(version);
        FakeGrbl fake({.firmware = firmware});
        GrblPeer peer(version, {.speed = 20});
        ASSERT_TRUE(peer.Running());
        GrblSerial toFake(fake.SlavePath());
        GrblSerial toPeer(peer.Port());
        ASSERT_TRUE(toFake.IsOpen() && toPeer.IsOpen());
        for (GrblSerial* controller : {&toFake, &toPeer}) {
            ASSERT_EQ(controller->Ask("$C").back(), "ok");
            ASSERT_EQ(controller->Ask("G1 X0 F100").back(), "ok");
        }
        for (const auto& [before, line] : rows) {
            SCOPED_TRACE(before + " then " + line);
            std::string answers[2];
            int k = 0;
            for (GrblSerial* controller : {&toFake, &toPeer}) {
                EXPECT_EQ(controller->Ask("G53 G0 X0 Y0 Z0").back(), "ok");
                EXPECT_EQ(controller->Ask("G92 X0 Y0 Z0").back(), "ok");
                if (!before.empty()) {
                    EXPECT_EQ(controller->Ask(before).back(), "ok");
                }
                answers[k++] = Joined(controller->Ask(line));
            }
            EXPECT_EQ(answers[0], answers[1]);
        }
    }
}
