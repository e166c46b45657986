/*
 * Opens a file for MP3 decoding with mpg123, restricted to signed 16-bit output, mono or stereo,
 * at every rate the library lists. The returned handle owns both the decoder and the file
 * descriptor through Mp3HandleCloser, so that each early return releases whatever has been set up
 * so far.
 */
#include "audio/Mp3Decoder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

// Releases the decoder first and then the descriptor recorded by OpenMp3Decoder, if there is one.
void Mp3HandleCloser::operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
    if (fd >= 0)
        ::close(fd);
}

DecoderHandle OpenMp3Decoder(const std::string& source, std::string& error) {
    static std::once_flag initOnce;
    // The library is initialised once per process, even when threads race to open files.
    std::call_once(initOnce, [] { mpg123_init(); });
    int err = MPG123_OK;
    DecoderHandle h(mpg123_new(nullptr, &err));
    if (!h) {
        error = std::string("cannot decode: ") + mpg123_plain_strerror(err);
        return nullptr;
    }
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    // Clears every output format and then allows only the wanted ones.
    mpg123_format_none(h.get());
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // Opened without waiting and refused unless it is a regular file: a FIFO would block the open
    // until a writer comes, deaf to every signal.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    // The descriptor goes to the deleter before any later check, so every later failure closes it.
    h.get_deleter().fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mpg123_open_fd(h.get(), fd) != MPG123_OK) {
        error = std::string("cannot open: ") + mpg123_strerror(h.get());
        return nullptr;
    }
    return h;
}

} // namespace vemor
