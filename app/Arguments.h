#pragma once

#include "app/CliHost.h"

#include <cstdio>
#include <optional>
#include <string>

namespace eprom {

// Everything the command line says, checked: each value is one of its
// choices or of its form, and none is empty.
struct Arguments {
    CliSettings settings;
    std::string port = "auto";
    std::string dump;  // empty: no dump
    std::string trace; // empty: no trace
};

// Parses argv into `args`. Returns an exit status when the program is done
// already (help or version shown, or a usage error reported on `err`), and
// nothing when the load is to run.
std::optional<int> parseArguments(int argc, const char* const* argv, Arguments& args, std::FILE* out,
                                  std::FILE* err);

} // namespace eprom
