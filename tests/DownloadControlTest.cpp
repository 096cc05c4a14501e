/*
 * Runs DownloadControl's two handlers against a recording host and port, so that settings,
 * messages and port writes can be compared without a dialog or a cable. FormActivate turns the
 * host's buttons and delay text into port addresses and a delay count in a LinkState;
 * ButemulatClick then loads the host's file through an EmulatorLink that works from the same
 * state. A test that looks at port traffic or memory therefore activates first and clicks second.
 * One test swaps the recording port for a simulated emulator, to see where a byte lands.
 */
#include "control/DownloadControl.h"
#include "link/SimulatedEmulator.h"
#include "support/ElfBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

using B = Setup;

// The members are built in the order they stand here, and control takes host, link and state, so
// it has to come last. Tests change host and state after construction, and control works on those
// same objects.
struct ControlFixture {
    RecordingHost host;
    LinkState state;
    RecordingPort port;
    EmulatorLink link{port, state};
    DownloadControl control{host, link, state};

    void set(std::initializer_list<bool B::*> on)
    {
        host.buttons = Setup{};
        // Cleared by name so that a case's list alone decides these three, whatever a fresh Setup
        // gives them; a case can then have no format, port or delay button at all.
        host.buttons.ButHex = host.buttons.butp1 = host.buttons.butL200 = false;
        for (bool B::*button : on)
            host.buttons.*button = true;
    }
};

TEST(FormActivate, SettingsTransfer)
{
    struct Case {
        const char* name;
        std::initializer_list<bool B::*> buttons;
        std::string delayText;
        // An empty "before" is a default LinkState. Cases that expect a value to be kept start
        // from 1, 2, 3 instead, so an untouched field differs from one that was set.
        LinkState before;
        LinkState after;
        std::vector<std::string> events;
        // clang-format off
    } const cases[] = {
        {"defaults", {&B::butp1, &B::butL200}, "0000", {}, {0x378, 0x37A, 1}, {}},
        {"LPT 2", {&B::butp2, &B::butL200}, "0000", {}, {0x278, 0x27A, 1}, {}},
        {"both ports: LPT 2 wins", {&B::butp1, &B::butp2}, "", {1, 2, 3}, {0x278, 0x27A, 3}, {}},
        {"no port, no delay: kept", {}, "", {1, 2, 3}, {1, 2, 3}, {}},
        {"user 0250", {&B::butp1, &B::butusedef}, "0250", {}, {0x378, 0x37A, 250}, {}},
        {"user 0000 means no delay", {&B::butp1, &B::butusedef}, "0000", {0, 0, 1}, {0x378, 0x37A, 0}, {}},
        {"user 9999", {&B::butp1, &B::butusedef}, "9999", {}, {0x378, 0x37A, 9999}, {}},
        {"user digits past four ignored", {&B::butp1, &B::butusedef}, "12345", {}, {0x378, 0x37A, 1234}, {}},
        {"default ignores bad text", {&B::butp1, &B::butL200}, "12a4", {}, {0x378, 0x37A, 1}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        ControlFixture f;
        f.set(c.buttons);
        f.host.delay = c.delayText;
        f.state = c.before;
        f.control.FormActivate();
        EXPECT_EQ(f.state.DataPort, c.after.DataPort) << c.name;
        EXPECT_EQ(f.state.ControlPort, c.after.ControlPort) << c.name;
        // With butusedef the first four characters give the count: "12345" becomes 1234. With
        // butL200 the text is not read and the count is 1, even for "12a4"; with neither button
        // the old count stays.
        EXPECT_EQ(f.state.DelayCount, c.after.DelayCount) << c.name;
        EXPECT_EQ(f.host.events, c.events) << c.name;
        EXPECT_TRUE(f.port.writes.empty()) << "the transfer writes nothing to the port";
    }
}

TEST(FormActivate, BadUserDelayReportsOnceAndKeepsCount)
{
    // Each text breaks the rule of four leading digits in its own way: a letter, too few
    // characters, a blank, nothing at all, or a sign taking a digit's place.
    for (const std::string text : {"12a4", "123", " 123", "", "abcd", "-123"}) {
        ControlFixture f;
        f.set({&B::butp1, &B::butusedef});
        f.host.delay = text;
        f.state.DelayCount = 1;
        f.control.FormActivate();
        // The order counts: the message comes first, then the text is reset.
        EXPECT_EQ(f.host.events, (std::vector<std::string>{"box Delay Setting Error ", "delay 0000"})) << text;
        // The reset to "0000" changes only the text. The count stays 1 until the next activation
        // reads it and makes it 0.
        EXPECT_EQ(f.state.DelayCount, 1) << text;
        // The reset text passes at the next activation.
        f.control.FormActivate();
        EXPECT_EQ(f.state.DelayCount, 0) << text;
    }
}

TEST(ButemulatClick, DispatchRunsEveryHoldingRowInOrder)
{
    struct Case {
        std::initializer_list<bool B::*> buttons;
        std::vector<std::string> endTexts;
        // clang-format off
    } const cases[] = {
        {{&B::ButHex}, {"end of intelhex "}},
        {{&B::ButHex, &B::buteven}, {"End Of Intelhex Even "}},
        {{&B::ButHex, &B::butode}, {"End Of Intelhex Odd"}},
        {{&B::butmot}, {"End Of Motorola File"}},
        {{&B::butmot, &B::buteven}, {"End Of Motorola Even File"}},
        {{&B::butmot, &B::butode}, {"End Of Motorola ode File"}},
        {{&B::butbin}, {"End Of Obj File"}},
        {{&B::butbin, &B::buteven}, {"End Of ObjFile Even"}},
        {{&B::butbin, &B::butode}, {"End Of ObjFile Odd"}},
        // States the dialog never produces, still dispatched row by row.
        {{&B::ButHex, &B::buteven, &B::butode}, {"End Of Intelhex Even ", "End Of Intelhex Odd"}},
        {{&B::ButHex, &B::butbin}, {"end of intelhex ", "End Of Obj File"}},
        {{&B::ButHex, &B::butmot, &B::butbin}, {"end of intelhex ", "End Of Motorola File", "End Of Obj File"}},
        {{}, {}},
    };
    // clang-format on
    TempFile empty("");
    for (const auto& c : cases) {
        ControlFixture f;
        f.set(c.buttons);
        f.host.file = empty.path();
        f.control.ButemulatClick();
        std::vector<std::string> ends;
        // Each run that ends leaves one status text. Cutting its 17-character offset prefix leaves
        // the end text, and substr throws if a status is shorter than that.
        for (const auto& s : f.host.only("status"))
            if (s != "Busy")
                ends.push_back(s.substr(std::string("Offset = 0000 H  ").size()));
        EXPECT_EQ(ends, c.endTexts);
        // An empty file has no Intel HEX end-of-file record: each Intel HEX
        // run says so after its load, and only those.
        std::vector<std::string> boxes;
        // The search leaves out the first letter because the plain run writes "intelhex" and the
        // even and odd runs "Intelhex".
        for (const auto& end : c.endTexts)
            if (end.find("ntelhex") != std::string::npos)
                boxes.push_back(empty.path() + " has no end-of-file record: the file may not be completely written");
        EXPECT_EQ(f.host.boxes, boxes);
    }
}

// The command line's ELF format, which no button of the dialog sets, goes
// through the same rows, lane by lane.
TEST(ButemulatClick, ElfRowsByLane)
{
    TempFile elf(ElfBuilder::oneSegment("\x4E\x71\x4E\x75", 0x100, 0x100, false, true).build());
    for (const ByteLane lane : {ByteLane::AllBytes, ByteLane::EvenBytes, ByteLane::OddBytes}) {
        ControlFixture f;
        f.host.buttons = makeSetup(FileFormat::Elf, lane, 1, std::nullopt, "0000 ", "");
        f.host.file = elf.path();
        EXPECT_EQ(f.control.ButemulatClick(), RunEnd::Completed);
        // Indexed by the lane's numeric value, so the texts must keep the order of ByteLane.
        const char* const ends[] = {"End Of Elf File", "End Of ElfFile Even", "End Of ElfFile Odd"};
        EXPECT_EQ(f.host.status, std::string("Offset = 0000 H  ") + ends[static_cast<int>(lane)]);
        EXPECT_TRUE(f.host.boxes.empty());
    }
}

// The desktop program's formats have no ELF: its hint converts to a new
// file beside the image, never over it, whatever the image is named.
TEST(ElfConversionHint, NamesANewFile)
{
    // The suffix is added to the whole name. Replacing the extension would turn fw.hex into
    // itself, and objcopy would write over its own input.
    EXPECT_EQ(elfConversionHint("fw.hex"),
              "fw.hex is an ELF file, a linker's output: convert it first, e.g. objcopy -O ihex fw.hex fw.hex.hex");
    EXPECT_EQ(elfConversionHint("out/fw"),
              "out/fw is an ELF file, a linker's output: convert it first, e.g. objcopy -O ihex out/fw out/fw.hex");
}

TEST(ButemulatClick, EmptyFileNameBecomesWildcard)
{
    ControlFixture f;
    // Puts the port addresses into the state; the write to 0x37A checked below depends on it.
    f.control.FormActivate();
    f.host.file = "";
    EXPECT_EQ(f.control.ButemulatClick(), RunEnd::OpenFailed);
    EXPECT_EQ(f.host.file, "*.* ");
    EXPECT_EQ(f.host.boxes, (std::vector<std::string>{"File Not Found "}));
    // Even when the file can't be opened, the control port gets this one write; no data byte
    // follows.
    EXPECT_EQ(f.port.writes, (std::vector<PortWrite>{{0x37A, 0x04}}));

    ControlFixture spaces;
    spaces.host.file = "   ";
    spaces.control.ButemulatClick();
    EXPECT_EQ(spaces.host.file, "   ") << "a name of blanks is not empty";
}

TEST(ButemulatClick, BadOffsetDigitStillLoadsWithParsedValue)
{
    TempFile image(bytes({0x42}));
    LinkState state;
    RecordingHost host;
    // A simulated emulator in place of the recording port: it keeps a memory, so the test can
    // check the address a byte reaches. Its base must match the data port that activation selects.
    SimulatedEmulator sim(0x378);
    EmulatorLink link(sim, state);
    DownloadControl control(host, link, state);
    host.buttons = makeSetup(FileFormat::Binary, ByteLane::AllBytes, 1, {}, {}, {});
    host.file = image.path();
    host.offset = "12X4 ";
    control.FormActivate();
    control.ButemulatClick();
    EXPECT_EQ(host.boxes, (std::vector<std::string>{"Offset Adress Error"}));
    // "12X4 " counts as 0x1200: the digits before the X keep their places, and the 4 after it adds
    // nothing. The message does not stop the load.
    EXPECT_EQ(sim.memory()[0x1200], 0x42);
    EXPECT_EQ(host.status, "Offset = 0000H  End Of Obj File");
}

} // namespace
} // namespace eprom::test
