#pragma once

#include "control/DownloadHost.h"
#include "link/EmulatorLink.h"
#include "link/PortOutput.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace eprom::test {

// Waits, generously, for `done` (a watch's reload, a file a child writes):
// true as soon as it holds, false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct PortWrite {
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

// Logs every write in order.
class RecordingPort final : public PortOutput {
public:
    void out(std::uint16_t port, std::uint8_t value) override { writes.push_back({port, value}); }
    std::vector<PortWrite> writes;
};

// Plays the windows and records everything the core shows, in order:
// "progress 3  Byte", "status Busy", "box File Not Found ", "error ...",
// "offset 0000", "delay 0000", "file *.* ".
class RecordingHost final : public DownloadHost {
public:
    void showProgress(std::int64_t count, std::string_view word) override
    {
        progress = std::to_string(count) + std::string(word);
        events.push_back("progress " + progress);
    }
    void setMessageText(std::string_view text) override
    {
        status = text;
        events.push_back("status " + status);
    }
    void showMessage(std::string_view text) override
    {
        boxes.emplace_back(text);
        events.push_back("box " + std::string(text));
    }
    // Kept apart from the boxes: a finding is no box in a window.
    void showFinding(std::string_view text) override { findings.emplace_back(text); }
    void showNote(std::string_view text) override { notes.emplace_back(text); }
    void showError(std::string_view text) override
    {
        errors.emplace_back(text);
        events.push_back("error " + std::string(text));
    }
    Setup readSetup() override
    {
        Setup setup = buttons;
        setup.filebox = file;
        setup.offsetbox = offset;
        setup.delaybox = delay;
        return setup;
    }
    void setOffsetText(std::string_view text) override
    {
        offset = text;
        events.push_back("offset " + offset);
    }
    void setDelayText(std::string_view text) override
    {
        delay = text;
        events.push_back("delay " + delay);
    }
    void setFileName(std::string_view text) override
    {
        file = text;
        events.push_back("file " + file);
    }

    // Events of one kind ("progress", "box" ...), without the kind.
    std::vector<std::string> only(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.compare(0, kind.size() + 1, kind + " ") == 0)
                out.push_back(e.substr(kind.size() + 1));
        return out;
    }

    std::vector<std::string> events;
    std::vector<std::string> boxes;
    std::vector<std::string> errors;
    std::vector<std::string> findings;
    std::vector<std::string> notes;
    std::string status;
    std::string progress;
    std::string file = "*.*";
    std::string offset = "0000 ";
    std::string delay = "0000";
    // The radio buttons (their text fields are the three strings above):
    // Intel Hex, all bytes, LPT 1 and the default delay unless a test says.
    Setup buttons;
};

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& contents, const std::string& name = "image")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "eprom-test-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = (dir_ / name).string();
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }
    std::filesystem::path dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// Makes `path` hold `contents`, in one write from its start (a new file, or
// the old one cut to nothing first).
inline void write(const std::filesystem::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A whole file, or nothing when it cannot be read.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `count` bytes of fixed pseudo-random data.
inline std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

} // namespace eprom::test
