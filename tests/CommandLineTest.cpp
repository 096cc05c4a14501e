#include "app/CommandLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace eprom::test {
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string drain(std::FILE* f)
{
    std::rewind(f);
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
        out.append(buffer, n);
    std::fclose(f);
    return out;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), "eprom-load");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runEpromLoad(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, drain(out), drain(err)};
}

const char* kNotice = "eprom-load: no printer port at 0x378 on this machine; using the simulated emulator\n";

TEST(CommandLine, OneByteTraceIsTheHandshake)
{
    TempFile image(bytes({0xAB}));
    const std::string trace = (image.dir() / "trace").string();
    const Result r = runCli({"--format", "bin", "--offset", "1234 ", "--trace", trace, image.path()});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.out, "Offset = 1234 H  End Of Obj File\n");
    EXPECT_EQ(r.err, kNotice);
    EXPECT_EQ(slurp(trace), "37A 04\n37A 0C\n378 34\n37A 0E\n37A 0C\n378 12\n37A 08\n37A 0C\n378 AB\n37A 0D\n"
                            "37A 0C\n37A 04\n");

    const Result lpt2 = runCli({"--format", "bin", "--lpt", "2", "--trace", trace, image.path()});
    EXPECT_EQ(lpt2.status, kExitOk);
    std::istringstream lines(slurp(trace));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.rfind("278 ", 0) == 0 || line.rfind("27A ", 0) == 0) << line;
    EXPECT_EQ(count, 12);
}

TEST(CommandLine, DumpHoldsTheImageOverErasedMemory)
{
    TempFile image(bytes({1, 2, 3}));
    const std::string dump = (image.dir() / "dump").string();
    const Result r = runCli({"--format", "bin", "--lane", "odd", "--offset", "FFFF", "--port", "sim", "--dump", dump,
                             image.path()});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Offset = FFFFH  End Of ObjFile Odd\n");
    std::string expected(65536, '\xFF');
    expected[0xFFFF] = 1; // LoadAddress FFFF is odd; 0000 even; 0001 odd
    expected[0x0000] = 3;
    EXPECT_EQ(slurp(dump), expected);
}

TEST(CommandLine, ImagesThatDoNotOpen)
{
    TempFile folder("x");
    const std::string trace = (folder.dir() / "trace").string();
    for (const std::string& name : {std::string("*.* "), folder.dir().string(), folder.path() + ".missing"}) {
        const Result r = runCli({"--format", "bin", "--trace", trace, name});
        EXPECT_EQ(r.status, kExitFileError) << name;
        EXPECT_EQ(r.err, std::string(kNotice) + "File Not Found \n") << name;
        EXPECT_EQ(r.out, "Busy\n") << name;
        EXPECT_EQ(slurp(trace), "37A 04\n") << name;
    }
}

TEST(CommandLine, ExitStatuses)
{
    TempFile image(bytes({0x11, 0x22}));
    TempFile hex(":0200000011223A\r\n:00000001FF\r\n\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    } const cases[] = {
        {{"--format", "bin", "--port", "sim", image.path()}, kExitOk},
        {{"--port", "sim", hex.path()}, kExitReported}, // blank last line: format error
        {{"--format", "bin", "--offset", "12G4", image.path()}, kExitReported},
        {{"--format", "bin", "--offset", "", image.path()}, kExitReported},
        {{"--format", "bin", "--delay", "250", image.path()}, kExitOk},
        {{"--format", "bin", "--delay", "0", image.path()}, kExitOk},
        {{"--format", "bin", "--offset", "123456", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "12345", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "1a", image.path()}, kExitUsage},
        {{"--format", "bin", "--delay", "", image.path()}, kExitUsage},
        {{"--format", "elf", image.path()}, kExitUsage},
        {{"--lane", "both", image.path()}, kExitUsage},
        {{"--lpt", "3", image.path()}, kExitUsage},
        {{"--port", "lpt", image.path()}, kExitUsage},
        {{"--format", "bin"}, kExitUsage},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + ' ';
        EXPECT_EQ(runCli(c.args).status, c.status) << joined;
    }
}

} // namespace
} // namespace eprom::test
