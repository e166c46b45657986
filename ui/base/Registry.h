#pragma once
// The settings store: every user setting lives in one INI file, $XDG_CONFIG_HOME/Dravelin.ini.
// A key "Dravelin\X" is the INI group "X"; readers supply their defaults, and a value stored with
// another type raises TRegistryError, as the Windows registry the settings were designed for does.

#include <QRect>
#include <QSettings>
#include <QString>
#include <memory>
#include <stdexcept>

class QWidget;

namespace vemor {

class TRegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Created for one use and freed afterwards. Writes reach the file when the store is freed.
class TxRegistry {
public:
    TxRegistry();
    ~TxRegistry();
    TxRegistry(const TxRegistry&) = delete;
    TxRegistry& operator=(const TxRegistry&) = delete;

    // The settings file: $XDG_CONFIG_HOME/Dravelin.ini, ~/.config when the variable is unset.
    static QString FileName();

    bool KeyExists(const QString& key) const;
    // Opens a key ("Dravelin\Vemor"); false when it does not exist and may not be created, or when
    // the settings file cannot be read. A store without an open key reads defaults only.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    bool HasOpenKey() const { return !m_group.isEmpty(); }
    bool ValueExists(const QString& name) const;

    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int value);
    void WriteBool(const QString& name, bool value);
    void WriteRect(const QString& name, const QRect& rect);

    // The typed reads: an absent value raises TRegistryError for integers and Booleans and reads
    // as an empty string; a value of another type always raises.
    QString ReadString(const QString& name) const;
    int ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;

    QString ReadStringDef(const QString& name, const QString& def) const;
    int ReadIntegerDef(const QString& name, int def) const;
    bool ReadBoolDef(const QString& name, bool def) const;
    QRect ReadRect(const QString& name, const QRect& def) const;

private:
    QString StoredText(const QString& name) const;
    QString Path(const QString& name) const { return m_group + '/' + name; }

    std::unique_ptr<QSettings> m_settings;
    QString m_group;
    bool m_damaged = false;
};

// "[left,top,width,height]"
QString RectToText(const QRect& rect);
// Parses the loose text form ReadRect accepts, field by field falling back to def.
QRect TextToRect(QString text, const QRect& def);

// Window placement under base key + the window's objectName ("Dravelin\Vemor" + "MainForm").
void RestorePlacement(QWidget* window, const QRect& def, const QString& baseKey, bool defMaximized);
void SavePlacement(QWidget* window, const QString& baseKey);

} // namespace vemor
