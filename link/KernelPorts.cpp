#include "link/KernelPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace eprom {

namespace {

// The N of "parportN", or nothing for the other entries ("default").
std::optional<unsigned> portNumber(const std::string& name)
{
    constexpr std::string_view prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 1000)
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number;
}

std::optional<std::uint32_t> readBase(const std::filesystem::path& file)
{
    std::ifstream in(file);
    unsigned long base = 0;
    if (!(in >> base) || base > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<std::uint32_t>(base);
}

} // namespace

std::vector<KernelPort> kernelPorts(const std::string& root)
{
    std::vector<std::pair<unsigned, KernelPort>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<unsigned> number = portNumber(name);
        if (!number)
            continue;
        if (const std::optional<std::uint32_t> base = readBase(it->path() / "base-addr"))
            found.push_back({*number, KernelPort{name, *base}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<KernelPort> ports;
    for (auto& entry : found)
        ports.push_back(std::move(entry.second));
    return ports;
}

std::optional<KernelPort> kernelPortAt(std::uint32_t base, const std::string& root)
{
    for (KernelPort& port : kernelPorts(root))
        if (port.base == base)
            return std::move(port);
    return std::nullopt;
}

} // namespace eprom
