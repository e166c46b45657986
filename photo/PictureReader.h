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

// Reads `path` for showing inside `box`. A reduced decode is never smaller than the picture fitted
// into the box, so a window up to the box's size shows it without enlarging it; a picture smaller
// than the box is read whole. Safe to call from several threads at once.
TShownPicture ReadPictureToShow(const std::string& path, QSize box);

} // namespace vemor
