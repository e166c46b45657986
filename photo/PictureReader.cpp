#include "PictureReader.h"

#include <QImageReader>

namespace vemor {

TShownPicture ReadPictureToShow(const std::string& path, QSize box) {
    TShownPicture shown;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false); // the size as stored
    shown.stored = reader.size();
    if (!shown.stored.isValid()) {
        shown.error = reader.errorString().toStdString();
        return shown;
    }
    // A turned picture is decoded whole, as for thumbnails: the reduced size applies to the stored
    // picture, and the turn after it would swap the sides the box was meant for.
    const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
    reader.setAutoTransform(true);
    if (!turned && box.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize fitted = shown.stored.scaled(box, Qt::KeepAspectRatio);
        if (fitted.width() < shown.stored.width() && fitted.height() < shown.stored.height())
            reader.setScaledSize(fitted);
    }
    shown.image = reader.read();
    if (shown.image.isNull())
        shown.error = reader.errorString().toStdString();
    return shown;
}

} // namespace vemor
