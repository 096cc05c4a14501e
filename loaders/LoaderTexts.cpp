#include "loaders/LoaderTexts.h"

namespace eprom {

namespace {
// Rows by format, columns by lane: all, even, odd. An ELF file counts the
// bytes it writes, as a binary image does, and its end texts follow the
// binary family's.
constexpr LoaderTexts kTexts[4][3] = {
    {
        {"  Line", "Intelhex Format Error Line ", "end of intelhex "},
        {"  Line", "Intelhex Format Error  Line ", "End Of Intelhex Even "},
        {"  Line", "Intelhex Format Error  Line ", "End Of Intelhex Odd"},
    },
    {
        {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola File"},
        {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola Even File"},
        {"  Line", "Moto Hex Format Error  Line ", "End Of Motorola ode File"},
    },
    {
        {"  Byte", "", "End Of Obj File"},
        {"  Byte", "", "End Of ObjFile Even"},
        {"  Byte", "", "End Of ObjFile Odd"},
    },
    {
        {"  Byte", "", "End Of Elf File"},
        {"  Byte", "", "End Of ElfFile Even"},
        {"  Byte", "", "End Of ElfFile Odd"},
    },
};
} // namespace

const LoaderTexts& loaderTexts(FileFormat format, ByteLane lane)
{
    return kTexts[static_cast<int>(format)][static_cast<int>(lane)];
}

} // namespace eprom
