#include "ui/base/Registry.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace vemor {

namespace {

const QString kRoot = QStringLiteral("Dravelin\\");

// "Dravelin\Vemor" -> "Vemor"; "Dravelin\A\B" -> "A/B". Empty for a key outside the store.
QString GroupOf(const QString& key) {
    if (!key.startsWith(kRoot) || key.size() == kRoot.size())
        return {};
    return key.mid(kRoot.size()).replace('\\', '/');
}

TRegistryError WrongType(const QString& name) {
    return TRegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString());
}

// A field of the rectangle text: trimmed, cut to 10 characters, an integer or the default.
int RectField(const QString& text, int def) {
    bool ok = false;
    const int value = text.trimmed().left(10).toInt(&ok);
    return ok ? value : def;
}

// A settings file that is not INI text: a NUL byte, or a line that is neither blank, a comment,
// a whole group header nor a "name=value" pair. QSettings alone does not tell reliably, since it
// keeps a parsed file cached for the whole process and reports a format error only on first parse.
bool IsDamaged(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    if (text.contains('\0'))
        return true;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('='))
            continue;
        if (!(line.startsWith('[') && line.endsWith(']')))
            return true;
    }
    return false;
}

} // namespace

TxRegistry::TxRegistry()
    : m_settings(std::make_unique<QSettings>(FileName(), QSettings::IniFormat)),
      m_damaged(IsDamaged(FileName()) || m_settings->status() != QSettings::NoError) {}

TxRegistry::~TxRegistry() = default;

QString TxRegistry::FileName() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // A relative path is invalid in the base-directory rules and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Dravelin.ini");
}

bool TxRegistry::KeyExists(const QString& key) const {
    const QString group = GroupOf(key);
    if (group.isEmpty() || m_damaged)
        return false;
    const QStringList parts = group.split('/');
    bool found = true;
    int entered = 0;
    for (const QString& part : parts) {
        if (!m_settings->childGroups().contains(part)) {
            found = false;
            break;
        }
        m_settings->beginGroup(part);
        ++entered;
    }
    for (; entered > 0; --entered)
        m_settings->endGroup();
    return found;
}

bool TxRegistry::OpenKey(const QString& key, bool canCreate) {
    CloseKey();
    const QString group = GroupOf(key);
    if (group.isEmpty())
        return false;
    if (m_damaged) {
        if (!canCreate)
            return false;
        // A damaged file is kept beside the new one rather than silently overwritten.
        m_settings.reset();
        const QString damaged = FileName() + QStringLiteral(".damaged");
        QFile::remove(damaged);
        QFile::rename(FileName(), damaged);
        m_settings = std::make_unique<QSettings>(FileName(), QSettings::IniFormat);
        m_damaged = false;
    }
    if (!canCreate && !KeyExists(key))
        return false;
    m_group = group;
    return true;
}

void TxRegistry::CloseKey() {
    m_group.clear();
}

bool TxRegistry::ValueExists(const QString& name) const {
    return HasOpenKey() && m_settings->contains(Path(name));
}

void TxRegistry::WriteString(const QString& name, const QString& value) {
    if (!HasOpenKey())
        throw TRegistryError(QStringLiteral("Failed to set data for '%1'").arg(name).toStdString());
    m_settings->setValue(Path(name), value);
}

void TxRegistry::WriteInteger(const QString& name, int value) {
    WriteString(name, QString::number(value));
}

void TxRegistry::WriteBool(const QString& name, bool value) {
    WriteString(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void TxRegistry::WriteRect(const QString& name, const QRect& rect) {
    WriteString(name, RectToText(rect));
}

QString TxRegistry::StoredText(const QString& name) const {
    const QVariant value = m_settings->value(Path(name));
    // A hand-edited value with commas and no quotes comes back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(',');
    return value.toString();
}

QString TxRegistry::ReadString(const QString& name) const {
    if (!ValueExists(name))
        return {};
    return StoredText(name);
}

// The INI text keeps no type of its own: an integer is a value whose text is a decimal number of
// 32 bits, a Boolean one that reads "true" or "false" (or an integer, non-zero meaning true, as the
// registry stores it). Anything else read as one of them is a value of another type.
int TxRegistry::ReadInteger(const QString& name) const {
    if (!ValueExists(name))
        throw WrongType(name);
    bool ok = false;
    const int value = StoredText(name).toInt(&ok);
    if (!ok)
        throw WrongType(name);
    return value;
}

bool TxRegistry::ReadBool(const QString& name) const {
    if (!ValueExists(name))
        throw WrongType(name);
    const QString text = StoredText(name);
    if (text == QStringLiteral("true"))
        return true;
    if (text == QStringLiteral("false"))
        return false;
    return ReadInteger(name) != 0;
}

QString TxRegistry::ReadStringDef(const QString& name, const QString& def) const {
    const QString value = ReadString(name);
    return value.isEmpty() ? def : value;
}

int TxRegistry::ReadIntegerDef(const QString& name, int def) const {
    return ValueExists(name) ? ReadInteger(name) : def;
}

bool TxRegistry::ReadBoolDef(const QString& name, bool def) const {
    return ValueExists(name) ? ReadBool(name) : def;
}

QRect TxRegistry::ReadRect(const QString& name, const QRect& def) const {
    return TextToRect(ReadStringDef(name, RectToText(def)), def);
}

QString RectToText(const QRect& rect) {
    return QStringLiteral("[%1,%2,%3,%4]")
        .arg(rect.left())
        .arg(rect.top())
        .arg(rect.width())
        .arg(rect.height());
}

QRect TextToRect(QString text, const QRect& def) {
    if (text.size() >= 2 && QStringLiteral("([{").contains(text.front()) &&
        QStringLiteral(")]}").contains(text.back()))
        text = text.mid(1, text.size() - 2);
    int fields[4] = {def.left(), def.top(), def.width(), def.height()};
    // Each comma found gives the field before it; the rest after the third gives the height.
    for (int i = 0; i < 3; ++i) {
        const qsizetype comma = text.indexOf(',');
        if (comma < 0)
            break;
        fields[i] = RectField(text.left(comma), fields[i]);
        text = text.mid(comma + 1);
        if (i == 2)
            fields[3] = RectField(text, fields[3]);
    }
    return QRect(fields[0], fields[1], fields[2], fields[3]);
}

void RestorePlacement(QWidget* window, const QRect& def, const QString& baseKey, bool defMaximized) {
    TxRegistry reg;
    const QString key = baseKey + window->objectName();
    QRect rect = def;
    bool maximize = defMaximized;
    if (reg.KeyExists(key) && reg.OpenKey(key, false)) {
        rect = reg.ReadRect(QStringLiteral("Rect"), def);
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        rect.setWidth(std::min(rect.width(), screen.width()));
        rect.setHeight(std::min(rect.height(), screen.height()));
        maximize = reg.ReadBoolDef(QStringLiteral("Maximize"), defMaximized);
    }
    window->setGeometry(rect);
    if (maximize)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void SavePlacement(QWidget* window, const QString& baseKey) {
    TxRegistry reg;
    if (!reg.OpenKey(baseKey + window->objectName(), true))
        return;
    reg.WriteBool(QStringLiteral("Maximize"), false);
    const Qt::WindowStates state = window->windowState();
    if (state & Qt::WindowMinimized)
        return;
    if (state & Qt::WindowMaximized)
        reg.WriteBool(QStringLiteral("Maximize"), true);
    else
        reg.WriteRect(QStringLiteral("Rect"), window->geometry());
}

} // namespace vemor
