#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eprom {

// What one load has put at each emulator address, as a device programmer's
// buffer keeps it: for telling two writes of different bytes to one address
// (records that overlap, records after the end record, a binary image that
// wraps round the 64 KiB), and which addresses were written at all.
//
// One 16-bit entry per address: 0 where nothing was written, else 0x100 and
// the byte, and 0x200 once the address has had two different bytes. The
// check of a byte is one load and one compare. The table is had zeroed from
// the system per load, every page mapped at once: one system call instead
// of two page faults on each of its 32 pages (the first read of a page
// maps the zero page, the first write a page of its own), which on a
// virtual machine cost more than the checks.
//
// Where each write came from is kept per run of consecutive writes (one
// record, or a whole binary image), not per address: the earlier write of
// the first contradiction is looked up once, when it is said.
class WriteLedger {
public:
    // Where a run of writes came from: a line of a text image, or the
    // offset in the file of the first byte written (binary: `line` 0).
    struct Run {
        std::uint64_t firstWrite = 0; // the ledger's count of writes when the run began
        std::uint64_t fileStart = 0;  // binary: file offset of the first byte written
        std::uint32_t line = 0;
        std::uint16_t emulatorStart = 0; // address of the run's first write; the next go on by one
        std::uint8_t fileStep = 1;       // binary: file bytes from one written byte to the next
    };

    // The first address that got a different byte, and from where.
    struct Contradiction {
        std::uint16_t address = 0;
        std::uint8_t earlier = 0;
        std::uint8_t later = 0;
        Run earlierRun;
        std::uint64_t earlierIndex = 0; // within earlierRun
        Run laterRun;
        std::uint64_t laterIndex = 0;
    };

    WriteLedger() : table_(mapTable())
    {
        // Room for the runs of a 64 KiB image in records of four bytes, so
        // that a usual image's runs are never copied to a larger block (whose
        // pages would all be faulted in again). Only the pages the runs fill
        // are ever touched.
        runs_.reserve(kRunsReserved);
    }

    // A run of consecutive emulator addresses from `emulatorStart` on.
    void beginRun(std::uint32_t line, std::uint16_t emulatorStart, std::uint64_t fileStart = 0,
                  std::uint8_t fileStep = 1)
    {
        runs_.push_back(Run{.firstWrite = writes_,
                            .fileStart = fileStart,
                            .line = line,
                            .emulatorStart = emulatorStart,
                            .fileStep = fileStep});
    }

    // One byte written. `check` false: the address is known to be another
    // file address's (the halved rule's collisions, said on their own), so
    // it is taken without a word.
    [[gnu::always_inline]] void note(std::uint16_t address, std::uint8_t byte, bool check = true)
    {
        std::uint16_t& entry = table_.get()[address];
        const auto now = static_cast<std::uint16_t>(0x100u | byte);
        if ((entry & 0x1FFu) != now) {
            if (entry != 0 && check)
                contradict(entry, address, byte, writes_);
            entry = static_cast<std::uint16_t>((entry & 0x200u) | now);
        }
        ++writes_;
    }

    // `count` bytes written one after another from `address` on (wrapping
    // at 64 KiB), as note() takes them one by one. A loop of its own, after
    // the port writes: there the emulator's stores could change anything,
    // here the table and the count stay in registers. Addresses that nothing
    // wrote before, the usual case, are taken eight at a time.
    void noteRun(std::uint16_t address, const std::uint8_t* bytes, std::size_t count)
    {
        std::uint16_t* const table = table_.get();
        std::size_t i = 0;
#if defined(__SSE2__)
        if (address + count <= 65536) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i mark = _mm_set1_epi16(0x100);
            for (; i + 8 <= count; i += 8) {
                auto* const at = reinterpret_cast<__m128i*>(table + address + i);
                const __m128i before = _mm_loadu_si128(at);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(before, zero)) != 0xFFFF)
                    break; // one of them was written: byte by byte from here
                const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
                _mm_storeu_si128(at, _mm_or_si128(_mm_unpacklo_epi8(eight, zero), mark));
            }
        }
#endif
        for (; i < count; ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            const auto now = static_cast<std::uint16_t>(0x100u | bytes[i]);
            const std::uint16_t entry = table[at];
            if (entry == 0) {
                table[at] = now;
                continue;
            }
            if ((entry & 0x1FFu) == now)
                continue;
            contradict(table[at], at, bytes[i], writes_ + i);
            table[at] = static_cast<std::uint16_t>((table[at] & 0x200u) | now);
        }
        writes_ += count;
    }

    bool written(std::uint32_t address) const
    {
        return table_.get()[address] != 0;
    }
    // Addresses that got two different bytes, each counted once.
    std::uint32_t contradicted() const
    {
        return contradicted_;
    }
    const Contradiction& first() const
    {
        return first_;
    }

    // Every run of the load, in order.
    const std::vector<Run>& runs() const
    {
        return runs_;
    }

private:
    static constexpr std::size_t kTableBytes = 65536 * sizeof(std::uint16_t);
    static constexpr std::size_t kRunsReserved = 16384;

    struct Free {
        void operator()(std::uint16_t* table) const { ::munmap(table, kTableBytes); }
    };

    static std::uint16_t* mapTable()
    {
        void* table =
            ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (table == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<std::uint16_t*>(table);
    }

    // `write`: the load's count of writes before this one.
    [[gnu::cold, gnu::noinline]] void contradict(std::uint16_t& entry, std::uint16_t address, std::uint8_t byte,
                                                 std::uint64_t write)
    {
        if ((entry & 0x200u) == 0) {
            entry |= 0x200u;
            ++contradicted_;
        }
        if (contradicted_ != 1 || haveFirst_)
            return;
        haveFirst_ = true;
        first_.address = address;
        first_.earlier = static_cast<std::uint8_t>(entry & 0xFFu);
        first_.later = byte;
        first_.laterRun = runs_.empty() ? Run{} : runs_.back();
        first_.laterIndex = write - first_.laterRun.firstWrite;
        // The latest write to `address` before this one: the last run that
        // reached it, at the last of its writes there (a binary image of
        // more than 64 KiB reaches an address once every 64 KiB).
        for (std::size_t r = runs_.size(); r-- > 0;) {
            const Run& run = runs_[r];
            const std::uint64_t count = (r + 1 < runs_.size() ? runs_[r + 1].firstWrite : write) - run.firstWrite;
            const std::uint64_t k = static_cast<std::uint16_t>(address - run.emulatorStart);
            if (count <= k)
                continue;
            first_.earlierRun = run;
            first_.earlierIndex = k + (count - 1 - k) / 65536 * 65536;
            return;
        }
    }

    std::unique_ptr<std::uint16_t, Free> table_;
    std::vector<Run> runs_;
    std::uint64_t writes_ = 0;
    std::uint32_t contradicted_ = 0;
    bool haveFirst_ = false;
    Contradiction first_;
};

} // namespace eprom
