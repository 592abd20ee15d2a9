/*
 * Fills the about dialog once, in its constructor, from build-time constants: the version macros,
 * the web address and icons from the program's resources. The version text and icon are static, so
 * other code can use them without creating the dialog.
 */
#include "infoForm.h"

#include "base/localizer.h"
#include "base/windowLocalizer.h"
#include "ui_infoForm.h"

#ifndef CRVP_WEBSITE
// Applies only when the build does not define an address itself.
#define CRVP_WEBSITE "https://crvp.example.org"
#endif

Tinfo::Tinfo(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tinfo>())
{
    // Creates the widgets, so it must precede every use of m_ui's members below.
    m_ui->setupUi(this);
    // Product name, version and web address are the same in every language.
    WindowLocalizer::exclude(
        this, {QStringLiteral("Caption"), QStringLiteral("Label1"), QStringLiteral("HTMLabel1")});
    const QString text = QStringLiteral("Corvina pro ") + versionText();
    setWindowTitle(text);
    m_ui->Label1->setText(text);
    setWindowIcon(programIcon());
    m_ui->ImageIcon->setPixmap(programIcon().pixmap(48, 48));
    const QString site = QStringLiteral(CRVP_WEBSITE);
    m_ui->HTMLabel1->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
    m_ui->buttonClose->setText(translate("stringClose", "Schließen"));
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because the header only forward-declares Ui::Tinfo, and unique_ptr needs the
// complete type to delete it.
Tinfo::~Tinfo() = default;

QString Tinfo::versionText()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(CRVP_VERSION_MAJOR)
        .arg(CRVP_VERSION_MINOR)
        .arg(CRVP_VERSION_RELEASE);
}

QIcon Tinfo::programIcon()
{
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/org.example.crvp-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}
