// What the main window adds to a load: the same 64 KiB binary image through
// the core alone and through the real main window (offscreen platform,
// simulated emulator, DelayCount 0). The window's status fields repaint at
// most every 40 ms, so the difference should stay small.
#include "link/EmulatorLink.h"
#include "link/LinkState.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"
#include "loaders/ImageLoader.h"
#include "loaders/LoadHost.h"
#include "ui/ProgramWindows.h"
#include "ui/emMain.h"
#include "ui/qmsetup.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

constexpr std::size_t kImageSize = 65536;

std::string writeImage()
{
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "eprom-window-bench.bin";
        std::mt19937 random(7);
        std::string data(kImageSize, '\0');
        for (auto& c : data)
            c = static_cast<char>(random());
        std::ofstream(file, std::ios::binary) << data;
        return file.string();
    }();
    return path;
}

class SilentHost final : public eprom::LoadHost {
public:
    void showProgress(std::int64_t count, std::string_view) override { benchmark::DoNotOptimize(count); }
    void setMessageText(std::string_view) override {}
    void showMessage(std::string_view) override { std::abort(); }
    eprom::Setup readSetup() override
    {
        return eprom::makeSetup(eprom::FileFormat::Binary, eprom::ByteLane::AllBytes, 1, "0000", "0000 ", writeImage());
    }
    void setOffsetText(std::string_view) override {}
};

void BM_CoreBinaryLoad(benchmark::State& state)
{
    SilentHost host;
    eprom::LinkState link{0x378, 0x37A, 0};
    eprom::SimulatedEmulator sim(0x378);
    eprom::EmulatorLink emulatorLink(sim, link);
    eprom::ImageLoader loader(emulatorLink, host);
    for (auto _ : state) {
        if (loader.Getfileobj(0) != eprom::RunEnd::Completed)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

// The windows shown and set up for a binary image at `image`, the user
// delay "0000", and every message box an error of the benchmark.
void prepareWindows(ProgramWindows& windows, const std::string& image)
{
    TMainForm& main = windows.MainForm();
    TFormsetup& setup = windows.Formsetup();
    main.setMessageBoxSeam([](QWidget*, MessageKind, const QString&, const QString&) { std::abort(); });
    setup.findChild<QRadioButton*>("butbin")->setChecked(true);
    setup.findChild<QRadioButton*>("butusedef")->setChecked(true);
    setup.findChild<QLineEdit*>("delaybox")->setText("0000");
    main.findChild<QLineEdit*>("filebox")->setText(QString::fromStdString(image));
    windows.show();
    QApplication::processEvents();
    main.FormActivate();
}

void BM_WindowBinaryLoad(benchmark::State& state)
{
    eprom::PortBackends ports("sim");
    ProgramWindows windows(ports);
    TMainForm& main = windows.MainForm();
    prepareWindows(windows, writeImage());
    if (main.linkState().DelayCount != 0)
        state.SkipWithError("delay not taken over");
    for (auto _ : state)
        main.ButemulatClick();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

// Save to emulator with File > Reload on Change on: the image (64 KiB
// binary) gets one changed byte, written to a new file that is renamed over
// it as a linker does; the time runs until that byte is in the simulated
// emulator. The watch loads a file renamed into place after a short quiet
// time, so this is that time plus the event loop's and the load's share.
void BM_WindowSaveToEmulator(benchmark::State& state)
{
    eprom::PortBackends ports("sim");
    ProgramWindows windows(ports);
    TMainForm& main = windows.MainForm();
    const auto dir = std::filesystem::temp_directory_path() / "eprom-window-latency";
    std::filesystem::create_directories(dir);
    const auto image = dir / "rom.bin";
    std::string data(kImageSize, '\0');
    std::mt19937 random(9);
    for (auto& c : data)
        c = static_cast<char>(random());
    std::ofstream(image, std::ios::binary) << data;
    prepareWindows(windows, image.string());
    main.ButemulatClick();
    main.setReloadOnChange(true);
    const eprom::SimulatedEmulator& emulator = *ports.route(0x378).simulated;
    std::size_t at = 0;
    for (auto _ : state) {
        at = (at + 4099) % kImageSize;
        data[at] = static_cast<char>(~data[at]);
        const auto start = std::chrono::steady_clock::now();
        std::ofstream(dir / "rom.new", std::ios::binary) << data;
        std::filesystem::rename(dir / "rom.new", image);
        while (emulator.memory()[at] != static_cast<std::uint8_t>(data[at])) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                state.SkipWithError("no reload within 5 s");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    main.setReloadOnChange(false);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_CoreBinaryLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowBinaryLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSaveToEmulator)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
