#include "ui/main/CommandLine.h"

#include <QFileInfo>

namespace vemor {

TArgument ClassifyArgument(const QString& argument) {
    if (argument == QLatin1String("/?"))
        return {TArgumentKind::Usage, {}};
    if (!argument.startsWith(QLatin1Char('-'))) {
        const QFileInfo info(argument);
        if (info.isDir())
            return {TArgumentKind::Folder, argument};
        if (info.exists())
            return {TArgumentKind::File, argument};
        return {TArgumentKind::Missing, argument};
    }
    // A switch is what is left between its leading and trailing "-", "/" and "\".
    QString rest = argument;
    const auto strippable = [](QChar c) { return c == '-' || c == '/' || c == '\\'; };
    while (!rest.isEmpty() && strippable(rest.front()))
        rest.remove(0, 1);
    while (!rest.isEmpty() && strippable(rest.back()))
        rest.chop(1);
    if (rest == QLatin1String("?") || IsHelpSwitch(argument))
        return {TArgumentKind::Usage, {}};
    if (rest.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        return {TArgumentKind::VolumeLabel, rest.mid(1)};
    if (rest.startsWith(QLatin1Char('d'), Qt::CaseInsensitive)) {
        // Exactly one letter: "-d W" (the letter apart) and "-dVW" (two of them) name no drive, and
        // guessing one would burn a disc the user did not mean.
        const bool one = (rest.size() == 2 || (rest.size() == 3 && rest[2] == QLatin1Char(':'))) &&
                         rest[1].toUpper() >= QLatin1Char('A') && rest[1].toUpper() <= QLatin1Char('Z');
        if (one)
            return {TArgumentKind::Drive, rest.mid(1, 1)};
        return {TArgumentKind::BadDrive, argument};
    }
    return {TArgumentKind::Unknown, argument};
}

bool IsHelpSwitch(const QString& argument) {
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

QStringList UsageLines() {
    return {
        QStringLiteral("Usage: Vemor [-<sw> [-<sw>...]] [<File_Names>...]"),
        QStringLiteral("Examples: Vemor -vVol_Label \"/home/user/FileToWrite.txt\""),
        QStringLiteral("<Switches>"),
        QStringLiteral("  d: Drive letter"),
        QStringLiteral("  v: Volume label"),
    };
}

} // namespace vemor
