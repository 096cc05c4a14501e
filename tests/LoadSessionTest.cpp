// The load session's reloads that send only what changed: after every load
// the emulator must hold exactly what a full load of the same image gives,
// with a WRITEBYTE for each changed byte and no other.
#include "control/ReloadSession.h"
#include "link/PortBackends.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <random>

namespace eprom::test {
namespace {

// A session on the simulated emulator of LPT 1, binary images from offset 0.
struct Rig {
    RecordingHost host;
    PortBackends ports{"sim"};
    LoadSession session{host, ports};
    ReloadSession reload;
    TempFile image{""};

    explicit Rig(bool changesOnly) : reload(session, changesOnly)
    {
        host.buttons = makeSetup(FileFormat::Binary, ByteLane::AllBytes, 1, {}, {}, {});
        host.file = image.path();
        session.takeSettings();
    }
    std::optional<RunEnd> load(const std::string& contents)
    {
        std::ofstream(image.path(), std::ios::binary | std::ios::trunc) << contents;
        return reload.emulate();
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
        EXPECT_EQ(changes.reload.bytesSent(), step.sent);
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
    EXPECT_EQ(rig.reload.emulate(), RunEnd::OpenFailed);
    rig.host.file = rig.image.path();
    rig.load(image);
    EXPECT_EQ(rig.reload.bytesSent(), 512u);

    const std::atomic<bool> stop{true};
    rig.session.setStopFlag(&stop);
    EXPECT_EQ(rig.load(image), RunEnd::Stopped);
    rig.session.setStopFlag(nullptr);
    rig.load(image);
    EXPECT_EQ(rig.reload.bytesSent(), 512u);
}

// The emulator on another port pair holds nothing this session loaded: the
// next load there, and the one back on the first pair, send everything.
TEST(LoadSession, AnotherPortPairGetsAFullLoad)
{
    Rig rig(true);
    const std::string image = randomBytes(300, 4);
    rig.load(image);
    rig.load(image);
    EXPECT_EQ(rig.reload.bytesSent(), 0u);
    for (bool Setup::*pair : {&Setup::butp2, &Setup::butp1}) {
        rig.host.buttons.butp1 = rig.host.buttons.butp2 = false;
        rig.host.buttons.*pair = true;
        rig.session.takeSettings();
        rig.load(image);
        EXPECT_EQ(rig.reload.bytesSent(), 300u);
        EXPECT_EQ(std::memcmp(rig.emulator().memory().data(), image.data(), image.size()), 0);
    }
}

// Forwards to a RecordingHost, and throws from the progress display when
// armed: a failure no load run expects.
class ThrowingHost final : public DownloadHost {
public:
    explicit ThrowingHost(RecordingHost& inner) : inner_(inner) {}
    void showProgress(std::int64_t count, std::string_view word) override
    {
        if (armed)
            throw std::runtime_error("out of the blue");
        inner_.showProgress(count, word);
    }
    void setMessageText(std::string_view text) override { inner_.setMessageText(text); }
    void showMessage(std::string_view text) override { inner_.showMessage(text); }
    Setup readSetup() override { return inner_.readSetup(); }
    void setOffsetText(std::string_view text) override { inner_.setOffsetText(text); }
    void setDelayText(std::string_view text) override { inner_.setDelayText(text); }
    void setFileName(std::string_view text) override { inner_.setFileName(text); }
    bool armed = false;

private:
    RecordingHost& inner_;
};

// An exception nobody expects, from the middle of a recorded or a
// changes-only load: the link is pointed back at its port and the delay is
// the user's again, so the next load reaches the emulator as paced before.
TEST(LoadSession, AnUnexpectedFailureUndoesEveryTemporaryChange)
{
    for (const bool changesOnly : {false, true}) {
        SCOPED_TRACE(changesOnly ? "changes only" : "recorded");
        RecordingHost recorded;
        ThrowingHost host(recorded);
        PortBackends ports{"sim"};
        LoadSession session{host, ports};
        ReloadSession reload(session, changesOnly);
        TempFile image(randomBytes(200, 6));
        recorded.buttons = makeSetup(FileFormat::Binary, ByteLane::AllBytes, 1, "0003", {}, {});
        recorded.delay = "0003";
        recorded.file = image.path();
        session.takeSettings();
        ASSERT_EQ(reload.emulate(), RunEnd::Completed);
        host.armed = true;
        EXPECT_THROW(reload.emulate(), std::runtime_error);
        host.armed = false;
        EXPECT_EQ(session.linkState().DelayCount, 3);
        EXPECT_EQ(session.route().simulated->controlRegister(), 0x04) << "released";
        const std::string other = randomBytes(200, 7);
        std::ofstream(image.path(), std::ios::binary | std::ios::trunc) << other;
        ASSERT_EQ(session.emulate(), RunEnd::Completed);
        EXPECT_EQ(std::memcmp(session.route().simulated->memory().data(), other.data(), other.size()), 0)
            << "the load reached the emulator";
    }
}

} // namespace
} // namespace eprom::test
