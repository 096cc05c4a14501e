/*
 * Settles which format an image is loaded in when the command line leaves it open, and words the
 * refusals and hints that go with it. chooseFormat takes the leading bytes, from memory or from
 * the file, rules out COFF, has the rest judged by content and name, and returns a format or a
 * refusal. A pipe goes through readPipe first, as its bytes come only once; that image then serves
 * both chooseFormat and the loads. wrongFormatHint is for after a load, when a line that could not
 * be read looks like another format.
 */
#include "app/AutoFormat.h"

#include "app/OutputFiles.h"

#include "control/TextEscapes.h"
#include "loaders/CoffFile.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "loaders/ImageFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace eprom {

namespace {

// "give --format ihex, srec, bin or elf": every format of the table.
std::string giveFormat()
{
    return "give --format " + formatChoices(", ", " or ");
}

// "Intel HEX or S-record" ("A, B or C"): the formats told by their records.
std::string recordFormats()
{
    std::vector<std::string_view> names;
    for (const FormatRow& row : formatRows())
        if (row.recognised == Recognised::ByRecord)
            names.push_back(row.shortName());
    std::string text;
    // The test for the first name comes before that for the last, so a single name gets no
    // separator. Three names give "A, B or C"; with two, i = 1 is already the last and gives "A or
    // B".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
}

// What the head is when it is no text (a compressed file, UTF-16), or why
// none of the formats' rules told it.
std::string refusal(const std::string& name, bool piped, std::string_view head)
{
    const std::string quoted = shellQuoted(name);
    if (const std::optional<CoffFile> coff = coffFileOf(head))
        return coffAdvice(quoted, *coff);
    // UTF-16 text is told apart since its cure is another: it is saved anew, where anything else
    // named here is unpacked.
    if (const std::string_view what = encodingOf(head); !what.empty())
        return "cannot tell the format of " + quoted + ": it holds " + std::string(what) +
               (what == "UTF-16 text" ? ", not ASCII: save it as ASCII or UTF-8" : ", no image: unpack it first") +
               ", or " + giveFormat();
    // The 4 KiB is spelled out, while chooseFormat cuts at kFormatHeadBytes: change both together.
    const std::string where = piped ? "the first 4 KiB of the pipe (a pipe's name does not count)"
                                    : "its first 4 KiB, and the name ends in none of " + formatEndings(" ");
    return "cannot tell the format of " + quoted + ": no " + recordFormats() + " line with a good checksum leads " +
           where + "; " + giveFormat();
}

// "256 MiB", or in bytes below 1 MiB.
std::string sizeText(std::size_t bytes)
{
    // The shift drops the remainder: the default limit, 256 << 20, reads "256 MiB", one and a half
    // MiB reads "1 MiB", and 1048575 stays in bytes.
    return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

} // namespace

FormatChoice chooseFormat(const std::string& name, const SharedImage& image, bool pipe)
{
    // `pipe` is true by default but counts only with bytes in hand: without an image the head is
    // read by name, and the name then has its say.
    pipe = pipe && image != nullptr;
    std::optional<std::string> head;
    if (image)
        head = image->data.substr(0, kFormatHeadBytes);
    else
        head = regularFileHead(name, kFormatHeadBytes);
    if (!head)
        return {formatOfName(name).value_or(FileFormat::IntelHex), false, "", ""};
    // A linker's COFF output is none of the formats, whatever its name says.
    if (const std::optional<CoffFile> coff = coffFileOf(*head))
        return {std::nullopt, false, coffAdvice(shellQuoted(name), *coff), ""};
    const FormatGuess guess = guessFormat(*head, pipe ? std::string_view{} : std::string_view{name});
    if (!guess.format)
        return {std::nullopt, false, refusal(name, pipe, *head), ""};
    FormatChoice choice{guess.format, guess.by == FormatGuess::By::Content, "", ""};
    if (const std::optional<FileFormat> named = pipe ? std::nullopt : formatOfName(name);
        choice.byContent && named && named != guess.format)
        choice.overruled = shellQuoted(name) + " holds " + std::string(formatName(*guess.format)) + ", not " +
                           std::string(formatName(*named)) + " as its name says: read as " +
                           std::string(formatName(*guess.format)) + " (--format " +
                           std::string(formatOption(*named)) + " forces " + std::string(formatName(*named)) + ")";
    return choice;
}

bool isPipe(const std::string& name)
{
    // stat follows links, so /dev/stdin is judged by what it leads to; a name that cannot be
    // looked up is no pipe.
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

PipeRead readPipe(const std::string& name, const std::atomic<bool>& stop, std::size_t limit)
{
    std::optional<ImageFile> file = ImageFile::open(name);
    if (!file)
        return {};
    const auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    try {
        std::string data;
        std::array<char, 65536> buffer;
        for (;;) {
            // Also between chunks: a pipe that keeps sending never ends by itself.
            while (!stopped() && !file->readable(50)) {}
            // Tested again after the wait: a stop wins over bytes that are ready, and what was
            // gathered is dropped.
            if (stopped())
                return {PipeRead::End::Stopped, nullptr, ""};
            const ssize_t got = file->read(buffer.data(), buffer.size());
            if (got < 0)
                throw ReadError(std::strerror(errno));
            if (got == 0)
                break;
            // Tested before the append, so `data` never grows past `limit`; exactly `limit` bytes
            // still pass. `got` is above zero here, so the cast to an unsigned type keeps its
            // value.
            if (data.size() + static_cast<std::size_t>(got) > limit)
                return {PipeRead::End::Failed, nullptr,
                        shellQuoted(name) + " (a pipe) is larger than " + sizeText(limit) +
                            ", too much to keep for telling its format; " + giveFormat() +
                            " to load it as it comes"};
            data.append(buffer.data(), static_cast<std::size_t>(got));
        }
        file->close();
        // A writer that closes without sending gives an image of no bytes, not a null one: the
        // caller takes null for a pipe that did not open.
        return {PipeRead::End::Read, std::make_shared<const ImageBytes>(ImageBytes{name, std::move(data)}), ""};
    } catch (const ReadError& error) {
        return {PipeRead::End::Failed, nullptr, "cannot read " + shellQuoted(name) + ": " + error.what()};
    }
}

std::string wrongFormatHint(const std::string& name, FileFormat looks, std::uint32_t line, FileFormat expected)
{
    const FormatRow& row = formatRow(looks);
    const std::string tryIt = ": try --format " + std::string(row.option);
    if (!row.isText())
        return shellQuoted(name) + " is " + std::string(row.article) + " " + std::string(row.name) + " file" + tryIt;
    return shellQuoted(name) + ":" + std::to_string(line) + ": " + std::string(row.article) + " " +
           std::string(row.name) + " line, not " + std::string(formatRow(expected).name) + tryIt;
}

} // namespace eprom
