#pragma once

#include <QDialog>
#include <memory>

// Tells the user that the database could not be opened, with the driver's reason.
void reportConnectionFailure(QWidget *parent, const QString &reason);

namespace Ui {
class Tdbconnnect;
}
class ContactList;

// The connection dialog: keeps the settings of a database server and tests a connection to it.
// The working connection stays the local database file; it is closed while the dialog is open
// and opened again when it closes.
class Tdbconnnect : public QDialog
{
    Q_OBJECT
public:
    explicit Tdbconnnect(QWidget *parent = nullptr);
    ~Tdbconnnect() override;

    // Disconnects, fills the controls from the settings and shows the dialog modally; the
    // connection is opened again however the dialog ends.
    void execFor(ContactList *list);
    // Fills the controls from the settings (without showing the dialog).
    void load(ContactList *list);
    // "Testen": the message shown.
    void test();
    // "Übernehmen": store the settings, reconnect and close.
    void apply();
    Ui::Tdbconnnect *ui() const { return m_ui.get(); }

private:
    void reconnect();

    std::unique_ptr<Ui::Tdbconnnect> m_ui;
    ContactList *m_list = nullptr;
};
