#pragma once

#include <QDialog>
#include <QList>

class ContactList;
class QComboBox;
class QLineEdit;

// The export window: up to 30 columns, each one contact field or empty, a separator, an
// enclosing character and an encoding; the contacts of the current list in its order.
class Texporter : public QDialog
{
    Q_OBJECT
public:
    explicit Texporter(ContactList *list, QWidget *parent = nullptr);

    // Fills the window from the settings before each showing.
    void initAll();
    QList<int> tmpArray() const;

private:
    void buttonExportClick();
    void done(int result) override;

    ContactList *m_list;
    QList<QComboBox *> m_combos;
    QLineEdit *m_separator, *m_enclosing;
    QComboBox *m_encoding;
};
