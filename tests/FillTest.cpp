// --fill: after the image, the part's unwritten addresses get the fill byte,
// so the emulator holds what a device programmer puts into the part from the
// same file (srec_cat's -fill is the programmer here). And the halved rule
// on whole command lines: a ROM pair linked high, an image too large for it.
#include "app/ExitStatus.h"
#include "control/ReloadSession.h"
#include "link/PortBackends.h"
#include "support/LoadFixture.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/ToolDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <zlib.h>

namespace eprom::test {
namespace {

// Three records, one of them odd-sized, none at the part's ends.
const char* const kThreeRecords = ":0400100001020304E2\n"
                                  ":03123400A5B6C795\n"
                                  ":027FF000EE772A\n"
                                  ":00000001FF\n";

std::string reportValue(const std::string& out, const std::string& name)
{
    const std::size_t at = out.find(name + ": ");
    return at == std::string::npos ? "(none)"
                                   : out.substr(at + name.size() + 2, out.find('\n', at) - at - name.size() - 2);
}

TEST(Fill, DumpIsWhatAProgrammerFillsAndTheReportItsChecksums)
{
    ToolDir dir;
    dir.put("rom.hex", kThreeRecords);
    struct Case {
        const char* option;
        const char* byte;
    } const cases[] = {{"--fill", "FF"}, {"--fill=00", "00"}, {"--fill=a5", "A5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string dump = dir.path("dump.bin").string();
        const std::string trace = dir.path("trace").string();
        const CliResult r = runCli({"--port", "sim", c.option, "--size", "27256", "--report", "--dump", dump, "--trace",
                                    trace, dir.path("rom.hex").string()});
        EXPECT_EQ(r.status, kExitOk) << r.err;
        ASSERT_EQ(
            dir.sh(std::string("srec_cat rom.hex -intel -fill 0x") + c.byte + " 0 0x8000 -o expected.bin -binary"), 0);
        const std::string memory = dir.get("dump.bin");
        ASSERT_EQ(memory.size(), 65536u);
        const std::string part = memory.substr(0, 0x8000);
        EXPECT_TRUE(part == dir.get("expected.bin"));
        EXPECT_EQ(memory.substr(0x8000), std::string(0x8000, '\xFF')) << "nothing beyond the part";
        // Every fill byte is a handshake of its own, after the image's 9.
        EXPECT_EQ(count(readFile(trace), "37A 0D\n"), 0x8000u);

        unsigned sum = 0;
        for (const char byte : part)
            sum += static_cast<unsigned char>(byte);
        const auto crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.data()), 0x8000);
        char sums[2][16];
        std::snprintf(sums[0], sizeof sums[0], "0x%04X", sum & 0xFFFF);
        std::snprintf(sums[1], sizeof sums[1], "0x%08X", static_cast<unsigned>(crc));
        EXPECT_EQ(reportValue(r.out, "sum16"), sums[0]);
        EXPECT_EQ(reportValue(r.out, "crc32"), sums[1]);
        EXPECT_EQ(reportValue(r.out, "ranges"), "0010-0013 1234-1236 7FF0-7FF1") << "the image's";
        EXPECT_EQ(reportValue(r.out, "bytes written"), "9");
        EXPECT_EQ(reportValue(r.out, "filled"), std::string("32759 bytes with ") + c.byte);
        EXPECT_EQ(reportValue(r.out, "checksums"), "of the emulator's contents, the fill included");
    }
}

// The JSON line counts the fill apart from the image, in the report and in
// what was sent.
TEST(Fill, JsonLineCarriesTheFill)
{
    ToolDir dir;
    dir.put("rom.hex", kThreeRecords);
    const CliResult r =
        runCli({"--port", "sim", "--fill=00", "--size", "32K", "--report=json", dir.path("rom.hex").string()});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    for (const char* piece :
         {R"("sent":32768,"fillSent":32759,)", R"("bytes":9,)", R"("outside":0,"fill":"00","filled":32759})"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << " in " << r.out;
}

// Without --fill nothing but the image is written, and the report says
// nothing of a fill.
TEST(Fill, WithoutItOnlyTheImageIsWritten)
{
    ToolDir dir;
    dir.put("rom.hex", kThreeRecords);
    const std::string trace = dir.path("trace").string();
    const CliResult r = runCli({"--port", "sim", "--report", "--trace", trace, dir.path("rom.hex").string()});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(count(readFile(trace), "37A 0D\n"), 9u);
    EXPECT_EQ(r.out.find("fill"), std::string::npos) << r.out;
}

// A session on the simulated emulator of LPT 1 with a 32 KiB fill, Intel HEX.
struct FillRig {
    RecordingHost host;
    PortBackends ports{"sim"};
    LoadSession session{host, ports};
    ReloadSession reload;
    TempFile image{""};

    FillRig(bool changesOnly, std::uint8_t byte) : reload(session, changesOnly)
    {
        host.buttons = makeSetup(FileFormat::IntelHex, ByteLane::AllBytes, 1, {}, {}, {});
        host.file = image.path();
        session.takeSettings();
        session.setFill(FillRule{byte, 0x8000});
    }
    std::optional<RunEnd> load(const std::string& contents)
    {
        std::ofstream(image.path(), std::ios::binary | std::ios::trunc) << contents;
        return reload.emulate();
    }
    const SimulatedEmulator& emulator() const { return *session.route().simulated; }
};

// The changes-only reload compares against the image plus the fill: a
// one-byte change sends one byte, a record dropped sends exactly its bytes,
// now the fill's. Each step ends where a full load with the fill ends.
TEST(Fill, ReloadSendsOnlyWhatChangedAgainstImageAndFill)
{
    const std::string base = kThreeRecords;
    std::string oneByte = base;
    oneByte.replace(oneByte.find("A5B6C795"), 8, "A5B7C794"); // B6 -> B7
    std::string shorter = oneByte;
    shorter.erase(shorter.find(":027FF0"), std::string(":027FF000EE772A\n").size());
    struct Step {
        const char* what;
        std::string image;
        std::uint64_t sent;   // WRITEBYTEs of the changes-only session
        std::uint64_t filled; // of them the fill's
        // clang-format off
    } const steps[] = {
        {"first load: the image and the fill", base, 0x8000, 0x8000 - 9},
        {"the same image again", base, 0, 0},
        {"one byte changed", oneByte, 1, 0},
        {"a record dropped", shorter, 2, 2},
        {"the record back", oneByte, 2, 0},
    };
    // clang-format on
    for (const std::uint8_t byte : {0xFF, 0x00}) {
        FillRig full(false, byte);
        FillRig changes(true, byte);
        // Garbage where the image has nothing: what the fill is for.
        const std::string garbage = ":04100000DEADBEEFB4\n:027FF00011225C\n:00000001FF\n";
        full.session.setFill(std::nullopt);
        EXPECT_EQ(full.load(garbage), RunEnd::Completed);
        full.session.setFill(FillRule{byte, 0x8000});
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(full.load(step.image), RunEnd::Completed);
            EXPECT_EQ(changes.load(step.image), RunEnd::Completed);
            EXPECT_EQ(changes.reload.bytesSent(), step.sent);
            EXPECT_EQ(changes.reload.fillSent(), step.filled);
            EXPECT_EQ(changes.emulator().memory(), full.emulator().memory());
            EXPECT_EQ(changes.emulator().memory()[0x1000], byte) << "the garbage is filled over";
            EXPECT_EQ(changes.host.boxes, std::vector<std::string>{});
        }
        EXPECT_EQ(changes.emulator().memory()[0x7FF0], 0xEE);
    }
}

// Sets a stop flag once a number of delay steps have passed: a stop that
// comes in the middle of the fill.
class StopAfter final : public DelayObserver {
public:
    StopAfter(std::atomic<bool>& stop, int steps) : stop_(stop), left_(steps) {}
    void delayed(std::uint32_t) override
    {
        if (--left_ == 0)
            stop_ = true;
    }

private:
    std::atomic<bool>& stop_;
    int left_;
};

// The fill is part of the load: a stop during it ends the run between two
// bytes and releases the emulator, as a stop between image bytes does.
TEST(Fill, StopDuringTheFillReleasesTheEmulator)
{
    LoadFixture f;
    std::atomic<bool> stop{false};
    StopAfter observer(stop, 11 * 100); // eleven delay steps per byte
    f.link.setDelayObserver(&observer);
    f.loader.setStopFlag(&stop);
    f.loader.setFill(FillRule{0x00, 65536});
    EXPECT_EQ(f.load(":0100000055AA\n", FileFormat::IntelHex, ByteLane::AllBytes, 0), RunEnd::Stopped);
    EXPECT_EQ(f.sim.bytesStored(), 100u); // the image's byte and 99 of the fill
    EXPECT_EQ(f.loader.filledCount(), 99u);
    EXPECT_EQ(f.sim.controlRegister(), 0x04) << "released";
    EXPECT_EQ(f.at(0x0063), 0x00);
    EXPECT_EQ(f.at(0x0064), 0xFF);
}

// eprom-load --watch --fill: each load's line counts the image's bytes and
// the fill's apart, and a reload sends only what changed against both.
TEST(Fill, WatchLinesCountTheImageAndTheFillApart)
{
    ToolDir dir;
    const std::filesystem::path image = dir.path("rom.hex");
    const auto save = [&](const std::string& contents) {
        std::ofstream(dir.path("new.hex"), std::ios::binary) << contents;
        std::filesystem::rename(dir.path("new.hex"), image);
    };
    save(kThreeRecords);
    const std::string out = dir.path("out").string();
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader(
        {"--port", "sim", "--watch", "--fill", "--size", "27256", "--dump", dir.path("m.bin").string(), image.string()},
        outFd);
    ::close(outFd);
    ASSERT_GE(child, 0);
    const auto lines = [&] {
        std::vector<std::string> all;
        std::istringstream text(readFile(out));
        for (std::string line; std::getline(text, line);)
            all.push_back(line.substr(line.find(' ') + 1)); // without the time
        return all;
    };
    std::string image2 = kThreeRecords;
    image2.replace(image2.find("A5B6C795"), 8, "A5B7C794");
    std::string image3 = image2;
    image3.erase(image3.find(":027FF0"), std::string(":027FF000EE772A\n").size());
    const std::string summary = "Offset = 0000 H  end of intelhex   ";
    const std::vector<std::pair<std::string, std::string>> steps{
        {"", summary + "9 bytes written  32759 filled with FF"},
        {image2, summary + "1 byte written  0 filled with FF"},
        {image3, summary + "0 bytes written  2 filled with FF"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            save(steps[i].first);
        ASSERT_TRUE(eventually([&] { return lines().size() > i; })) << "no load " << i + 1;
        EXPECT_EQ(lines()[i], steps[i].second);
    }
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string memory = readFile(dir.path("m.bin"));
    EXPECT_EQ(memory.substr(0x7FF0, 2), "\xFF\xFF");
    EXPECT_EQ(memory[0x1235], '\xB7');
}

// With --pair both emulators get their lane and the fill over the rest of
// the part. The image sits at 0x3F0401: its ROM addresses start at 0x8200
// (0x3E0000 is a whole number of 128 KiB pairs below it).
TEST(Fill, PairFillsBothEmulators)
{
    ToolDir dir;
    dir.put("pattern.bin", randomBytes(1001, 9));
    ASSERT_EQ(dir.sh("srec_cat pattern.bin -binary -offset 0x3F0401 -o rom.hex -intel"), 0);
    const CliResult r = runCli({"--port", "sim", "--pair", "--lane-address", "halved", "--fill=00", "--dump",
                                dir.path("m.bin").string(), dir.path("rom.hex").string()});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    for (const auto& [lpt, parity] : {std::pair{"1", "0"}, std::pair{"2", "1"}}) {
        SCOPED_TRACE(lpt);
        ASSERT_EQ(dir.sh(std::string("srec_cat rom.hex -intel -offset -0x3E0000 -split 2 ") + parity +
                         " -fill 0x00 0 0x10000 -o expected.bin -binary"),
                  0);
        EXPECT_TRUE(dir.get(std::string("m.lpt") + lpt + ".bin") == dir.get("expected.bin"));
    }
}

// A 68000 program linked where its board maps the ROMs, 0xF80000, by the
// GNU toolchain, loads as a pair: each emulator holds its lane from ROM
// address 0, as srec_cat's split of the same file gives it.
TEST(HalvedPair, ImageLinkedHighByAnM68kToolchain)
{
    ToolDir dir;
    if (dir.sh("command -v m68k-linux-gnu-as && command -v m68k-linux-gnu-ld") != 0)
        GTEST_SKIP() << "binutils-m68k-linux-gnu is not installed";
    dir.put("rom.s", "    .text\n"
                     "    .globl _start\n"
                     "_start:\n"
                     "    .long 0x00FFFFFE, start\n" // the reset vectors: stack, then program counter
                     "start:\n"
                     "    lea     table(%pc), %a0\n"
                     "    move.w  #15, %d0\n"
                     "loop:\n"
                     "    move.b  (%a0)+, 0xE00001\n"
                     "    dbra    %d0, loop\n"
                     "    bra.s   start\n"
                     "table:\n"
                     "    .ascii  \"Hello, 68000 ROM\"\n"
                     "    .fill   3000, 1, 0x4E\n");
    ASSERT_EQ(dir.sh("m68k-linux-gnu-as -m68000 -o rom.o rom.s && m68k-linux-gnu-ld -Ttext=0xF80000 -o rom.elf "
                     "rom.o && m68k-linux-gnu-objcopy -O srec rom.elf rom.s28"),
              0);
    const CliResult r = runCli({"--port", "sim", "--format", "srec", "--pair", "--lane-address", "halved", "--dump",
                                dir.path("m.bin").string(), dir.path("rom.s28").string()});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    for (const auto& [lpt, parity] : {std::pair{"1", "0"}, std::pair{"2", "1"}}) {
        SCOPED_TRACE(lpt);
        ASSERT_EQ(dir.sh(std::string("srec_cat rom.s28 -motorola -offset -0xF80000 -split 2 ") + parity +
                         " -fill 0xFF 0 0x10000 -o expected.bin -binary"),
                  0);
        const std::string memory = dir.get(std::string("m.lpt") + lpt + ".bin");
        EXPECT_TRUE(memory == dir.get("expected.bin"));
        // The reset vector's high bytes: 00 FF on the even lane, FF FE on the odd.
        EXPECT_EQ(static_cast<unsigned char>(memory[0]), parity[0] == '0' ? 0x00 : 0xFF);
    }
}

// Two 64 KiB ROMs and four bytes more: each lane's run goes to its end and
// says that 2 of its bytes met others, and the command exits 3.
TEST(HalvedPair, ImageLargerThanThePairExits3)
{
    ToolDir dir;
    dir.put("big.bin", randomBytes(131072 + 4, 10));
    ASSERT_EQ(dir.sh("srec_cat big.bin -binary -o big.hex -intel"), 0);
    const CliResult even =
        runCli({"--port", "sim", "--lane", "even", "--lane-address", "halved", dir.path("big.hex").string()});
    EXPECT_EQ(even.status, kExitReported);
    EXPECT_EQ(even.err,
              "2 bytes of the image share a ROM address with others: the image is larger than the ROM pair\n");
    const CliResult pair =
        runCli({"--port", "sim", "--pair", "--lane-address", "halved", dir.path("big.hex").string()});
    EXPECT_EQ(pair.status, kExitReported);
    EXPECT_EQ(count(pair.err, "2 bytes of the image share a ROM address"), 2u) << pair.err;
}

} // namespace
} // namespace eprom::test
