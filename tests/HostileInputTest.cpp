// Image files a user should never feed the loader, and some a fuzzer would:
// each has one defined outcome, and no run writes more than the file holds.
#include "support/LoadFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

std::string writeFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
}

// A file holding `contents`, made in the case's scratch folder.
std::function<std::string(const fs::path&)> file(std::string contents)
{
    return [contents = std::move(contents)](const fs::path& dir) { return writeFile(dir / "image", contents); };
}

std::function<std::string(const fs::path&)> existing(std::string path)
{
    return [path = std::move(path)](const fs::path&) { return path; };
}

// A literal with its embedded NULs, without the terminating one.
template <std::size_t N>
std::string lit(const char (&text)[N])
{
    return std::string(text, N - 1);
}

std::string repeat(const std::string& unit, std::size_t times)
{
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Forty-five characters a line: 16 data bytes valued like the line's number,
// at 16 times that number.
std::string sixteenByteRecords(int lines)
{
    std::string out;
    for (int i = 0; i < lines; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, ":10%04X00", (i * 16) & 0xFFFF);
        out += head;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", i & 0x7F);
        out += repeat(pair, 16) + "FF\r\n";
    }
    return out;
}

std::map<int, int> filled(int from, int count, int value)
{
    std::map<int, int> out;
    for (int i = 0; i < count; ++i)
        out[(from + i) & 0xFFFF] = value;
    return out;
}

// Shortens the image to `size` bytes as soon as the first byte reaches the
// emulator: the reader has buffered the start of the file by then, and finds
// the rest gone.
class TruncatingPort final : public PortOutput {
public:
    TruncatingPort(PortOutput& inner, std::string path, off_t size) : inner_(inner), path_(std::move(path)), size_(size)
    {
    }
    void out(std::uint16_t port, std::uint8_t value) override
    {
        if (!done_ && size_ >= 0 && port == 0x37A && value == 0x0D)
            done_ = ::truncate(path_.c_str(), size_) == 0;
        inner_.out(port, value);
    }

private:
    PortOutput& inner_;
    std::string path_;
    off_t size_;
    bool done_ = false;
};

// How many of this process's descriptors refer to `path`.
int descriptorsOn(const std::string& path)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        if (fs::read_symlink(entry.path(), ignored) == fs::path(path))
            ++count;
    return count;
}

constexpr off_t kKeep = -1;

// One hostile image and its one defined outcome; a row names what differs
// from a clean load that runs to its end.
struct Hostile {
    const char* name;
    FileFormat format;
    std::function<std::string(const fs::path&)> make; // returns the image's name
    off_t truncateTo = kKeep;                         // kKeep: the file stays as it is
    RunEnd end = RunEnd::Completed;
    std::vector<std::string> boxes{};  // message boxes, in order
    std::vector<std::string> errors{}; // error boxes, in order
    std::uint64_t stored = 0;          // bytes written into the emulator
    std::map<int, int> memory{};       // what they left there, when the case says
};
const auto H = FileFormat::IntelHex;
const auto M = FileFormat::Motorola;
const auto B = FileFormat::Binary;
const auto kDone = RunEnd::Completed;
const auto kNotFound = RunEnd::OpenFailed;
const std::vector<std::string> kNoBoxes;
// "Cannot open <the file's name>: <why>"; the name is filled in per run.
std::vector<std::string> cannotOpen(const std::string& why)
{
    return {"Cannot open @: " + why};
}
const std::vector<std::string> kDevice = cannotOpen("it is a device, not an image file");
// "Cannot read <the file's name>: <why>", likewise.
std::vector<std::string> cannotRead(const std::string& why)
{
    return {"Cannot read @: " + why};
}

TEST(HostileInput, EachFileHasOneDefinedOutcome)
{
    const std::string millionsOfPairs(3000000, '5');
    const std::string procVersion = readFile("/proc/version");
    const Hostile cases[] = {
        // A NUL or an 8-bit character where a hex digit belongs counts as 0,
        // like any other non-digit.
        {.name = "NUL and 8-bit characters in data pairs",
         .format = H,
         .make = file(lit(":04001000\0\x80"
                          "12\xFF\xFE"
                          "7E\r\n")),
         .stored = 4,
         .memory = {{0x10, 0x00}, {0x11, 0x12}, {0x12, 0x00}, {0x13, 0x7E}}},
        {.name = "NUL before the start character",
         .format = H,
         .make = file(lit("\0:0100200011\r\n:01003000AB\r\n")),
         .stored = 1,
         .memory = {{0x30, 0xAB}}},
        {.name = "8-bit character in an address",
         .format = M,
         .make = file("S1041\xB5"
                      "20AAFF\r\n"),
         .boxes = {"Offset Adress Error"},
         .stored = 1,
         .memory = {{0x1000, 0xAA}}},
        {.name = "NUL, Ctrl-Z and CR in a binary image are data",
         .format = B,
         .make = file(lit("\0\x1A\r\0")),
         .stored = 4,
         .memory = {{0, 0x00}, {1, 0x1A}, {2, 0x0D}, {3, 0x00}}},
        // Only the first 1,024 characters of a line are kept.
        {.name = "three-million-character line, then a record",
         .format = H,
         .make = file(":10000000" + millionsOfPairs + "\r\n:01002000AB\r\n"),
         .stored = 17,
         .memory =
             [] {
                 auto m = filled(0, 16, 0x55);
                 m[0x20] = 0xAB;
                 return m;
             }()},
        {.name = "three-million-character line without an end",
         .format = M,
         .make = file("S1130100" + millionsOfPairs),
         .stored = 16,
         .memory = filled(0x100, 16, 0x55)},
        {.name = "three million characters of garbage",
         .format = H,
         .make = file(std::string(3000000, 'x')),
         .boxes = {"Intelhex Format Error Line 0"},
         .stored = 0},
        // The reader takes the file a block at a time (kReadBlock, a power of
        // two: 64 KiB is the end of one): a CR at the last byte of one
        // block and its LF at the first of the next are one line end,
        // or the stray line after them would become a second stray line.
        {.name = "CR LF across the read block",
         .format = H,
         .make = file(std::string(15, 'x') + "\r\n" + sixteenByteRecords(1456) + "stray\r\n:01F00000AB\r\n"),
         .stored = 1456 * 16 + 1},
        {.name = "only carriage returns",
         .format = M,
         .make = file(std::string(100000, '\r')),
         .boxes = {"Moto Hex Format Error  Line 0"},
         .stored = 0},
        // A regular file or a pipe is an image; a FIFO is waited for until
        // a writer comes, as cat waits, and one whose writer writes nothing
        // is an empty image.
        {.name = "FIFO whose writer writes nothing",
         .format = B,
         .make =
             [](const fs::path& dir) {
                 const auto p = dir / "fifo";
                 ::mkfifo(p.c_str(), 0600);
                 // Opening for writing waits for the loader to open it.
                 std::thread([p] { ::close(::open(p.c_str(), O_WRONLY | O_CLOEXEC)); }).detach();
                 return p.string();
             },
         .stored = 0},
        {.name = "/dev/zero",
         .format = H,
         .make = existing("/dev/zero"),
         .end = kNotFound,
         .boxes = kDevice,
         .stored = 0},
        {.name = "link to /dev/zero",
         .format = B,
         .make =
             [](const fs::path& dir) {
                 fs::create_symlink("/dev/zero", dir / "zero.bin");
                 return (dir / "zero.bin").string();
             },
         .end = kNotFound,
         .boxes = kDevice,
         .stored = 0},
        {.name = "directory",
         .format = M,
         .make = [](const fs::path& dir) { return dir.string(); },
         .end = kNotFound,
         .boxes = cannotOpen("it is a folder"),
         .stored = 0},
        {.name = "socket",
         .format = H,
         .make =
             [](const fs::path& dir) {
                 const auto p = dir / "sock";
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
                 const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                 ::close(s);
                 return p.string();
             },
         .end = kNotFound,
         .boxes = cannotOpen("it is a socket, not an image file"),
         .stored = 0},
        // A kernel file that claims to be empty is read to the real end of
        // its data.
        {.name = "/proc file of size 0", .format = B, .make = existing("/proc/version"), .stored = procVersion.size()},
        // Shrunk after the reader buffered its first block: the image ends
        // before the size it had when opened, so the run stops on the read
        // failure, with every byte the file still held written. A text image
        // cut on a line boundary is no different: a half-loaded image must
        // never end with the normal summary.
        {.name = "binary image truncated while read",
         .format = B,
         .make = file(std::string(200000, '\x42')),
         .truncateTo = 70000,
         .end = RunEnd::ReadFailed,
         .errors = cannotRead("Read beyond end of file"),
         .stored = 70000,
         .memory = filled(0, 65536, 0x42)},
        {.name = "text image truncated while read",
         .format = H,
         .make = file(sixteenByteRecords(4000)),
         .truncateTo = 1500 * 45,
         .end = RunEnd::ReadFailed,
         .errors = cannotRead("Read beyond end of file"),
         .stored = 1500 * 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile scratch("");
        LoadFixture f;
        f.host.file = c.make(scratch.dir());
        TruncatingPort port(f.sim, f.host.file, c.truncateTo);
        f.link.setPort(port);
        f.host.progress = "earlier";

        EXPECT_EQ(f.loader.run(c.format, ByteLane::AllBytes, 0), c.end);
        std::vector<std::string> boxes = c.boxes;
        std::vector<std::string> errors = c.errors;
        for (auto* texts : {&boxes, &errors})
            for (std::string& text : *texts)
                if (const auto at = text.find('@'); at != std::string::npos)
                    text.replace(at, 1, f.host.file);
        EXPECT_EQ(f.host.boxes, boxes);
        EXPECT_EQ(f.host.errors, errors);
        EXPECT_EQ(f.sim.bytesStored(), c.stored);
        if (!c.memory.empty() || c.stored == 0) {
            EXPECT_EQ(f.written(), c.memory);
        }
        EXPECT_EQ(descriptorsOn(f.host.file), 0) << "image left open";
        if (c.end == kDone) {
            EXPECT_EQ(f.host.status.rfind("Offset = ", 0), 0u) << f.host.status;
            EXPECT_EQ(f.sim.controlRegister(), 0x04);
        } else {
            EXPECT_EQ(f.host.status, "Busy");
            // Released on every way out, a read failure included.
            EXPECT_EQ(f.sim.controlRegister(), 0x04);
        }
        if (c.stored == 0) {
            EXPECT_EQ(f.host.progress, "earlier");
        }
    }
}

} // namespace
} // namespace eprom::test
