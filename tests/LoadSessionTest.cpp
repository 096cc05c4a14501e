// The load session's reloads that send only what changed: after every load
// the emulator must hold exactly what a full load of the same image gives,
// with a WRITEBYTE for each changed byte and no other.
#include "control/LoadSession.h"
#include "link/PortBackends.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace eprom::test {
namespace {

// A session on the simulated emulator of LPT 1, binary images from offset 0.
struct Rig {
    RecordingHost host;
    PortBackends ports{"sim"};
    LoadSession session{host, ports};
    TempFile image{""};

    explicit Rig(bool changesOnly)
    {
        host.buttons = makeSetup(FileFormat::Binary, ByteLane::AllBytes, 1, {}, {}, {});
        host.file = image.path();
        session.setRecording(true);
        session.setSendOnlyChanges(changesOnly);
        session.takeSettings();
    }
    std::optional<RunEnd> load(const std::string& contents)
    {
        std::ofstream(image.path(), std::ios::binary | std::ios::trunc) << contents;
        return session.emulate();
    }
    const SimulatedEmulator& emulator() const { return *session.route().simulated; }
};

TEST(LoadSession, ChangesOnlyEndsWhereAFullLoadEnds)
{
    const std::string base = randomBytes(65536, 1);
    std::string oneByte = base;
    oneByte[0x1234] = static_cast<char>(~oneByte[0x1234]);
    std::string block = oneByte;
    for (std::size_t i = 0x8000; i < 0x9000; ++i)
        block[i] = static_cast<char>(block[i] + 1);
    // Covers the changed byte but not the block, which keeps what was loaded.
    const std::string shorter = base.substr(0, 0x2000);
    struct Step {
        const char* what;
        std::string image;
        std::uint64_t sent; // WRITEBYTEs of the changes-only session
        // clang-format off
    } const steps[] = {
        {"first load is full", base, 65536},
        {"the same image again", base, 0},
        {"one byte changed", oneByte, 1},
        {"a 4 KiB block changed", block, 4096},
        {"a shorter image", shorter, 1},
        {"back to the first image", base, 4096},
    };
    // clang-format on
    Rig full(false);
    Rig changes(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(full.load(step.image), RunEnd::Completed);
        EXPECT_EQ(changes.load(step.image), RunEnd::Completed);
        EXPECT_EQ(changes.session.bytesSent(), step.sent);
        EXPECT_EQ(changes.emulator().memory(), full.emulator().memory());
        EXPECT_EQ(changes.emulator().controlRegister(), 0x04) << "released";
        EXPECT_EQ(changes.host.status, full.host.status) << "the same summary";
    }
}

// Only the changed bytes, in ascending order, framed by the two releases.
// The user's delay still paces them (the loader's own run against the
// shadow goes without it, as nothing reaches the port there).
TEST(LoadSession, ChangesGoOutInAscendingOrderBetweenReleases)
{
    Rig rig(true);
    rig.host.buttons.butL200 = false;
    rig.host.buttons.butusedef = true;
    rig.host.delay = "0003";
    rig.session.takeSettings();
    std::string image = randomBytes(256, 2);
    rig.load(image);
    image[0x80] = static_cast<char>(image[0x80] ^ 1);
    image[0x10] = static_cast<char>(image[0x10] ^ 1);
    std::FILE* trace = std::tmpfile();
    rig.session.setTrace(trace);
    rig.load(image);
    rig.session.setTrace(nullptr);
    const std::string lines = drain(trace);
    EXPECT_EQ(rig.session.linkState().DelayCount, 3);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "37A 04\n37A 0C\n378 10\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 %02X\n37A 0D\n37A 0C\n"
                  "37A 0C\n378 80\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 %02X\n37A 0D\n37A 0C\n37A 04\n",
                  static_cast<unsigned char>(image[0x10]), static_cast<unsigned char>(image[0x80]));
    EXPECT_EQ(lines, expected);
}

// A load that does not run to its end leaves the shadow unknown: the next
// load sends everything again.
TEST(LoadSession, AfterAFailedLoadTheNextIsFull)
{
    Rig rig(true);
    const std::string image = randomBytes(512, 3);
    rig.load(image);
    rig.host.file = rig.image.path() + ".missing";
    EXPECT_EQ(rig.session.emulate(), RunEnd::OpenFailed);
    rig.host.file = rig.image.path();
    rig.load(image);
    EXPECT_EQ(rig.session.bytesSent(), 512u);

    const std::atomic<bool> stop{true};
    rig.session.setStopFlag(&stop);
    EXPECT_EQ(rig.load(image), RunEnd::Stopped);
    rig.session.setStopFlag(nullptr);
    rig.load(image);
    EXPECT_EQ(rig.session.bytesSent(), 512u);
}

} // namespace
} // namespace eprom::test
