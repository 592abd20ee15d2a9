#pragma once

#include <QHash>
#include <QString>

// Message lookup: every user-visible message is looked up by key with its German text as the
// default. While no language is active, the German default is the answer.
class Localizer
{
public:
    static Localizer &instance();
    QString translate(const QString &key, const QString &def) const;
    // The "strings" section of the active language; empty when no language is active.
    void setStrings(const QHash<QString, QString> &strings, bool active);
    bool hasActiveLanguage() const { return m_active; }

private:
    QHash<QString, QString> m_strings;
    bool m_active = false;
};

inline QString translate(const QString &key, const QString &def)
{
    return Localizer::instance().translate(key, def);
}
inline QString translate(const char *key, const char *def)
{
    return Localizer::instance().translate(QString::fromLatin1(key), QString::fromUtf8(def));
}
