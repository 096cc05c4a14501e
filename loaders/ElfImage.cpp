#include "loaders/ElfImage.h"

#include <cstdio>
#include <optional>

namespace eprom {

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint64_t kShfAlloc = 2;
constexpr std::uint64_t kEtRel = 1;
constexpr std::uint64_t kEtExec = 2;
constexpr std::uint64_t kEtDyn = 3;
constexpr std::uint64_t kEtCore = 4;
constexpr std::uint64_t kPnXnum = 0xFFFF; // e_phnum: the count is in section header 0
// More segments times sections than this is no ROM image, and pairing them
// would take long.
constexpr std::uint64_t kMostPairs = std::uint64_t{1} << 24;

// Where the fields of one class of file lie: byte offsets and widths.
struct Shape {
    std::uint64_t headerSize;
    std::uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum; // in the file header
    std::uint64_t phSize;                                           // a program header
    std::uint64_t pOffset, pVaddr, pPaddr, pFilesz;                 // in it
    std::uint64_t shSize;                                           // a section header
    std::uint64_t sType, sFlags, sAddr, sOffset, sSize, sInfo;      // in it
    unsigned word;                                                  // bytes of an address or offset
};

constexpr Shape kElf32{52, 28, 32, 42, 44, 46, 48, 32, 4, 8, 12, 16, 40, 4, 8, 12, 16, 20, 28, 4};
constexpr Shape kElf64{64, 32, 40, 54, 56, 58, 60, 56, 8, 16, 24, 32, 64, 4, 8, 16, 24, 32, 44, 8};

// The fields of the file, in its byte order; every read is of bytes that
// the caller has made sure lie within it.
class Fields {
public:
    Fields(std::string_view data, bool bigEndian) : data_(data), big_(bigEndian) {}

    std::uint64_t at(std::uint64_t offset, unsigned bytes) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const std::uint64_t from = offset + (big_ ? i : bytes - 1 - i);
            value = (value << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(from)]);
        }
        return value;
    }

private:
    std::string_view data_;
    bool big_;
};

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Where a table of `count` entries of `size` bytes at `offset` ends; false
// when that overflows.
bool tableEnd(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t& end)
{
    if (count != 0 && size > UINT64_MAX / count)
        return false;
    const std::uint64_t bytes = count * size;
    if (offset > UINT64_MAX - bytes)
        return false;
    end = offset + bytes;
    return true;
}

struct Segment {
    std::uint64_t offset, size, address;
};

class Reader {
public:
    Reader(std::string_view data, ElfLayout& layout) : data_(data), size_(data.size()), layout_(layout) {}

    void read()
    {
        constexpr std::string_view kMagic("\x7F"
                                          "ELF");
        // A start of the magic and no more is an ELF file just begun.
        if (data_.substr(0, 4) != kMagic.substr(0, size_ < 4 ? size_ : 4)) {
            layout_.refusal = "is not an ELF file (it does not start with 7F 45 4C 46)";
            return;
        }
        layout_.elf = true;
        layout_.extent = 16;
        if (size_ < 16) {
            layout_.refusal = cut("ELF header", 16);
            return;
        }
        const auto elfClass = static_cast<unsigned char>(data_[4]);
        const auto order = static_cast<unsigned char>(data_[5]);
        if (elfClass != 1 && elfClass != 2) {
            layout_.refusal =
                "is an ELF file of an unknown class (" + std::to_string(elfClass) + "): neither 32 nor 64 bits";
            return;
        }
        if (order != 1 && order != 2) {
            layout_.refusal = "is an ELF file of an unknown byte order (" + std::to_string(order) + ")";
            return;
        }
        shape_ = elfClass == 1 ? &kElf32 : &kElf64;
        fields_.emplace(data_, order == 2);
        layout_.extent = shape_->headerSize;
        if (size_ < shape_->headerSize) {
            layout_.refusal = cut("ELF header", shape_->headerSize);
            return;
        }
        if (!typeLoads() || !sections() || !programHeaders())
            return;
        place();
    }

private:
    std::uint64_t get(std::uint64_t offset, unsigned bytes) const { return fields_->at(offset, bytes); }
    std::uint64_t word(std::uint64_t offset) const { return get(offset, shape_->word); }

    std::string cut(const std::string& what, std::uint64_t needed) const
    {
        return "ends inside its " + what + " (" + std::to_string(size_) + " of " + std::to_string(needed) +
               " bytes): the file is cut short or still being written";
    }

    void grow(std::uint64_t end) { layout_.extent = end > layout_.extent ? end : layout_.extent; }

    bool typeLoads()
    {
        const std::uint64_t type = get(16, 2);
        if (type == kEtRel)
            layout_.refusal = "is an object file that is not linked yet";
        else if (type == kEtCore)
            layout_.refusal = "is a core dump, not a linked program";
        else if (type != kEtExec && type != kEtDyn)
            layout_.refusal = "is an ELF file of type " + std::to_string(type) + ", not a linked program";
        return layout_.refusal.empty();
    }

    // The section header table, when there is one: its place, its count
    // (past 0xFFFF in the first entry's size), and the real program header
    // count where the file header has no room for it.
    bool sections()
    {
        shoff_ = word(shape_->shoff);
        shnum_ = get(shape_->shnum, 2);
        phnum_ = get(shape_->phnum, 2);
        const std::uint64_t shentsize = get(shape_->shentsize, 2);
        if (shoff_ == 0)
            return phnum_ != kPnXnum || refuse("counts its program headers in a section header it does not have");
        if (shentsize < shape_->shSize)
            return refuse("has section headers of " + std::to_string(shentsize) + " bytes, fewer than the " +
                          std::to_string(shape_->shSize) + " of its class");
        shentsize_ = shentsize;
        std::uint64_t firstEnd = 0;
        if (!tableEnd(shoff_, 1, shentsize_, firstEnd))
            return refuse("has a section header table at offset " + hex(shoff_) + ", past any file's end");
        grow(firstEnd);
        if (firstEnd > size_)
            return refuse(cut("section headers", firstEnd));
        if (shnum_ == 0)
            shnum_ = word(shoff_ + shape_->sSize);
        if (phnum_ == kPnXnum)
            phnum_ = get(shoff_ + shape_->sInfo, 4);
        std::uint64_t end = 0;
        if (!tableEnd(shoff_, shnum_, shentsize_, end))
            return refuse("has " + std::to_string(shnum_) + " section headers at offset " + hex(shoff_) +
                          ": their size overflows");
        grow(end);
        return end <= size_ || refuse(cut("section headers", end));
    }

    bool programHeaders()
    {
        phoff_ = word(shape_->phoff);
        phentsize_ = get(shape_->phentsize, 2);
        if (phnum_ == 0)
            return refuse("has no loadable bytes: it has no program headers");
        if (phentsize_ < shape_->phSize)
            return refuse("has program headers of " + std::to_string(phentsize_) + " bytes, fewer than the " +
                          std::to_string(shape_->phSize) + " of its class");
        std::uint64_t end = 0;
        if (!tableEnd(phoff_, phnum_, phentsize_, end))
            return refuse("has " + std::to_string(phnum_) + " program headers at offset " + hex(phoff_) +
                          ": their size overflows");
        grow(end);
        if (end > size_)
            return refuse(cut("program headers", end));
        return true;
    }

    bool refuse(std::string why)
    {
        layout_.refusal = std::move(why);
        return false;
    }

    // The loadable segments that lie within the file, and the problems of
    // those that do not; then the pieces, by the sections where there are
    // any.
    void place()
    {
        const std::uint64_t addressTop = shape_ == &kElf32 ? 0xFFFFFFFFu : UINT64_MAX;
        bool allPaddrZero = true;
        for (std::uint64_t i = 0; i < phnum_; ++i) {
            const std::uint64_t at = phoff_ + i * phentsize_;
            const std::uint64_t paddr = word(at + shape_->pPaddr);
            allPaddrZero = allPaddrZero && paddr == 0;
            if (get(at, 4) != kPtLoad)
                continue;
            const std::uint64_t offset = word(at + shape_->pOffset);
            const std::uint64_t filesz = word(at + shape_->pFilesz);
            if (filesz == 0)
                continue;
            const std::string name =
                "segment " + std::to_string(i) + " (" + hex(filesz) + " bytes at file offset " + hex(offset) + ")";
            if (offset > UINT64_MAX - filesz) {
                layout_.problems.push_back(name + " has a size that overflows: not loaded");
                continue;
            }
            grow(offset + filesz);
            if (offset + filesz > size_) {
                layout_.problems.push_back(name + " lies past the end of the file (" + std::to_string(size_) +
                                           " bytes): not loaded");
                continue;
            }
            if (paddr > addressTop - (filesz - 1)) {
                layout_.problems.push_back(name + " at load address " + hex(paddr) +
                                           " runs past the top of the address space: not loaded");
                continue;
            }
            loads_.push_back({offset, filesz, paddr});
            vaddrs_.push_back(word(at + shape_->pVaddr));
        }
        if (allPaddrZero)
            for (std::size_t i = 0; i < loads_.size(); ++i)
                loads_[i].address = vaddrs_[i];
        if (shnum_ == 0 || shoff_ == 0) {
            for (const Segment& load : loads_)
                layout_.pieces.push_back({load.offset, load.size, load.address});
        } else {
            placeSections(allPaddrZero);
        }
        if (layout_.pieces.empty() && layout_.problems.empty())
            layout_.refusal = "has no loadable bytes: no program segment holds bytes of the file";
    }

    // Each allocated section with bytes in the file, from the first
    // loadable segment that holds it whole, at the segment's load address
    // plus its place in the segment.
    void placeSections(bool byVirtual)
    {
        if (!loads_.empty() && shnum_ > kMostPairs / loads_.size()) {
            layout_.refusal = "has " + std::to_string(loads_.size()) + " loadable segments and " +
                              std::to_string(shnum_) + " sections, more than any ROM image";
            layout_.problems.clear();
            return;
        }
        for (std::uint64_t i = 0; i < shnum_; ++i) {
            const std::uint64_t at = shoff_ + i * shentsize_;
            const std::uint64_t size = word(at + shape_->sSize);
            if (get(at + shape_->sType, 4) == kShtNobits || (word(at + shape_->sFlags) & kShfAlloc) == 0 || size == 0)
                continue;
            const std::uint64_t offset = word(at + shape_->sOffset);
            if (offset > UINT64_MAX - size)
                continue;
            for (const Segment& load : loads_) {
                if (offset < load.offset || offset + size > load.offset + load.size)
                    continue;
                const std::uint64_t address =
                    byVirtual ? word(at + shape_->sAddr) : load.address + (offset - load.offset);
                if (address > UINT64_MAX - (size - 1))
                    break;
                layout_.pieces.push_back({offset, size, address});
                break;
            }
        }
    }

    std::string_view data_;
    std::uint64_t size_;
    ElfLayout& layout_;
    const Shape* shape_ = nullptr;
    std::optional<Fields> fields_;
    std::uint64_t phoff_ = 0, phnum_ = 0, phentsize_ = 0;
    std::uint64_t shoff_ = 0, shnum_ = 0, shentsize_ = 0;
    std::vector<Segment> loads_;
    std::vector<std::uint64_t> vaddrs_;
};

} // namespace

ElfLayout readElfLayout(std::string_view data)
{
    ElfLayout layout;
    Reader(data, layout).read();
    return layout;
}

bool elfIsWhole(std::string_view data)
{
    const ElfLayout layout = readElfLayout(data);
    return !layout.elf || layout.extent <= data.size();
}

} // namespace eprom
