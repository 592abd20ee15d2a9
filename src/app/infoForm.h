#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>

namespace Ui {
class Tinfo;
}

// The about dialog: product name, version of this build and the product's web address.
class Tinfo : public QDialog
{
    Q_OBJECT
public:
    explicit Tinfo(QWidget *parent = nullptr);
    ~Tinfo() override;
    // "Version " + major + "." + minor + "." + release of this build.
    static QString versionText();
    // The program's icon, compiled into the program in every size the desktop entry installs.
    static QIcon programIcon();

private:
    std::unique_ptr<Ui::Tinfo> m_ui;
};
