// How an image file is read: split into lines (text images), and checked
// afterwards against what the file now holds (every image).
#include "loaders/ImageFile.h"
#include "loaders/LineReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace eprom::test {
namespace {

constexpr char kCtrlZ = LineReader::kCtrlZ;

// One line, and whether a line end (or the Ctrl-Z that ends the text)
// followed it: a last line without one may have been cut short.
using Line = std::pair<std::string, bool>;

// The lines as documented: ended by CR LF, CR or LF, kept up to kMaxLine
// characters, the text ended by Ctrl-Z or the end of the file. One character
// at a time.
std::vector<Line> linesOf(const std::string& text)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size() && text[at] != kCtrlZ) {
        std::string line;
        for (; at < text.size() && text[at] != '\r' && text[at] != '\n' && text[at] != kCtrlZ; ++at)
            if (line.size() < LineReader::kMaxLine)
                line += text[at];
        const bool ended = at < text.size();
        if (at < text.size() && text[at] != kCtrlZ)
            at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        lines.emplace_back(line, ended);
    }
    return lines;
}

// A line of every length from 0 to 40 (the reader looks at several
// characters at once), each ended by `end`.
std::string everyLength(const std::string& end)
{
    std::string text;
    for (std::size_t length = 0; length <= 40; ++length)
        text += std::string(length, static_cast<char>('a' + length % 26)) + end;
    return text;
}

// Short lines up to `at`, then `rest`: places a character at a given offset
// of the file, such as the last of the first block read (kReadBlock).
std::string placedAt(std::size_t at, const std::string& rest)
{
    std::string text;
    while (text.size() + 10 <= at)
        text += "123456789\n";
    return text + std::string(at - text.size(), 'p') + rest;
}

TEST(ImageReading, LinesEndWhereTheyShould)
{
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF after 0 to 40 characters", everyLength("\n")},
        {"CR LF after 0 to 40 characters", everyLength("\r\n")},
        {"CR alone after 0 to 40 characters", everyLength("\r")},
        {"LF CR: two line ends", everyLength("\n\r")},
        {"Ctrl-Z after 37 characters ends the text", "first\n" + std::string(37, 'z') + kCtrlZ + "after\n"},
        {"Ctrl-Z right after a CR", "first\r" + std::string(1, kCtrlZ) + "\nafter\n"},
        {"a line longer than kept, then a short one", std::string(1500, 'L') + "\r\nshort\n"},
        {"a line of exactly 1,024 characters", std::string(1024, 'K') + "\n" + std::string(1025, 'k') + "\nend"},
        {"no line end at the end of the file", "one\ntwo"},
        {"a CR as the last character of the file", "one\ntwo\r"},
        {"CR LF split by a read", placedAt(kReadBlock - 1, "\r\nnext\n")},
        {"a CR alone as the last of a read", placedAt(kReadBlock - 1, "\rnext\n")},
        {"a line split by a read", placedAt(kReadBlock - 6, "0123456789ABCDEF\nnext\n")},
        {"a line end as the first of the next read", placedAt(kReadBlock, "\nnext\n")},
        {"Ctrl-Z as the first of the next read", placedAt(kReadBlock, std::string(1, kCtrlZ) + "gone\n")},
        {"CR LF split by the fourth read", placedAt(4 * kReadBlock - 1, "\r\nnext\n")},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile image(c.text);
        std::optional<ImageFile> file = ImageFile::open(image.path());
        ASSERT_TRUE(file);
        LineReader reader(*file);
        std::vector<Line> lines;
        while (!reader.atEnd()) {
            std::string line(reader.readLine());
            lines.emplace_back(line, reader.lineEnded());
        }
        EXPECT_EQ(lines, linesOf(c.text));
        EXPECT_EQ(reader.readLine(), ""); // after the end
    }
}

// Whether the bytes read are still what the file holds, decided after the
// reading and before the file is closed: a change made between the two is a
// change made while the image was read. The file is 200,000 bytes, read
// 4,099 at a time, summed again a block (kReadBlock) at a time.
TEST(ImageReading, AnyChangeToTheBytesReadIsCaught)
{
    const std::string contents = randomBytes(200000, 28);
    const auto writeAt = [](std::size_t at, std::string bytes) {
        return [at, bytes](int fd) {
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(bytes.size()));
        };
    };
    const auto flipped = [&](std::size_t at) {
        return writeAt(at, std::string(1, static_cast<char>(contents[at] ^ 0x01)));
    };
    const std::size_t pair = contents.find_first_not_of(contents[1000], 1000) - 1; // two bytes that differ
    const struct Case {
        const char* what;
        std::size_t read; // bytes read before the change; 0: the whole file
        std::function<void(int fd)> change;
        bool caught;
    } cases[] = {
        {"nothing changed", 0, [](int) {}, false},
        {"the same bytes written again", 0, writeAt(0, contents), false},
        {"touched", 0, [](int fd) { ASSERT_EQ(::futimens(fd, nullptr), 0); }, false},
        {"first byte", 0, flipped(0), true},
        {"last byte", 0, flipped(199999), true},
        {"first byte of the second block summed again", 0, flipped(kReadBlock), true},
        {"a byte where a read of 4,099 ends", 0, flipped(4098), true},
        {"two different bytes swapped", 0, writeAt(pair, std::string{contents[pair + 1], contents[pair]}), true},
        {"one byte more", 0, writeAt(200000, "+"), true},
        {"one byte less", 0, [](int fd) { ASSERT_EQ(::ftruncate(fd, 199999), 0); }, true},
        {"a byte of those read, when only some were", 5000, flipped(4000), true},
        {"a byte after those read", 5000, flipped(150000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile image(contents);
        std::optional<ImageFile> file = ImageFile::open(image.path());
        ASSERT_TRUE(file);
        std::string buffer(4099, '\0');
        std::size_t total = 0;
        for (ssize_t got = 1; got > 0 && (c.read == 0 || total < c.read);) {
            got = file->read(buffer.data(), c.read == 0 ? buffer.size() : std::min(buffer.size(), c.read - total));
            ASSERT_GE(got, 0);
            total += static_cast<std::size_t>(got);
        }
        EXPECT_EQ(total, c.read == 0 ? contents.size() : c.read);
        const int writer = ::open(image.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        c.change(writer);
        ::close(writer);
        if (c.caught) {
            try {
                file->checkUnchanged();
                ADD_FAILURE() << "not caught";
            } catch (const ReadError& error) {
                EXPECT_STREQ(error.what(), "The image was changed by another program while it was read");
            }
        } else {
            EXPECT_NO_THROW(file->checkUnchanged());
        }
        EXPECT_EQ(file->changedWhileRead(), c.caught);
    }
}

} // namespace
} // namespace eprom::test
