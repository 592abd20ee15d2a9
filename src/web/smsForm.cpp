/*
 * Runs the SMS dialog from receiver list to message box: setReceivers fills the tree, Button1Click
 * turns the checked rows and the text into one form post, and the client's finished signal leads
 * to HttpClientRequestDone, which picks the message. m_sending ties the two halves together: it is
 * set before the post and cleared when the outcome arrives, so one submit runs at a time. The
 * settings are held as a plain pointer and read at submit, so they must outlive the dialog.
 */
#include "smsForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/windowLocalizer.h"
#include "ui_smsForm.h"
#include "webAnswer.h"

#include <QDateTime>
#include <QStyle>

namespace {
// The gateway's own word, short and without markup, for a message box.
QString shownStatus(const QString &status)
{
    // simplified() turns line breaks and runs of whitespace into single blanks first, so that the
    // limit of 100 is spent on real text.
    QString shown = status.simplified().left(100);
    if (shown.isEmpty())
        return QStringLiteral("-");
    // Without angle brackets a message box that detects rich text finds no tag to interpret.
    shown.remove(QLatin1Char('<'));
    shown.remove(QLatin1Char('>'));
    return shown;
}
} // namespace

Tsms::Tsms(Settings *settings, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::Tsms>()), m_settings(settings),
      m_client(new FormPost::Client(this))
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("Tsms"));
    setFixedSize(523, 290);
    ui->ImageHeader->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32));
    QFont headline = ui->labelheadline->font();
    headline.setBold(true);
    ui->labelheadline->setFont(headline);
    // Column 1 holds the number; it is hidden from the user but still read by checkedNumbers().
    ui->AdvListViewReceiver->setColumnHidden(1, true);
    ui->AdvDateTimePickerSendAt->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    WindowLocalizer::exclude(this,
                             {QStringLiteral("LabelCounter"), QStringLiteral("AdvListViewReceiver"),
                              QStringLiteral("AdvDateTimePickerSendAt")});
    guardedConnect(ui->CheckBoxSendImmideatly, &QCheckBox::clicked, this,
                   [this] { CheckBoxSendImmideatlyClick(); });
    guardedConnect(ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->MemoMessage, &QPlainTextEdit::textChanged, this, [this] { updateCounter(); });
    connect(m_client, &FormPost::Client::finished, this, [this](const FormPost::Outcome &o) {
        guarded(this, [this, &o] { HttpClientRequestDone(o); });
    });
    // The label needs a first value here, because textChanged fires only on later edits.
    updateCounter();
}

Tsms::~Tsms() = default;

void Tsms::setReceivers(const QList<SmsGateway::Receiver> &receivers)
{
    ui->AdvListViewReceiver->clear();
    ui->AdvDateTimePickerSendAt->setDateTime(QDateTime::currentDateTime().addSecs(2 * 3600));
    for (const SmsGateway::Receiver &r : receivers) {
        // Constructing the item with the tree as parent adds it and hands over ownership; clear()
        // above deletes the items of an earlier call.
        auto *item = new QTreeWidgetItem(ui->AdvListViewReceiver, {r.caption, r.mobil});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
}

void Tsms::execFor(ContactList &list)
{
    // Without a database connection this throws DbError, so the dialog is then never shown and the
    // caller gets the exception.
    setReceivers(SmsGateway::receivers(list));
    exec();
}

void Tsms::CheckBoxSendImmideatlyClick()
{
    ui->AdvDateTimePickerSendAt->setEnabled(!ui->CheckBoxSendImmideatly->isChecked());
}

QStringList Tsms::checkedNumbers() const
{
    QStringList numbers;
    for (int i = 0; i < ui->AdvListViewReceiver->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ui->AdvListViewReceiver->topLevelItem(i);
        // setReceivers() takes any list, so a row without a number is possible and is skipped
        // here.
        if (item->checkState(0) == Qt::Checked && !item->text(1).isEmpty())
            numbers << item->text(1);
    }
    return numbers;
}

void Tsms::Button1Click()
{
    // The disabled button stops clicks, this check also direct calls: a second post would make the
    // client abandon the first without an outcome.
    if (m_sending)
        return;
    const QStringList numbers = checkedNumbers();
    if (numbers.isEmpty())
        return;
    QString password;
    // The secret is read before any state changes, so a cipher error leaves the form ready for
    // another try.
    try {
        password = m_settings->secret(Keys::WebSmsPassword);
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
        return;
    }
    // Set before post(), since finished() also reports failures found before sending: if it came
    // during that call, setting the flag afterwards would leave the dialog locked.
    m_sending = true;
    ui->Button1->setEnabled(false);
    m_client->post(SmsGateway::gatewayUrl(*m_settings),
                   SmsGateway::body(m_settings->text(Keys::WebSmsEmail), password, numbers,
                                    ui->MemoMessage->toPlainText()));
}

void Tsms::HttpClientRequestDone(const FormPost::Outcome &outcome)
{
    // Every post ends with exactly one outcome, whichever it is.
    m_sending = false;
    ui->Button1->setEnabled(true);
    if (outcome.kind != FormPost::Outcome::Answer) {
        Dialogs::error(this, outcome.message());
    } else {
        // An Answer outcome only means HTTP status 200; the body must still parse and carry the
        // status "ok" to count as sent.
        const WebAnswer::Parsed answer = WebAnswer::parse(outcome.body);
        if (!answer.valid)
            Dialogs::error(this, WebAnswer::invalidAnswerText());
        else if (answer.ok() && ui->CheckBoxSendImmideatly->isChecked())
            Dialogs::information(this, translate("messageSmsSent", "Nachricht gesendet!"));
        else if (answer.ok())
            // The request has no field for a dispatch time: the gateway sends at once.
            Dialogs::information(this, translate("messageSmsSentNow",
                                                 "Nachricht gesendet! Sie wurde sofort "
                                                 "verschickt: das Gateway nimmt keinen "
                                                 "späteren Versandzeitpunkt an."));
        else
            Dialogs::error(this, translate("messageSmsRefused",
                                           "Das Gateway hat die Nachricht nicht angenommen "
                                           "(Status: %1).")
                                     .arg(shownStatus(answer.status)));
    }
    Q_EMIT requestDone();
}

void Tsms::updateCounter()
{
    // At most 160 characters: typed or pasted text beyond that is cut off.
    const QString text = ui->MemoMessage->toPlainText();
    // Counts code points, not UTF-16 units: 159 letters and one emoji are 161 units but 160
    // characters, so they stay, and a cut never splits a surrogate pair.
    const QList<uint> chars = text.toUcs4();
    if (chars.size() > SmsGateway::MaxMessageLength) {
        const QString cut = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()),
                                              SmsGateway::MaxMessageLength);
        // setPlainText() would emit textChanged and call this method again; it also resets the
        // cursor, hence the move to the end.
        const QSignalBlocker block(ui->MemoMessage);
        ui->MemoMessage->setPlainText(cut);
        ui->MemoMessage->moveCursor(QTextCursor::End);
    }
    // chars still has the length before the cut, so 200 pasted characters need the minimum to show
    // "160 / 160".
    ui->LabelCounter->setText(QStringLiteral("%1 / %2")
                                  .arg(qMin<qsizetype>(chars.size(), SmsGateway::MaxMessageLength))
                                  .arg(SmsGateway::MaxMessageLength));
}
