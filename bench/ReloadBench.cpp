// What a reload costs when only part of the image changed: a 64 KiB binary
// image loaded in full, then reloaded after a 1-byte and after a 4 KiB
// change, through the load session that sends only the changed bytes, on the
// simulated emulator with DelayCount 0; and the same with --fill over a
// 32 KiB image. Each iteration switches between two
// images that differ in exactly those bytes, so every reload sends them.
// The counter `writebytes` is the handshakes per load; on a real port each
// costs about 10 µs, which dominates the loader's own time.
#include "control/ReloadSession.h"
#include "link/PortBackends.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

constexpr std::size_t kImageSize = 65536;

std::string writeImage(const std::string& name, std::size_t changed, std::size_t size = kImageSize)
{
    std::mt19937 random(11);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(random());
    for (std::size_t i = 0; i < changed; ++i)
        data[0x4000 + i] = static_cast<char>(~data[0x4000 + i]);
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << data;
    return path.string();
}

// Binary image, all bytes, LPT 1, user delay 0000; shows nothing.
class BenchHost final : public eprom::DownloadHost {
public:
    void showProgress(std::int64_t count, std::string_view) override { benchmark::DoNotOptimize(count); }
    void setMessageText(std::string_view) override {}
    void showMessage(std::string_view) override { std::abort(); }
    eprom::Setup readSetup() override
    {
        return eprom::makeSetup(eprom::FileFormat::Binary, eprom::ByteLane::AllBytes, 1, "0000", "0000 ", file);
    }
    void setOffsetText(std::string_view) override {}
    void setDelayText(std::string_view) override {}
    void setFileName(std::string_view) override {}
    std::string file;
};

// With `fill`, a 32 KiB image and FF over the rest of the 64 KiB part.
void reload(benchmark::State& state, bool changesOnly, std::size_t changed, bool fill = false)
{
    const std::size_t size = fill ? kImageSize / 2 : kImageSize;
    const std::string tag = fill ? "-fill" : "";
    const std::string first = writeImage("eprom-reload-a" + tag + ".bin", 0, size);
    const std::string second = writeImage("eprom-reload-b-" + std::to_string(changed) + tag + ".bin", changed, size);
    BenchHost host;
    eprom::PortBackends ports("sim");
    eprom::LoadSession session(host, ports);
    eprom::ReloadSession reloads(session, changesOnly);
    session.takeSettings();
    if (fill)
        session.setFill(eprom::FillRule{0xFF, 65536});
    host.file = first;
    reloads.emulate(); // the first, full load is not counted
    bool flip = false;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        flip = !flip;
        host.file = flip ? second : first;
        if (reloads.emulate() != eprom::RunEnd::Completed)
            state.SkipWithError("load failed");
        sent += reloads.bytesSent();
    }
    state.counters["writebytes"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kAvgIterations);
}

void BM_FullReload(benchmark::State& state)
{
    reload(state, false, 1);
}
void BM_ChangesOnlyReload1Byte(benchmark::State& state)
{
    reload(state, true, 1);
}
void BM_ChangesOnlyReload4KiB(benchmark::State& state)
{
    reload(state, true, 4096);
}

void BM_FullReloadFilled(benchmark::State& state)
{
    reload(state, false, 1, true);
}
void BM_ChangesOnlyReload1ByteFilled(benchmark::State& state)
{
    reload(state, true, 1, true);
}

BENCHMARK(BM_FullReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangesOnlyReload1Byte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangesOnlyReload4KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullReloadFilled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangesOnlyReload1ByteFilled)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
