#pragma once
// Folders of pictures for the Photo-mode view tests: solid-coloured pictures whose thumbnails and
// previews can be told apart by a pixel, a corrupt picture and a file that is no picture.

#include "model/Folder.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace vemor::test {

class PictureFolder {
public:
    PictureFolder() { EXPECT_TRUE(m_dir.isValid()); }
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }

    // A picture of one colour; the format follows the extension.
    QString Picture(const QString& name, const QColor& color, QSize size = {300, 200}) const {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = File(name);
        EXPECT_TRUE(image.save(path, nullptr, 95)) << path.toStdString();
        return path;
    }
    QString Text(const QString& name, const QByteArray& bytes) const {
        const QString path = File(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Looks like a JPEG by its name and first bytes, but its data stops after the header.
    QString Corrupt(const QString& name) const {
        return Text(
            name,
            QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB", 22));
    }

    // A JPEG picture stored `size` with the orientation "turn 90 degrees clockwise" that phones
    // write (EXIF Orientation = 6): it is shown with its sides swapped.
    QString TurnedJpeg(const QString& name, const QColor& color, QSize size) const {
        const QString path = Picture(name, color, size);
        static const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                             0x2A, 0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                             1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xD8"));
        bytes.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
        file.seek(0);
        file.write(bytes);
        return path;
    }

private:
    QTemporaryDir m_dir;
};

inline void AddFile(TFolder& folder, const QString& path) {
    TFileInfo rec;
    rec.Name = LastComponent(path.toStdString());
    rec.Size = 1;
    EXPECT_TRUE(folder.AddSourceFile(path.toStdString(), rec)) << path.toStdString();
}

// Colours compared with room for JPEG's rounding.
inline bool Near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace vemor::test
