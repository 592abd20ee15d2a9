#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Tserialdoc;
}

// Chooses the action of a serial document. reVal holds the chosen index of
// SerialDocuments::Action after "Generieren", -1 otherwise; the list keeps the last choice.
class Tserialdoc : public QDialog
{
    Q_OBJECT
public:
    explicit Tserialdoc(QWidget *parent = nullptr);
    ~Tserialdoc() override;

    int reVal = -1;
    Ui::Tserialdoc *ui() const { return m_ui.get(); }
    // Whether the list offers an action now.
    bool actionEnabled(int index) const;
    // Offers an action whose window the program provides (serial e-mail, SMS), or withdraws it.
    void setActionAvailable(int index, bool available);

private:
    std::unique_ptr<Ui::Tserialdoc> m_ui;
};
