#pragma once

#include <QDialog>
#include <QImage>
#include <memory>

namespace Ui {
class Tsync;
}
class ContactList;
class SyncServer;

// The pairing dialog: while it is open the sync server runs and the app pairs through the QR code
// of "cvn://address:port:password". It shows the machine's addresses, the port from the settings,
// a password drawn for this opening, and what the connected device does.
class Tsync : public QDialog
{
    Q_OBJECT
public:
    // Creates the dialog and starts the server (the port-in-use message included).
    explicit Tsync(ContactList *list, QWidget *parent = nullptr);
    ~Tsync() override;

    // Stores a pending contact (or leaves it to the user), closes the contact list's view, shows
    // the dialog modally and loads the list again when it closes, with what the devices changed.
    static void execFor(ContactList *list, QWidget *parent);

    // Encodes the text and repaints the code.
    void generateQRCode(const QString &text);
    // Another address was picked: new link and code, same port and password.
    void cmbServerChange();

    QString pairingLink() const { return m_link; }
    QString password() const;
    QImage qrImage() const { return m_qr; }
    SyncServer *server() const { return m_server; }
    Ui::Tsync *ui() const { return m_ui.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void PaintBox1Paint();
    void Image1Click();
    void startServer();
    void showLockout();

    std::unique_ptr<Ui::Tsync> m_ui;
    ContactList *m_list;
    SyncServer *m_server = nullptr;
    QString m_link;
    QImage m_qr;
};
