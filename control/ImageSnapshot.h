#pragma once

#include "control/SharedFolder.h"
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
        WriterActive, // a process has it open for writing, or opened it during the read (see `image`)
        Gone,         // nothing by that name (a folder on its way missing, links in a loop)
        NotRegular,   // a FIFO, a folder, a device or a socket (`kind`): never opened
        Unreadable,   // it cannot be read whole (`problem`)
    };
    State state = State::Gone;
    // Ready, Empty and Unfinished: the bytes. WriterActive: those the file
    // held, read twice alike, where a writer had it open as it was looked
    // at (it may keep it open for good: an editor that saves in place);
    // null where one opened it during the read.
    SharedImage image;
    TextEnd::Sign sign = TextEnd::Sign::None; // Unfinished: which sign
    bool leased = false;                      // read under a lease (no writer had the file, none came)
    bool text = false;                        // judged as a text image (Intel HEX, S-record)
    bool endsInEndRecord = false;             // a text image whose last record is its end record
    bool anyRecord = false;                   // a text image with a record read whole (TextEnd::anyRecord)
    std::string kind;                         // NotRegular: "FIFO", "folder", "device", "socket"
    std::string problem;                      // Unreadable: the system's text, or what is wrong
    std::uint64_t device = 0;                 // the file's st_dev and st_ino, once opened
    std::uint64_t inode = 0;

    // The writer is known to be done: no process had the file open for
    // writing as it was read, and it ends in its format's end record, which
    // a writer writes last.
    bool finished() const { return leased && endsInEndRecord; }
    // The file holds a start of an image: some bytes, and for a text image
    // a record. Where a writer still has it, one that holds less (a file it
    // truncated and keeps open, a first line it is still writing) has only
    // just begun, and the last image is worth more than this one.
    bool begun() const { return image && !image->data.empty() && (!text || anyRecord); }
};

// Takes a Snapshot of the file a path names.
//
// The path is looked at with stat first: a FIFO, a folder, a device or a
// socket is never opened (opening a FIFO for reading waits for its writer,
// reading a device may never end). A regular file is opened O_RDONLY |
// O_NONBLOCK and looked at again with fstat, in case the name was given to
// something else in between.
//
// Writers: on a local file system, where the kernel sees every open
// (leasesKnowEveryWriter), the file is read under a Linux read lease (fcntl
// F_SETLEASE F_RDLCK). The kernel refuses one (EAGAIN) while any process has
// the file open for writing: the snapshot is WriterActive, with the bytes
// read twice alike where they were. It breaks the lease when a process opens
// the file for writing during the read (F_GETLEASE then says F_UNLCK): the
// read ends there, the lease goes back at once, and the snapshot is
// WriterActive without bytes. A lease is held for the read alone: a
// writer's open waits while it is held, so it waits no longer than one read
// from the page cache. Elsewhere (NFS, SMB, 9p, FUSE, anything not known to
// be local) no lease is asked for, as there a refusal need not mean a
// writer; nor does one that cannot be had (a file of another owner without
// CAP_LEASE: EACCES): the bytes are read a second time and must be the same.
//
// A program stopped while it holds a lease holds up every writer for the
// kernel's lease-break time (/proc/sys/fs/lease-break-time, 45 s by
// default). A program that stops itself on Ctrl-Z (SIGTSTP) asks
// deferStop() from its handler: while a lease is held, the stop is left to
// the reader, which calls the function given to setDeferredStop() as it
// gives the lease back. SIGSTOP cannot be caught.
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
        // Seams over the system, for a test that plays another file system:
        // what the open file's file system is (fileSystemOf), and fcntl
        // F_SETLEASE (0, or -1 with errno set).
        std::function<FileSystemId(int fd)> fileSystem;
        std::function<int(int fd, int lease)> setLease;
    };
    // Larger files are Unreadable: a snapshot is a copy in memory, and no
    // ROM image comes near this.
    static constexpr std::uint64_t kMaxBytes = 64u << 20;

    // `format` is the one the image is judged in; none: the one its content
    // shows, else its name (--format auto, loaders/FormatGuess.h).
    // `name` is the image as the user named it, for messages, where `path`
    // is another name of it (made absolute); empty: the path.
    static Snapshot take(const std::string& path, std::optional<FileFormat> format, const Options& options,
                         const std::string& name = {});
    static Snapshot take(const std::string& path, std::optional<FileFormat> format)
    {
        return take(path, format, Options{});
    }

    // From a SIGTSTP handler (async-signal-safe): true when this process
    // holds a read lease now, and the stop is then made as it is given back.
    static bool deferStop() noexcept;
    // What makes that stop (on the reading thread); none: no stop is ever
    // deferred.
    static void setDeferredStop(void (*stop)()) noexcept;
};

} // namespace eprom
