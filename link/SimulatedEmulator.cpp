#include "link/SimulatedEmulator.h"

#include "link/Handshake.h"

#include <new>
#include <sys/mman.h>

namespace eprom {

SimulatedEmulator::SimulatedEmulator(std::uint16_t dataPort)
    : dataPort_(dataPort),
      controlPort_(static_cast<std::uint16_t>(dataPort + 2)), latches_{0, controlRegister::kIdle, 0}
{
    memory_.fill(0xFF); // an erased EPROM
}

// Every write of a run reaches the decoder that out() uses, in the
// handshake's order. The latches are a copy here, which the stores into the
// memory cannot change, so the compiler keeps them in registers and, knowing
// which register each write reaches and with what value, folds the ten
// writes of a byte into their effect. Everything here is always inlined,
// whatever the optimisation level.
struct SimulatedEmulator::Decoder {
    Latches latches;
    Memory& memory;
    std::uint64_t stored = 0;
    [[gnu::always_inline]] void data(std::uint8_t value) { latches.data = value; }
    [[gnu::always_inline]] void control(std::uint8_t value) { stored += latches.controlWritten(value, memory); }
};

[[gnu::always_inline]] inline void SimulatedEmulator::decode(std::uint16_t address, const std::uint8_t* bytes,
                                                             std::size_t count)
{
    Decoder decoder{latches_, memory_};
    for (std::size_t i = 0; i < count; ++i)
        writeHandshake(decoder, static_cast<std::uint16_t>(address + i), bytes[i]);
    latches_ = decoder.latches;
    portWrites_ += 10 * count;
    bytesStored_ += decoder.stored;
}

void SimulatedEmulator::outHandshake(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                                     std::uint8_t data)
{
    if (dataPort != dataPort_ || controlPort != controlPort_)
        PortOutput::outHandshake(dataPort, controlPort, address, data); // foreign writes, counted
    else
        decode(address, &data, 1);
}

void SimulatedEmulator::outHandshakes(std::uint16_t dataPort, std::uint16_t controlPort, std::uint16_t address,
                                      const std::uint8_t* bytes, std::size_t count)
{
    if (dataPort != dataPort_ || controlPort != controlPort_)
        PortOutput::outHandshakes(dataPort, controlPort, address, bytes, count);
    else
        decode(address, bytes, count);
}

void* SimulatedEmulator::operator new(std::size_t size)
{
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

void SimulatedEmulator::operator delete(void* object, std::size_t size) noexcept
{
    ::munmap(object, size);
}

} // namespace eprom
