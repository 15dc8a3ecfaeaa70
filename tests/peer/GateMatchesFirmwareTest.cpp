// The gate's verdicts agree with GRBL firmware: every line it passes, rewrites or strips runs there
// as the gate leaves it, and every line it refuses for a reason GRBL has too is refused there. Each
// version is judged with the gate told that version is connected, so a row 0.9j reads otherwise
// shows on both sides.
#include "../gcode/NCGateCases.h"
#include "GrblPeer.h"
#include "MC_GrblReport.h"
#include "NCLines.h"
#include "NCLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

// The firmware's error number for the refusals both versions number alike, or null.
const char *FirmwareCode(NCLineFault::Kind kind)
{
    switch (kind) {
    case NCLineFault::NoSlot: return "29";
    case NCLineFault::ArcClosed: case NCLineFault::ArcEnd: case NCLineFault::ArcFar: return "33";
    case NCLineFault::ArcRadius: return "34";
    case NCLineFault::ToolNumber: return "38";
    default: return nullptr;
    }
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
        // 1.1h answers "error:20", 0.9j "error: Unsupported command" or "error: Invalid gcode ID:33".
        if (verdict == NCVerdict::Refused)
            EXPECT_EQ(answer.back().rfind("error:", 0), 0u) << text << " -> " << answer.back();
        else
            EXPECT_EQ(answer.back(), "ok") << text;
        if (const char *code = FirmwareCode(fault.kind)) {
            const std::string &error = answer.back();
            EXPECT_EQ(error.substr(error.rfind(':') + 1), code) << text << " -> " << error;
        }
        // The rest of the line gets an answer of its own there.
        if (firmware == NCFirmware::Grbl09 && fault.kind == NCLineFault::TooLongForController) {
            ASSERT_FALSE(grbl.Answer().empty()) << text;
        }
    }
    EXPECT_GT(sent, 40);
}

// A number with three decimals, as generators write them; with four and trailing zeros when padded
// (GRBL's float depends on the digits written, not only on the value).
std::string Mm(double v, bool padded = false)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", std::round(v * 1000) / 1000);
    return padded ? std::string(text) : NC_Decimal(std::round(v * 1000) / 1000, 3);
}

// Arcs on the edges of GRBL's checks, from starts near the origin and out to 60000 mm where its
// float positions step by 0.004 mm: radii at half the chord as a generator rounds them, ends off the
// circle by about the tolerance. Each goes to the firmware from its start; every arc the gate passes
// must run there. Returns how many the gate refused that the firmware took (as the board's all-float
// arithmetic refuses them, which the peer's build for the PC does not share).
int ExpectArcsMatch(GrblSerial &grbl, NCFirmware firmware, int &refused)
{
    uint32_t seed = 12345;
    auto next = [&seed](double from, double to) {
        seed = seed * 1664525u + 1013904223u;
        return from + (to - from) * (seed >> 8) / double(1u << 24);
    };
    int strict = 0;
    for (int n = 0; n < 240; ++n) {
        const double reach = n % 2 ? 60000 : 300;
        const bool padded = n % 5 < 2;
        const double x0 = next(-reach, reach), y0 = next(-reach, reach);
        const double radius = n % 3 ? next(0.5, 20) : next(20, 400);
        const double a0 = next(0, 6.283), a1 = next(0, 6.283);
        std::string arc;
        if (n % 2 == 0) {
            // By R: half the chord, rounded as written, or a hair either side.
            const double x1 = x0 + next(-2 * radius, 2 * radius), y1 = y0 + next(-radius, radius);
            const double half = std::hypot(std::round(x1 * 1000) / 1000 - std::round(x0 * 1000) / 1000,
                                           std::round(y1 * 1000) / 1000 - std::round(y0 * 1000) / 1000) / 2;
            const double r = half + (n % 8 == 0 ? 0.001 : n % 8 == 2 ? -0.001 : 0);
            arc = "G2 X" + Mm(x1, padded) + " Y" + Mm(y1, padded) + " R" + Mm(r, padded);
        } else {
            // By centre: an end on the circle, or off it by about the tolerance.
            const double off = std::vector<double>{0, 0.004, 0.005, 0.006, 0.0005 * radius, 0.0012 * radius}[n % 6];
            const double cx = x0 - radius * std::cos(a0), cy = y0 - radius * std::sin(a0);
            const double x1 = cx + (radius + off) * std::cos(a1), y1 = cy + (radius + off) * std::sin(a1);
            arc = "G3 X" + Mm(x1, padded) + " Y" + Mm(y1, padded) + " I" + Mm(cx - x0, padded) + " J" +
                  Mm(cy - y0, padded);
        }
        NCGateCase c{arc, NCVerdict::Passed, arc};
        c.before = "G0 X" + Mm(x0, padded) + " Y" + Mm(y0, padded);
        SCOPED_TRACE(c.before + " then " + arc);
        std::string line;
        NCLineFault fault;
        const NCVerdict verdict = NCGateJudge(c, firmware, line, fault);
        EXPECT_NE(fault.kind, NCLineFault::ArcFar);
        EXPECT_EQ(grbl.Ask("G53 G0 X0 Y0 Z0").back(), "ok");
        EXPECT_EQ(grbl.Ask("G92 X0 Y0 Z0").back(), "ok");
        EXPECT_EQ(grbl.Ask(c.before).back(), "ok");
        const std::string answer = grbl.Ask(line).back();
        if (verdict == NCVerdict::Refused) {
            ++refused;
            strict += answer == "ok";
        } else {
            EXPECT_EQ(answer, "ok");
        }
    }
    return strict;
}

} // namespace

// The firmware's arithmetic, not the arcs' geometry, decides near the edges: every arc the gate
// passes runs, and it refuses hardly any the firmware takes.
TEST(GateMatchesFirmware, ArcsOnTheEdgeOfTheFirmwaresChecks)
{
    GRBL_PEER_REQUIRED();
    for (const auto &[version, firmware] : {std::pair{"1.1h", NCFirmware::Grbl11}, {"0.9j", NCFirmware::Grbl09}}) {
        SCOPED_TRACE(version);
        GrblPeer peer(version, {.speed = 20, .fastUart = true});
        ASSERT_TRUE(peer.Running());
        GrblSerial grbl(peer.Port());
        ASSERT_TRUE(grbl.IsOpen());
        ASSERT_EQ(grbl.Ask("$C").back(), "ok");
        ASSERT_EQ(grbl.Ask("G1 X0 F100").back(), "ok");
        int refused = 0;
        const int strict = ExpectArcsMatch(grbl, firmware, refused);
        std::printf("%s: the gate refused %d of 240 arcs, %d of them taken by the firmware\n", version, refused, strict);
        EXPECT_GT(refused, 40); // the edges are met
        // Far out, the board reads "X-59151.528" as -59151.527 and the PC build as -59151.523: an arc
        // only the board refuses is refused.
        EXPECT_LE(strict * 10, refused);
    }
}

TEST(GateMatchesFirmware, PassedLinesRunAndRefusedOnesAreRefused)
{
    GRBL_PEER_REQUIRED();
    ExpectGateMatches("1.1h", NCFirmware::Grbl11);
}

// What "$I" says of the firmware's build decides a load: a word the build leaves out (M7, mist
// coolant, in the factory builds) is refused at load exactly where the firmware refuses it.
TEST(GateMatchesFirmware, TheLoadKnowsTheFirmwaresBuild)
{
    GRBL_PEER_REQUIRED();
    for (const std::string version : {"1.1h", "0.9j"}) {
        SCOPED_TRACE(version);
        GrblPeer peer(version, {.speed = 20, .fastUart = true});
        ASSERT_TRUE(peer.Running());
        GrblSerial grbl(peer.Port());
        ASSERT_TRUE(grbl.IsOpen());
        std::string answer;
        for (const std::string &line : grbl.Ask("$I"))
            answer += line + "\n";
        std::string options;
        const bool known = MC_ParseBuildOptions(answer, options);
        EXPECT_EQ(known, version == "1.1h") << answer;
        for (const char *word : {"M7", "M8", "M9"}) {
            NCLines lines = NCLines::FromText(std::string("G1 X1 Y1\n") + word + "\n");
            NCScan scan;
            const NCLineFault fault = NC_PrepareLines(lines, false, scan, nullptr, nullptr, nullptr,
                                                      NC_FirmwareOf("Grbl " + version), NC_BuildOf(known, options));
            const std::string reply = grbl.Ask(word).back();
            EXPECT_EQ(fault.kind == NCLineFault::None, reply == "ok") << word << " -> " << reply;
        }
    }
}

TEST(GateMatchesFirmware, On09TheGateJudgesAs09Does)
{
    GRBL_PEER_REQUIRED();
    ExpectGateMatches("0.9j", NCFirmware::Grbl09);
}
