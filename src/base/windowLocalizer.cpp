/*
 * Swaps the texts of windows for those of the active language and can bring the built-in ones
 * back. properties() walks a window's object tree and builds Property records, whose get and set
 * closures hide the widget class from the code after it. retext() and texts() run over these
 * records, and builtin() supplies the original text, which retext() stores as a dynamic property
 * on the holder object. Work starts from two sides: the event filter sees a window being shown,
 * and Localizer::activated runs retextAll(). The generation number on a window tells whether it
 * has the current language.
 */
#include "windowLocalizer.h"

#include "dialogs.h"
#include "localizer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeView>

#include <functional>

namespace {
const char *const ExcludeProperty = "crvpLocalizerExclude";
const char *const GenerationProperty = "crvpLanguageGeneration";

// One translatable property of a window: where its built-in text is kept, how it is read and
// written. Single texts are lists of one.
struct Property {
    QObject *holder; // keeps the built-in text
    QString key;     // "labelCity.Caption", or "Caption" for the window
    bool list = false;
    std::function<QStringList()> get;
    // The closures in get and set hold raw pointers to the widgets, so a Property is built, used
    // and dropped within one call and must not be stored.
    std::function<void(const QStringList &)> set;
};

// Decides on the whole list: one entry with a letter makes all of it translatable, so {"1", "2
// km"} counts and {"1", "+"} does not. An empty list has no letter.
bool hasLetter(const QStringList &texts)
{
    for (const QString &t : texts)
        for (const QChar c : t)
            if (c.isLetter())
                return true;
    return false;
}

QByteArray builtinName(const Property &p)
{
    // Turns the key round: "labelCity.Caption" gives "crvpBuiltin:Caption@labelCity", "Caption"
    // alone gives "crvpBuiltin:@Caption". The object name has to be part of it because headers are
    // kept on the model, and two views can share one model.
    return "crvpBuiltin:" + p.key.section(QLatin1Char('.'), 1).toLatin1() + '@' +
           p.key.section(QLatin1Char('.'), 0, 0).toLatin1();
}

// The built-in text: what the property held before the localizer first replaced it.
QStringList builtin(const Property &p, bool keep)
{
    const QByteArray name = builtinName(p);
    const QVariant kept = p.holder->property(name.constData());
    // Once a text is kept, the present one is no longer looked at. A text the window changes later
    // is therefore set back to the kept one at the next retext, unless its name is excluded.
    if (kept.isValid())
        return kept.toStringList();
    const QStringList now = p.get();
    // texts() passes false, so that listing a window does not fix its present texts as the
    // built-in ones.
    if (keep)
        p.holder->setProperty(name.constData(), now);
    return now;
}

template <typename T>
Property scalar(QObject *holder, const QString &key, T *object, QString (T::*getter)() const,
                void (T::*setter)(const QString &))
{
    // value(0) gives an empty string for an empty list, so the setter needs no check of its own.
    return {holder, key, false, [object, getter] { return QStringList{(object->*getter)()}; },
            [object, setter](const QStringList &v) { (object->*setter)(v.value(0)); }};
}

void addHint(QList<Property> &out, QWidget *w, const QString &name)
{
    out.append(
        scalar(w, name + QStringLiteral(".Hint"), w, &QWidget::toolTip, &QWidget::setToolTip));
}

void addHeaders(QList<Property> &out, QAbstractItemView *view, QHeaderView *header,
                const QString &name)
{
    // isHidden() is true only for a header hidden on purpose. isVisible() would also be false for
    // a window not shown yet, and its headers would be lost.
    if (!header || header->isHidden() || !view->model())
        return;
    QAbstractItemModel *model = view->model();
    // A proxy with no rows cannot map a header section: the headers are its source's.
    while (auto *proxy = qobject_cast<QIdentityProxyModel *>(model))
        model = proxy->sourceModel();
    if (!model)
        return;
    // The model is the holder, as it owns the header texts. They outlive the view there and are
    // found again under the view's name.
    out.append({model, name + QStringLiteral(".Columns.Header"), true,
                [model, header] {
                    // Columns the view never shows at the end are no texts of the window.
                    int count = model->columnCount();
                    // With five columns of which 1, 3 and 4 are hidden, the count stops at 3 and
                    // the list covers columns 0 to 2. The hidden column 1 stays in it, so that
                    // positions in the list remain column numbers.
                    while (count > 0 && header->isSectionHidden(count - 1))
                        --count;
                    QStringList texts;
                    for (int c = 0; c < count; ++c)
                        texts << model->headerData(c, Qt::Horizontal).toString();
                    return texts;
                },
                [model](const QStringList &texts) {
                    // Both bounds are needed, since the model can have fewer or more columns than
                    // the list by now. Texts are written with EditRole but read with the default
                    // display role, so a model must answer the second with what was set through
                    // the first. Equal texts are skipped to spare the views a header change.
                    for (int c = 0; c < texts.size() && c < model->columnCount(); ++c)
                        if (model->headerData(c, Qt::Horizontal).toString() != texts[c])
                            model->setHeaderData(c, Qt::Horizontal, texts[c], Qt::EditRole);
                }});
}

// The properties of one named object of a window.
void collect(QObject *o, QList<Property> &out)
{
    // The object name becomes the first part of each key, so two objects of the same name in one
    // window share their entry in the language file.
    const QString name = o->objectName();
    const QString caption = name + QStringLiteral(".Caption");
    if (auto *a = qobject_cast<QAction *>(o)) {
        // Actions end here: they are no widgets and give no tool tip.
        if (!a->isSeparator())
            out.append(scalar(a, caption, a, &QAction::text, &QAction::setText));
        return;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return;
    // A tab page carries the caption of its tab.
    if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
        if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
            tabs && tabs->indexOf(w) >= 0)
            out.append({w, caption, false,
                        [tabs, w] { return QStringList{tabs->tabText(tabs->indexOf(w))}; },
                        [tabs, w](const QStringList &v) {
                            // The index is looked up at each call because tabs can be moved or the
                            // page taken out. There is no return after this part: the page still
                            // goes on to its tool tip.
                            if (tabs->indexOf(w) >= 0)
                                tabs->setTabText(tabs->indexOf(w), v.value(0));
                        }});
    if (auto *menu = qobject_cast<QMenu *>(w)) {
        out.append(scalar(menu, caption, menu, &QMenu::title, &QMenu::setTitle));
        // Returns before addHint(), so a menu has a caption but no hint.
        return;
    }
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // An AutoText label counts as rich when its text looks like markup: "<b>Ort</b>" is filed
        // under ".HTMLText", "Ort" under ".Caption".
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        out.append(scalar(label,
                          name + (rich ? QStringLiteral(".HTMLText") : QStringLiteral(".Caption")),
                          label, &QLabel::text, &QLabel::setText));
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        out.append(
            scalar(button, caption, button, &QAbstractButton::text, &QAbstractButton::setText));
    } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
        out.append(scalar(box, caption, box, &QGroupBox::title, &QGroupBox::setTitle));
    } else if (qobject_cast<QToolBar *>(w) || qobject_cast<QDockWidget *>(w)) {
        // The window title is what Qt shows for a tool bar or dock widget, in the dock's title bar
        // and in the action that toggles it.
        out.append(scalar(w, caption, w, &QWidget::windowTitle, &QWidget::setWindowTitle));
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        out.append({combo, name + QStringLiteral(".Items"), true,
                    [combo] {
                        QStringList items;
                        for (int i = 0; i < combo->count(); ++i)
                            items << combo->itemText(i);
                        return items;
                    },
                    [combo](const QStringList &items) {
                        // Renames the entries in place instead of refilling the box, so the
                        // selection and the data attached to the entries stay. Surplus texts are
                        // dropped and surplus entries keep theirs.
                        for (int i = 0; i < items.size() && i < combo->count(); ++i)
                            combo->setItemText(i, items[i]);
                    }});
    } else if (auto *list = qobject_cast<QListWidget *>(w)) {
        out.append({list, name + QStringLiteral(".Items"), true,
                    [list] {
                        QStringList items;
                        for (int i = 0; i < list->count(); ++i)
                            items << list->item(i)->text();
                        return items;
                    },
                    [list](const QStringList &items) {
                        for (int i = 0; i < items.size() && i < list->count(); ++i)
                            list->item(i)->setText(items[i]);
                    }});
    } else if (auto *table = qobject_cast<QTableView *>(w)) {
        addHeaders(out, table, table->horizontalHeader(), name);
    } else if (auto *tree = qobject_cast<QTreeView *>(w)) {
        addHeaders(out, tree, tree->header(), name);
    }
    // Reached by the widgets that did not return above, also by those of a class without a branch
    // of its own.
    addHint(out, w, name);
}

QList<QRegularExpression> exclusions(const QWidget *window)
{
    QList<QRegularExpression> out;
    // wildcardToRegularExpression() anchors the pattern at both ends: "label*" matches "labelCity"
    // but not "myLabel", and a name without wildcards matches just itself.
    for (const QString &pattern : window->property(ExcludeProperty).toStringList())
        out << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern));
    return out;
}

bool excluded(const QList<QRegularExpression> &patterns, const QString &name)
{
    for (const QRegularExpression &re : patterns)
        if (re.match(name).hasMatch())
            return true;
    return false;
}

// Collects depth first, each object before its children, which gives texts() its order.
void walk(const QObject *parent, const QList<QRegularExpression> &patterns, QList<Property> &out)
{
    for (QObject *child : parent->children()) {
        // Dialogs owned by a window are windows of their own; its menus belong to it.
        if (auto *w = qobject_cast<QWidget *>(child);
            w && w->isWindow() && !qobject_cast<QMenu *>(w))
            continue;
        const QString name = child->objectName();
        if (!name.isEmpty() && excluded(patterns, name))
            continue; // with its children
        // Unnamed objects and Qt's internal "qt_" ones give no text themselves, but the walk below
        // still enters them, as named widgets can sit inside.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            collect(child, out);
        walk(child, patterns, out);
    }
}

QList<Property> properties(QWidget *window)
{
    const QList<QRegularExpression> patterns = exclusions(window);
    QList<Property> out;
    // The window itself is not visited by walk(), so its title is added here, under a key without
    // an object name.
    if (!excluded(patterns, QStringLiteral("Caption")))
        out.append(scalar(window, QStringLiteral("Caption"), window, &QWidget::windowTitle,
                          &QWidget::setWindowTitle));
    walk(window, patterns, out);
    return out;
}
} // namespace

WindowLocalizer &WindowLocalizer::instance()
{
    // Created on first use and never deleted, so its destructor cannot run at program exit after
    // the application object is gone.
    static WindowLocalizer *l = new WindowLocalizer;
    return *l;
}

WindowLocalizer::WindowLocalizer()
{
    // qApp must exist by now. A filter on the application sees the events of all objects in the
    // main thread, so windows need not register.
    qApp->installEventFilter(this);
    connect(&Localizer::instance(), &Localizer::activated, this, &WindowLocalizer::retextAll);
    Localizer::instance().setErrorHandler(
        [](const QString &text) { Dialogs::warning(nullptr, text); });
}

QString WindowLocalizer::section(const QWidget *window)
{
    const QString name = window->objectName();
    // "Tgroup" becomes "group", while "TGroup" and a bare "T" stay whole because the second
    // character has to be a lower-case letter.
    if (name.size() > 1 && name[0] == QLatin1Char('T') && name[1].isLower())
        return name.mid(1);
    return name;
}

bool WindowLocalizer::isLocalized(const QWidget *window)
{
    const QString name = window->objectName();
    // The class name test leaves out windows of a plain Qt class, such as an unchanged QDialog,
    // even when they have a name. A subclass passes it only if it declares Q_OBJECT, since
    // metaObject() otherwise reports the Qt base.
    return window->isWindow() && !qobject_cast<const QMenu *>(window) && !name.isEmpty() &&
           !name.startsWith(QLatin1String("qt_")) && window->metaObject()->className()[0] != 'Q';
}

void WindowLocalizer::exclude(QWidget *window, const QStringList &names)
{
    // Adds to the names given before, so several calls add up. The list is read at each retext,
    // and a widget excluded after one keeps the text it has then.
    window->setProperty(ExcludeProperty, window->property(ExcludeProperty).toStringList() + names);
}

QList<WindowLocalizer::Text> WindowLocalizer::texts(QWidget *window)
{
    QList<Text> out;
    for (const Property &p : properties(window)) {
        const QStringList value = builtin(p, false);
        if (!hasLetter(value))
            continue;
        QStringList quoted;
        for (const QString &v : value)
            quoted << LanguageFile::quote(v);
        out.append({p.key, quoted.join(QLatin1Char(','))});
    }
    return out;
}

void WindowLocalizer::retext(QWidget *window)
{
    const Localizer &localizer = Localizer::instance();
    const LanguageFile &file = localizer.file();
    const QString sec = section(window);
    for (const Property &p : properties(window)) {
        // The built-in text is the starting point each time, not the text of the previous
        // language, so whatever the file lacks falls back to it. It is stored before the letter
        // test, so later calls judge the same text.
        QStringList value = builtin(p, true);
        if (!hasLetter(value))
            continue;
        if (p.list) {
            // Entries are merged one by one: built-in {"Ja", "Nein"} with a file list of "Yes" and
            // an unset second entry gives {"Yes", "Nein"}. Values beyond the built-in count are
            // ignored.
            if (const auto entries = file.list(sec, p.key))
                for (int i = 0; i < entries->size() && i < value.size(); ++i)
                    if (const auto &entry = entries->at(i))
                        value[i] = *entry;
        } else if (const auto text = file.text(sec, p.key)) {
            value = QStringList{*text};
        }
        // Unchanged texts are not set again, which spares the widgets needless updates.
        if (value != p.get())
            p.set(value);
    }
    // Must follow the texts and precede the event: a show event raised while the window handles
    // LanguageChange then finds the generation current and does not start a second retext.
    window->setProperty(GenerationProperty, localizer.generation());
    // Texts the window composes itself follow now.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &changed);
}

void WindowLocalizer::retextAll()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (isLocalized(w) && (w->isVisible() || w->property(GenerationProperty).isValid()))
            retext(w);
}

bool WindowLocalizer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // A missing property reads as 0, so a window not yet texted is passed over while the
        // generation is 0.
        if (isLocalized(w) &&
            w->property(GenerationProperty).toInt() != Localizer::instance().generation())
            retext(w);
    }
    // The base class returns false, so the show event goes on to the window, which then appears
    // with its new texts already in place.
    return QObject::eventFilter(watched, event);
}
