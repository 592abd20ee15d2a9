/*
 * Runs the pairing dialog around a sync server that lives as long as the dialog. The port and
 * password labels are the source for both the server and the link, so what is shown, encoded and
 * checked agrees. Picking an address rebuilds the link and its QR image, which an event filter
 * paints into a plain widget. The static entry point empties the contact list before the dialog
 * opens and loads it again once the dialog and its server are gone.
 */
#include "syncForm.h"

#include "CRVPWebServerIndex.h"
#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "pairing.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/recordCommands.h"
#include "ui_syncForm.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
// The store badge: drawn here, so no picture file has to be shipped for it.
QPixmap storeBadge(const QSize &size, const QString &text)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size.width(), size.height()).adjusted(1, 1, -1, -1), 8, 8);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter | Qt::TextWordWrap, text);
    return pixmap;
}
} // namespace

// The order matters: the port and password labels are filled before cmbServerChange() builds the
// link and startServer() reads them. The combo box is connected only after it is filled, so adding
// the addresses builds no link from empty labels.
Tsync::Tsync(ContactList *list, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tsync>()), m_list(list)
{
    m_ui->setupUi(this);
    setFixedSize(586, 309);
    m_ui->PaintBox1->installEventFilter(this);
    m_ui->Image1->installEventFilter(this);
    m_ui->Image1->setPixmap(storeBadge(
        m_ui->Image1->size(), translate("stringSyncGetApp", "Die App zum Abgleich holen")));

    m_ui->cmbServer->addItems(Pairing::ipv4Addresses());
    m_ui->cmbServer->setCurrentIndex(m_ui->cmbServer->count() > 0 ? 0 : -1);
    m_ui->lbPort->setText(list->settings()->text(Keys::SyncPort));
    m_ui->labelPassword->setText(Pairing::drawPassword());
    cmbServerChange();
    connect(m_ui->cmbServer, &QComboBox::currentIndexChanged, this, [this] { cmbServerChange(); });
    startServer();
}

Tsync::~Tsync() = default;

QString Tsync::password() const
{
    return m_ui->labelPassword->text();
}

void Tsync::startServer()
{
    m_server = new SyncServer(m_list->data(), this);
    m_server->setPassword(password());
    connect(m_server, &SyncServer::connectionLine, m_ui->labelModel, &QLabel::setText);
    connect(m_server, &SyncServer::lockedOut, this, &Tsync::showLockout);
    bool ok = false;
    // Port 0 is rejected because it would listen on a free port while the link still said 0. The
    // upper limit protects the cast below: 70000 parses, but would become 4464 as a quint16.
    const uint port = m_ui->lbPort->text().trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        Dialogs::error(this, translate("messageSyncInvalidPort",
                                       "Der Port \"%1\" in den Einstellungen ist ungültig. Bitte "
                                       "geben Sie in den Einstellungen einen anderen Port an!")
                                 .arg(m_ui->lbPort->text()));
    } else if (m_server->start(quint16(port)) == SyncServer::StartResult::PortInUse) {
        Dialogs::error(this, translate("messageSyncAlternatePort",
                                       "Der gewählte Port ist belegt. Bitte geben Sie in den "
                                       "Einstellungen einen anderen Port an!"));
    }
    // Registering after start() loses no request: connections are served on this thread, once its
    // event loop runs again.
    m_server->registerHandlers();
}

void Tsync::showLockout()
{
    // The notice stays until the dialog closes: nothing a device sends replaces it.
    disconnect(m_server, &SyncServer::connectionLine, m_ui->labelModel, nullptr);
    // The label is greyed but keeps its text, since password() and the link read it.
    m_ui->labelPassword->setEnabled(false);
    m_ui->labelModel->setText(
        translate("messageSyncLockedOut",
                  "Zu viele falsche Passwörter: Dieses Passwort ist gesperrt. Schließen Sie den "
                  "Assistenten und öffnen Sie ihn erneut, um ein neues Passwort zu erhalten."));
}

void Tsync::cmbServerChange()
{
    m_link = Pairing::link(m_ui->cmbServer->currentText(), m_ui->lbPort->text(), password());
    generateQRCode(m_link);
}

void Tsync::generateQRCode(const QString &text)
{
    // Only the image is replaced here; update() schedules the paint event in which
    // PaintBox1Paint() draws it.
    m_qr = Pairing::qrImage(text);
    m_ui->PaintBox1->update();
}

// Call this only while PaintBox1 handles a paint event, because Qt widgets may be painted only
// then.
void Tsync::PaintBox1Paint()
{
    QWidget *box = m_ui->PaintBox1;
    QPainter p(box);
    p.fillRect(box->rect(), Qt::white);
    // A null image has width 0; leaving here shows a white box and avoids the division by zero
    // below.
    if (m_qr.width() < 1 || m_qr.height() < 1)
        return;
    // The code fills the shorter side, in the top-left corner; modules stay sharp (no smoothing).
    const double factor = box->width() < box->height() ? double(box->width()) / m_qr.width()
                                                       : double(box->height()) / m_qr.height();
    // In a box of 200 x 150, an image of 25 pixels gets factor 6 and is drawn 150 x 150.
    p.drawImage(QRect(0, 0, qRound(m_qr.width() * factor), qRound(m_qr.height() * factor)), m_qr);
}

void Tsync::Image1Click()
{
    Desktop::openUrl(QStringLiteral(CRVP_APP_STORE_URL));
}

// Returning true ends the handling of an event, so PaintBox1's own painting cannot cover the code.
// Everything else goes on to QDialog.
bool Tsync::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->PaintBox1 && event->type() == QEvent::Paint) {
        PaintBox1Paint();
        return true;
    }
    if (watched == m_ui->Image1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Image1Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Tsync::execFor(ContactList *list, QWidget *parent)
{
    if (!list->data()->isConnected()) {
        Dialogs::error(parent, Tdata::noConnectionText());
        return;
    }
    // A false answer leaves before the list is emptied, so the user returns to it unchanged.
    if (!askStorePending(list, parent))
        return;
    // The handlers are the database's only users while the dialog is open; the connection stays
    // open for them, only the list's view of it is closed (and announced as empty).
    list->model()->clear();
    Q_EMIT list->loaded(0);
    // Declared before the dialog and therefore destroyed after it: the server has ended when the
    // list is read again. As a destructor it also runs when the dialog throws.
    struct Reload {
        ContactList *list;
        ~Reload()
        {
            // The contacts the devices changed show at once.
            guarded(list, [this] {
                list->data()->selectGender();
                list->reload();
            });
        }
    } reload{list};
    Tsync dialog(list, parent);
    dialog.exec();
}
