#pragma once

// Shared plumbing of the fuzz targets: the image goes into an anonymous
// in-memory file that the real load run opens by name, the settings come
// from the first bytes of the input, and a host plays the windows while
// checking what the run shows. A broken expectation aborts, which libFuzzer
// reports like any crash.

#include "control/DownloadControl.h"
#include "link/SimulatedEmulator.h"
#include "loaders/Formats.h"
#include "loaders/LoaderTexts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace eprom::fuzz {

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    std::abort();
}

inline void expect(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// Input layout: one byte choosing format and lane, one byte giving the
// offset text's length (0 to 5), that many characters of offset text, and
// the image file itself. Seeds stay readable: "05" + "0000 " + records.
struct FuzzInput {
    unsigned selector = 0;
    std::string offsetText;
    std::string_view image;

    static FuzzInput parse(const std::uint8_t* data, std::size_t size)
    {
        FuzzInput in;
        std::size_t at = 0;
        if (at < size)
            in.selector = data[at++];
        std::size_t length = at < size ? data[at++] % 6u : 0;
        while (length-- > 0 && at < size)
            in.offsetText.push_back(static_cast<char>(data[at++]));
        in.image = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
        return in;
    }
};

// An image held in memory but reachable through a file name, so that the
// run opens, reads and closes it exactly as it does a file on disk.
class MemoryImage {
public:
    explicit MemoryImage(std::string_view contents)
    {
        fd_ = ::memfd_create("image", MFD_CLOEXEC);
        expect(fd_ >= 0, "memfd_create");
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t n = ::write(fd_, contents.data() + done, contents.size() - done);
            expect(n > 0, "write image");
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryImage() { ::close(fd_); }
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Plays the main window and the setup dialog: the chosen format and lane,
// LPT 1, a user delay of "0000" (DelayCount 0, so no time goes into the
// busy-wait). Checks the progress sequence as it comes and keeps the boxes.
class FuzzHost final : public DownloadHost {
public:
    FuzzHost(FileFormat format, ByteLane lane, std::string file, std::string offset)
        : nextProgress(formatRow(format).isText() ? 0 : 1), format_(format), lane_(lane), file_(std::move(file)),
          offset_(std::move(offset))
    {
    }

    void showProgress(std::int64_t count, std::string_view word) override
    {
        expect(count == nextProgress, "progress counts up by one");
        expect(word == loaderTexts(format_, lane_).progressWord, "progress word");
        ++nextProgress;
        ++progressShown;
    }
    void setMessageText(std::string_view text) override { status = text; }
    void showMessage(std::string_view text) override { boxes.emplace_back(text); }
    void showError(std::string_view text) override { errors.emplace_back(text); }
    void showFinding(std::string_view text) override { findings.emplace_back(text); }
    Setup readSetup() override { return makeSetup(format_, lane_, 1, "0000", offset_, file_); }
    void setOffsetText(std::string_view text) override { offset_ = text; }
    void setDelayText(std::string_view) override { fail("the delay text is valid"); }
    void setFileName(std::string_view) override { fail("the file name is never empty"); }

    std::int64_t nextProgress; // a binary or ELF run counts from 1, a text run from 0
    std::int64_t progressShown = 0;
    std::vector<std::string> boxes;
    std::vector<std::string> errors;
    std::vector<std::string> findings;
    std::string status;

private:
    FileFormat format_;
    ByteLane lane_;
    std::string file_;
    std::string offset_;
};

// The whole Emulate command on the simulated emulator: settings transfer,
// offset parse, dispatch, load run.
struct Rig {
    FuzzHost host;
    LinkState state;
    SimulatedEmulator sim{0x378};
    EmulatorLink link{sim, state};
    DownloadControl control{host, link, state};

    Rig(FileFormat format, ByteLane lane, const std::string& file, const std::string& offset)
        : host(format, lane, file, offset)
    {
    }

    RunEnd run()
    {
        control.FormActivate();
        expect(state.DataPort == 0x378 && state.ControlPort == 0x37A && state.DelayCount == 0, "settings");
        const std::optional<RunEnd> end = control.ButemulatClick();
        expect(end.has_value(), "one loader ran");
        return *end;
    }

    // What every completed run must show, whatever the image held: only the
    // two registers written, ten writes per stored byte plus the two
    // releases, the emulator released, the end summary with the offset text
    // as it stands now.
    void checkCompleted(RunEnd end, FileFormat format, ByteLane lane)
    {
        expect(end == RunEnd::Completed, "an in-memory image always completes");
        expect(host.errors.empty(), "no read error");
        expect(sim.foreignWrites() == 0, "only the data and control registers are written");
        expect(sim.portWrites() == 2 + 10 * sim.bytesStored(), "ten writes per byte and two releases");
        expect(sim.controlRegister() == 0x04, "emulator released at the end");
        const std::string summary =
            "Offset = " + host.readSetup().offsetbox + "H  " + std::string(loaderTexts(format, lane).endText);
        expect(host.status == summary, "end summary");
    }
};

// The text formats of the table, in its order: the selector's lane is
// selector % 3, its text format (selector / 3) modulo their number.
inline FileFormat textFormat(unsigned selector)
{
    std::vector<FileFormat> texts;
    for (const FormatRow& row : formatRows())
        if (row.isText())
            texts.push_back(row.format);
    return texts[(selector / 3u) % texts.size()];
}

inline ByteLane laneOf(unsigned selector)
{
    switch (selector % 3u) {
    case 0: return ByteLane::AllBytes;
    case 1: return ByteLane::EvenBytes;
    default: return ByteLane::OddBytes;
    }
}

} // namespace eprom::fuzz
