// Hex2dig and Hex4dig on texts of every length and content. The text sits in
// a heap block of exactly its own size, so a read past its end is caught.
#include "loaders/HexFields.h"
#include "loaders/LoadHost.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace eprom;

namespace {

void expect(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
        std::abort();
    }
}

class ReportHost final : public LoadHost {
public:
    void showProgress(std::int64_t, std::string_view) override {}
    void setMessageText(std::string_view) override {}
    void showMessage(std::string_view text) override { reports.emplace_back(text); }
    Setup readSetup() override { return makeSetup(FileFormat::IntelHex, ByteLane::AllBytes, 1, {}, "ABCD ", {}); }
    void setOffsetText(std::string_view text) override { offset = text; }
    std::vector<std::string> reports;
    std::string offset = "untouched";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    std::copy(data, data + size, copy.get());
    const std::string_view text(copy.get(), size);

    // Position by position: a digit keeps its value, anything else (a
    // missing character included) is zero for Hex2dig; for Hex4dig it is
    // reported, and it and everything right of it count as zero.
    const auto digit = [&](std::size_t i) { return i < size ? hexDigitValue(text[i]) : -1; };
    const unsigned two =
        16u * static_cast<unsigned>(std::max(digit(0), 0)) + static_cast<unsigned>(std::max(digit(1), 0));
    expect(Hex2dig(text) == two, "Hex2dig value");

    unsigned four = 0;
    std::vector<std::string> reports;
    bool good = true;
    for (std::size_t i = 0; i < 4; ++i) {
        good = good && digit(i) >= 0;
        four = good ? 16u * four + static_cast<unsigned>(digit(i)) : four * 16u;
    }
    for (int i = 3; i >= 0; --i)
        if (digit(static_cast<std::size_t>(i)) < 0)
            reports.push_back(i == 3 ? "Offset Adress Error " : "Offset Adress Error");

    ReportHost host;
    const HexField field = Hex4dig(text);
    reportBadDigits(field, host);
    expect(field.value == four, "Hex4dig value");
    expect(host.reports == reports, "Hex4dig reports and their order");
    expect(host.offset == (reports.empty() ? "untouched" : "0000"), "offset field reset on a report");
    return 0;
}
