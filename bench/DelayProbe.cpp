// Runs delay_t once at the DelayCount given on the command line, so that an
// instruction counter can show what one delay step costs. The busy-wait sits
// in eprom::busyWait; delay_callgrind.sh counts the instructions inside it.
#include "link/EmulatorLink.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: delay_probe DELAYCOUNT\n");
        return 2;
    }
    eprom::LinkState state;
    state.DelayCount = static_cast<std::int16_t>(std::atoi(argv[1]));
    class Iterations final : public eprom::DelayObserver {
    public:
        void delayed(std::uint32_t n) override { iterations = n; }
        std::uint32_t iterations = 0;
    } observer;
    class Nowhere final : public eprom::PortOutput {
    public:
        void out(std::uint16_t, std::uint8_t) override {}
    } port;
    eprom::EmulatorLink link(port, state);
    link.setDelayObserver(&observer);
    link.delay_t();
    std::printf("%u\n", observer.iterations);
    return 0;
}
