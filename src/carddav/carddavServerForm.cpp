/*
 * Lets the user switch the CardDAV server on and off, manage the phones that may log in, and pair
 * a new phone by QR code, typed settings or an iOS profile. The constructor builds the widgets and
 * connects them, then three refresh methods fill in everything that depends on state; later
 * actions change the server or its device list first and call those methods again. The name and
 * password of the phone just added are held only until the dialog is hidden, and they decide
 * whether pairing data is displayed. Hiding or destroying the dialog does not stop the server.
 */
#include "carddavServerForm.h"

#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "carddavServer.h"
#include "carddavServerProfile.h"
#include "carddavServerVerbs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

namespace {
// Returns the pointer it was given, with its concrete type, so a widget can be created, named and
// assigned in one expression.
template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The QR code of a text, one pixel per module with a quiet zone of two.
QImage qrCode(const QString &text)
{
    // The byte array needs its own variable because the encoder reads a NUL-terminated string from
    // it. Version 0 lets the library take the smallest symbol that fits, and the final 1 keeps
    // upper and lower case apart, which a link with a user name needs.
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    // The encoder returns null when the text does not fit into a symbol or memory runs out; the
    // caller then gets a null image.
    if (!code)
        return QImage();
    // The image is wider than the code by the quiet zone on both sides: 21 modules give 21 + 2 * 2
    // = 25 pixels.
    const int modules = code->width, quiet = 2;
    QImage image(modules + 2 * quiet, modules + 2 * quiet, QImage::Format_RGB32);
    image.fill(0xFFFFFFu);
    // The data holds one byte per module, row after row. Only the lowest bit says dark or light;
    // the other bits describe the module's role and must be masked out.
    for (int row = 0; row < modules; ++row)
        for (int col = 0; col < modules; ++col)
            if (code->data[row * modules + col] & 1)
                image.setPixel(col + quiet, row + quiet, 0xFF000000u);
    return image;
}

// An invalid time stands for something that has not happened yet, such as the first sync of a new
// phone, and is shown as "never".
QString shownTime(const QDateTime &t)
{
    return t.isValid() ? QLocale().toString(t.toLocalTime(), QLocale::ShortFormat)
                       : translate("stringCarddavNever", "nie");
}
} // namespace

Tcarddavserver::Tcarddavserver(CardDavServer *server, Settings *settings, QWidget *parent)
    : QDialog(parent), m_server(server), m_settings(settings)
{
    setObjectName(QStringLiteral("Tcarddavserver"));
    setWindowTitle(translate("stringCarddavTitle", "Telefone über CardDAV"));
    auto *layout = new QVBoxLayout(this);

    auto *serverBox = named(new QGroupBox(translate("stringCarddavServer", "Server"), this),
                            "groupBoxCarddavServer");
    auto *form = new QFormLayout(serverBox);
    m_listen = named(new QComboBox(serverBox), "comboBoxCarddavListen");
    // The item data, not the translated text, is what gets stored and compared. Empty data means
    // every address, so an empty setting finds this entry.
    m_listen->addItem(translate("stringCarddavAllAddresses", "Alle Adressen"), QString());
    for (const QString &a : CardDavProfile::lanAddresses())
        m_listen->addItem(a, a);
    // A stored address this computer no longer has is not found (-1), and the first entry, all
    // addresses, is selected instead. The setting itself stays as it is until the next start
    // writes the selection.
    const int stored = m_listen->findData(settings->text(Keys::CarddavServerListen));
    m_listen->setCurrentIndex(stored < 0 ? 0 : stored);
    form->addRow(translate("stringCarddavAddress", "Adresse:"), m_listen);
    m_port = named(new QSpinBox(serverBox), "spinBoxCarddavPort");
    // Port 0 is excluded, and the upper limit makes the later casts to quint16 lossless.
    m_port->setRange(1, 65535);
    m_port->setValue(settings->integer(Keys::CarddavServerPort, 1, 65535));
    form->addRow(translate("stringCarddavPort", "Port:"), m_port);
    m_enabled =
        named(new QCheckBox(translate("stringCarddavAutostart", "Mit dem Programm einschalten"),
                            serverBox),
              "checkBoxCarddavEnabled");
    // Set before the toggled signal is connected further down, so loading the setting does not
    // write it back.
    m_enabled->setChecked(settings->boolean(Keys::CarddavServerEnabled));
    form->addRow(m_enabled);
    m_start = named(new QPushButton(serverBox), "buttonCarddavStart");
    m_status = named(new QLabel(serverBox), "labelCarddavStatus");
    m_status->setWordWrap(true);
    auto *row = new QHBoxLayout;
    row->addWidget(m_start);
    row->addWidget(m_status, 1);
    form->addRow(row);
    m_fingerprint = named(new QLabel(serverBox), "labelCarddavFingerprint");
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fingerprint->setWordWrap(true);
    form->addRow(m_fingerprint);
    layout->addWidget(serverBox);

    auto *deviceBox = named(new QGroupBox(translate("stringCarddavDevices", "Telefone"), this),
                            "groupBoxCarddavDevices");
    auto *deviceLayout = new QVBoxLayout(deviceBox);
    m_devices = named(new QTableWidget(0, 3, deviceBox), "tableCarddavDevices");
    m_devices->setHorizontalHeaderLabels({translate("stringCarddavDevice", "Telefon"),
                                          translate("stringCarddavAdded", "Hinzugefügt"),
                                          translate("stringCarddavLastSync", "Letzter Abgleich")});
    // Whole rows and one at a time: removeDevice() relies on this when it takes the row of the
    // first selected item.
    m_devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells must stay read-only because removeDevice() reads the name back from column 0 as
    // the key of the device.
    m_devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_devices->horizontalHeader()->setStretchLastSection(true);
    m_devices->verticalHeader()->hide();
    deviceLayout->addWidget(m_devices);
    auto *buttons = new QHBoxLayout;
    auto *add = named(
        new QPushButton(translate("stringCarddavAddDevice", "Telefon hinzufügen…"), deviceBox),
        "buttonCarddavAdd");
    m_remove = named(
        new QPushButton(translate("stringCarddavRemoveDevice", "Telefon entfernen"), deviceBox),
        "buttonCarddavRemove");
    buttons->addWidget(add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    deviceLayout->addLayout(buttons);

    auto *pairing = new QHBoxLayout;
    m_qrLabel = named(new QLabel(deviceBox), "labelCarddavQr");
    m_manual = named(new QLabel(deviceBox), "labelCarddavSettings");
    m_manual->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_manual->setWordWrap(true);
    m_profile =
        named(new QPushButton(translate("stringCarddavSaveProfile", "Profil für iOS speichern…"),
                              deviceBox),
              "buttonCarddavProfile");
    auto *manualColumn = new QVBoxLayout;
    manualColumn->addWidget(m_manual);
    manualColumn->addWidget(m_profile);
    manualColumn->addStretch();
    pairing->addWidget(m_qrLabel);
    pairing->addLayout(manualColumn, 1);
    deviceLayout->addLayout(pairing);
    layout->addWidget(deviceBox);

    auto *close = named(new QDialogButtonBox(this), "buttonBoxCarddav");
    close->addButton(translate("stringClose", "Schließen"), QDialogButtonBox::RejectRole);
    layout->addWidget(close);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One button does both; the server is asked at each click, so the choice is right even if it
    // was started or stopped elsewhere.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_server->isListening())
            stopServer();
        else
            startServer();
    });
    // Autostart is stored at once, unlike the address and port, which are stored when the server
    // is started from here.
    connect(m_enabled, &QCheckBox::toggled, this,
            [this](bool on) { m_settings->setBoolean(Keys::CarddavServerEnabled, on); });
    connect(add, &QPushButton::clicked, this, &Tcarddavserver::addDevice);
    connect(m_remove, &QPushButton::clicked, this, &Tcarddavserver::removeDevice);
    connect(m_profile, &QPushButton::clicked, this, &Tcarddavserver::saveProfile);
    connect(m_devices, &QTableWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_devices->selectedItems().isEmpty()); });
    connect(m_server, &CardDavServer::deviceSeen, this, &Tcarddavserver::refreshDevices);

    refreshState();
    refreshDevices();
    showNewDevice();
}

Tcarddavserver::~Tcarddavserver() = default;

// Forgets the new phone's password as soon as the dialog disappears. The fields are cleared first
// because showNewDevice() looks at them to decide whether to wipe the QR code and the text.
void Tcarddavserver::hideEvent(QHideEvent *event)
{
    m_newUser.clear();
    m_newPassword.clear();
    showNewDevice();
    QDialog::hideEvent(event);
}

// The server and the device list can change while the dialog is hidden, so both are read again.
// The pairing part needs no refresh, as hideEvent() has already emptied it.
void Tcarddavserver::showEvent(QShowEvent *event)
{
    refreshState();
    refreshDevices();
    QDialog::showEvent(event);
}

// The host a phone should connect to, which differs from the listening address when all addresses
// are chosen: then it is the first LAN address, or the loopback address if there is none.
QString Tcarddavserver::shownHost() const
{
    const QString chosen = m_listen->currentData().toString();
    return chosen.isEmpty() ? CardDavProfile::lanAddresses().value(0, QStringLiteral("127.0.0.1"))
                            : chosen;
}

// Stores the address and port before trying them, so they are kept even when the start fails.
// Returns whether the server is now listening as asked.
bool Tcarddavserver::startServer()
{
    const QString listen = m_listen->currentData().toString();
    m_settings->setText(Keys::CarddavServerListen, listen);
    m_settings->setInteger(Keys::CarddavServerPort, m_port->value());
    QHostAddress address;
    QString error;
    // If the address cannot be parsed, start() is not called and the reason is in error; if
    // start() fails, error is empty and the server's own text is shown.
    const bool ok = CarddavServerVerbs::listenAddress(listen, &address, &error) &&
                    m_server->start(address, quint16(m_port->value()));
    if (!ok)
        Dialogs::error(this, translate("messageCarddavStartFailed",
                                       "Der CardDAV-Server konnte nicht gestartet werden: %1")
                                 .arg(error.isEmpty() ? m_server->errorString() : error));
    refreshState();
    // The address or port may have been changed since the phone was added, for example from 8443
    // to 9443, so the link and QR code are rebuilt.
    showNewDevice();
    return ok;
}

void Tcarddavserver::stopServer()
{
    m_server->stop();
    refreshState();
}

void Tcarddavserver::refreshState()
{
    const bool on = m_server->isListening();
    m_start->setText(on ? translate("stringCarddavStop", "Ausschalten")
                        : translate("stringCarddavStart", "Einschalten"));
    m_status->setText(on ? translate("stringCarddavRunning", "Der Server läuft: %1")
                               .arg(CardDavProfile::serverUrl(shownHost(), m_server->port()))
                         : translate("stringCarddavStopped", "Der Server ist ausgeschaltet."));
    // Locked while the server runs, because shownHost() reads the combo box and would otherwise
    // show a host the server was not started with.
    m_listen->setEnabled(!on);
    m_port->setEnabled(!on);
    m_fingerprint->setText(on ? translate("stringCarddavFingerprint", "Zertifikat (SHA-256): %1")
                                    .arg(m_server->fingerprint())
                              : QString());
}

// Fills the table anew from the server's list. Surplus rows are dropped by setRowCount(), and
// setItem() takes ownership of each new item and deletes the one it replaces.
void Tcarddavserver::refreshDevices()
{
    const QList<DavDevices::Device> list = m_server->devices().devices();
    m_devices->setRowCount(int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        m_devices->setItem(i, 0, new QTableWidgetItem(list[i].name));
        m_devices->setItem(i, 1, new QTableWidgetItem(shownTime(list[i].created)));
        m_devices->setItem(i, 2, new QTableWidgetItem(shownTime(list[i].lastSync)));
    }
    // Needed besides the selection signal: a table that starts out empty sends none, and the
    // button would stay enabled.
    m_remove->setEnabled(!m_devices->selectedItems().isEmpty());
}

// Cancelling or failing leaves the pairing data of a phone added before on display; success
// replaces it.
void Tcarddavserver::addDevice()
{
    QString name;
    if (!Dialogs::getText(this, translate("stringCarddavAddDevice", "Telefon hinzufügen…"),
                          translate("stringCarddavDeviceName", "Name des Telefons:"), &name))
        return;
    QString error;
    // The password is returned here and kept for display; an empty one means failure, with the
    // reason in error.
    const QString password = m_server->devices().add(name.trimmed(), &error);
    if (password.isEmpty()) {
        Dialogs::error(this, translate("messageCarddavDeviceFailed",
                                       "Das Telefon konnte nicht hinzugefügt werden: %1")
                                 .arg(error));
        return;
    }
    // Trimmed just as in the call above, so the link, the text and the profile carry the name that
    // was registered.
    m_newUser = name.trimmed();
    m_newPassword = password;
    refreshDevices();
    showNewDevice();
}

void Tcarddavserver::removeDevice()
{
    const QList<QTableWidgetItem *> selected = m_devices->selectedItems();
    if (selected.isEmpty())
        return;
    // Copied as text, since refreshDevices() deletes the table items and the pointers in the
    // selection with them.
    const QString name = m_devices->item(selected.first()->row(), 0)->text();
    if (Dialogs::question(this, translate("messageCarddavRemoveDevice",
                                          "Soll das Telefon \"%1\" entfernt werden? Es kann "
                                          "sich danach nicht mehr anmelden.")
                                    .arg(name)) != QMessageBox::Yes)
        return;
    QString error;
    if (!m_server->devices().remove(name, &error))
        Dialogs::error(this, error);
    // Pairing data is withdrawn only if it belongs to this phone; removing another one leaves it
    // on display.
    if (name == m_newUser) {
        m_newUser.clear();
        m_newPassword.clear();
    }
    refreshDevices();
    showNewDevice();
}

// Brings the QR code, the text and the profile button in line with m_newUser: an empty name wipes
// them and shows the instructions.
void Tcarddavserver::showNewDevice()
{
    const bool shown = !m_newUser.isEmpty();
    m_profile->setEnabled(shown);
    if (!shown) {
        m_link.clear();
        m_qr = QImage();
        m_qrLabel->clear();
        m_manual->setText(translate("stringCarddavHowTo",
                                    "Fügen Sie ein Telefon hinzu: es bekommt ein eigenes "
                                    "Passwort, einen QR-Code für DAVx⁵ und ein Profil für iOS."));
        return;
    }
    // A running server reports its real port; otherwise the port it would be started with is used,
    // so a phone can be paired beforehand.
    const quint16 port = quint16(m_server->isListening() ? m_server->port() : m_port->value());
    // The password is not passed to the link, so it has to be typed on the phone from the text
    // below.
    m_link = CardDavProfile::davxLink(m_newUser, shownHost(), port);
    m_qr = qrCode(m_link);
    // Enlarged by a whole factor without smoothing, so modules keep sharp edges: 25 pixels become
    // 125. If encoding failed, the label stays empty and the typed settings still work.
    m_qrLabel->setPixmap(QPixmap::fromImage(m_qr.scaled(m_qr.size() * 5)));
    m_manual->setText(QStringList{
        translate("stringCarddavScanOrType", "Mit DAVx⁵ scannen oder von Hand eintragen:"),
        translate("stringCarddavServerUrl", "Server: %1")
            .arg(CardDavProfile::serverUrl(shownHost(), port)),
        translate("stringCarddavUser", "Benutzer: %1").arg(m_newUser),
        translate("stringCarddavPassword", "Passwort: %1").arg(m_newPassword),
        translate("stringCarddavPasswordOnce", "Das Passwort wird nur jetzt angezeigt.")}
                          .join(QLatin1Char('\n')));
}

void Tcarddavserver::saveProfile()
{
    if (m_newUser.isEmpty())
        return;
    const QString file = Dialogs::getSaveFileName(
        this, translate("stringCarddavSaveProfile", "Profil für iOS speichern…"),
        m_newUser + QStringLiteral(".mobileconfig"), QStringLiteral("*.mobileconfig"));
    if (file.isEmpty())
        return;
    // Obtained through the data folder instead of the running server, so a profile can be saved
    // while the server is off.
    DavCertificate certificate;
    QString error;
    if (!certificate.ensure(m_server->dataFolder(), &error)) {
        Dialogs::error(this, error);
        return;
    }
    const quint16 port = quint16(m_server->isListening() ? m_server->port() : m_port->value());
    const QByteArray profile =
        CardDavProfile::mobileConfig(m_newUser, shownHost(), port, certificate.certificatePem());
    // QSaveFile writes to a temporary file and replaces the target only in commit(). After a
    // failed open or a short write commit() is not reached, and an existing file keeps its
    // content.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(profile) != profile.size() || !out.commit())
        Dialogs::error(this, out.errorString());
}
