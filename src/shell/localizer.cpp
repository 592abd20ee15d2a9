/*
 * One shared table answers each lookup; a key missing from the active language gives the caller's
 * default, so incomplete translations still work.
 */
#include "localizer.h"

Localizer &Localizer::instance()
{
    static Localizer l;
    return l;
}

QString Localizer::translate(const QString &key, const QString &def) const
{
    if (!m_active)
        return def;
    auto it = m_strings.constFind(key);
    return it == m_strings.constEnd() ? def : it.value();
}

void Localizer::setStrings(const QHash<QString, QString> &strings, bool active)
{
    m_strings = strings;
    m_active = active;
}
