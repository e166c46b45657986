/*
 * Wraps a POSIX descriptor as a TStreamEx. Reads and writes loop until the whole count has moved,
 * retry on EINTR, and keep errno in lastErrno_ instead of throwing. TFileStreamEx owns the
 * descriptor it opens and closes it in its destructor. It either creates or empties a file, or
 * opens an existing regular file for reading. Only opening and SetSize throw.
 */
#include "isowriter/StreamEx.h"

#include "drive/Const.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vemor {

void THandleStreamEx::SetSize(std::int64_t size) {
    // The position moves to the new size first, so a following write goes on from there.
    Seek(size, 0);
    if (::ftruncate(handle_, size) != 0)
        throw std::system_error(errno, std::generic_category(), "set size");
}

std::int64_t THandleStreamEx::Read(void* buffer, std::int64_t count) {
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already read are dropped: the caller gets 0, as TStreamEx promises, and LastErrno
        // says why.
        if (n < 0) {
            lastErrno_ = errno;
            return 0;
        }
        // End of file ends the loop early, so a short count means the file was shorter.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t THandleStreamEx::Write(const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is recorded as ENOSPC. The partial count comes back, so callers must
        // compare it with `count`.
        if (n <= 0) {
            lastErrno_ = n < 0 ? errno : ENOSPC;
            return done;
        }
        done += n;
    }
    return done;
}

std::int64_t THandleStreamEx::Seek(std::int64_t offset, int origin) {
    // Any origin other than 0 or 1 counts from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(handle_, offset, whence);
    if (at < 0)
        lastErrno_ = errno;
    return at;
}

TFileStreamEx::TFileStreamEx(const std::string& fileName, unsigned mode)
    : THandleStreamEx(-1), fileName_(fileName) {
    if (mode == fmCreate) {
        handle_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (handle_ < 0)
            throw EFCreateError(FormatStr(StrId::CantCreateFile, fileName.c_str()));
    } else {
        OpenRegularFile(fileName);
    }
}

// A pipe or a device would block the open (a FIFO until a writer comes) or the reads, where no
// signal gets through: the file is opened without waiting and refused unless it is a regular file.
void TFileStreamEx::OpenRegularFile(const std::string& fileName) {
    handle_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The system's reason follows the fixed text: "in use" is rarely why a file cannot be opened.
    if (handle_ < 0)
        throw EFOpenError(FormatStr(StrId::CantOpenFile, fileName.c_str()) + " [" + std::strerror(errno) +
                          "]");
    struct stat st {};
    if (::fstat(handle_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A constructor that throws runs no destructor, so the descriptor is closed here or it
        // would stay open.
        Close();
        throw EFOpenError(FormatStr(StrId::CantOpenFile, fileName.c_str()) + " (" + NotARegularFileText +
                          ")");
    }
    ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) & ~O_NONBLOCK);
}

TFileStreamEx::~TFileStreamEx() {
    Close();
}

bool TFileStreamEx::Close() {
    if (handle_ < 0)
        return true;
    const int rc = ::close(handle_);
    // The handle is cleared even when close fails, so the destructor's later Close does nothing.
    handle_ = -1;
    if (rc != 0) {
        lastErrno_ = errno;
        return false;
    }
    return true;
}

} // namespace vemor
