// The command-line loader as a hostile or careless user drives it: outputs
// that name the image, empty values, closed or full standard streams, a
// failed run with a dump. Each row runs the built program through the shell
// and looks at the exit status, the files afterwards and how the trace ends.
#include "app/OutputFiles.h"
#include "app/StopSignals.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/WatchIdle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

// Runs `command` with `L` standing for the program, in `dir`; returns the
// exit status and what it wrote to stderr.
std::pair<int, std::string> shell(const fs::path& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.string() + "' && L='" EPROM_LOAD_PROGRAM "' && " + command + " 2>stderr.txt";
    const int status = std::system(line.c_str()); // through /bin/sh -c
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "stderr.txt")};
}

const std::string kHex = ":020000000102FB\n:00000001FF\n";

TEST(CliHostile, OutputsAndArgumentsThatWouldLoseData)
{
    struct Case {
        const char* what;
        const char* command;
        int status;
        const char* stderrHas; // a piece of what stderr must say
        const char* file;      // a file to look at afterwards ...
        const char* holds;     // ... and what it must hold: "-" absent
        // clang-format off
    } const cases[] = {
        {"trace onto the image", "$L --port sim --trace v.hex v.hex", 2, "is the image itself", "v.hex", nullptr},
        {"trace onto a symbolic link to the image", "ln -s v.hex s.hex && $L --port sim --trace s.hex v.hex", 2,
         "is the image itself", "v.hex", nullptr},
        {"dump onto a hard link to the image", "ln v.hex h.hex && $L --port sim --dump h.hex v.hex", 2,
         "is the image itself", "v.hex", nullptr},
        {"dump and trace one file", "$L --port sim --dump x --trace ./x v.hex", 2, "name the same file", "x", "-"},
        {"empty dump name", "$L --port sim --dump '' v.hex", 2, "empty value", nullptr, nullptr},
        {"empty trace name", "$L --port sim --trace '' v.hex", 2, "empty value", nullptr, nullptr},
        {"empty port pair", "$L --port sim --lpt '' --trace t v.hex", 2, "--lpt", "t", "-"},
        {"dump into a missing folder", "$L --port sim --trace t --dump no/such v.hex", 1, "cannot write no/such", "t",
         "-"},
        {"a failed run keeps the old dump", "echo old > d && $L --port sim --dump d missing.hex", 1, "File Not Found",
         "d", "old\n"},
        {"stdout full", "$L --port sim v.hex >/dev/full", 1, "cannot write the status line", nullptr, nullptr},
        {"stdout closed", "$L --port sim v.hex >&-", 1, "cannot write the status line", nullptr, nullptr},
        {"help into a full stdout", "$L --help >/dev/full", 1, "cannot write to stdout", nullptr, nullptr},
        // The trace cannot take the place of a closed stdout or stderr.
        {"stdout and stderr closed",
         "printf ':02000000010200\\n:00000001FF\\n' > b.hex && $L --port sim --trace t b.hex >&- 2>&-", 1, "", "t",
         "37A 04\n37A 0C\n378 00\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 01\n37A 0D\n37A 0C\n"
         "37A 0C\n378 01\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 02\n37A 0D\n37A 0C\n37A 04\n"},
        {"file name that starts with a dash", "$L --port sim -r.hex", 2, "goes after --", nullptr, nullptr},
        {"an empty settle time", "$L --port sim --settle= v.hex", 2, "--settle: an empty value", nullptr, nullptr},
        // An empty joined value must not take the next word for its own.
        {"an empty joined trace name", "echo keep > w && $L --port sim --trace= w v.hex", 2,
         "--trace: an empty value", "w", "keep\n"},
        {"an empty joined dump name", "echo keep > w && $L --port sim --dump= w v.hex", 2,
         "--dump: an empty value", "w", "keep\n"},
        {"--full without --watch", "$L --port sim --full v.hex", 2, "--full only counts with --watch", nullptr,
         nullptr},
        // The part named alone: its bytes are held against it.
        {"--size without --report", "$L --port sim --size 2K v.hex", 0, "", nullptr, nullptr},
        {"an offset in other characters", "$L --port sim --offset 'ééé' --trace t v.hex", 2, "'é' is no hex digit",
         "t", "-"},
        // An output that names another image keeps it: told by its content.
        {"trace onto another Intel HEX image", "cp v.hex w.hex && $L --port sim --trace w.hex v.hex", 2,
         "--trace w.hex holds an Intel HEX image", "w.hex", kHex.c_str()},
        {"dump onto an S-record image", "printf 'S1050000AABB95\\nS9030000FC\\n' > w && $L --port sim --dump w v.hex",
         2, "--dump w holds an S-record image", "w", "S1050000AABB95\nS9030000FC\n"},
        {"trace onto an image with a title line",
         "printf 'rom v2\\r\\n:00000001FF\\r\\n' > w && $L --port sim --trace w v.hex", 2,
         "--trace w holds an Intel HEX image", "w", "rom v2\r\n:00000001FF\r\n"},
        {"dump onto an S-record image made by objcopy",
         "objcopy -I ihex -O srec v.hex w.s19 && $L --port sim --dump w.s19 v.hex", 2,
         "--dump w.s19 holds an S-record image", "w.s19", nullptr},
        {"a pair's dump onto an image", "cp v.hex m.lpt2.bin && $L --port sim --pair --dump m.bin v.hex", 2,
         "--dump m.lpt2.bin holds an Intel HEX image", "m.lpt2.bin", kHex.c_str()},
        // A binary file is no trace: a trace never replaces it. A dump may,
        // as a dump is one; an old trace is written over as before.
        {"trace onto a binary ROM image", "printf 'AB\\001CD' > rom.bin && $L --port sim --trace rom.bin v.hex", 2,
         "--trace rom.bin is no trace (it holds a byte 0x01 at offset 2)", "rom.bin", "AB\001CD"},
        {"trace onto a file with a byte above ASCII", "printf 'rom\\377' > w && $L --port sim --trace w v.hex", 2,
         "--trace w is no trace (it holds a byte 0xFF at offset 3)", "w", "rom\377"},
        {"dump onto a binary file", "printf 'AB\\001CD' > d.bin && $L --port sim --dump d.bin v.hex && "
         "test $(wc -c < d.bin) = 65536", 0, "", nullptr, nullptr},
        {"trace onto an old trace", "printf '37A 04\\r\\n37A 0C\\n' > t && $L --port sim --trace t v.hex && "
         "grep -q '^378 01$' t", 0, "", nullptr, nullptr},
        {"the image given as the trace", "$L --port sim --trace v.hex", 2, "IMAGE is required", nullptr, nullptr},
        // A value written apart from an option whose value goes joined to it.
        {"--fill 00", "$L --port sim --fill 00 v.hex", 2,
         "--fill 00: write the value joined to the option, as --fill=00", nullptr, nullptr},
        {"--poll 100", "$L --port sim --watch --poll 100 v.hex", 2, "as --poll=100", nullptr, nullptr},
        {"--report json", "$L --port sim --report json --trace t v.hex", 2, "as --report=json", "t", "-"},
        {"--report text", "$L --port sim --report text v.hex", 2, "as --report=text", nullptr, nullptr},
        // A word that is none of the option's values is the image, as before.
        {"--poll before an image", "mkfifo p.hex && $L --port sim --watch --poll p.hex", 2,
         "regular file (not a pipe): p.hex", nullptr, nullptr},
        {"--fill before an image", "$L --port sim --fill --report v.hex > out", 0, "", "out", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(kHex, "v.hex");
        const auto [status, err] = shell(image.dir(), c.command);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        EXPECT_EQ(readFile(image.dir() / "v.hex"), kHex) << "the image must survive";
        if (c.file != nullptr && c.holds != nullptr) {
            if (std::string(c.holds) == "-")
                EXPECT_FALSE(fs::exists(image.dir() / c.file));
            else
                EXPECT_EQ(readFile(image.dir() / c.file), c.holds);
        }
        for (const auto& entry : fs::directory_iterator(image.dir()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }
}

// What counts as a file that holds an image, for the outputs that must not
// replace one: a well-formed record with a correct checksum, the first line
// that looks like one, within the first 4 KiB; a title line before it is
// allowed. Lowercase digits and CR LF are as good as any.
TEST(CliHostile, WhatHoldsAnImage)
{
    const std::string title = "rom v2, built by make\n";
    struct Case {
        const char* what;
        std::string contents;
        const char* format; // nullptr: no image
        // clang-format off
    } const cases[] = {
        {"Intel HEX", kHex, "Intel HEX"},
        {"Intel HEX in lowercase with CR LF", ":020000000102fb\r\n:00000001ff\r\n", "Intel HEX"},
        {"an end record alone", ":00000001FF", "Intel HEX"},
        {"an extended address record", ":020000040800F2\n", "Intel HEX"},
        {"S-records", "S00600004844521B\nS1050000AABB95\nS9030000FC\n", "S-record"},
        {"an S3 record", "S30800001000AABBCCB6\n", "S-record"},
        {"a title line first", title + kHex, "Intel HEX"},
        {"blank lines first", "\n\n" + kHex, "Intel HEX"},
        {"a broken record first", ":0000\n" + kHex, "Intel HEX"},
        {"a wrong Intel HEX checksum", ":020000000102FC\n", nullptr},
        {"a wrong S-record checksum", "S1050000AABB96\n", nullptr},
        {"a count that is not the data's", ":030000000102FA\n", nullptr},
        {"an unknown record type", ":00000006FA\n", nullptr},
        {"the reserved S4", "S4030000FC\n", nullptr},
        {"a bad first record decides", title + ":0200000001\n" + kHex, nullptr},
        {"a trace", "37A 04\n37A 0C\n378 00\n", nullptr},
        {"an empty file", "", nullptr},
        {"a binary image", std::string(65536, '\xFF'), nullptr},
        {"a record after the first 4 KiB", std::string(4096, '\n') + kHex, nullptr},
        {"a record cut at 4 KiB", std::string(4090, '\n') + ":00000001FF\n", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        TempFile file(c.contents);
        const char* format = imageFormatOf(file.path());
        EXPECT_EQ(std::string(format != nullptr ? format : "none"),
                  std::string(c.format != nullptr ? c.format : "none"))
            << c.what;
    }

    // A symbolic link is followed: a dump would replace its target.
    TempFile image(kHex, "rom.hex");
    fs::create_symlink(image.path(), image.dir() / "link");
    EXPECT_STREQ(imageFormatOf((image.dir() / "link").string()), "Intel HEX");
    // A FIFO is never opened: the record waiting in it stays there.
    const fs::path fifo = image.dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(both, 0);
    ASSERT_EQ(::write(both, kHex.data(), kHex.size()), static_cast<ssize_t>(kHex.size()));
    EXPECT_EQ(imageFormatOf(fifo.string()), nullptr);
    std::string left(kHex.size() + 1, '\0');
    EXPECT_EQ(::read(both, left.data(), left.size()), static_cast<ssize_t>(kHex.size()));
    ::close(both);
    EXPECT_EQ(imageFormatOf("/dev/zero"), nullptr);
}

// What a trace may replace: a file of lines as a trace of ours writes them
// ("37A 0C"); anything with another byte or another line in its first
// 4 KiB is something else.
TEST(CliHostile, WhatIsNoTrace)
{
    struct Case {
        const char* what;
        std::string contents;
        const char* foreign; // nullptr: a trace may replace it
        // clang-format off
    } const cases[] = {
        {"a trace", "37A 04\n37A 0C\n378 00\n", nullptr},
        {"a trace with CR LF", "37A 04\r\n37A 0C\r\n", nullptr},
        {"an empty file", "", nullptr},
        {"plain text", "notes about the last load\n", "line 1 \"notes about the last load\", which no trace writes"},
        {"TI-TXT", "@0000\nA0 A1\nq\n", "line 1 \"@0000\", which no trace writes"},
        {"a trace, then notes", "37A 04\n378 0\n", "line 2 \"378 0\", which no trace writes"},
        {"a trace longer than 4 KiB", [] {
             std::string t;
             while (t.size() < 4200)
                 t += "37A 0C\n";
             return t;
         }(), nullptr},
        {"a NUL", std::string("37A 04\n\0", 8), "a byte 0x00 at offset 7"},
        {"a tab", "37A\t04\n", "a byte 0x09 at offset 3"},
        {"an escape", "\x1B[0m", "a byte 0x1B at offset 0"},
        {"UTF-8 text", "caf\xC3\xA9\n", "a byte 0xC3 at offset 3"},
        {"a binary image of FF", std::string(65536, '\xFF'), "a byte 0xFF at offset 0"},
        {"a NUL after the first 4 KiB", std::string(4096, 'A') + '\0',
         "line 1 \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA...\", which no trace writes"},
    };
    // clang-format on
    for (const auto& c : cases) {
        TempFile file(c.contents);
        const std::optional<std::string> foreign = notATrace(file.path());
        EXPECT_EQ(foreign.value_or("none"), c.foreign != nullptr ? c.foreign : "none") << c.what;
    }
    EXPECT_EQ(notATrace("/dev/zero"), std::nullopt); // never opened
    EXPECT_EQ(notATrace("/nonexistent/trace"), std::nullopt);
}

const std::string kTrace = "37A 04\n37A 0C\n378 00\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 01\n37A 0D\n37A 0C\n"
                           "37A 0C\n378 01\n37A 0E\n37A 0C\n378 00\n37A 08\n37A 0C\n378 02\n37A 0D\n37A 0C\n37A 04\n";

// Outputs that name stdout, stderr or a protected file, and images that
// are no regular file: nothing on disk is lost, and the status says what
// happened.
TEST(CliHostile, FilesAndOutputs)
{
    const std::string longName(250, 'n');
    struct Case {
        const char* what;
        std::string command;
        int status;
        const char* stderrHas;
        const char* file;  // a file to look at afterwards ...
        std::string holds; // ... and what it must hold
        // clang-format off
    } const cases[] = {
        {"trace to stdout appended to a log", "echo earlier > log && $L --port sim --trace /dev/stdout v.hex >> log", 0,
         "Offset = 0000 H", "log", "earlier\n" + kTrace},
        {"--trace - into a file", "$L --port sim --trace - v.hex > out", 0, "Offset = 0000 H", "out", kTrace},
        {"trace named as stdout's file", "$L --port sim --trace out v.hex > out", 0, "", "out", kTrace},
        {"trace through a pipe", "$L --port sim --trace - v.hex | cat > out", 0, "", "out", kTrace},
        {"trace onto stderr's file", "$L --port sim --trace /dev/stderr v.hex", 2, "is stderr's own file", nullptr, ""},
        {"dump onto stdout's log", "echo earlier > log && $L --port sim --dump /dev/stdout v.hex >> log", 2,
         "is stdout's own file", "log", "earlier\n"},
        {"dump onto a read-only file", "echo golden > g && chmod 444 g && $L --port sim --dump g v.hex", 1,
         "cannot write g: Permission denied", "g", "golden\n"},
        {"a replaced dump keeps its mode", "echo old > d && chmod 640 d && $L --port sim --dump d v.hex && stat -c %a d > m",
         0, "", "m", "640\n"},
        {"a dangling link is followed", "ln -s t.bin d && $L --port sim --dump d v.hex && readlink d > l && test -s t.bin",
         0, "", "l", "t.bin\n"},
        {"--pair with a folder for the dump", "mkdir o && $L --port sim --pair --dump o/ v.hex", 2,
         "--dump o/ is not a regular file", nullptr, ""},
        {"--pair with . for the dump", "$L --port sim --pair --dump . v.hex", 2, "--dump . is not a regular file",
         nullptr, ""},
        {"a dump name of 250 characters", "$L --port sim --dump " + longName + " v.hex && test -s " + longName +
         " && echo ok > r", 0, "", "r", "ok\n"},
        {"-- before a name that starts with a dash", "cp v.hex ./-r.hex && $L --port sim --trace t -- -r.hex", 0, "",
         "t", kTrace},
        {"-- before an ordinary name", "$L --port sim --trace t -- v.hex", 0, "", "t", kTrace},
        {"image through a pipe", "cat v.hex | $L --port sim --trace t /dev/stdin", 0, "", "t", kTrace},
        // --format auto reads a pipe by its content alone.
        {"S-records through a pipe", "srec_cat v.hex -intel -o - -motorola | $L --port sim --trace t /dev/stdin", 0,
         "", "t", kTrace},
        {"a binary through a pipe", "printf '\\001\\002' | $L --port sim --trace t /dev/stdin", 2,
         "eprom-load: cannot tell the format of /dev/stdin: no Intel HEX or S-record line with a good checksum leads "
         "the first 4 KiB of the pipe (a pipe's name does not count); give --format ihex, srec, bin or elf\n", "t", ""},
        // A file that no format tells says what it is; binary, when asked
        // for, loads its bytes all the same and says what they are.
        {"a gzip file", "printf '\\037\\213\\010\\000' > rom.hex.gz && $L --port sim rom.hex.gz", 2,
         "eprom-load: cannot tell the format of rom.hex.gz: it holds gzip data, no image: unpack it first, or give "
         "--format ihex, srec, bin or elf\n", nullptr, ""},
        {"a UTF-16 text", "printf '\\377\\376:\\000' > rom.txt && $L --port sim rom.txt", 2,
         "eprom-load: cannot tell the format of rom.txt: it holds UTF-16 text, not ASCII: save it as ASCII or UTF-8, "
         "or give --format ihex, srec, bin or elf\n", nullptr, ""},
        {"a zip file loaded as binary", "printf 'PK\\003\\004' > fw.zip && { $L --port sim --format bin --dump d fw.zip; "
         "s=$?; head -c 4 d > r; (exit $s); }", 3, "fw.zip holds zip data; its bytes are loaded as a binary image, as asked\n", "r",
         "PK\003\004"},
        {"an ELF file loaded as binary", "printf '\\177ELF\\001\\001\\001\\000' > fw && $L --port sim --format bin fw", 3,
         "fw holds an ELF file (--format elf reads it as one); its bytes are loaded as a binary image, as asked\n",
         nullptr, ""},
        {"a FIFO named .bin", "mkfifo r.bin && ( (timeout 10 printf '\\001' > r.bin) & ) && $L --port sim r.bin", 2,
         "cannot tell the format of r.bin", nullptr, ""},
        {"a binary through a pipe with --format bin",
         "printf '\\001\\002' | $L --port sim --format bin --dump d /dev/stdin && head -c 2 d | od -An -tx1 > r", 0,
         "", "r", " 01 02\n"},
        {"an ELF file cut short through a pipe", "printf '\\177ELF\\002' | $L --port sim /dev/stdin", 1,
         "/dev/stdin ends inside its ELF header (5 of 16 bytes)", nullptr, ""},
        {"a pair from one pipe", "cat v.hex | $L --port sim --pair --dump m.bin /dev/stdin && "
         "head -c 1 m.lpt1.bin > r && head -c 1 m.lpt2.bin >> r", 0, "", "r", "\001\002"},
        {"a FIFO whose writer comes later", "mkfifo f && ( (sleep 0.5; timeout 10 cat v.hex > f) & ) && "
         "$L --port sim --trace t f", 0, "", "t", kTrace},
        {"image from process substitution", "bash -c \"$L --port sim --trace t <(cat v.hex)\"", 0, "", "t", kTrace},
        {"--watch on a pipe", "cat v.hex | $L --port sim --watch /dev/stdin", 2, "not a pipe", nullptr, ""},
        {"a pseudo file read to its end", "$L --port sim --format bin --dump d /proc/version && "
         "head -c $(cat /proc/version | wc -c) d | cmp -s - /proc/version && echo same > r", 0, "", "r", "same\n"},
        {"an image that is a folder", "$L --port sim --trace t .", 1, "Cannot open .: it is a folder", "t", "37A 04\n"},
        {"a missing image", "$L --port sim --trace t no.hex", 1, "File Not Found", "t", "37A 04\n"},
        {"an image read with an error names it", "$L --port sim --format bin /proc/self/mem", 1,
         "eprom-load: Cannot read /proc/self/mem: Input/output error\n", nullptr, ""},
        // Files that hold no image are replaced by a dump, as any output
        // is; a trace replaces only a trace.
        {"a trace replaces an earlier trace", "$L --port sim --trace t v.hex && $L --port sim --trace t v.hex", 0, "",
         "t", kTrace},
        {"a dump replaces a record with a wrong checksum",
         "printf ':00000001FE\\n' > d && $L --port sim --dump d v.hex && wc -c < d > n", 0, "", "n", "65536\n"},
        {"a dump replaces a record after the first 4 KiB",
         "head -c 4096 /dev/zero | tr '\\0' '\\n' > d && cat v.hex >> d && $L --port sim --dump d v.hex && "
         "wc -c < d > n", 0, "", "n", "65536\n"},
        {"a trace keeps a record with a wrong checksum",
         "printf ':00000001FE\\n' > t && $L --port sim --trace t v.hex", 2,
         "--trace t is no trace (it holds line 1 \":00000001FE\", which no trace writes)", "t", ":00000001FE\n"},
        {"a dump replaces a binary image", "printf ':\\001\\377' > d && $L --port sim --dump d v.hex && wc -c < d > n",
         0, "", "n", "65536\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(kHex, "v.hex");
        const auto [status, err] = shell(image.dir(), c.command);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        EXPECT_EQ(readFile(image.dir() / "v.hex"), kHex) << "the image must survive";
        if (c.file != nullptr) {
            EXPECT_EQ(readFile(image.dir() / c.file), c.holds);
        }
        for (const auto& entry : fs::directory_iterator(image.dir()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }
}

// A dump is written only by a load that ran to its end, and replaces the
// old file whole: here the old one survives a stop by SIGINT.
TEST(CliHostile, StoppedLoadKeepsTheOldDump)
{
    TempFile image(std::string(65536, '\x5A'), "big.bin");
    const fs::path dump = image.dir() / "dump";
    std::ofstream(dump) << "old";
    const fs::path trace = image.dir() / "trace";
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--delay", "9999", "--dump", dump.string(),
                                     "--trace", trace.string(), image.path()});
    ASSERT_GE(child, 0);
    for (int i = 0; i < 2000 && !(fs::exists(trace) && fs::file_size(trace) >= 4096); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    EXPECT_EQ(readFile(dump), "old");
    for (const auto& entry : fs::directory_iterator(image.dir()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
}

// Waits for the program to end, at most `limit` (it is killed after that,
// and the status is -2): a run that never ends fails the test instead of
// hanging it.
int exitWithin(pid_t child, std::chrono::seconds limit)
{
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -2;
}

// Waits until `path` holds at least `size` bytes: the load is under way.
bool grown(const fs::path& path, std::uintmax_t size)
{
    for (int i = 0; i < 3000; ++i) {
        std::error_code error;
        if (fs::file_size(path, error) >= size && !error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Signals and outside changes in the middle of a load: each ends where the
// run can release the emulator, and says what happened. A slow load (the
// longest delay) gives the signal time to arrive mid-load.
TEST(CliHostile, SignalsAndChangesDuringALoad)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::function<void(pid_t child, const fs::path& dir)> act;
        int status;
        const char* stderrHas;
        const char* stdoutHas;
        const char* stdoutLacks;
        // clang-format off
    } const cases[] = {
        {"Ctrl-C", {}, [](pid_t child, const fs::path&) { ::kill(child, SIGINT); }, 130, "stopped by SIGINT", "Busy",
         "Offset"},
        {"the image rewritten in place", {},
         [](pid_t, const fs::path& dir) {
             std::fstream file(dir / "rom.bin", std::ios::in | std::ios::out | std::ios::binary);
             file.put('\x01');
         },
         1, "changed by another program", "Busy", "Offset"},
        {"a watch load stopped", {"--watch", "--report"},
         [](pid_t child, const fs::path&) { ::kill(child, SIGINT); }, 130, "stopped by SIGINT", "stopped", "sum16"},
        {"a JSON load stopped", {"--report=json"}, [](pid_t child, const fs::path&) { ::kill(child, SIGTERM); }, 143,
         "stopped by SIGTERM", "\"outcome\":\"stopped\"", "crc32"},
        {"Ctrl-Z, then fg", {},
         [](pid_t child, const fs::path& dir) {
             ::kill(child, SIGTSTP);
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
             ASSERT_TRUE(WIFSTOPPED(status));
             EXPECT_TRUE(endsWith(readFile(dir / "trace"), "37A 04\n")) << "released while stopped";
             ::kill(child, SIGCONT);
         },
         0, "", "Offset = 0000 H", "Busy"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile image(std::string(1024, '\x5A'), "rom.bin");
        const fs::path dir = image.dir();
        std::vector<std::string> args{"--format", "bin", "--port", "sim", "--delay", "9999", "--trace",
                                      (dir / "trace").string(), "--dump", (dir / "dump").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(image.path());
        const int outFd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        ASSERT_GE(child, 0);
        ASSERT_TRUE(grown(dir / "trace", 4096)) << "the load never got going";
        c.act(child, dir);
        EXPECT_EQ(exitWithin(child, std::chrono::seconds(60)), c.status);
        EXPECT_TRUE(endsWith(readFile(dir / "trace"), "37A 04\n")) << "the emulator is released";
        const std::string out = readFile(dir / "out");
        const std::string err = readFile(dir / "err");
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
        EXPECT_EQ(out.find(c.stdoutLacks), std::string::npos) << out;
        EXPECT_EQ(fs::exists(dir / "dump"), c.status == 0) << "a dump only after a whole load";
    }
}

// One endless line through a FIFO, Ctrl-C in the middle of it, the trace
// that must be left.
void ctrlCInsideAnEndlessLine(const std::string& format, const std::string& expectedTrace)
{
    TempFile folder("");
    const fs::path fifo = folder.dir() / "endless.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both ways, the pipe has a writer before the program opens
    // it and never ends while this test holds it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const fs::path trace = folder.dir() / "trace";
    const pid_t child = startLoader({"--port", "sim", "--format", format, "--trace", trace.string(), fifo.string()});
    ASSERT_GE(child, 0);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> fed{0};
    std::thread feeder([&] {
        const std::string chunk(65536, '5');
        while (!done) {
            const ssize_t put = ::write(writer, chunk.data(), chunk.size());
            if (put > 0)
                fed += static_cast<std::size_t>(put);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (fed < (8u << 20)) // 8 MiB of one line: the reader is well inside it
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGINT);
    EXPECT_EQ(exitWithin(child, std::chrono::seconds(30)), 130);
    done = true;
    feeder.join();
    ::close(writer);
    EXPECT_EQ(readFile(trace), expectedTrace);
}

// An image that is one endless line (a pipe that never ends one): Ctrl-C is
// seen inside the line, not only between records; with --format auto,
// while the pipe is read whole before the load (nothing was held yet).
TEST(CliHostile, CtrlCInsideAnEndlessLine)
{
    struct Case {
        const char* format;
        const char* trace;
    } const cases[] = {{"ihex", "37A 04\n37A 04\n"}, {"auto", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ctrlCInsideAnEndlessLine(c.format, c.trace);
    }
}

// A FIFO that nobody opens for writing is waited for, as cat waits; Ctrl-C
// ends the wait, and the emulator is released. With --format auto the
// wait comes before the load, which has held nothing yet.
TEST(CliHostile, CtrlCWhileAFifoWaitsForItsWriter)
{
    struct Case {
        const char* format;
        const char* trace;
    } const cases[] = {{"ihex", "37A 04\n37A 04\n"}, {"auto", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempFile folder("");
        const fs::path fifo = folder.dir() / "later.hex";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const fs::path trace = folder.dir() / "trace";
        const int errFd = ::open((folder.dir() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child =
            startLoader({"--port", "sim", "--format", c.format, "--trace", trace.string(), fifo.string()}, -1, errFd);
        ::close(errFd);
        ASSERT_GE(child, 0);
        // It polls the FIFO for a writer, 50 ms at a time.
        EXPECT_TRUE(processSleepsIn(child, {SYS_poll, SYS_ppoll})) << "not waiting for the FIFO's writer";
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "ended before anything was written to the FIFO";
        ::kill(child, SIGINT);
        EXPECT_EQ(exitWithin(child, std::chrono::seconds(30)), 130);
        EXPECT_EQ(readFile(trace), c.trace);
        EXPECT_EQ(readFile(folder.dir() / "err"),
                  "eprom-load: stopped by SIGINT; the emulator and the port are released\n");
    }
}

// A second signal after the first was taken, while the first cannot end the run:
// its status line blocks on a full stdout, or its image is a pipe that went
// quiet mid-load. The program ends at once, killed by that signal, but
// leaves no temporary dump, keeps the old one, releases the emulator and
// leaves a trace of whole lines that ends with the release.
TEST(CliHostile, ASecondSignalEndsTheRunAtOnce)
{
    struct Case {
        int signal;
        bool quietPipe; // else: stdout full
        const char* stderrHas;
    } const cases[] = {
        {SIGINT, false, "ended at once by a second SIGINT\n"},
        {SIGTERM, false, "ended at once by a second SIGTERM\n"},
        {SIGHUP, true, "ended at once by a second SIGHUP; the emulator is released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(signalName(c.signal));
        TempFile image(std::string(4096, '\x5A'), "rom.bin");
        const fs::path dir = image.dir();
        fs::create_directory(dir / "out");
        std::ofstream(dir / "out" / "mem.bin") << "old";
        const fs::path fifo = dir / "rom.hex";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int full[2];
        ASSERT_EQ(::pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string filler(4096, 'x');
        while (!c.quietPipe && ::write(full[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(full[1], F_SETFL, 0);
        const int errFd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::string> args{"--port", "sim", "--dump", (dir / "out" / "mem.bin").string(), "--trace",
                                      (dir / "trace").string()};
        const std::vector<std::string> source = c.quietPipe ? std::vector<std::string>{"--format", "ihex", fifo.string()}
                                                            : std::vector<std::string>{"--format", "bin", "--delay",
                                                                                       "9999", image.path()};
        args.insert(args.end(), source.begin(), source.end());
        const pid_t child = startLoader(args, full[1], errFd);
        ::close(errFd);
        ::close(full[1]);
        ASSERT_GE(child, 0);
        int writer = -1;
        if (c.quietPipe) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string records = ":020000000102FB\n:020002000304F5\n";
            ASSERT_EQ(::write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
            // The records taken, the reader waits for more.
            ASSERT_TRUE(eventually([&] {
                int left = -1;
                return ::ioctl(writer, FIONREAD, &left) == 0 && left == 0;
            })) << "the records were not read";
            ASSERT_TRUE(processSleepsIn(child, {SYS_read})) << "the reader does not wait for more";
        } else {
            ASSERT_TRUE(grown(dir / "trace", 4096)) << "the load never got going";
        }
        ::kill(child, c.signal);
        // The first signal taken (one sent before would merge with it): the
        // run stopped and waits on the pipe that went quiet, or on the full
        // stdout with its status line.
        ASSERT_TRUE(signalTaken(child, c.signal)) << "the first signal not taken";
        EXPECT_TRUE(processSleepsIn(child, {c.quietPipe ? SYS_read : SYS_write})) << "the run does not wait";
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        if (writer >= 0)
            ::close(writer);
        ::close(full[0]);
        const std::string trace = readFile(dir / "trace");
        EXPECT_TRUE(endsWith(trace, "37A 04\n")) << "the emulator is released";
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);)
            ASSERT_TRUE(line.size() == 6 && line[3] == ' ') << "a broken line: " << line;
        const std::string err = readFile(dir / "err");
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        EXPECT_EQ(readFile(dir / "out" / "mem.bin"), "old");
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            EXPECT_EQ(entry.path().filename(), "mem.bin") << "temporary file left";
    }
}

// Ctrl-C while the trace goes to a pipe that is read slowly: the trace is
// whole up to where the run stopped, and ends with the release.
TEST(CliHostile, CtrlCWhileTheTraceBlocksOnASlowPipe)
{
    TempFile image(std::string(4096, '\x5A'), "rom.bin");
    const fs::path fifo = image.dir() / "trace";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int errFd = ::open((image.dir() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child =
        startLoader({"--format", "bin", "--port", "sim", "--trace", fifo.string(), image.path()}, -1, errFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string trace;
    char buffer[512];
    // The pipe fills and the writer blocks; the signal comes meanwhile.
    EXPECT_TRUE(processSleepsIn(child, {SYS_write})) << "the trace's writer does not block";
    ::kill(child, SIGINT);
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
        trace.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(reader);
    EXPECT_EQ(exitWithin(child, std::chrono::seconds(60)), 130);
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        ASSERT_TRUE(line.size() == 6 && line[3] == ' ') << "a broken line: " << line;
    EXPECT_TRUE(endsWith(trace, "37A 04\n"));
    const std::string err = readFile(image.dir() / "err");
    EXPECT_EQ(err.find("cannot write"), std::string::npos) << err;
}

// stderr is a pipe that nobody reads any more: the first message meets
// EPIPE, and the run stops, releases the emulator and exits with 141.
TEST(CliHostile, ClosedPipeStopsTheRunAndReleases)
{
    std::string records = ":1000000000000000000000000000000000000000FF\n"; // its checksum is F0
    for (int address = 0x10; address < 0x10000; address += 0x10) {
        char record[64];
        std::snprintf(record, sizeof record, ":10%04X00%s%02X\n", address, std::string(32, '0').c_str(),
                      (0x100 - 0x10 - (address >> 8) - (address & 0xFF)) & 0xFF);
        records += record;
    }
    TempFile image(records, "big.hex");
    const fs::path trace = image.dir() / "trace";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    // The first record's bad checksum is said as the load begins.
    const pid_t child = startLoader(
        {"--format", "ihex", "--port", "sim", "--delay", "9999", "--trace", trace.string(), image.path()}, -1,
        pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GE(child, 0);
    EXPECT_EQ(exitStatusOf(child), 141) << "killed by a signal: -1";
    const std::string written = readFile(trace);
    EXPECT_EQ(written.substr(written.size() - 7), "37A 04\n") << "the emulator is released";
}

} // namespace
} // namespace eprom::test
