// The gate's verdicts agree with GRBL firmware: every line it passes, rewrites or strips runs there
// as the gate leaves it, and every line it refuses for a reason GRBL has too is refused there. Each
// version is judged with the gate told that version is connected, so a row 0.9j reads otherwise
// shows on both sides.
#include "../gcode/NCGateCases.h"
#include "GrblPeer.h"
#include "NCLines.h"

#include <gtest/gtest.h>

namespace {

// The line as a job sends it: without its comments.
std::string AsSent(const std::string &line)
{
    std::string sent;
    NC_ForEachCodeChar(line, [&](size_t i) {
        sent.push_back(line[i]);
        return true;
    });
    return sent;
}

// Refusals of the program's own: GRBL would take the line (or refuse it for another reason), so it
// is never sent to see.
bool OwnReason(NCLineFault::Kind kind)
{
    return kind == NCLineFault::OutOfRange || kind == NCLineFault::Setting || kind == NCLineFault::TooLong ||
           kind == NCLineFault::Mode;
}

// Sends the table as the gate judges it for firmware to the peer of version, in check mode.
void ExpectGateMatches(const std::string &version, NCFirmware firmware)
{
    GrblPeer peer(version, {.speed = 20, .fastUart = true});
    ASSERT_TRUE(peer.Running());
    GrblSerial grbl(peer.Port());
    ASSERT_TRUE(grbl.IsOpen());
    // Check mode: every line is read and judged, nothing moves.
    const std::vector<std::string> check = grbl.Ask("$C");
    ASSERT_FALSE(check.empty());
    ASSERT_EQ(check.back(), "ok");

    int sent = 0;
    for (const NCGateCase &c : NCGateCasesFor(firmware)) {
        SCOPED_TRACE(c.line);
        std::string line;
        NCLineFault fault;
        const NCVerdict verdict = NCGateJudge(c, firmware, line, fault);
        if (verdict == NCVerdict::Dropped || (verdict == NCVerdict::Refused && OwnReason(fault.kind)))
            continue;
        // Each line starts at the origin, the machine's own included, so the firmware sums the
        // positions of an arc as the gate does; then the row's move before, if any.
        ASSERT_EQ(grbl.Ask("G53 G0 X0 Y0 Z0").back(), "ok");
        ASSERT_EQ(grbl.Ask("G92 X0 Y0 Z0").back(), "ok");
        if (!c.before.empty()) {
            ASSERT_EQ(grbl.Ask(c.before).back(), "ok") << c.before;
        }
        const std::string text = AsSent(line);
        const std::vector<std::string> answer = grbl.Ask(text);
        ASSERT_FALSE(answer.empty()) << text;
        ++sent;
        // 1.1h answers "error:20", 0.9j "error: Unsupported command".
        if (verdict == NCVerdict::Refused)
            EXPECT_EQ(answer.back().rfind("error:", 0), 0u) << text << " -> " << answer.back();
        else
            EXPECT_EQ(answer.back(), "ok") << text;
        // The rest of the line gets an answer of its own there.
        if (firmware == NCFirmware::Grbl09 && fault.kind == NCLineFault::TooLongForController) {
            ASSERT_FALSE(grbl.Answer().empty()) << text;
        }
    }
    EXPECT_GT(sent, 40);
}

} // namespace

TEST(GateMatchesFirmware, PassedLinesRunAndRefusedOnesAreRefused)
{
    GRBL_PEER_REQUIRED();
    ExpectGateMatches("1.1h", NCFirmware::Grbl11);
}

TEST(GateMatchesFirmware, On09TheGateJudgesAs09Does)
{
    GRBL_PEER_REQUIRED();
    ExpectGateMatches("0.9j", NCFirmware::Grbl09);
}
