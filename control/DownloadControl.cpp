#include "control/DownloadControl.h"

#include "control/TextEscapes.h"
#include "loaders/HexFields.h"

#include <string>

namespace eprom {

namespace {

// The setup dialog's three formats and three lanes, each pair with its
// loader, in the order they are tested.
using Loader = RunEnd (ImageLoader::*)(std::uint16_t);
struct Row {
    bool Setup::*format;
    ByteLane lane;
    Loader load;
};
constexpr Row kDispatch[] = {
    {&Setup::ButHex, ByteLane::EvenBytes, &ImageLoader::Getfilehexevn},
    {&Setup::ButHex, ByteLane::OddBytes, &ImageLoader::Getfilehexodd},
    {&Setup::ButHex, ByteLane::AllBytes, &ImageLoader::Getfilehex},
    {&Setup::butmot, ByteLane::EvenBytes, &ImageLoader::GetfileMOTOevn},
    {&Setup::butmot, ByteLane::OddBytes, &ImageLoader::GetfileMOTOodd},
    {&Setup::butmot, ByteLane::AllBytes, &ImageLoader::GetfileMOTO},
    {&Setup::butbin, ByteLane::EvenBytes, &ImageLoader::Getfileobjevn},
    {&Setup::butbin, ByteLane::OddBytes, &ImageLoader::Getfileobjodd},
    {&Setup::butbin, ByteLane::AllBytes, &ImageLoader::Getfileobj},
};
bool laneHolds(const Setup& setup, ByteLane lane)
{
    switch (lane) {
    case ByteLane::EvenBytes: return setup.buteven;
    case ByteLane::OddBytes: return setup.butode;
    case ByteLane::AllBytes: return !setup.butode && !setup.buteven;
    }
    return false;
}

} // namespace

void DownloadControl::FormActivate()
{
    const Setup setup = host_.readSetup();
    if (setup.butp1) {
        state_.ControlPort = kLpt1Control;
        state_.DataPort = kLpt1Data;
    }
    if (setup.butp2) {
        state_.ControlPort = kLpt2Control;
        state_.DataPort = kLpt2Data;
    }
    if (setup.butL200)
        state_.DelayCount = 1;
    if (!setup.butusedef)
        return;

    // All four positions are looked at before deciding, so one bad text
    // brings one message however many of its characters are wrong.
    const std::string& text = setup.delaybox;
    int value = 0;
    bool valid = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const bool digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
        valid = valid && digit;
        if (digit)
            value = value * 10 + (text[i] - '0');
    }
    if (valid) {
        state_.DelayCount = static_cast<std::int16_t>(value);
        return;
    }
    host_.showMessage("Delay Setting Error ");
    host_.setDelayText("0000");
}

std::optional<RunEnd> DownloadControl::ButemulatClick()
{
    if (host_.readSetup().filebox.empty())
        host_.setFileName("*.* ");
    // Read once: a bad digit resets the field, but the parse goes on with the
    // text as it was.
    const HexField offset = Hex4dig(host_.readSetup().offsetbox);
    reportBadDigits(offset, host_);
    const std::uint16_t LoadOffset = offset.value;

    std::optional<RunEnd> last;
    for (const Row& row : kDispatch) {
        // Each row reads the settings when it is tested, after any earlier
        // loader has returned.
        const Setup setup = host_.readSetup();
        if (setup.*row.format && laneHolds(setup, row.lane)) {
            last = (loader_.*row.load)(LoadOffset);
            if (last == RunEnd::Completed)
                reportUnfinished();
        }
    }
    // A format without a button of the dialog's, after them: in the lane
    // that the lane buttons select.
    for (const ByteLane lane : {ByteLane::EvenBytes, ByteLane::OddBytes, ByteLane::AllBytes}) {
        const Setup setup = host_.readSetup();
        if (setup.otherFormat && laneHolds(setup, lane)) {
            last = loader_.run(*setup.otherFormat, lane, LoadOffset);
            if (last == RunEnd::Completed)
                reportUnfinished();
        }
    }
    return last;
}

// A text image that ends where a file still being written would: loaded as
// it is, as always, but said, so that no half-saved image passes for a
// whole one.
void DownloadControl::reportUnfinished()
{
    const std::string name = shellQuoted(loader_.imageName());
    const auto say = [this](const std::string& text) {
        if (watchLoad_)
            host_.showFinding(text);
        else
            host_.showMessage(text);
    };
    switch (loader_.unfinishedSign()) {
    case TextEnd::Sign::None: return;
    case TextEnd::Sign::CutLine:
        say(name + " ends in the middle of a record: the file may not be completely written");
        return;
    case TextEnd::Sign::NoEndRecord:
        say(name + " has no end-of-file record: the file may not be completely written");
        return;
    case TextEnd::Sign::NotWhole: return; // the reader names what lies past the end
    }
}

std::string elfConversionHint(const std::string& name)
{
    const std::string quoted = shellQuoted(name);
    return quoted + " is an ELF file, a linker's output: convert it first, e.g. objcopy -O ihex " + quoted + " " +
           shellQuoted(name + ".hex");
}

} // namespace eprom
