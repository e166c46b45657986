#pragma once
// Writing a prepared image tree to an image file, with the progress a shell user sees: a bar
// with percent, MB/s and the time left on a terminal, a plain line per stage otherwise.

#include <string>

namespace vemor {
class TZelBurner;
}

namespace vemor::cli {

// Lays out the burner's image for a file and writes it to `output` through the burner's pipeline.
// Ctrl-C aborts the write. Errors go to stderr as one line headed by `command`; a failed image
// file is removed. Returns the exit status: 0 only when the image was written intact,
// ExitLeftOut when it was written without some entries or with some renamed (listed before).
int WriteImageFile(TZelBurner& burner, const std::string& output, const std::string& command);

} // namespace vemor::cli
