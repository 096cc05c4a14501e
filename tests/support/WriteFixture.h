#pragma once

#include "control/WriteCollector.h"
#include "link/EmulatorLink.h"
#include "loaders/ImageLoader.h"
#include "support/TestSupport.h"

namespace eprom::test {

// Runs a load with no port: the writes land in a WriteCollector.
inline LoadWrites collectLoad(const std::string& image, FileFormat format, ByteLane lane = ByteLane::AllBytes,
                              std::uint16_t offset = 0)
{
    RecordingHost host;
    LinkState state{0x378, 0x37A, 0};
    WriteCollector collector(0x378);
    EmulatorLink link(collector, state);
    ImageLoader loader(link, host);
    TempFile file(image);
    host.file = file.path();
    loader.run(format, lane, offset);
    return collector.writes();
}

} // namespace eprom::test
