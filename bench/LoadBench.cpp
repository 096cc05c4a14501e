// What the program costs around the printer port: a whole load run of a
// 64 KiB image (open, read, parse, lane rule, ten port writes and eleven
// delay steps per byte, progress, close) through a port that throws its
// writes away, with DelayCount 0. The port itself takes about 10 us per byte
// on real hardware; the core should stay below 1% of that.
#include "link/EmulatorLink.h"
#include "loaders/ImageLoader.h"
#include "loaders/LoadHost.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace eprom {
namespace {

constexpr std::size_t kImageSize = 65536;
constexpr int kRecordBytes = 16; // what objcopy writes; longer records parse cheaper per byte

class DiscardingPort final : public PortOutput {
public:
    void out(std::uint16_t, std::uint8_t) override {}
};

class SilentHost final : public LoadHost {
public:
    explicit SilentHost(std::string file) : file_(std::move(file)) {}
    void showProgress(std::int64_t count, std::string_view) override { benchmark::DoNotOptimize(count); }
    void setMessageText(std::string_view) override {}
    void showMessage(std::string_view) override { std::abort(); } // the images are clean
    // The loader is given its format and lane; it reads the file name and
    // the offset text from here.
    Setup readSetup() override { return makeSetup(FileFormat::Binary, ByteLane::AllBytes, 1, "0000", "0000 ", file_); }
    void setOffsetText(std::string_view) override {}

private:
    std::string file_;
};

std::string hexPair(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Three files of the same 64 KiB of pseudo-random data, CR LF line ends.
struct Images {
    std::filesystem::path dir;
    std::string bin, hex, srec;

    Images()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "eprom-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::mt19937 random(7);
        std::string data(kImageSize, '\0');
        for (auto& c : data)
            c = static_cast<char>(random());

        std::string hexText, srecText = "S00F000068656C6C6F202020202000003C\r\n";
        for (std::size_t at = 0; at < kImageSize; at += kRecordBytes) {
            std::string pairs;
            // The record's address and data bytes summed, for both checksums.
            unsigned sum = static_cast<unsigned>((at >> 8) + (at & 0xFF));
            for (int i = 0; i < kRecordBytes; ++i) {
                pairs += hexPair(static_cast<unsigned char>(data[at + i]));
                sum += static_cast<unsigned char>(data[at + i]);
            }
            const std::string address = hexPair(static_cast<unsigned>(at >> 8)) + hexPair(static_cast<unsigned>(at));
            hexText += ':';
            hexText += hexPair(kRecordBytes) + address + "00" + pairs + hexPair(0x100 - (sum + kRecordBytes)) + "\r\n";
            srecText += "S1";
            srecText += hexPair(kRecordBytes + 3) + address + pairs + hexPair(~(sum + kRecordBytes + 3)) + "\r\n";
        }
        hexText += ":00000001FF\r\n";
        srecText += "S9030000FC\r\n";
        bin = write("image.bin", data);
        hex = write("image.hex", hexText);
        srec = write("image.s19", srecText);
    }
    ~Images() { std::filesystem::remove_all(dir); }

    std::string write(const char* name, const std::string& contents) const
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    const std::string& of(FileFormat format) const
    {
        return format == FileFormat::Binary ? bin : format == FileFormat::IntelHex ? hex : srec;
    }
};

const Images& images()
{
    static const Images instance;
    return instance;
}

// How a run places its bytes beyond the format and the lane.
enum class Variant { Plain, Halved, Fill };

void LoadRun(benchmark::State& state)
{
    const auto format = static_cast<FileFormat>(state.range(0));
    const auto lane = static_cast<ByteLane>(state.range(1));
    const auto variant = static_cast<Variant>(state.range(2));
    DiscardingPort port;
    LinkState link{0x378, 0x37A, 0};
    EmulatorLink emulator(port, link);
    SilentHost host(images().of(format));
    ImageLoader loader(emulator, host);
    if (variant == Variant::Halved)
        loader.setLaneAddress(LaneAddress::Halved);
    if (variant == Variant::Fill)
        loader.setFill(FillRule{0xFF, 65536}); // the image covers the part: only the bookkeeping costs
    for (auto _ : state) {
        if (loader.run(format, lane, 0) != RunEnd::Completed)
            state.SkipWithError("load did not complete");
    }
    // An emulator byte is a byte written into the emulator: a split lane
    // writes half the image but still reads and parses all of it.
    const auto written = static_cast<double>(lane == ByteLane::AllBytes ? kImageSize : kImageSize / 2);
    state.SetBytesProcessed(static_cast<std::int64_t>(written) * state.iterations());
    state.counters["ns_per_byte"] =
        benchmark::Counter(written, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The fill alone: an image of one byte, then 65,535 fill bytes, each a
// whole handshake through the port that discards its writes.
void FillRun(benchmark::State& state)
{
    static const std::string oneByte = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "eprom-bench-one.hex").string();
        std::ofstream(path, std::ios::binary) << ":0100000055AA\r\n:00000001FF\r\n";
        return path;
    }();
    DiscardingPort port;
    LinkState link{0x378, 0x37A, 0};
    EmulatorLink emulator(port, link);
    SilentHost host(oneByte);
    ImageLoader loader(emulator, host);
    loader.setFill(FillRule{0xFF, 65536});
    for (auto _ : state) {
        if (loader.run(FileFormat::IntelHex, ByteLane::AllBytes, 0) != RunEnd::Completed)
            state.SkipWithError("load did not complete");
    }
    state.counters["ns_per_byte"] =
        benchmark::Counter(65535, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* const kFormatNames[] = {"ihex", "srec", "bin"};
const char* const kLaneNames[] = {"all", "even", "odd"};

void registerAll()
{
    for (const FileFormat format : {FileFormat::Binary, FileFormat::IntelHex, FileFormat::Motorola})
        for (const ByteLane lane : {ByteLane::AllBytes, ByteLane::EvenBytes, ByteLane::OddBytes}) {
            const std::string name = std::string("LoadRun/") + kFormatNames[static_cast<int>(format)] + "/" +
                                     kLaneNames[static_cast<int>(lane)];
            benchmark::RegisterBenchmark(name.c_str(), LoadRun)
                ->Args({static_cast<int>(format), static_cast<int>(lane), static_cast<int>(Variant::Plain)})
                ->Unit(benchmark::kMicrosecond);
        }
    // The halved rule (the ROM pair's address wrap and its collision table)
    // and the bookkeeping of a fill.
    for (const FileFormat format : {FileFormat::IntelHex, FileFormat::Motorola})
        for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes}) {
            const std::string name = std::string("LoadRun/") + kFormatNames[static_cast<int>(format)] + "/" +
                                     kLaneNames[static_cast<int>(lane)] + "/halved";
            benchmark::RegisterBenchmark(name.c_str(), LoadRun)
                ->Args({static_cast<int>(format), static_cast<int>(lane), static_cast<int>(Variant::Halved)})
                ->Unit(benchmark::kMicrosecond);
        }
    for (const FileFormat format : {FileFormat::Binary, FileFormat::IntelHex})
        benchmark::RegisterBenchmark(
            (std::string("LoadRun/") + kFormatNames[static_cast<int>(format)] + "/all/fill").c_str(), LoadRun)
            ->Args({static_cast<int>(format), static_cast<int>(ByteLane::AllBytes), static_cast<int>(Variant::Fill)})
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FillRun/64K", FillRun)->Unit(benchmark::kMicrosecond);
}

} // namespace
} // namespace eprom

int main(int argc, char** argv)
{
    eprom::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
