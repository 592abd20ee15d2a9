/*
 * Answers message lookups from one active language and falls back to the German default the caller
 * passes in. setFolder() has to run first, because activation picks its file from the list built
 * there. Activation loads the file, copies its messages into a hash with lower-case keys, swaps
 * Qt's translator and then emits activated(). translate() reads only that hash, so it never
 * touches the file.
 */
#include "localizer.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
const QString StringsSection = QStringLiteral("strings");

// An empty qtLocale means that no Qt translation is loaded, because Qt's built-in texts are
// English already.
struct Known {
    const char *name;
    const char *qtLocale;
};
// The order is the order the preferences dialog offers them in.
constexpr Known KnownLanguages[] = {{"german", "de"}, {"english", ""},         {"spanish", "es"},
                                    {"french", "fr"}, {"portuguese", "pt_BR"}, {"italian", "it"}};
} // namespace

Localizer &Localizer::instance()
{
    static Localizer l;
    return l;
}

Localizer::Localizer() = default;
Localizer::~Localizer() = default;

QStringList Localizer::languageNames()
{
    QStringList names;
    for (const Known &k : KnownLanguages)
        names << QString::fromLatin1(k.name);
    return names;
}

int Localizer::languageIndex(const QString &name)
{
    const QStringList names = languageNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The list keeps the order of KnownLanguages, so a result of languageIndex() is also an index into
// it.
void Localizer::setFolder(const QString &res)
{
    m_languages.clear();
    for (const Known &k : KnownLanguages) {
        const QString name = QString::fromLatin1(k.name);
        m_languages.append(
            {name, res + name + QStringLiteral(".lng"), QString::fromLatin1(k.qtLocale)});
    }
}

QString Localizer::activeName() const
{
    return m_active >= 0 ? m_languages[m_active].name : QString();
}

bool Localizer::activate(const QString &name)
{
    return activateIndex(languageIndex(name));
}

bool Localizer::activateIndex(int index)
{
    // The old language is dropped before the new file is tried, so a failed load leaves German and
    // no mixture.
    m_file = LanguageFile();
    m_strings.clear();
    m_active = -1;
    if (index >= 0 && index < m_languages.size()) {
        const Language &language = m_languages[index];
        if (m_file.load(language.file)) {
            m_active = index;
            // Keys with an empty or broken value stay out of the hash, and translate() then gives
            // the default for them.
            for (const QString &key : m_file.keys(StringsSection))
                if (const auto text = m_file.text(StringsSection, key))
                    m_strings.insert(key.toLower(), *text);
        } else if (!m_reported.contains(language.file)) {
            // Said once per file: the program goes on with its German texts.
            m_reported.append(language.file);
            // m_strings is empty at this point, so the message itself comes out in German.
            if (m_onError)
                m_onError(::translate("messageLanguageFileError",
                                      "Die Sprachdatei %1 konnte nicht gelesen werden (%2). Es "
                                      "werden die deutschen Texte verwendet.")
                              .arg(language.file, m_file.error()));
        }
    }
    // Without a language the program speaks German, Qt's own texts too.
    loadQtTranslation(m_active >= 0 ? m_languages[m_active].qtLocale : QStringLiteral("de"));
    // Raised before the signal, so that a window reacting to activated() already compares with the
    // new number.
    ++m_generation;
    Q_EMIT activated();
    return m_active >= 0;
}

void Localizer::loadQtTranslation(const QString &locale)
{
    // The application holds only a pointer to the translator, so it is taken out before it is
    // destroyed.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    if (locale.isEmpty())
        return;
    auto translator = std::make_unique<QTranslator>();
    // A missing translation (package not installed) leaves Qt's texts in English.
    if (translator->load(QStringLiteral("qtbase_") + locale,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    }
}

QString Localizer::translate(const QString &key, const QString &def) const
{
    if (m_strings.isEmpty())
        return def;
    const auto it = m_strings.constFind(key.toLower());
    return it == m_strings.constEnd() ? def : it.value();
}
