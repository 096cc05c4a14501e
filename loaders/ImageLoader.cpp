#include "loaders/ImageLoader.h"

#include "link/EmulatorLink.h"
#include "link/PortReservation.h"
#include "loaders/ByteReader.h"
#include "loaders/HexFields.h"
#include "loaders/ImageFile.h"
#include "loaders/LaneWriter.h"
#include "loaders/LineReader.h"
#include "loaders/LoadHost.h"
#include "loaders/LoaderTexts.h"
#include "loaders/TextRecord.h"

#include <string>

namespace eprom {

RunEnd ImageLoader::run(FileFormat format, ByteLane lane, std::uint16_t LoadOffset)
{
    const LoaderTexts& texts = loaderTexts(format, lane);
    host_.setMessageText("Busy");
    ProgressCount = format == FileFormat::Binary ? 1 : 0;
    try {
        // Released by the guard on the early ends; the claim restores the
        // port's saved control value, so ONEPROM follows it at once.
        PortClaim claim(reservation_);
        link_.ONEPROM();
        std::optional<ImageFile> file = ImageFile::open(host_.readSetup().filebox);
        if (!file) {
            host_.showMessage("File Not Found ");
            return RunEnd::OpenFailed;
        }
        LaneWriter writer(link_, lane);
        try {
            if (format == FileFormat::Binary)
                loadBinary(*file, writer, LoadOffset, texts);
            else
                loadText(*file, format == FileFormat::IntelHex ? kIntelHex : kMotorola, writer, LoadOffset, texts);
        } catch (const Stopped&) {
            link_.ONEPROM();
            return RunEnd::Stopped;
        }
        file->close();
        link_.ONEPROM();
        claim.release();
    } catch (const ReadError& error) {
        // The file is closed on the way out; the emulator stays held, as the
        // next run releases it first.
        host_.showError(error.what());
        return RunEnd::ReadFailed;
    } catch (const PortError& error) {
        host_.showError(error.what());
        return RunEnd::PortFailed;
    }
    std::string summary = "Offset = ";
    summary += host_.readSetup().offsetbox;
    summary += "H  ";
    summary += texts.endText;
    host_.setMessageText(summary);
    return RunEnd::Completed;
}

void ImageLoader::loadBinary(const ImageFile& file, LaneWriter& writer, std::uint16_t LoadOffset,
                             const LoaderTexts& texts)
{
    ByteReader bytes(file);
    writer.start(LoadOffset);
    while (!bytes.atEnd()) {
        checkStop();
        if (writer.put(bytes.next())) {
            host_.showProgress(ProgressCount, texts.progressWord);
            ++ProgressCount;
        }
    }
}

void ImageLoader::loadText(const ImageFile& file, const TextFormat& format, LaneWriter& writer,
                           std::uint16_t LoadOffset, const LoaderTexts& texts)
{
    LineReader lines(file.fd(), file.size());
    const auto isRecord = [&](std::string_view line) { return !line.empty() && line.front() == format.start; };
    while (!lines.atEnd()) {
        checkStop();
        std::string_view line = lines.readLine();
        if (!isRecord(line)) {
            // One stray line is dropped silently; a second in a row ends the
            // reading with the format error and the count so far. The retry
            // reads without testing for the end, so a blank last line counts.
            line = lines.readLine();
            if (!isRecord(line)) {
                host_.showMessage(std::string(texts.formatError) + std::to_string(ProgressCount));
                return;
            }
        }
        if (!format.counts(line))
            continue;
        host_.showProgress(ProgressCount, texts.progressWord);
        ++ProgressCount;
        // Decoded after the progress display: a bad address digit is
        // reported with this record's count already showing.
        const TextRecord record = format.decode(line);
        reportBadDigits(record.address, host_);
        if (!record.writes)
            continue;
        if (laneAddress_ == LaneAddress::Halved)
            writer.startHalved(record.address.value, LoadOffset);
        else
            writer.start(static_cast<std::uint16_t>(record.address.value + LoadOffset));
        for (std::size_t i = 0; i < record.byteCount; ++i)
            writer.put(record.data[i]);
    }
}

} // namespace eprom
