/*
 * Guards the standard descriptors first, then runs the load, whose result becomes the exit status.
 */
#include "app/CommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    eprom::guardStandardDescriptors();
    return eprom::runEpromLoad(argc, argv, stdout, stderr);
}
