#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// Re-texts the program's windows from the active language file, by the object names of their
// widgets. A window's section is its object name without the class prefix "T" ("Tgroup" reads
// section "group", the main window "main"). Keys are "Caption" for the window caption and
// "<object>.<property>" for its widgets and actions:
//   Caption        window title, label, button, check box, group box, tab page, tool bar, menu
//                  and action text;
//   Hint           tool tip;
//   HTMLText       text of a rich-text label;
//   Items          entries of combo boxes and list widgets, one value per entry;
//   Columns.Header headers of a table or tree with a visible header, one value per column.
// Only texts with a letter in them are translated ("+", "1" stay). The built-in German text of
// each property is kept when it is first replaced, so a missing key, no language or German again
// restores it. A window takes the active language when it is first shown and again at every
// activation; afterwards it receives QEvent::LanguageChange, so that texts it composes itself
// (from settings, from data) can be composed again.
class WindowLocalizer : public QObject
{
    Q_OBJECT
public:
    // Watches the application's windows from its first call on.
    static WindowLocalizer &instance();

    struct Text {
        QString key;   // "labelCity.Caption"
        QString value; // the built-in text as a language file writes it
    };
    static QString section(const QWidget *window);
    // Whether a window is one of the program's own (named, not one of Qt's dialogs or menus).
    static bool isLocalized(const QWidget *window);
    // Every translatable text of a window with its built-in value, in widget order.
    static QList<Text> texts(QWidget *window);
    // Object names (wildcards allowed; "Caption" for the window caption) whose texts the window
    // sets itself: from data, from the settings or composed at run time. An excluded widget's
    // children are excluded with it.
    static void exclude(QWidget *window, const QStringList &names);

    // Applies the active language to one window.
    void retext(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowLocalizer();
    void retextAll();
};
