#pragma once

namespace eprom {

enum class FileFormat { IntelHex, Motorola, Binary };
enum class ByteLane { AllBytes, EvenBytes, OddBytes };

// How a load run ended. Only Completed shows the end summary and releases the
// emulator a second time; the others end the run where they happened.
enum class RunEnd { Completed, OpenFailed, ReadFailed, PortFailed, Stopped };

} // namespace eprom
