#include "link/SimulatedEmulator.h"

#include "link/Handshake.h"

#include <new>
#include <sys/mman.h>

namespace eprom {

SimulatedEmulator::SimulatedEmulator(std::uint16_t dataPort)
    : dataPort_(dataPort), controlPort_(static_cast<std::uint16_t>(dataPort + 2)), control_(controlRegister::kIdle)
{
    memory_.fill(0xFF); // an erased EPROM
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
