// What a load finds doubtful in an image and says while it loads it as it
// stands: checksums, bytes that contradict, bytes beyond the part, a byte
// order mark, a compressed or UTF-16 file.
#include "loaders/FormatGuess.h"
#include "support/LoadFixture.h"
#include "support/TextRecords.h"

#include <gtest/gtest.h>

namespace eprom::test {
namespace {

std::string lines(std::initializer_list<std::string> all)
{
    return joined(all);
}

// Lowers the whole image, the S that starts an S-record as well as the digits A to F. The cast
// matters because std::tolower is undefined for a negative char.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct ChecksumCase {
    const char* name;
    FileFormat format;
    std::string image;
    // Expected findings in order, each from the colon before its line number onwards; an empty
    // list means the load must say nothing.
    std::vector<std::string> findings;
};

// The loaded bytes are the same with and without the check, and with it
// off nothing is said.
void checkChecksums(const ChecksumCase& c)
{
    // Two separate fixtures load the same image, so neither the findings nor the emulator's memory
    // of the first run can leak into the second.
    LoadFixture checked;
    checked.host.file = "rom.hex";
    EXPECT_EQ(checked.load(c.image, c.format, ByteLane::AllBytes, 0), RunEnd::Completed) << c.name;
    std::vector<std::string> findings;
    // Cuts at the first colon, so the file's name must not hold one. A finding without any colon
    // makes substr throw, which fails the test instead of passing unnoticed.
    for (const std::string& finding : checked.host.findings)
        findings.push_back(finding.substr(finding.find(':'))); // the temporary file's name left off
    EXPECT_EQ(findings, c.findings) << c.name;
    LoadFixture ignored;
    // Has to come before the load, since the findings are gathered while the image is loaded.
    ignored.loader.setCheckChecksums(false);
    EXPECT_EQ(ignored.load(c.image, c.format, ByteLane::AllBytes, 0), RunEnd::Completed) << c.name;
    EXPECT_EQ(ignored.host.findings, std::vector<std::string>{}) << c.name;
    // Compares the two runs with each other, not with fixed bytes: a record with a bad checksum
    // must be neither dropped nor altered by the check, and the message boxes must not depend on
    // it either.
    EXPECT_EQ(ignored.written(), checked.written()) << c.name;
    EXPECT_EQ(ignored.host.boxes, checked.host.boxes) << c.name;
}

// An Intel HEX checksum is the two's complement of the low byte of the sum of all bytes before it.
// The second argument of ihex shifts that right value, so a row can say by how much its record is
// wrong; the sum wraps at a byte, which is why an end record that calls for FF and is shifted by 1
// carries 00.
TEST(Checksums, IntelHexEveryRecordType)
{
    // Count 04, address 0100, type 00 and data 01 to 04 add up to 0F, so the right checksum is F1
    // and a shift of 1 writes F2.
    const std::string data = "0401000001020304";
    // The last two rows are cut off at different places. With all four data bytes there, the
    // finding can still name the checksum they call for; with only three, there is no full sum to
    // name, so it counts the data bytes instead.
    const ChecksumCase cases[] = {
        {"good records of every type",
         FileFormat::IntelHex,
         lines({ihex("020000040000"), ihex("020000021000"), ihex(data), ihex("0400000300001234"),
                ihex("0400000500001234"), ihex("00000001")}),
         {}},
        {"lower-case digits", FileFormat::IntelHex, lower(lines({ihex("04010000ABCDEF12"), ihex("00000001")})), {}},
        {"data record off by one",
         FileFormat::IntelHex,
         lines({ihex(data, 1), ihex("00000001")}),
         {":1: checksum F2, but the record's bytes call for F1; loaded as it stands"}},
        {"extended linear address", FileFormat::IntelHex, lines({ihex("020000040000", -1)}),
         {":1: checksum F9, but the record's bytes call for FA; loaded as it stands"}},
        {"extended segment address", FileFormat::IntelHex, lines({ihex("020000021000", 2)}),
         {":1: checksum EE, but the record's bytes call for EC; loaded as it stands"}},
        {"start addresses", FileFormat::IntelHex,
         lines({ihex("0400000300001234", 1), ihex("0400000500001234", 1)}),
         {":1: checksum B4, but the record's bytes call for B3; loaded as it stands",
          ":2: checksum B2, but the record's bytes call for B1; loaded as it stands"}},
        {"end-of-file record, after a title line", FileFormat::IntelHex,
         lines({"my rom", ihex(data), ihex("00000001", 1)}),
         {":3: checksum 00, but the record's bytes call for FF; loaded as it stands"}},
        {"checksum cut off", FileFormat::IntelHex, lines({":0401000001020304"}),
         {":1: the line ends before the record's checksum (its bytes call for F1); loaded as it stands"}},
        {"data cut off", FileFormat::IntelHex, lines({":04010000010203"}),
         {":1: the line ends after 3 of the record's 4 data bytes, before its checksum; loaded as it stands"}},
    };
    for (const ChecksumCase& c : cases)
        checkChecksums(c);
}

// An S-record's checksum is the one's complement of the low byte of the sum of count, address and
// data. The count covers the address, the data and the checksum itself: 07 is two address bytes,
// four data bytes and one more. For that S1 record the sum is 11, so EE is right and a shift of 1
// writes EF.
TEST(Checksums, SrecEveryRecordType)
{
    const ChecksumCase cases[] = {
        {"good records of every type",
         FileFormat::Motorola,
         lines({srec('0', "0500004844"), srec('1', "07000001020304"), srec('2', "0801000001020304"),
                srec('3', "090100000001020304"), srec('5', "030003"), srec('7', "0500000000"), srec('8', "04000000"),
                srec('9', "030000")}),
         {}},
        {"lower-case digits", FileFormat::Motorola, lower(lines({srec('1', "07000001ABCDEF"), srec('9', "030000")})),
         {}},
        {"S1 off by one", FileFormat::Motorola, lines({srec('1', "07000001020304", 1)}),
         {":1: checksum EF, but the record's bytes call for EE; loaded as it stands"}},
        {"header, count and termination records", FileFormat::Motorola,
         lines({srec('0', "0500004844", 1), srec('5', "030001", 1), srec('9', "030000", -1)}),
         {":1: checksum 6F, but the record's bytes call for 6E; loaded as it stands",
          ":2: checksum FC, but the record's bytes call for FB; loaded as it stands",
          ":3: checksum FB, but the record's bytes call for FC; loaded as it stands"}},
        {"S2, S3, S7 and S8", FileFormat::Motorola,
         lines({srec('2', "0801000001020304", 2), srec('3', "090100000001020304", 2), srec('7', "0500000000", 2),
                srec('8', "04000000", 2)}),
         {":1: checksum EE, but the record's bytes call for EC; loaded as it stands",
          ":2: checksum ED, but the record's bytes call for EB; loaded as it stands",
          ":3: checksum FC, but the record's bytes call for FA; loaded as it stands",
          ":4: checksum FD, but the record's bytes call for FB; loaded as it stands"}},
        {"checksum cut off", FileFormat::Motorola, lines({"S107000001020304"}),
         {":1: the line ends before the record's checksum (its bytes call for EE); loaded as it stands"}},
    };
    for (const ChecksumCase& c : cases)
        checkChecksums(c);
}

// A file with many bad records must not flood the user: the first five are said one by one and the
// rest are summed up in one last finding.
TEST(Checksums, AFewAreSaidThenCounted)
{
    std::string image;
    // Record i holds the single byte i at address i, with its checksum one too high. The addresses
    // all differ, so no finding about contradicting bytes can mix with the eight bad checksums.
    for (int i = 0; i < 8; ++i)
        image += ihex("01" + hex2(0) + hex2(i) + "00" + hex2(i), 1) + "\n";
    LoadFixture f;
    ASSERT_EQ(f.load(image, FileFormat::IntelHex, ByteLane::AllBytes, 0), RunEnd::Completed);
    // Stops the test here if the number is wrong, as the lines below index up to the sixth
    // finding: five single ones, then the one that counts the other 3.
    ASSERT_EQ(f.host.findings.size(), 6u);
    EXPECT_NE(f.host.findings[4].find(":5: checksum"), std::string::npos);
    EXPECT_EQ(f.host.findings[5], f.host.file + ": 3 more records with a bad or missing checksum, loaded as they stand");
    // The records that are only counted are loaded like those that are named, so all eight
    // addresses are written.
    EXPECT_EQ(f.written().size(), 8u);
}

struct ContradictionCase {
    const char* name;
    FileFormat format;
    ByteLane lane;
    // Added to every record address, wrapping at 64 KiB: with 1000, a record at F000 lands at
    // 0000, and one at EFFE runs from FFFE over FFFF to 0001.
    std::uint16_t offset;
    std::string image;
    std::string finding; // after the file's name; empty: none
};

// An address counts as contradicted only when a later byte differs from the one already there;
// writing the same value again is silent. However many addresses are hit, one finding gives their
// number and describes the first. In the first row, 0101 and 0103 are written again with the same
// 02 and 04, and only 0102 changes, from 03 to AA.
TEST(Contradictions, SaidOnceWithTheFirst)
{
    // The second 64 KiB land on the same addresses as the first when all bytes are loaded. XOR
    // with 5A changes a byte whatever its value, so each address contradicts except 0010, where
    // the XOR is with 0: 65536 less 1 gives the 65535 in the finding.
    std::string wrapping(131072, '\0');
    for (std::size_t i = 0; i < wrapping.size(); ++i)
        wrapping[i] = static_cast<char>(i < 65536 ? i & 0xFF : (i & 0xFF) ^ (i == 65536 + 0x10 ? 0 : 0x5A));
    // The first half doubled: every address is written twice with equal bytes, so length beyond
    // the emulator's size is not enough for a finding.
    const std::string twice(wrapping.substr(0, 65536) + wrapping.substr(0, 65536));
    const ContradictionCase cases[] = {
        {"records that overlap", FileFormat::IntelHex, ByteLane::AllBytes, 0,
         lines({ihex("0401000001020304"), ihex("0301010002AA04"), ihex("00000001")}),
         ":2: 1 address gets two different bytes (first 0102: 03 from line 1, then AA); the later is loaded"},
        {"the same bytes twice", FileFormat::IntelHex, ByteLane::AllBytes, 0,
         lines({ihex("0401000001020304"), ihex("0401000001020304"), ihex("00000001")}), ""},
        {"records after the end record", FileFormat::Motorola, ByteLane::AllBytes, 0,
         lines({srec('1', "0801001122334455"), srec('9', "030000"), "", srec('1', "0801001122FF44FF")}),
         ":4: 2 addresses get two different bytes (first 0102: 33 from line 1, then FF); the later is loaded"},
        {"a record that runs past FFFF onto the start", FileFormat::IntelHex, ByteLane::AllBytes, 0x1000,
         lines({ihex("02F000000102"), ihex("04EFFE00AABBCCDD")}),
         ":2: 2 addresses get two different bytes (first 0000: 01 from line 1, then CC); the later is loaded"},
        // Records of sixteen bytes, as objcopy writes them: an address
        // written before in the first eight, or only in the last eight.
        {"sixteen-byte records that overlap at the start", FileFormat::IntelHex, ByteLane::AllBytes, 0,
         lines({ihex("10010000000102030405060708090A0B0C0D0E0F"), ihex("100108000809AA0B0C0D0E0F1011121314151617")}),
         ":2: 1 address gets two different bytes (first 010A: 0A from line 1, then AA); the later is loaded"},
        {"sixteen-byte records that overlap at the end", FileFormat::IntelHex, ByteLane::AllBytes, 0,
         lines({ihex("10011000101112131415161718191A1B1C1D1E1F"), ihex("1001080008090A0B0C0D0E0F101112BB141516CC")}),
         ":2: 2 addresses get two different bytes (first 0113: 13 from line 1, then BB); the later is loaded"},
        {"the same sixteen bytes twice", FileFormat::Motorola, ByteLane::AllBytes, 0,
         lines({srec('1', "130100000102030405060708090A0B0C0D0E0F"), srec('1', "130100000102030405060708090A0B0C0D0E0F")}),
         ""},
        {"an even lane", FileFormat::IntelHex, ByteLane::EvenBytes, 0,
         lines({ihex("0401000001020304"), ihex("02010000AA02")}),
         ":2: 1 address gets two different bytes (first 0100: 01 from line 1, then AA); the later is loaded"},
        {"a binary image of 128 KiB", FileFormat::Binary, ByteLane::AllBytes, 0, wrapping,
         ": 65535 addresses get two different bytes (first 0000: 00 from file offset 0000, then 5A from file "
         "offset 10000); the later is loaded"},
        // Its 64 Ki odd bytes fill the emulator once.
        {"a binary image of 128 KiB on the odd lane", FileFormat::Binary, ByteLane::OddBytes, 0, wrapping, ""},
        {"a binary image of the same 64 KiB twice", FileFormat::Binary, ByteLane::AllBytes, 0, twice, ""},
    };
    for (const ContradictionCase& c : cases) {
        LoadFixture f;
        EXPECT_EQ(f.load(c.image, c.format, c.lane, c.offset), RunEnd::Completed) << c.name;
        // Put together after the load, from the file name the host holds by then, because the
        // finding begins with that name.
        const std::vector<std::string> expected =
            c.finding.empty() ? std::vector<std::string>{} : std::vector<std::string>{f.host.file + c.finding};
        // Compares the whole list, so a second finding for the same image fails as well as a
        // missing one.
        EXPECT_EQ(f.host.findings, expected) << c.name;
        // A contradiction is a finding beside the load, never a message box.
        EXPECT_EQ(f.host.boxes, std::vector<std::string>{}) << c.name;
    }
}

// A binary image longer than the emulator still ends with its last bytes
// in place: the later byte is loaded, as before.
TEST(Contradictions, TheLaterByteIsLoaded)
{
    LoadFixture f;
    ASSERT_EQ(f.load(lines({ihex("0401000001020304"), ihex("0301010002AA03")}), FileFormat::IntelHex,
                     ByteLane::AllBytes, 0),
              RunEnd::Completed);
    // Address 0102 is the third byte of the first record, 03, and the second byte of the next one,
    // AA.
    EXPECT_EQ(f.at(0x0102), 0xAA);
}

struct PartCase {
    const char* name;
    // Size in bytes; the part reads from 0000 up to one below it.
    std::uint32_t size;
    std::uint16_t offset;
    std::string image;
    std::string finding; // after the file's name; empty: none
};

// Addresses are judged after the offset is added. The offset a finding proposes replaces the one
// in use and is not added to it: in the 8K row, DFF0 with offset 0010 lands at E000, while with
// 2010 it wraps to 0000, and FFE0 wraps to 1FF0, still below 2000. The last row already has bytes
// inside the part, so no offset is proposed; it also shows that four ranges are named and further
// ones counted.
TEST(PartSize, BytesBeyondThePartAreSaid)
{
    const PartCase cases[] = {
        {"all within the part", 32768, 0, lines({ihex("020000000102"), ihex("027FFE000102")}), ""},
        {"two bytes above a 27256, with the offset that moves them", 32768, 0, lines({ihex("029000000102")}),
         ": 2 bytes at 9000-9001 lie beyond the 32K part (27256), which the board reads at 0000-7FFF; offset 8000 "
         "moves the image into it (--offset 8000)"},
        {"an 8K image at E000 of a 2764: the offset wraps round", 8192, 0x0010,
         lines({ihex("02DFF0000102"), ihex("01FFE0000F")}),
         ": 3 bytes at E000-E001 and FFF0 lie beyond the 8K part (27256), which the board reads at 0000-1FFF; "
         "offset 2010 moves the image into it (--offset 2010)"},
        {"some in the part, some beyond: no offset helps", 32768, 0,
         lines({ihex("020000000102"), ihex("0190000001"), ihex("01A0000001"), ihex("01B0000001"), ihex("01C0000001"),
                ihex("01D0000001")}),
         ": 5 bytes at 9000, A000, B000, C000 and 1 more range lie beyond the 32K part (27256), which the board "
         "reads at 0000-7FFF"},
    };
    for (const PartCase& c : cases) {
        LoadFixture f;
        // The limit comes from the size alone; the label is text that the finding quotes as given,
        // here with the size in K in front.
        f.loader.setPart(ImageLoader::Part{c.size, std::to_string(c.size / 1024) + "K part (27256)"});
        EXPECT_EQ(f.load(c.image, FileFormat::IntelHex, ByteLane::AllBytes, c.offset), RunEnd::Completed) << c.name;
        const std::vector<std::string> expected =
            c.finding.empty() ? std::vector<std::string>{} : std::vector<std::string>{f.host.file + c.finding};
        EXPECT_EQ(f.host.findings, expected) << c.name;
    }
    // Without a part set there is no limit to compare with, so the bytes at 9000 that gave a
    // finding above pass in silence.
    LoadFixture nopart;
    EXPECT_EQ(nopart.load(lines({ihex("029000000102")}), FileFormat::IntelHex, ByteLane::AllBytes, 0),
              RunEnd::Completed);
    EXPECT_EQ(nopart.host.findings, std::vector<std::string>{});
}

// The mark's three bytes stand before the start character of the first record. That record must
// still load, with no box and no finding, and telling the format by content must see past the mark
// too.
TEST(ByteOrderMark, PassedOverInBothFormatsAndUnderAuto)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        FileFormat format;
        std::string image;
    } cases[] = {
        {FileFormat::IntelHex, bom + lines({ihex("0200000001AA"), ihex("00000001")})},
        {FileFormat::Motorola, bom + lines({srec('1', "05000001AA"), srec('9', "030000")})},
    };
    for (const auto& c : cases) {
        LoadFixture f;
        EXPECT_EQ(f.load(c.image, c.format, ByteLane::AllBytes, 0), RunEnd::Completed);
        EXPECT_EQ(f.written(), (std::map<int, int>{{0, 1}, {1, 0xAA}}));
        EXPECT_EQ(f.host.boxes, std::vector<std::string>{});
        EXPECT_EQ(f.host.findings, std::vector<std::string>{});
        EXPECT_EQ(formatOfContent(c.image), c.format);
    }
}

// Compressed or UTF-16 data given as Intel HEX ends in the ordinary format error, and a finding
// adds what the file is. Rows with an explicit length keep their NULs; a plain literal becomes a
// string that ends before its first NUL, so the gzip row holds three bytes. The two UTF-16 rows
// without a byte order mark have the NUL after or before each character. Split literals keep a
// digit from being read as part of the escape in front of it.
TEST(Encoding, AFormatErrorSaysWhatTheFileIs)
{
    const struct {
        std::string head;
        std::string_view what;
    } cases[] = {
        {"\x1F\x8B\x08\x00", "gzip data"},
        {"PK\x03\x04", "zip data"},
        {std::string("\xFD" "7zXZ\0\0", 7), "xz data"},
        {"BZh91AY", "bzip2 data"},
        {"\xFF\xFE:\0", "UTF-16 text"},
        {std::string(":\0" "1\0" "0\0", 6), "UTF-16 text"},
        {std::string("\0:\0" "1\0", 5), "UTF-16 text"},
        {"garbage\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodingOf(c.head), c.what) << c.head;
        LoadFixture f;
        // A format error is reported in a box and does not change how the run ends, so Completed
        // is expected for every row.
        EXPECT_EQ(f.load(c.head + "\n\n\n", FileFormat::IntelHex, ByteLane::AllBytes, 0), RunEnd::Completed);
        // Guards the call to back() on the next check, which is undefined on an empty list.
        ASSERT_FALSE(f.host.boxes.empty()) << c.head;
        EXPECT_EQ(f.host.boxes.back().rfind("Intelhex Format Error Line ", 0), 0u) << c.head;
        // Plain garbage gets the format error alone: the finding is for kinds of data that
        // encodingOf can name.
        if (c.what.empty())
            EXPECT_EQ(f.host.findings, std::vector<std::string>{}) << c.head;
        else
            EXPECT_TRUE(!f.host.findings.empty() && f.host.findings.back().find(c.what) != std::string::npos)
                << c.head;
    }
}

} // namespace
} // namespace eprom::test

namespace eprom::test {
namespace {

// A character that is no hex digit in a record is said with its line and
// what was loaded for it, whether checksums are checked or not: a checksum
// made to fit the digit read as 0 does not make it a byte.
TEST(HexDigits, ACharacterThatIsNoDigitIsSaidWithWhatWasLoaded)
{
    struct Case {
        const char* what;
        std::string image;
        FileFormat format;
        bool checksums;
        std::vector<std::string> findings; // the digit's finding last
    };
    // Columns count from 1 and include the start character: in the first row the colon, eight
    // digits of count, address and type, and the byte 01 fill columns 1 to 11, so 3Z stands at 12
    // and 13. Its checksum C4 fits a sum of 3C, which is what the bytes give with 3Z read as 30.
    // In the second row 8B does not fit, but with checksums ignored only the digit is said.
    const Case cases[] = {
        {"a data byte, checksum made to fit", ":04000000013Z0304C4\n:00000001FF\n", FileFormat::IntelHex, true,
         {"<file>:1: hexadecimal digit expected at column 13, not 'Z': data byte 3Z loaded as 30"}},
        {"the same with checksums ignored", ":04000000013Z03048B\n:00000001FF\n", FileFormat::IntelHex, false,
         {"<file>:1: hexadecimal digit expected at column 13, not 'Z': data byte 3Z loaded as 30"}},
        {"an S-record's address", "S1050X00A0A1B9\n", FileFormat::Motorola, true,
         {"<file>:1: hexadecimal digit expected at column 6, not 'X': the address read as 0000"}},
        {"a control character in the count", ":0\x01" "000000FF\n", FileFormat::IntelHex, false,
         {"<file>:1: hexadecimal digit expected at column 3, not '\\x01': read as 0"}},
        {"lower case and trailing blanks are digits", ":0300000001aBcD84 \r\n:00000001FF\n", FileFormat::IntelHex,
         true, {}},
        // Past the first sixteen characters, which are looked at together.
        {"a letter beyond G in a long record",
         ":20000000202122232425262728292A2B2C2D2EGF303132333435363738393A3B3C3D3E3FF0\n", FileFormat::IntelHex, false,
         {"<file>:1: hexadecimal digit expected at column 40, not 'G': data byte GF loaded as 0F"}},
        {"a byte from 0x80 up in a long record",
         ":20000000202122232425262728292A2B2C2D2E2F303132333\xC1" "35363738393A3B3C3D3E3FF0\n",
         FileFormat::IntelHex, false,
         {"<file>:1: hexadecimal digit expected at column 51, not '\\xC1': data byte 3\xC1 loaded as 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadFixture f;
        // Turns off only the checksum findings; the rows with false still expect their digit
        // finding.
        f.loader.setCheckChecksums(c.checksums);
        ASSERT_EQ(f.load(c.image, c.format, ByteLane::AllBytes, 0), RunEnd::Completed);
        std::vector<std::string> expected;
        for (std::string text : c.findings)
            expected.push_back(text.replace(0, 6, f.host.file));
        EXPECT_EQ(f.host.findings, expected);
    }
}

} // namespace
} // namespace eprom::test
