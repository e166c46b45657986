/*
 * Builds and reads file lists carried as mime data. FileListMimeData writes the paths three ways:
 * as file URLs, as a "copy" line followed by one encoded URL a line in the file managers' format,
 * and as newline-joined text. FilesFromMimeData prefers the URLs and falls back to parsing the
 * file managers' format, keeping only local files either way. CopyFilesToClipboard and
 * FilesOnClipboard apply these to the application clipboard, which takes ownership of the new mime
 * data.
 */
#include "ui/views/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace vemor {

namespace {

const QString FileManagerFormat = QStringLiteral("x-special/gnome-copied-files");

QStringList LocalFiles(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

QMimeData* FileListMimeData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray copied = "copy";
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls << url;
        copied += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(FileManagerFormat, copied);
    data->setText(paths.join('\n'));
    return data;
}

QStringList FilesFromMimeData(const QMimeData* data) {
    // No data gives an empty list.
    if (!data)
        return {};
    if (data->hasUrls())
        return LocalFiles(data->urls());
    if (data->hasFormat(FileManagerFormat)) {
        // "copy" or "cut" on the first line, then one URL a line.
        const QList<QByteArray> lines = data->data(FileManagerFormat).split('\n');
        QList<QUrl> urls;
        // Starts at 1 to skip the "copy" or "cut" line; blank lines, such as one after a trailing
        // newline, are skipped.
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty())
                urls << QUrl::fromEncoded(lines[i].trimmed());
        return LocalFiles(urls);
    }
    return {};
}

void CopyFilesToClipboard(const QStringList& paths) {
    QGuiApplication::clipboard()->setMimeData(FileListMimeData(paths));
}

QStringList FilesOnClipboard() {
    return FilesFromMimeData(QGuiApplication::clipboard()->mimeData());
}

} // namespace vemor
