#pragma once
// The libmpg123 decoder as audio preparation and the player share it. Internal to the audio core.

#include <memory>
#include <mpg123.h>
#include <string>

namespace vemor {

// The decoder reads the source through a descriptor of our own, which it does not close.
struct Mp3HandleCloser {
    int fd = -1;
    void operator()(mpg123_handle* h) const;
};
using DecoderHandle = std::unique_ptr<mpg123_handle, Mp3HandleCloser>;

// A gapless decoder of `source` that delivers signed 16-bit samples at whatever rate and channel
// count the source has; nothing, with the reason in `error`, when the file cannot be opened.
DecoderHandle OpenMp3Decoder(const std::string& source, std::string& error);

} // namespace vemor
