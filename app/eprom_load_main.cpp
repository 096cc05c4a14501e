#include "app/CommandLine.h"

int main(int argc, char** argv)
{
    return eprom::runEpromLoad(argc, argv, stdout, stderr);
}
