#pragma once

#include "app/CommandLine.h"
#include "link/PortSystem.h"

#include <cstdio>
#include <string>
#include <vector>

namespace eprom::test {

// eprom-load run in this process, with stdout and stderr caught.
struct CliResult {
    int status;
    std::string out;
    std::string err;
};

inline std::string drain(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

inline CliResult runCli(std::vector<std::string> args, PortSystem& system = PortSystem::real())
{
    args.insert(args.begin(), "eprom-load");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runEpromLoad(static_cast<int>(argv.size()), argv.data(), out, err, system);
    return {status, drain(out), drain(err)};
}

} // namespace eprom::test
