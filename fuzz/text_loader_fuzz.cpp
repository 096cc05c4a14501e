// Images of each text format of the table (loaders/Formats.h), of any
// content, in every lane, with any offset text, through the whole Emulate
// command on the simulated emulator.
#include "FuzzHarness.h"

#include <algorithm>

using namespace eprom;
using namespace eprom::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzInput in = FuzzInput::parse(data, size);
    const FileFormat format = textFormat(in.selector);
    const ByteLane lane = laneOf(in.selector);
    MemoryImage image(in.image);
    Rig rig(format, lane, image.path(), in.offsetText);
    // A part of 1K to 64K, so that bytes beyond it are looked for too.
    rig.control.loader().setPart(ImageLoader::Part{1024u << (in.selector % 7u), "part"});
    rig.checkCompleted(rig.run(), format, lane);

    // The checks only say things: with the checksums ignored the same bytes
    // reach the same addresses, and no checksum is said; every finding
    // names the file.
    Rig quiet(format, lane, image.path(), in.offsetText);
    quiet.control.loader().setCheckChecksums(false);
    quiet.checkCompleted(quiet.run(), format, lane);
    expect(quiet.sim.memory() == rig.sim.memory(), "the same bytes with and without the checksums checked");
    expect(quiet.sim.bytesStored() == rig.sim.bytesStored(), "the same writes with and without the checksums");
    expect(quiet.host.boxes == rig.host.boxes, "the same messages apart from the findings");
    for (const std::string& finding : quiet.host.findings)
        expect(finding.find("checksum") == std::string::npos, "no checksum said when they are ignored");
    for (const std::string& finding : rig.host.findings)
        expect(finding.starts_with(image.path()), "a finding names the file");

    // A written byte comes from two characters of a record line, so no run
    // can write more bytes than half the file holds.
    expect(2 * rig.sim.bytesStored() <= in.image.size(), "no more bytes than the file holds");
    // A counted record is a line, and a line ends at CR, LF or the end.
    const auto ends = std::count_if(in.image.begin(), in.image.end(), [](char c) { return c == '\r' || c == '\n'; });
    expect(rig.host.progressShown <= ends + 1, "at most one counted record per line");

    const std::string formatError(loaderTexts(format, lane).formatError);
    bool addressReport = false;
    for (std::size_t i = 0; i < rig.host.boxes.size(); ++i) {
        const std::string& box = rig.host.boxes[i];
        if (box == "Offset Adress Error" || box == "Offset Adress Error ") {
            addressReport = true;
            continue;
        }
        // A text read to its end that ends as a file still being written
        // (no Intel HEX end record, a cut last record) is said after the
        // run, as its last box; a format error ended the reading before.
        if (box.ends_with(": the file may not be completely written")) {
            expect(i + 1 == rig.host.boxes.size(), "the unfinished-file message is the last box");
            continue;
        }
        // The format error ends the reading: it is the last box, and it
        // carries the count of records shown so far.
        expect(i + 1 == rig.host.boxes.size(), "the format error is the last box");
        expect(box == formatError + std::to_string(rig.host.nextProgress), "format error text and count");
    }
    if (addressReport)
        expect(rig.host.readSetup().offsetbox == "0000", "an address report resets the offset field");
    return 0;
}
