#include "loaders/ElfImage.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

namespace eprom {

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint64_t kShfAlloc = 2;
constexpr std::uint64_t kShfExecinstr = 4;
constexpr std::uint32_t kPfX = 1;
constexpr std::uint64_t kShnXindex = 0xFFFF; // e_shstrndx: the index is in section header 0
constexpr std::uint64_t kEmAvr = 83;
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
    std::uint64_t shstrndx, sLink, pFlags;                          // the names' table, segment flags
};

constexpr Shape kElf32{52, 28, 32, 42, 44, 46, 48, 32, 4, 8, 12, 16, 40, 4, 8, 12, 16, 20, 28, 4, 50, 24, 24};
constexpr Shape kElf64{64, 32, 40, 54, 56, 58, 60, 56, 8, 16, 24, 32, 64, 4, 8, 16, 24, 32, 44, 8, 62, 40, 4};

// The AVR's memories other than flash, as avr-gcc names their sections.
struct OtherMemory {
    std::string_view section;
    std::string_view holds;
};
constexpr OtherMemory kOtherMemories[] = {
    {".eeprom", "EEPROM data"},
    {".fuse", "fuse bytes"},
    {".lock", "lock bits"},
    {".signature", "signature bytes"},
};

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
    bool code;
};

// A piece of the image before the choice of what is ROM.
struct Candidate {
    ElfPiece piece;
    std::string name;    // for messages
    std::string section; // its bare name; empty for a segment
    bool code = false;   // executable: sets the window that counts as the ROM
};

class Reader {
public:
    Reader(std::string_view data, const ElfChoice& choice, ElfLayout& layout)
        : data_(data), size_(data.size()), choice_(choice), layout_(layout)
    {
    }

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
            loads_.push_back({offset, filesz, paddr, (get(at + shape_->pFlags, 4) & kPfX) != 0});
            vaddrs_.push_back(word(at + shape_->pVaddr));
            segmentNumbers_.push_back(i);
        }
        if (allPaddrZero)
            for (std::size_t i = 0; i < loads_.size(); ++i)
                loads_[i].address = vaddrs_[i];
        if (shnum_ == 0 || shoff_ == 0) {
            for (std::size_t i = 0; i < loads_.size(); ++i) {
                const Segment& load = loads_[i];
                const std::string name = "segment " + std::to_string(segmentNumbers_[i]);
                candidates_.push_back({{load.offset, load.size, load.address}, name, "", load.code});
            }
            if (!choice_.only.empty())
                layout_.problems.push_back("has no section headers, so --section cannot choose among its bytes");
        } else {
            placeSections(allPaddrZero);
        }
        if (layout_.refusal.empty())
            choose();
        if (layout_.pieces.empty() && layout_.problems.empty() && layout_.leftOut.empty())
            layout_.refusal = "has no loadable bytes: no program segment holds bytes of the file";
    }

    // What of the candidates is ROM: the user's choice first, then the AVR's
    // other memories and whatever lies outside the code's windows.
    void choose()
    {
        const auto named = [](const std::vector<std::string>& names, const std::string& section) {
            return !section.empty() && std::find(names.begin(), names.end(), section) != names.end();
        };
        for (const std::string& wanted : choice_.only)
            if (std::none_of(candidates_.begin(), candidates_.end(),
                             [&](const Candidate& c) { return c.section == wanted; }))
                layout_.problems.push_back("has no loadable section " + wanted + " (--section " + wanted + ")");
        std::vector<Candidate> kept;
        for (Candidate& c : candidates_)
            if ((choice_.only.empty() || named(choice_.only, c.section)) && !named(choice_.removed, c.section))
                kept.push_back(std::move(c));
        const std::uint64_t window = choice_.halved ? 0x20000 : 0x10000;
        // Every window the code runs through: code linked at 0xF800 that
        // runs past 0x10000 has its data after it in the second.
        std::set<std::uint64_t> codeWindows;
        for (const Candidate& c : kept)
            if (c.code)
                for (std::uint64_t w = c.piece.address / window; w <= (c.piece.address + c.piece.size - 1) / window;
                     ++w)
                    codeWindows.insert(w);
        for (Candidate& c : kept) {
            const std::string why = named(choice_.only, c.section) ? "" : notRom(c, codeWindows, window);
            if (why.empty()) {
                layout_.pieces.push_back(c.piece);
                layout_.names.push_back(std::move(c.name));
                continue;
            }
            std::string said = c.name + " (" + hex(c.piece.size) + (c.piece.size == 1 ? " byte" : " bytes") +
                               " at load address " + hex(c.piece.address) + ") " + why + ": left out";
            if (!c.section.empty())
                said += " (--section " + c.section + " loads it)";
            layout_.leftOut.push_back(std::move(said));
        }
    }

    // Why a piece is no ROM, or nothing.
    std::string notRom(const Candidate& c, const std::set<std::uint64_t>& codeWindows, std::uint64_t window) const
    {
        for (const OtherMemory& memory : kOtherMemories)
            if (c.section == memory.section)
                return std::string("holds ") + (get(18, 2) == kEmAvr ? "the AVR's " : "") + std::string(memory.holds) +
                       ", no ROM";
        if (codeWindows.empty() || codeWindows.count(c.piece.address / window) != 0)
            return "";
        std::string windows;
        for (const std::uint64_t w : codeWindows) {
            if (!windows.empty())
                windows += w == *codeWindows.rbegin() ? " and " : ", ";
            windows += hex(w * window) + "-" + hex(w * window + window - 1);
        }
        return "lies outside the " + std::string(choice_.halved ? "128" : "64") + " KiB of the program's code (" +
               windows + ")";
    }

    // The name of section `index` from the section names' table, or
    // "section N" where the file has none for it.
    std::string sectionName(std::uint64_t index) const
    {
        const std::string none;
        if (!names_)
            return none;
        const std::uint64_t at = get(shoff_ + index * shentsize_, 4);
        if (at >= names_->size())
            return none;
        const std::size_t end = names_->find('\0', static_cast<std::size_t>(at));
        if (end == std::string_view::npos)
            return none;
        return std::string(names_->substr(static_cast<std::size_t>(at), end - static_cast<std::size_t>(at)));
    }

    // Where the section names lie, when the file says and they lie in it.
    void findNames()
    {
        std::uint64_t index = get(shape_->shstrndx, 2);
        if (index == kShnXindex)
            index = get(shoff_ + shape_->sLink, 4);
        if (index == 0 || index >= shnum_)
            return;
        const std::uint64_t at = shoff_ + index * shentsize_;
        const std::uint64_t offset = word(at + shape_->sOffset);
        const std::uint64_t size = word(at + shape_->sSize);
        if (offset > size_ || size > size_ - offset)
            return;
        names_ = data_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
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
        findNames();
        for (std::uint64_t i = 0; i < shnum_; ++i) {
            const std::uint64_t at = shoff_ + i * shentsize_;
            const std::uint64_t size = word(at + shape_->sSize);
            const std::uint64_t flags = word(at + shape_->sFlags);
            if (get(at + shape_->sType, 4) == kShtNobits || (flags & kShfAlloc) == 0 || size == 0)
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
                const std::string section = sectionName(i);
                const std::string name = section.empty() ? "section " + std::to_string(i) : "section " + section;
                candidates_.push_back({{offset, size, address}, name, section, (flags & kShfExecinstr) != 0});
                break;
            }
        }
    }

    std::string_view data_;
    std::uint64_t size_;
    const ElfChoice& choice_;
    ElfLayout& layout_;
    const Shape* shape_ = nullptr;
    std::optional<Fields> fields_;
    std::uint64_t phoff_ = 0, phnum_ = 0, phentsize_ = 0;
    std::uint64_t shoff_ = 0, shnum_ = 0, shentsize_ = 0;
    std::vector<Segment> loads_;
    std::vector<std::uint64_t> vaddrs_;
    std::vector<std::uint64_t> segmentNumbers_;
    std::vector<Candidate> candidates_;
    std::optional<std::string_view> names_;
};

} // namespace

ElfLayout readElfLayout(std::string_view data, const ElfChoice& choice)
{
    ElfLayout layout;
    Reader(data, choice, layout).read();
    return layout;
}

bool elfIsWhole(std::string_view data)
{
    const ElfLayout layout = readElfLayout(data);
    return !layout.elf || layout.extent <= data.size();
}

} // namespace eprom
