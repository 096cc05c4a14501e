#pragma once

#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace eprom::test {

// A scratch folder in which tests run the tools of the trade (srec_cat,
// objcopy, python3) to make images and expected results.
class ToolDir {
public:
    std::filesystem::path path(const std::string& name) const { return dir_.dir() / name; }
    void put(const std::string& name, const std::string& contents) const
    {
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    std::string get(const std::string& name) const { return readFile(path(name)); }

    // Runs a shell command in the folder; its chatter goes to "log", shown on
    // failure. Returns the exit status.
    int sh(const std::string& command) const { return run(command, "log"); }
    // Runs a command and returns what it wrote to stdout.
    std::string output(const std::string& command) const
    {
        if (run(command, "out.txt") != 0)
            return "(failed: " + command + ")";
        return get("out.txt");
    }

private:
    int run(const std::string& command, const std::string& out) const
    {
        const std::string in = "cd '" + dir_.dir().string() + "' && ";
        const int status = std::system((in + "{ " + command + "; } >" + out + " 2>err").c_str());
        if (status != 0)
            std::fprintf(stderr, "%s: %s%s", command.c_str(), get(out).c_str(), get("err").c_str());
        return status;
    }

    TempFile dir_{""};
};

} // namespace eprom::test
