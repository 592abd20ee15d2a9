#pragma once

#include <QDialog>
#include <QImage>

class CardDavServer;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class Settings;

// "Telefone über CardDAV": turns the address book server on and off (and with the program), lists
// the phones that may sign in with their last sync, adds one (its password shown once, with a QR
// code DAVx5 opens, the settings for manual entry and a profile for iOS) and revokes one.
class Tcarddavserver : public QDialog
{
    Q_OBJECT
public:
    Tcarddavserver(CardDavServer *server, Settings *settings, QWidget *parent = nullptr);
    ~Tcarddavserver() override;

    // Starts the server with the shown address and port (stored in pref.ini); a failure is shown.
    bool startServer();
    void stopServer();
    // Asks for a name and adds the phone; its password stays on show until the window closes.
    void addDevice();
    // Revokes the selected phone after asking.
    void removeDevice();
    // Writes the new phone's .mobileconfig where the user chooses.
    void saveProfile();

    // The address phones are told: the chosen one, else the machine's first LAN address.
    QString shownHost() const;
    QString newDeviceLink() const { return m_link; }
    QImage qrImage() const { return m_qr; }

protected:
    // A new phone's password is on show until the window closes, never again.
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshState();
    void refreshDevices();
    void showNewDevice();

    CardDavServer *m_server;
    Settings *m_settings;
    QCheckBox *m_enabled;
    QComboBox *m_listen;
    QSpinBox *m_port;
    QPushButton *m_start;
    QLabel *m_status;
    QLabel *m_fingerprint;
    QTableWidget *m_devices;
    QPushButton *m_remove;
    QLabel *m_qrLabel;
    QLabel *m_manual;
    QPushButton *m_profile;
    QString m_newUser, m_newPassword, m_link;
    QImage m_qr;
};
