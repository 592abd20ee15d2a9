/*
 * Builds a modeless-or-modal dialog with two separate searches and hands the finished address to
 * the desktop. Input is narrowed twice: validators limit what can be typed, then WebTemplates
 * encodes the values while filling the template. A button click and Enter in a field lead to the
 * same handler. The handlers share only the settings pointer and the three fields, and a search
 * leaves the dialog open for the next one.
 */
#include "websearchForm.h"

#include "base/application.h"
#include "base/settings.h"
#include "platform/desktop.h"
#include "webTemplates.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {
// The parent owns the field and the field owns its validator. The pattern has to match the whole
// text, and it must accept empty text too, because QLineEdit emits returnPressed only for
// acceptable input.
QLineEdit *lineEdit(QWidget *parent, const char *name, const QString &allowed)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // Only these characters can be typed or pasted; Enter and Backspace work as always.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), edit));
    return edit;
}

QLabel *label(QWidget *parent, const char *name, const char *text, QWidget *buddy)
{
    auto *l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setBuddy(buddy);
    return l;
}
} // namespace

// The settings are kept as a plain pointer and not owned, so they must outlive the dialog. Object
// names such as "Edit1" and "buttonSearch1" are looked up with findChild by the command walk test,
// so renaming one breaks it.
Twebsearch::Twebsearch(Settings *settings, QWidget *parent) : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("Twebsearch"));
    setWindowTitle(QStringLiteral("Suche im Internet"));
    const QString letters = QString::fromUtf8("[A-Za-z0-9ÄÖÜäöü]*");

    auto *numberGroup = new QGroupBox(QStringLiteral("Nummernsuche"), this);
    numberGroup->setObjectName(QStringLiteral("GroupBox1"));
    m_name = lineEdit(numberGroup, "Edit1", letters);
    m_city = lineEdit(numberGroup, "Edit2", letters);
    auto *search1 = new QPushButton(QStringLiteral("Suchen"), numberGroup);
    search1->setObjectName(QStringLiteral("buttonSearch1"));
    auto *g1 = new QGridLayout(numberGroup);
    g1->addWidget(label(numberGroup, "Label1", "Name:", m_name), 0, 0);
    g1->addWidget(m_name, 0, 1);
    g1->addWidget(label(numberGroup, "Label2", "Stadt:", m_city), 1, 0);
    g1->addWidget(m_city, 1, 1);
    g1->addWidget(search1, 2, 1, Qt::AlignRight);

    auto *inversGroup = new QGroupBox(QStringLiteral("Inverssuche"), this);
    inversGroup->setObjectName(QStringLiteral("GroupBox2"));
    m_number = lineEdit(inversGroup, "Edit3", QStringLiteral("[0-9]*"));
    auto *search2 = new QPushButton(QStringLiteral("Suchen"), inversGroup);
    search2->setObjectName(QStringLiteral("buttonSearch2"));
    auto *g2 = new QGridLayout(inversGroup);
    g2->addWidget(label(inversGroup, "Label3", "Nummer:", m_number), 0, 0);
    g2->addWidget(m_number, 0, 1);
    g2->addWidget(search2, 1, 1, Qt::AlignRight);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(numberGroup);
    layout->addWidget(inversGroup);
    setMinimumWidth(360);

    // Enter in a field presses its group's button, never the dialog's default.
    search1->setAutoDefault(false);
    // QLineEdit passes Enter on to QDialog, which clicks the current default button. With
    // auto-default on, Enter in the number field could also start the name search.
    search2->setAutoDefault(false);
    guardedConnect(search1, &QPushButton::clicked, this, [this] { buttonSearch1Click(); });
    guardedConnect(search2, &QPushButton::clicked, this, [this] { buttonSearch2Click(); });
    guardedConnect(m_name, &QLineEdit::returnPressed, this, [this] { buttonSearch1Click(); });
    guardedConnect(m_city, &QLineEdit::returnPressed, this, [this] { buttonSearch1Click(); });
    guardedConnect(m_number, &QLineEdit::returnPressed, this, [this] { buttonSearch2Click(); });
}

// Reads the template at each click, so a changed setting applies at once.
// "name=%@searchName%&city=%@searchCity%" with "Müller" and "Bonn" gives
// "name=M%FCller&city=Bonn". Empty fields do not stop the search; an empty address does.
void Twebsearch::buttonSearch1Click()
{
    const QString url = WebTemplates::searchUrl(m_settings->text(Keys::SearchNumber),
                                                m_name->text(), m_city->text());
    if (!url.isEmpty())
        Desktop::openUrl(url);
}

void Twebsearch::buttonSearch2Click()
{
    const QString url =
        WebTemplates::inversUrl(m_settings->text(Keys::SearchInvers), m_number->text());
    if (!url.isEmpty())
        Desktop::openUrl(url);
}

// QDialog leads accept, reject and Escape through here, so one override covers them. The fields
// are cleared before the base call, which emits finished.
void Twebsearch::done(int result)
{
    m_name->clear();
    m_city->clear();
    m_number->clear();
    QDialog::done(result);
}
