#pragma once

#include "app/ExitStatus.h"

#include <cstdio>

namespace eprom {

class PortSystem;

// The whole command-line loader, minus process set-up: parses the arguments,
// runs one Emulate command and returns the exit status. SIGINT, SIGTERM and
// SIGHUP during the load stop it cleanly (emulator and port released); the
// status is then 128 plus the signal's number, 130, 143 or 129, as a shell
// reports it. Ctrl-Z (SIGTSTP) releases the emulator and the port before the
// program stops, and the load claims them again and goes on after `fg`. A closed pipe on stdout or stderr stops it the same way, with
// 141. Any other failed write to stdout or stderr makes the status 1.
int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
// The same with the kernel interfaces of the port back-ends replaced.
int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err, PortSystem& system);

// Flushes `out` after help or version text: a failed write is reported on
// `err` and turns `status` into 1 (141 for a closed pipe).
int finishPrinting(int status, std::FILE* out, std::FILE* err);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes the place of stdin, stdout or
// stderr. stdout and stderr get it read-only: a write to them still fails,
// and is reported, as a write to a closed stream should be.
void guardStandardDescriptors();

} // namespace eprom
