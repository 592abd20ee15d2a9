#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// Every message box, input box and file dialog of the program goes through here, so that tests
// can answer a modal flow without timers: setNextAnswer() and friends queue the answers that the
// next calls take instead of showing a window, and shown() records what would have been shown.
namespace Dialogs {

enum class Kind { Error, Warning, Information, Confirmation };

struct Shown {
    Kind kind;
    QString text;
};

void error(QWidget *parent, const QString &text);
void warning(QWidget *parent, const QString &text);
void information(QWidget *parent, const QString &text);
// Yes/No, or Yes/No/Cancel with withCancel.
QMessageBox::StandardButton question(QWidget *parent, const QString &text, bool withCancel = false);
// Text input; false when cancelled.
bool getText(QWidget *parent, const QString &caption, const QString &prompt, QString *text);
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter = QString());
// With selectedFilter, the filter chosen in the dialog (it may preset one).
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                        const QString &filter = QString(), QString *selectedFilter = nullptr);
// A colour; invalid when cancelled.
QColor getColor(QWidget *parent, const QColor &initial, const QString &caption);

// Test hooks.
void setTestMode(bool on); // messages are recorded, never shown; unanswered questions get "No"
bool testMode();
void setNextAnswer(QMessageBox::StandardButton answer);
void setNextText(const QString &text, bool accepted = true);
void setNextFileName(const QString &fileName);
void setNextColor(const QColor &color); // an invalid colour answers as a cancel
// The filter the next save dialog answers as chosen.
void setNextSelectedFilter(const QString &filter);
QList<Shown> shown();
QString lastText();
void clearShown();

} // namespace Dialogs
