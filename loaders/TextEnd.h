#pragma once

#include "loaders/ImageBytes.h"
#include "loaders/LoadKinds.h"

#include <string_view>

namespace eprom {

struct TextSyntax;

// What the end of a text image tells of whether its writer got to the end.
// A file read while it is still being written ends wherever the writer has
// got to: most often inside a line, whose last record then holds fewer
// digits than its count announces and has no line end (a cut line); or, for
// Intel HEX, before the end-of-file record (type 01) that the format
// requires as the last record. An S-record file without a termination
// record (S7, S8, S9) proves nothing: some tools leave it out.
//
// A short last line that does end in a line end, and a complete last record
// without one, are no such sign: the file was written that way.
struct TextEnd {
    // NotWhole: no text's sign but that of a format whose row tells when a
    // file is whole (FormatRow::whole), for the watch: an ELF file whose
    // headers or a loadable segment lie past its end (ElfImage.h).
    enum class Sign { None, CutLine, NoEndRecord, NotWhole };

    // Looks at one line as the loader read it (LineReader::lineEnded).
    void see(const TextSyntax& syntax, std::string_view line, bool lineEnded);
    // The sign of a file still being written, the cut line first (a cut
    // file has its end record yet to come).
    Sign sign(const TextSyntax& syntax) const;
    // The file ends in its end record, whole: a writer that writes the
    // format from start to end has finished.
    bool endsInEndRecord() const { return lastIsEnd && !cutLine; }

    bool cutLine = false;   // the last line has no line end and holds fewer digits than its count says
    bool endRecord = false; // an end record was read
    bool lastIsEnd = false; // the last record read is one
    bool anyRecord = false; // a record read whole, or its line ended: the writer has begun its data
};

// What the end of `image` tells, read as the loader reads it (its lines
// split as LineReader splits them), in `syntax`.
TextEnd textEndOf(const SharedImage& image, const TextSyntax& syntax);

} // namespace eprom
