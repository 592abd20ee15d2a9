/*
 * Wraps the modal Qt dialogs around one shared state of queued answers and recorded messages.
 * Message boxes and questions are recorded first; the input, file and colour dialogs leave no
 * record. A function that returns a choice takes a queued answer if there is one, then falls back
 * to a cancel or "No" in test mode, and opens a real window only after that. Queued answers
 * therefore work even with test mode off, and must be queued before the call that uses them.
 */
#include "dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QQueue>

namespace {
// Each kind of answer has its own first-in, first-out queue, so the order matters only among
// answers of the same kind.
struct State {
    bool testMode = false;
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<QPair<QString, bool>> texts;
    QQueue<QString> fileNames;
    QQueue<QColor> colors;
    QQueue<QString> selectedFilters;
    QList<Dialogs::Shown> shown;
};

State &state()
{
    // Constructed on first use and kept until the program ends, so queues and records carry over
    // from one flow to the next.
    static State s;
    return s;
}

QString title()
{
    return QStringLiteral("Corvina pro");
}

void record(Dialogs::Kind kind, const QString &text)
{
    state().shown.append({kind, text});
}
} // namespace

namespace Dialogs {

void setTestMode(bool on)
{
    state().testMode = on;
}
bool testMode()
{
    return state().testMode;
}
void setNextAnswer(QMessageBox::StandardButton answer)
{
    state().answers.enqueue(answer);
}
void setNextText(const QString &text, bool accepted)
{
    state().texts.enqueue({text, accepted});
}
void setNextFileName(const QString &fileName)
{
    state().fileNames.enqueue(fileName);
}
void setNextColor(const QColor &color)
{
    state().colors.enqueue(color);
}

void setNextSelectedFilter(const QString &filter)
{
    state().selectedFilters.enqueue(filter);
}
QList<Shown> shown()
{
    return state().shown;
}
QString lastText()
{
    return state().shown.isEmpty() ? QString() : state().shown.last().text;
}
void clearShown()
{
    // Only the records go; answers still queued stay for later calls.
    state().shown.clear();
}

void error(QWidget *parent, const QString &text)
{
    record(Kind::Error, text);
    if (!state().testMode)
        QMessageBox::critical(parent, title(), text);
}

void warning(QWidget *parent, const QString &text)
{
    record(Kind::Warning, text);
    if (!state().testMode)
        QMessageBox::warning(parent, title(), text);
}

void information(QWidget *parent, const QString &text)
{
    record(Kind::Information, text);
    if (!state().testMode)
        QMessageBox::information(parent, title(), text);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &text, bool withCancel)
{
    record(Kind::Confirmation, text);
    // A queued answer is returned as it is, without checking it against the buttons the question
    // would offer.
    if (!state().answers.isEmpty())
        return state().answers.dequeue();
    if (state().testMode)
        return QMessageBox::No;
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    // Yes is the default button here, whereas an unanswered question in test mode gets No.
    return QMessageBox::question(parent, title(), text, buttons, QMessageBox::Yes);
}

bool getText(QWidget *parent, const QString &caption, const QString &prompt, QString *text)
{
    if (!state().texts.isEmpty()) {
        const auto next = state().texts.dequeue();
        // A queued cancel leaves the caller's text untouched, just as the real dialog does.
        if (next.second)
            *text = next.first;
        return next.second;
    }
    if (state().testMode)
        return false;
    bool ok = false;
    // The incoming *text is the initial value of the input field, so the pointer must be valid.
    const QString value =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, *text, &ok);
    if (ok)
        *text = value;
    return ok;
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter)
{
    if (!state().fileNames.isEmpty())
        return state().fileNames.dequeue();
    if (state().testMode)
        return QString();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter, QString *selectedFilter)
{
    // The filter is taken before the file name and independently of it. With no file name queued
    // and test mode off, it becomes the preset of the real dialog.
    if (!state().selectedFilters.isEmpty()) {
        const QString chosen = state().selectedFilters.dequeue();
        if (selectedFilter)
            *selectedFilter = chosen;
    }
    if (!state().fileNames.isEmpty())
        return state().fileNames.dequeue();
    if (state().testMode)
        return QString();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QColor getColor(QWidget *parent, const QColor &initial, const QString &caption)
{
    if (!state().colors.isEmpty())
        return state().colors.dequeue();
    if (state().testMode)
        return QColor();
    return QColorDialog::getColor(initial, parent, caption);
}

} // namespace Dialogs
