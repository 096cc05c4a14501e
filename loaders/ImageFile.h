#pragma once

#include "loaders/ImageBytes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace eprom {

// How much of an image one read takes, in the readers and in the check of
// what was read: 16 KiB, four pages. A buffer of 64 KiB took a 176 KB text
// image in three reads instead of eleven, but each of its 16 pages of fresh
// stack cost a page fault the first time a read filled it, some 14 µs apiece
// on a virtual machine: more than a tenth of a whole short load, where the
// eight reads more cost a few µs.
inline constexpr std::size_t kReadBlock = 16384;

// A file that opened but then failed to read (an I/O error, a file that
// shrank or was rewritten under the reader). The text is the system's own,
// or says what happened to the file; the loader puts the file's name
// before it.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An image file opened for reading only: a regular file, or a pipe (a shell's
// `<(...)` or `/dev/stdin` fed by `|`). A missing name and a name with a
// wildcard character do not open, and the caller reports "File Not Found ";
// anything else that cannot be read (a folder, a device, no permission, a
// symbolic-link loop, a name too long) does not open either, with the reason
// ("it is a folder", the system's text), which the loader puts after the
// file's name. The name is used as it stands, untrimmed and without a
// default extension.
class ImageFile {
public:
    // `problem` is left empty when the file is simply not there, and gets
    // the reason otherwise.
    static std::optional<ImageFile> open(const std::string& name, std::string* problem = nullptr);
    // Reads from an image already in memory (ImageBytes.h): no descriptor,
    // and nothing to check afterwards, as the bytes cannot change.
    static ImageFile inMemory(SharedImage image);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&&) = delete;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    int fd() const { return fd_; }
    // Size when opened: a binary image is read up to here and no further. 0
    // for a pipe or a pseudo file (/proc), whose size is known only at the
    // end of the data: those are read to the end.
    std::uint64_t size() const { return size_; }
    // Reads as read(2) does (an interrupted read is tried again), and keeps a
    // digest of every byte of a regular file that went through it. -1 with
    // errno on an error.
    ssize_t read(void* buffer, std::size_t size);
    // Throws ReadError when the bytes read so far are no longer what the file
    // holds: another program wrote it during the read, and what was read may
    // be part old, part new. Decided by the content, read a second time
    // (and, when the whole file was read, by whether it still ends there),
    // never by the size or the times: on a network file system those can
    // change while the bytes do not. A pipe is not checked.
    void checkUnchanged() const;
    // Whether the last checkUnchanged() threw.
    bool changedWhileRead() const { return changed_; }
    // Closes now and reports a failing close as a ReadError.
    void close();
    // Whether a read would now return at once: always for a regular file;
    // for a pipe, once it holds data or its writer is gone. Waits up to
    // `timeoutMs` for that, so that a caller can look at its stop flag in
    // between: a FIFO that nothing writes to yet is waited for, as cat
    // waits, and Ctrl-C still ends the wait. Throws ReadError when the
    // pipe cannot be watched.
    bool readable(int timeoutMs) const;

private:
    struct Digest;
    ImageFile(int fd, std::uint64_t size, bool regular);
    int fd_;
    SharedImage memory_; // set: reads come from here, not from fd_
    std::uint64_t size_;
    bool regular_;
    std::unique_ptr<Digest> digest_; // of the bytes read; a regular file's only
    std::uint64_t consumed_ = 0;     // bytes read
    bool sawEnd_ = false;            // a read found the end of the file
    mutable bool changed_ = false;
};

} // namespace eprom
