#pragma once

#include "loaders/ImageBytes.h"
#include "loaders/LoadKinds.h"
#include "loaders/TextEnd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace eprom {

// One version of an image file, read whole into memory, and what can be
// told of it: whether a writer still had the file, and whether its content
// ends as a finished save does. A watch takes one before each load and hands
// the bytes to the load (LoadSession::setImage): no load opens the file by
// name after the decision, and both halves of a ROM pair get the same save.
struct Snapshot {
    enum class State {
        Ready,        // a version whose content ends as a finished save
        Empty,        // a file of no bytes
        Unfinished,   // a text image that ends as one still being written does, or an ELF file cut short (`sign`)
        WriterActive, // a process has it open for writing, or opened it during the read: not taken
        Gone,         // nothing by that name (or a folder on its way is missing)
        NotRegular,   // a FIFO, a folder, a device or a socket (`kind`): never opened
        Unreadable,   // it cannot be read whole (`problem`)
    };
    State state = State::Gone;
    SharedImage image;                        // Ready, Empty and Unfinished: the bytes
    TextEnd::Sign sign = TextEnd::Sign::None; // Unfinished: which sign
    bool leased = false;                      // read under a lease (no writer had the file, none came)
    bool endsInEndRecord = false;             // a text image whose last record is its end record
    std::string kind;                         // NotRegular: "FIFO", "folder", "device", "socket"
    std::string problem;                      // Unreadable: the system's text, or what is wrong

    // The writer is known to be done: no process had the file open for
    // writing as it was read, and it ends in its format's end record, which
    // a writer writes last.
    bool finished() const { return leased && endsInEndRecord; }
};

// Takes a Snapshot of the file a path names.
//
// The path is looked at with stat first: a FIFO, a folder, a device or a
// socket is never opened (opening a FIFO for reading waits for its writer,
// reading a device may never end). A regular file is opened O_RDONLY |
// O_NONBLOCK and looked at again with fstat, in case the name was given to
// something else in between.
//
// Writers: on a local file system the file is read under a Linux read lease
// (fcntl F_SETLEASE F_RDLCK). The kernel refuses one (EAGAIN) while any
// process has the file open for writing, and breaks it when one opens the
// file for writing during the read (F_GETLEASE then says F_UNLCK): either
// way the snapshot is WriterActive and holds no bytes. The lease goes back
// at once after the read: a writer's open waits while it is held, so it
// waits no longer than one read from the page cache. Where no lease can be
// had (NFS or FUSE: EINVAL; a file of another owner without CAP_LEASE:
// EACCES), the bytes are read a second time and must be the same.
//
// The kernel tells of a lease break with SIGIO, whose default action ends
// the program: a handler that does nothing (SA_RESTART) is installed once
// for it, unless the program already handles or ignores it; leases are not
// used where that cannot be made sure of.
class ImageSnapshot {
public:
    // The moments a test may act at: just before the path is looked at (the
    // watch has decided to load), and just before the read (opened, the
    // lease taken where one could be).
    enum class Step { Open, Read };
    struct Options {
        bool leases = true; // false: as on a file system that refuses them
        std::function<void(Step)> hook;
    };
    // Larger files are Unreadable: a snapshot is a copy in memory, and no
    // ROM image comes near this.
    static constexpr std::uint64_t kMaxBytes = 64u << 20;

    // `format` is the one the image is judged in; none: the one its content
    // shows, else its name (--format auto, loaders/FormatGuess.h).
    static Snapshot take(const std::string& path, std::optional<FileFormat> format, const Options& options);
    static Snapshot take(const std::string& path, std::optional<FileFormat> format)
    {
        return take(path, format, Options{});
    }
};

} // namespace eprom
