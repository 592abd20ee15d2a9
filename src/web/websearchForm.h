#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class Settings;

// "Suche im Internet": a number search by name and city and a reverse search by number, each
// opened in the web browser from its URL template ("search.number", "search.invers").
class Twebsearch : public QDialog
{
    Q_OBJECT
public:
    explicit Twebsearch(Settings *settings, QWidget *parent = nullptr);

    void buttonSearch1Click();
    void buttonSearch2Click();
    // Closing empties the three fields.
    void done(int result) override;

private:
    Settings *m_settings;
    QLineEdit *m_name;
    QLineEdit *m_city;
    QLineEdit *m_number;
};
