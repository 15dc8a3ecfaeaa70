/*
 * Tests the link's character-counting stream queue. QueueSend adds a line's bytes plus CR to
 * BytesInFlight and waits when the controller's buffer has no room. QueuePoll reads replies and
 * returns how many lines still await acknowledgement, and Queue_GetResult pops each acknowledged
 * command with its reply in send order. FakeGrbl can hold acks back and release them one at a
 * time, so each test scripts when replies arrive; others cover spindle rewriting, line
 * normalisation, stray acks, dumps and faults from alarms or resets.
 */
#include "LinkTestUtil.h"
#include "MC_MyGrbl.h"
#include "MC_MyGrblTestHook.h"

#include <future>
#include <gtest/gtest.h>

namespace {

// Pops every acknowledged command; returns them.
std::vector<std::string> TakeAcked(MC_MyGrbl& link)
{
    // Formats each as "command -> reply"; an empty result means nothing was acknowledged yet.
    std::vector<std::string> done;
    std::string cmd, reply;
    while (link.Queue_GetResult(cmd, reply))
        done.push_back(cmd + " -> " + reply);
    return done;
}

}  // namespace

TEST(MC_MyGrblQueue, AccountingFollowsAScriptedInterleaving)
{
    Connected c;
    c.link.QueueReset();
    c.grbl.WithholdAcks(true);
    ASSERT_TRUE(c.link.QueueSend("G0 X10 Y5"));  // 9 characters + CR
    ASSERT_TRUE(c.link.QueueSend("G0 X1"));      // 5 + CR
    ASSERT_TRUE(c.link.QueueSend("%"));          // refused by GRBL: error:1 acknowledges too
    // 10 + 6 + 2 for "%" and its CR gives 18.
    EXPECT_EQ(c.link.BytesInFlight(), 18);
    ASSERT_TRUE(c.grbl.WaitForHeldAcks(3, 2000));
    // All three acks are held, so three lines are outstanding and none can be taken.
    EXPECT_EQ(c.link.QueuePoll(), 3);
    EXPECT_TRUE(TakeAcked(c.link).empty());

    // The first ack frees the first line: 18 - 10 = 8 bytes left.
    c.grbl.ReleaseAcks(1);
    ASSERT_TRUE(WaitFor([&] { return c.link.QueuePoll() == 2; }));
    EXPECT_EQ(TakeAcked(c.link), (std::vector<std::string> {"G0 X10 Y5 -> ok"}));
    EXPECT_EQ(c.link.BytesInFlight(), 8);
    EXPECT_EQ(c.link.QueuePoll(), 2);

    ASSERT_TRUE(c.link.QueueSend("M5"));
    // M5 and its CR add 3: 8 + 3 = 11.
    EXPECT_EQ(c.link.BytesInFlight(), 11);
    ASSERT_TRUE(c.grbl.WaitForHeldAcks(3, 2000));
    c.grbl.ReleaseAcks();
    ASSERT_TRUE(WaitFor([&] { return c.link.QueuePoll() == 0; }));
    // The error:1 reply acknowledges "%" in its turn and is popped with it.
    EXPECT_EQ(TakeAcked(c.link), (std::vector<std::string> {"G0 X1 -> ok", "% -> error:1", "M5 -> ok"}));
    EXPECT_EQ(c.link.BytesInFlight(), 0);
}

TEST(MC_MyGrblQueue, OnlyWholeOkAndErrorLinesAcknowledge)
{
    Connected c;
    c.link.QueueReset();
    c.grbl.WithholdAcks(true);
    ASSERT_TRUE(c.link.QueueSend("G0 X1"));
    ASSERT_TRUE(c.link.QueueSend("G0 X2"));
    ASSERT_TRUE(c.link.QueueSend("G0 X3"));
    ASSERT_TRUE(c.grbl.WaitForHeldAcks(3, 2000));
    // Status reports and messages, even ones holding "ok" or "error", are not acknowledgements.
    c.grbl.Send("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n[MSG:Caution: Unlocked]\r\n[echo: ok]\r\n"
                "[MSG:error: none]\r\nok!\r\n");
    c.grbl.ReleaseAcks(2);  // "ok\r\nok\r\n" in one go
    ASSERT_TRUE(WaitFor([&] { return c.link.QueuePoll() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms the count is still 1: none of the status, message or "ok!" lines was counted.
    EXPECT_EQ(c.link.QueuePoll(), 1);
    // Only the acks' texts are kept, without their CR LF.
    EXPECT_EQ(c.link.QueuedReplies(), (std::vector<std::string> {"ok", "ok"}));

    // "o" | "k\r\n" over two polls counts once.
    c.grbl.SetSplitReplies(80);
    c.grbl.ReleaseAcks();
    // A poll as soon as the first bytes are waiting still reports 1; the count reaches 0 only once
    // the whole line has arrived.
    ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(c.link).BytesWaiting() > 0; }));
    EXPECT_EQ(c.link.QueuePoll(), 1);
    ASSERT_TRUE(WaitFor([&] { return c.link.QueuePoll() == 0; }));
    EXPECT_EQ(c.link.QueuedReplies().size(), 3u);
}

TEST(MC_MyGrblQueue, RewritesSpindleCommandsForPenAndServoMachines)
{
    // With a pen depth, M3, M03 and M30 become a Z move down to the depth with two decimals, and
    // M5 forms become G1 Z0; M4 and moves pass through. A servo adds a half-second dwell to M5,
    // and with a depth as well M3 still becomes the Z move.
    struct Case {
        double depth;
        bool servo;
        const char* command;
        const char* sent;
    } cases[] = {
        {0, false, "M3 S1000", "M3 S1000"}, {0, false, "m5", "m5"},
        {2.5, false, "M3 S1000", "G1 Z-2.50"}, {2.5, false, "M03", "G1 Z-2.50"},
        {2.5, false, "m5", "G1 Z0"}, {2.5, false, "M05", "G1 Z0"},
        {2.5, false, "M30", "G1 Z-2.50"}, {2.5, false, "M4 S500", "M4 S500"},
        {2.5, false, "G1 X1", "G1 X1"}, {3, false, "m03", "G1 Z-3.00"},
        {0, true, "M5", "M5 G4 P0.5"}, {0, true, "M05", "M5 G4 P0.5"}, {0, true, "M3", "M3"},
        {2.5, true, "M5", "M5 G4 P0.5"}, {2.5, true, "M3 S1", "G1 Z-2.50"},
    };
    Connected c;
    c.link.QueueReset();
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " depth " + std::to_string(k.depth) + (k.servo ? " servo" : ""));
        // The same link takes each case's machine settings in turn.
        c.link.Machine().SetPenDownDepth(k.depth);
        c.link.Machine().SetServo(k.servo);
        EXPECT_EQ(c.link.Machine().RewriteCommand(k.command), k.sent);
        int before = c.link.BytesInFlight();
        // Cleared before each send so index 0 below is this case's line.
        c.grbl.ClearReceived();
        ASSERT_TRUE(c.link.QueueSend(k.command));
        // The count grows by the rewritten line plus CR, not by what was asked: M5 on a servo
        // machine adds 11, not 3.
        EXPECT_EQ(c.link.BytesInFlight() - before, static_cast<int>(std::string(k.sent).size()) + 1);
        ASSERT_TRUE(c.grbl.WaitForLineCount(1, 2000));
        EXPECT_EQ(c.grbl.LineTexts()[0], k.sent);
    }
}

TEST(MC_MyGrblQueue, NormalizeLine)
{
    // Normalising trims spaces, tabs and CR, uppercases, drops an M code's leading zero, and turns
    // M2 or M02 into an empty line while M30 stays.
    const std::pair<const char*, const char*> cases[] = {
        {"  m03 s500 ", "M3 S500"}, {"M02", ""}, {"g1 x1 m05", "G1 X1 M5"}, {"M30", "M30"},
        {"\tG0 X1\r", "G0 X1"}, {"m04 s10", "M4 S10"}, {"M2", ""},
    };
    for (const auto& [line, normal] : cases)
        EXPECT_EQ(MC_NormalizeLine(line), normal) << line;
}

TEST(MC_MyGrblQueue, ReceiveBufferNeverOverflowsWhileAcksAreHeldBack)
{
    // A servo machine's dots (the "M5" grows into "M5 G4 P0.5") sent with no limits of the
    // caller's own: the link alone must keep the controller's 127 bytes.
    Connected c;
    c.link.QueueReset();
    c.link.Machine().SetServo(true);
    c.grbl.WithholdAcks(true);
    std::vector<std::string> lines;
    // i runs from 10 to 29, so each move is 16 characters; with CRs a dot is 17 + 11 + 11 = 39
    // bytes, and a fourth dot's move would bring 117 to 134, over 127.
    for (int i = 0; i < 20; ++i) {
        lines.push_back("G0X" + std::to_string(10 + i) + ".125Y45.625");
        lines.push_back("M3G4P0.005");
        lines.push_back("M5");
    }
    // The sender runs on its own thread because it blocks on the link's limit; it drains results
    // after each line so they do not pile up.
    auto job = std::async(std::launch::async, [&] {
        int sent = 0;
        for (const auto& l : lines) {
            if (!c.link.QueueSend(l))
                break;
            ++sent;
            std::string cmd, reply;
            while (c.link.Queue_GetResult(cmd, reply)) {}
        }
        return sent;
    });
    // Let the buffer fill (the sender then blocks on the link's limit), then hand out
    // acknowledgements one at a time. Three dots are 9 lines of 117 bytes; a tenth does not fit.
    EXPECT_TRUE(c.grbl.WaitForHeldAcks(9, 5000));
    // Each time an ack is held, the fake's buffer must be within its size before that one ack is
    // released.
    while (job.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (c.grbl.WaitForHeldAcks(1, 20)) {
            EXPECT_LE(c.grbl.BufferUsed(), FakeGrbl::kBufferSize);
            c.grbl.ReleaseAcks(1);
        }
    }
    // All 60 lines went out.
    EXPECT_EQ(job.get(), static_cast<int>(lines.size()));
    // The last line may still be on its way to the controller.
    EXPECT_TRUE(c.grbl.WaitForLine("M5 G4 P0.5", 5000, 20));
    EXPECT_FALSE(c.grbl.Overflowed());
    EXPECT_LE(c.grbl.MaxBufferUsed(), FakeGrbl::kBufferSize);
    // Over 100 shows the buffer was driven to its limit, not kept under it by chance.
    EXPECT_GT(c.grbl.MaxBufferUsed(), 100);  // it was really full
    // Every M5 was rewritten with the dwell.
    EXPECT_EQ(c.grbl.CountLine("M5 G4 P0.5"), 20);
}

TEST(MC_MyGrblQueue, StrayAcknowledgementIsDroppedAndLogged)
{
    AppFolder app;
    Connected c;
    c.link.QueueReset();
    // The ack arrives with nothing queued.
    c.grbl.Send("ok\r\n");
    ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(c.link).BytesWaiting() > 0; }));
    // The poll's count stays at 0 after an unmatched ack.
    EXPECT_EQ(c.link.QueuePoll(), 0);  // never negative
    std::string cmd, reply;
    EXPECT_FALSE(c.link.Queue_GetResult(cmd, reply));
    EXPECT_NE(app.Log().find("Queue_GetResult empty!"), std::string::npos);
    // The stray "ok" must not acknowledge the next command.
    c.grbl.WithholdAcks(true);
    // The new command stays outstanding with no result, so the stray ack was not kept for it.
    ASSERT_TRUE(c.link.QueueSend("G0 X1"));
    EXPECT_EQ(c.link.QueuePoll(), 1);
    EXPECT_FALSE(c.link.Queue_GetResult(cmd, reply));

    // QueueReset clears the byte count, the commands and the replies together.
    c.link.QueueReset();
    EXPECT_EQ(c.link.BytesInFlight(), 0);
    EXPECT_TRUE(c.link.QueuedCommands().empty());
    EXPECT_TRUE(c.link.QueuedReplies().empty());
}

TEST(MC_MyGrblQueue, DumpLogsWhatIsOutstanding)
{
    AppFolder app;
    Connected c;
    c.link.QueueReset();
    c.grbl.WithholdAcks(true);
    ASSERT_TRUE(c.link.QueueSend("G1 X1"));
    ASSERT_TRUE(c.link.QueueSend("G1 X2"));
    // QueueDump logs each outstanding command and empties the list but keeps the byte count: 6 + 6
    // = 12.
    c.link.QueueDump();
    EXPECT_TRUE(c.link.QueuedCommands().empty());
    EXPECT_EQ(c.link.BytesInFlight(), 12);  // left for the next QueueReset
    std::string log = app.Log();
    EXPECT_NE(log.find("QueueCmd G1 X1"), std::string::npos);
    EXPECT_NE(log.find("QueueCmd G1 X2"), std::string::npos);
}

TEST(MC_MyGrblQueue, AlarmOrResetDuringAStreamStopsTheJob)
{
    // Two faults: an alarm, and a fresh banner that shows the controller restarted.
    for (bool alarm : {true, false}) {
        SCOPED_TRACE(alarm ? "alarm" : "reset");
        Connected c;
        c.link.QueueReset();
        c.grbl.WithholdAcks(true);
        ASSERT_TRUE(c.link.QueueSend("G1 X100 F100"));
        ASSERT_TRUE(c.grbl.WaitForHeldAcks(1, 2000));
        if (alarm)
            c.grbl.Alarm(2);
        else
            c.grbl.Send("\r\nGrbl 1.1h ['$' for help]\r\n");  // the board rebooted
        // Polling is what reads the fault; the fault holds the controller's line as text.
        ASSERT_TRUE(WaitFor([&] {
            c.link.QueuePoll();
            return !c.link.StreamFault().empty();
        }));
        EXPECT_EQ(c.link.StreamFault(), alarm ? "ALARM:2" : "Grbl 1.1h ['$' for help]");
        // While a fault is set, QueueSend refuses; QueueReset clears the fault.
        EXPECT_FALSE(c.link.QueueSend("G1 X0"));
        c.link.QueueReset();
        EXPECT_EQ(c.link.StreamFault(), "");
    }
}
