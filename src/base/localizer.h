#pragma once

#include "languageFile.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTranslator;

// The program's languages and the active one. Every user-visible message is looked up by key
// with its German text as the default; window texts are looked up by window and property
// (see WindowLocalizer). While no language is active, or the active file lacks a key, the German
// built-in text is the answer. Qt's own texts (standard buttons, file dialogs, context menus)
// follow the active language through Qt's shipped translations.
class Localizer : public QObject
{
    Q_OBJECT
public:
    struct Language {
        QString name;     // "german"
        QString file;     // full path of its .lng file
        QString qtLocale; // suffix of Qt's own translation file ("de", "pt_BR")
    };

    static Localizer &instance();

    // The six language names in their fixed order.
    static QStringList languageNames();
    // The position of a language name in that list, as activate() matches it (letter case and
    // surrounding blanks do not count); -1 for none.
    static int languageIndex(const QString &name);
    // Builds the language list with the files in the folder res (ending with "/").
    void setFolder(const QString &res);
    QList<Language> languages() const { return m_languages; }

    // Activates the language of that name, or none for a name not in the list; every open window
    // takes the new texts (activated() is emitted). False when no language is active afterwards.
    bool activate(const QString &name);
    // Index into languages(), -1 for none.
    bool activateIndex(int index);
    int activeIndex() const { return m_active; }
    QString activeName() const;
    bool hasActiveLanguage() const { return m_active >= 0; }
    // The active file; an empty one while no language is active.
    const LanguageFile &file() const { return m_file; }
    // Counts activations, so that a window can tell whether it has the current texts.
    int generation() const { return m_generation; }

    QString translate(const QString &key, const QString &def) const;

    // Told once per file that cannot be read, with a message for the user.
    void setErrorHandler(std::function<void(const QString &)> handler)
    {
        m_onError = std::move(handler);
    }

Q_SIGNALS:
    void activated();

private:
    Localizer();
    ~Localizer() override;
    void loadQtTranslation(const QString &locale);

    QList<Language> m_languages;
    LanguageFile m_file;
    QHash<QString, QString> m_strings; // section "strings" of the active file, keys in lower case
    int m_active = -1;
    int m_generation = 0;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QStringList m_reported; // files whose failure was already told
    std::function<void(const QString &)> m_onError;
};

inline QString translate(const QString &key, const QString &def)
{
    return Localizer::instance().translate(key, def);
}
inline QString translate(const char *key, const char *def)
{
    return Localizer::instance().translate(QString::fromLatin1(key), QString::fromUtf8(def));
}
