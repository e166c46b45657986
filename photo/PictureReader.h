#pragma once
// Pictures read for showing on screen: large photos are decoded at a reduced size where the format
// scales while decoding (JPEG does), the same way the album database reads them for thumbnails.

#include <QImage>
#include <QSize>
#include <string>

namespace vemor {

struct TShownPicture {
    QImage image;      // turned the way the picture's EXIF orientation says; null when unreadable
    QSize stored;      // the picture's size as stored in its file
    std::string error; // why it could not be read
};

// Reads `path` for showing inside `box`. The image is at least as large as the picture fitted into
// the box (or the whole picture when it is smaller), so that the window only ever scales it down.
// Safe to call from several threads at once.
TShownPicture ReadPictureToShow(const std::string& path, QSize box);

} // namespace vemor
