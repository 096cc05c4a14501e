#pragma once

#include "app/CommandLine.h"
#include "link/PortSystem.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Starts the built eprom-load with `args` in a process of its own, its
// stdout and stderr on the given descriptors (-1: /dev/null). Returns the
// process id, or -1 when fork failed.
inline pid_t startLoader(const std::vector<std::string>& args, int stdoutFd = -1, int stderrFd = -1)
{
    std::vector<std::string> words{"eprom-load"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Ended with the test: a test that fails before it stops its watch
        // leaves no loader running on the machine.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(stdoutFd >= 0 ? stdoutFd : quiet, 1);
        ::dup2(stderrFd >= 0 ? stderrFd : quiet, 2);
        // As a shell with job control starts it: Ctrl-Z's default action,
        // and a process group of its own whose parent is in the session (the
        // kernel does not stop an orphaned process group on SIGTSTP).
        ::signal(SIGTSTP, SIG_DFL);
        ::setpgid(0, 0);
        ::execv(EPROM_LOAD_PROGRAM, argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits for a process from startLoader: its exit status, or -1 when a signal
// killed it.
inline int exitStatusOf(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace eprom::test
