#pragma once

#include <cstdint>

namespace eprom {

// The image formats; each has its row in the table of formats (Formats.h),
// which says all else about it. A new format goes before Count.
enum class FileFormat { IntelHex, Motorola, Binary, Elf, Count };
enum class ByteLane { AllBytes, EvenBytes, OddBytes };

// Where the split lanes put the bytes of a text image.
//   Record  each record restarts at its own address plus the offset and the
//           selected bytes follow one per address: right for images whose
//           addresses count words.
//   Halved  the byte at file address A goes to (offset + A/2) modulo 64 KiB,
//           where the ROM's own address lines take it: right for
//           byte-addressed images of 16-bit processors (a GNU toolchain's
//           objcopy output for the 68000, for instance), where each lane's
//           8-bit ROM holds every second byte of the file.
// Either way a byte is selected by the parity of offset + A. All bytes, and
// binary images (whose lanes already place position p at offset + p/2), are
// the same under both.
enum class LaneAddress { Record, Halved };

// What a device programmer puts where the image says nothing: after a load's
// image bytes, every address of the part [0, partSize) that the load did not
// write gets `byte`, so that the emulator holds what the programmed part
// would (FF for an erased EPROM's unwritten cells), not what its RAM held.
struct FillRule {
    std::uint8_t byte = 0xFF;
    std::uint32_t partSize = 65536;
    bool operator==(const FillRule&) const = default;
};

// How a load run ended. Only Completed shows the end summary and releases the
// emulator a second time; the others end the run where they happened.
enum class RunEnd { Completed, OpenFailed, ReadFailed, PortFailed, Stopped };

} // namespace eprom
