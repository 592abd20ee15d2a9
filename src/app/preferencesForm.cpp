/*
 * Fills the preferences dialog from the settings each time it is shown and writes the changes back
 * when it is hidden. setContactList supplies the settings; setVisible then calls load before
 * showing and store after hiding, while done keeps the dialog open as long as the mail interval or
 * a variable is invalid. The tables at the top pair controls with setting keys and serve both load
 * and shownValues. load ends with a snapshot of the displayed values, and store compares a fresh
 * one with it, so that untouched keys are not written. A language choice acts at once and comes
 * back through changeEvent, which renews the composed labels.
 */
#include "preferencesForm.h"
#include "telephony/cpInfo.h"

#include "base/colors.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/mailReceivers.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/signatureFile.h"
#include "base/windowLocalizer.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/groupsPage.h"
#include "ui_preferencesForm.h"

#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLayout>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <utility>

namespace {
// A control added to one of these lists is filled by load and compared by shownValues without
// further code, but store writes it only if Keys::all() contains its key.
template <typename W> using Bound = QList<std::pair<W *, SettingKey>>;

// The controls of the ten definable fields, found by their numbered object names.
template <typename W> W *numbered(const Ui::Tpreferences &ui, const char *prefix, int n)
{
    // The search covers every page, so it does not matter where a field sits. Prefix
    // "EditLabelDefinably" with 3 finds "EditLabelDefinably3"; a missing name or another widget
    // type gives null, and the callers use the result unchecked.
    return ui.pageControl->findChild<W *>(QString::fromLatin1(prefix) + QString::number(n));
}

// Fields whose text is stored as typed. The mail interval and the two passwords stay out, because
// they need a number check and the cipher.
Bound<QLineEdit> lineEdits(const Ui::Tpreferences &ui)
{
    Bound<QLineEdit> out{{ui.EditSyncPort, Keys::SyncPort},
                         {ui.EditUserOrganisation, Keys::UserOrganisation},
                         {ui.EditUserLastname, Keys::UserLastname},
                         {ui.EditUserFirstname, Keys::UserFirstname},
                         {ui.EditUserSalutation, Keys::UserSalutation},
                         {ui.EditUserTitle, Keys::UserTitle},
                         {ui.EditUserStreet, Keys::UserStreet},
                         {ui.EditUserPostcode, Keys::UserPostcode},
                         {ui.EditUserCity, Keys::UserCity},
                         {ui.EditUserCountry, Keys::UserCountry},
                         {ui.EditUserPhone, Keys::UserPhone},
                         {ui.EditUserFax, Keys::UserFax},
                         {ui.EditUserMobil, Keys::UserMobil},
                         {ui.EditUserEmail, Keys::UserEmail},
                         {ui.EditUserInternet, Keys::UserInternet},
                         {ui.EditUserBank, Keys::UserBank},
                         {ui.EditUserBankcode, Keys::UserBankcode},
                         {ui.EditUserBankaccount, Keys::UserBankaccount},
                         {ui.EditUserTax, Keys::UserTax},
                         {ui.EditUserUstid, Keys::UserUstid},
                         {ui.EditUserDefinably, Keys::UserDefinably},
                         {ui.EditHandler1, Keys::Handler1},
                         {ui.EditHandler2, Keys::Handler2},
                         {ui.EditParameter1, Keys::Parameter1},
                         {ui.EditParameter2, Keys::Parameter2},
                         {ui.EditSmtpServer, Keys::SmtpServer},
                         {ui.EditSmtpMail, Keys::SmtpMail},
                         {ui.EditSmtpUser, Keys::SmtpUser},
                         {ui.EditSmtpPort, Keys::SmtpPort},
                         {ui.EditSmsServer, Keys::WebSmsServer},
                         {ui.EditSmsEmail, Keys::WebSmsEmail},
                         {ui.EditAnalysisServer, Keys::WebAnalysisServer},
                         {ui.amt, Keys::IsdnNumber},
                         {ui.EditIsdnCountryCode, Keys::IsdnCountryCode},
                         {ui.EditCallMonitorHost, Keys::CallMonitorHost}};
    for (int n = 1; n <= 10; ++n)
        out.append({numbered<QLineEdit>(ui, "EditLabelDefinably", n), Keys::labelDefinably(n)});
    return out;
}

// Lists whose entry index is the stored number.
Bound<QComboBox> comboBoxes(const Ui::Tpreferences &ui)
{
    // Reordering the entries in the form would change the meaning of numbers already stored. The
    // receiver lists are missing here because they store a field number, and the language list
    // because it stores a name.
    Bound<QComboBox> out{{ui.ComboBoxWebAction, Keys::WebAction},
                         {ui.ComboBoxActionPhone, Keys::ActionPhone},
                         {ui.ComboBoxActionMobile, Keys::ActionMobile},
                         {ui.ComboBoxSmtpSsl, Keys::SmtpSsl}};
    for (int n = 1; n <= 10; ++n)
        out.append(
            {numbered<QComboBox>(ui, "ComboBoxActionDefinably", n), Keys::actionDefinably(n)});
    return out;
}

// Kept apart from isdnCheckBoxes, because updateCallControls enables and disables that whole list.
Bound<QCheckBox> checkBoxes(const Ui::Tpreferences &ui)
{
    return {{ui.CheckBoxDocuments, Keys::Documents},
            {ui.CheckBoxImages, Keys::Images},
            {ui.CheckBoxBirthday, Keys::ShowBirthday},
            {ui.CheckBoxDateSort, Keys::DateSort},
            {ui.CheckBoxLocalMail, Keys::LocalMail},
            {ui.CheckBoxFailover, Keys::EmailFailover},
            {ui.CheckBoxCallMonitor, Keys::CallMonitorEnabled}};
}

// The call monitor's check boxes show a missing key as unchecked (the monitor itself reads some
// of them as on); what they show is written back.
Bound<QCheckBox> isdnCheckBoxes(const Ui::Tpreferences &ui)
{
    return {{ui.CheckBoxIsdnMessage, Keys::IsdnMessage},
            {ui.CheckBoxIsdnSign, Keys::IsdnSign},
            {ui.CheckBoxIsdnLog, Keys::IsdnLog}};
}

// Groups the widgets of one panel so that the code can loop over panels by number; the form keeps
// owning them.
struct PanelControls {
    QLineEdit *caption;
    QPushButton *font;
    QPushButton *background;
    QCheckBox *collaps;
};

// n runs from 1 to 4 and is not checked; 4 picks all[3].
PanelControls panel(const Ui::Tpreferences &ui, int n)
{
    const PanelControls all[] = {
        {ui.EditTabCaption1, ui.buttonTabFont1, ui.buttonTabBackground1, ui.CheckBoxTabCollaps1},
        {ui.EditTabCaption2, ui.buttonTabFont2, ui.buttonTabBackground2, ui.CheckBoxTabCollaps2},
        {ui.EditTabCaption3, ui.buttonTabFont3, ui.buttonTabBackground3, ui.CheckBoxTabCollaps3},
        {ui.EditTabCaption4, ui.buttonTabFont4, ui.buttonTabBackground4, ui.CheckBoxTabCollaps4}};
    return all[n - 1];
}

QIcon swatch(const QColor &color)
{
    // A new pixmap holds undefined pixels, so it is filled even for an invalid colour. drawRect
    // with a thin pen covers one pixel more than the size given, so 15 by 15 frames the full 16 by
    // 16 icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(color.isValid() ? color : QColor(Qt::transparent));
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

// The colour a stored text stands for; the key's default for a text that names none.
QColor fontColor(const QString &text, int n)
{
    const QColor c = Colors::fromHtml(text);
    return c.isValid() ? c : Colors::fromHtml(Keys::tabFont(n).def);
}
// Backgrounds are kept in the notation of Colors::toDelphi and fonts in that of Colors::toHtml, so
// the two texts must not be swapped.
QColor backgroundColor(const QString &text, int n)
{
    const QColor c = Colors::fromDelphi(text);
    return c.isValid() ? c : Colors::fromDelphi(Keys::tabBackground(n).def);
}
} // namespace

Tpreferences::Tpreferences(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tpreferences>())
{
    // Creates the widgets that everything below dereferences, so it comes first.
    m_ui->setupUi(this);
    // Composed from the settings or the telephony state; the language list names the files.
    WindowLocalizer::exclude(this, {QStringLiteral("labelUserDefinably"),
                                    QStringLiteral("labelIsdnStatus"),
                                    QStringLiteral("ComboBoxLanguage")});
    Ui::Tpreferences &ui = *m_ui;
    // The texts of every language fit: lists take the width of their longest entry in the
    // language shown, and the tab row is never cut into scroll buttons; the dialog grows instead.
    for (QComboBox *combo : findChildren<QComboBox *>())
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui.pageControl->tabBar()->setUsesScrollButtons(false);
    ui.pageControl->tabBar()->setElideMode(Qt::ElideNone);
    // Added in the localizer's order, because load and store select and compare entries by
    // Localizer::languageIndex.
    ui.ComboBoxLanguage->addItems(languageNames());
    // Sets m_capiAvailable, which updateCallControls reads a few lines further down.
    retextComposed();
    connect(ui.CheckBoxCallMonitor, &QCheckBox::toggled, this, &Tpreferences::updateCallControls);
    updateCallControls();

    // There is no way out that discards changes: QDialog's reject, which Escape triggers, also
    // ends in done, hides the dialog and so stores.
    connect(ui.buttonClose, &QPushButton::clicked, this, &QDialog::accept);
    // Only the controls go back to the defaults; the settings change when the dialog is hidden.
    connect(ui.buttonReset, &QPushButton::clicked, this, [this] { loadLayout(true); });
    connect(ui.pageControl, &QTabWidget::currentChanged, this, [this] {
        m_ui->buttonReset->setVisible(m_ui->pageControl->currentWidget() == m_ui->TabSheetLayout);
    });
    // currentChanged fires only on a change of page, so the initial state is set by hand.
    ui.buttonReset->setVisible(false);
    connect(ui.CheckBoxImages, &QCheckBox::toggled, this, &Tpreferences::imagesToggled);
    connect(ui.CheckBoxLocalMail, &QCheckBox::toggled, this, &Tpreferences::localMailToggled);
    // activated reports only a choice by the user, so load can select the stored language without
    // switching to it.
    connect(ui.ComboBoxLanguage, &QComboBox::activated, this, &Tpreferences::languageActivated);
    // currentIndexChanged also fires when code sets the index; receiverChanged therefore has to
    // ignore calls made during load.
    connect(ui.ComboBoxReceiver1, &QComboBox::currentIndexChanged, this,
            [this] { receiverChanged(1); });
    connect(ui.ComboBoxReceiver2, &QComboBox::currentIndexChanged, this,
            [this] { receiverChanged(2); });
    // textEdited is not emitted by setText, so filling the field in load does not count as typing.
    connect(ui.EditSmtpPassword, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    connect(ui.EditSmsPassword, &QLineEdit::textEdited, this,
            [this] { m_smsPasswordEdited = true; });
    // Lets eventFilter see the field lose its focus.
    ui.EditSmtpIntervall->installEventFilter(this);
    connect(ui.MemoSignature, &QPlainTextEdit::textChanged, this,
            [this] { m_ui->SignaturePreview->setHtml(m_ui->MemoSignature->toPlainText()); });
    connect(ui.buttonHandler1, &QToolButton::clicked, this, [this] { pickHandler(1); });
    connect(ui.buttonHandler2, &QToolButton::clicked, this, [this] { pickHandler(2); });
    // Members rather than paths are listed, so each click opens the folder that is valid at that
    // moment and not the one known when the dialog was built.
    const std::pair<QToolButton *, QString Folders::*> folderButtons[] = {
        {ui.buttonProgramPath, &Folders::program},
        {ui.buttonDataPath, &Folders::data},
        {ui.buttonReportPath, &Folders::reports},
        {ui.buttonTempPath, &Folders::tmp},
        {ui.buttonTemplatesPath, &Folders::templates},
        {ui.buttonDocumentsPath, &Folders::contactfiles}};
    for (const auto &[button, member] : folderButtons)
        connect(button, &QToolButton::clicked, this,
                [this, member] { openFolder(folders().*member); });
    // n is captured by value, which gives every button its own panel number.
    for (int n = 1; n <= 4; ++n) {
        const PanelControls p = panel(ui, n);
        connect(p.font, &QPushButton::clicked, this, [this, n] { pickColor(n, false); });
        connect(p.background, &QPushButton::clicked, this, [this, n] { pickColor(n, true); });
    }
    connect(ui.buttonAddVariable, &QPushButton::clicked, this, &Tpreferences::addVariable);
    connect(ui.buttonRemoveVariable, &QPushButton::clicked, this, &Tpreferences::removeVariables);
}

// Defined here because deleting the form through m_ui needs the complete type from
// ui_preferencesForm.h.
Tpreferences::~Tpreferences() = default;

// A null list is allowed: load then only emits opening, store does nothing and done skips its
// checks.
void Tpreferences::setContactList(ContactList *list)
{
    m_settings = list ? list->settings() : nullptr;
    setData(list ? list->data() : nullptr);
}

void Tpreferences::setData(Tdata *data)
{
    m_ui->TabSheetGroups->setData(data);
}

GroupsPage *Tpreferences::groupsPage() const
{
    return m_ui->TabSheetGroups;
}

QTabWidget *Tpreferences::pages() const
{
    return m_ui->pageControl;
}

// The localizer's language names, in its order (german first).
QStringList Tpreferences::languageNames()
{
    return Localizer::languageNames();
}

// Activating a language re-texts every open window at once.
void Tpreferences::activateLanguage(const QString &name)
{
    Localizer::instance().activate(name);
}

// Needs m_capiAvailable from retextComposed. With a CAPI controller but the call monitor
// unchecked, the notice boxes, number and country code are enabled while host and port are not.
// Disabled controls keep their values and are still compared and stored.
void Tpreferences::updateCallControls()
{
    Ui::Tpreferences &ui = *m_ui;
    // The notice and log switches serve both monitors.
    const bool on = m_capiAvailable || ui.CheckBoxCallMonitor->isChecked();
    for (const auto &[box, key] : isdnCheckBoxes(ui))
        box->setEnabled(on);
    ui.amt->setEnabled(on);
    ui.EditIsdnCountryCode->setEnabled(on);
    ui.EditCallMonitorHost->setEnabled(ui.CheckBoxCallMonitor->isChecked());
    ui.SpinCallMonitorPort->setEnabled(ui.CheckBoxCallMonitor->isChecked());
}

void Tpreferences::retextComposed()
{
    // The ISDN controller as the CAPI library reports it, or why there is none.
    CapiInfo capi;
    // Asked anew on each call, so the status shown follows the current state and not that of the
    // program start.
    m_capiAvailable = capi.isAvailable();
    m_ui->labelIsdnStatus->setText(
        m_capiAvailable ? capi.manufacturer() + QLatin1Char('|') + capi.version() +
                              QLatin1Char('|') + capi.serialNumber()
                        : translate("stringIsdnNotAvailable",
                                    "ISDN ist nicht verfügbar: Es ist keine ISDN-Anbindung "
                                    "eingerichtet.") +
                              QLatin1Char(' ') + capi.errorString());
    // Without settings the label keeps the text it has.
    if (m_settings)
        m_ui->labelUserDefinably->setText(m_settings->text(Keys::LabelUserDefinably));
}

void Tpreferences::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The constructor excluded these labels from the window localizer, so they are composed
        // again here in the new language.
        retextComposed();
        // Texts of another length: every layout measures its widgets again, also on the pages
        // not shown.
        for (QLayout *layout : findChildren<QLayout *>())
            layout->invalidate();
        // Invalidating only marks the layouts; activating the outermost one makes the new sizes
        // take effect at once.
        if (layout())
            layout()->activate();
    }
}

void Tpreferences::setVisible(bool visible)
{
    // Read before the base call changes it. Showing a visible dialog again must not reload over
    // the user's edits, and hiding a hidden one must not store twice.
    const bool wasVisible = isVisible();
    if (visible && !wasVisible)
        load();
    // load runs before this, so old values never appear. store runs after the hiding, which is why
    // its messages use the parent window.
    QDialog::setVisible(visible);
    if (!visible && wasVisible)
        store();
}

void Tpreferences::done(int result)
{
    // Returning without the base call keeps the dialog open. The test has to come here, since
    // QDialog::done hides the dialog and thereby stores. The interval is tested first, and a
    // failure there skips the variables, so only one message appears at a time.
    if (m_settings && (!checkInterval() || !checkVariables()))
        return;
    QDialog::done(result);
}

void Tpreferences::load()
{
    // Emitted before the settings are tested, so a directly connected slot can still hand them
    // over with setContactList.
    Q_EMIT opening();
    if (!m_settings)
        return;
    Settings &s = *m_settings;
    Ui::Tpreferences &ui = *m_ui;
    // Keeps receiverChanged and imagesToggled from correcting values or showing messages while the
    // controls are being filled.
    m_loading = true;

    // Variables, in file order.
    ui.GridVariables->setRowCount(0);
    for (const auto &[name, value] : s.variables()) {
        const int row = ui.GridVariables->rowCount();
        ui.GridVariables->insertRow(row);
        ui.GridVariables->setItem(row, 0, new QTableWidgetItem(name));
        ui.GridVariables->setItem(row, 1, new QTableWidgetItem(value));
    }

    // Receivers, selected by field number.
    ui.ComboBoxReceiver1->setCurrentIndex(
        MailReceivers::indexOf(1, s.integer(Keys::EmailReceiver1)));
    ui.ComboBoxReceiver2->setCurrentIndex(
        MailReceivers::indexOf(2, s.integer(Keys::EmailReceiver2)));

    ui.ComboBoxLanguage->setCurrentIndex(Localizer::languageIndex(s.text(Keys::Language)));
    for (const auto &[box, key] : checkBoxes(ui))
        box->setChecked(s.boolean(key));
    // The bounds are the valid indexes of the list: five entries ask for a number from 0 to 4.
    for (const auto &[combo, key] : comboBoxes(ui))
        combo->setCurrentIndex(s.integer(key, 0, combo->count() - 1));
    for (const auto &[edit, key] : lineEdits(ui))
        edit->setText(s.text(key));
    for (const auto &[box, key] : isdnCheckBoxes(ui))
        box->setChecked(s.boolean(key));
    ui.SpinCallMonitorPort->setValue(s.integer(Keys::CallMonitorPort, 1, 65535));
    // Called directly, because toggled is not emitted when a box already had the loaded state. The
    // same holds for localMailToggled below.
    updateCallControls();
    ui.EditSmtpIntervall->setText(QString::number(s.integer(Keys::SmtpIntervall)));
    localMailToggled(ui.CheckBoxLocalMail->isChecked());

    // The paths are for display only; they are in none of the lists, so store never writes them.
    const Folders &f = folders();
    ui.EditProgramPath->setText(f.program);
    ui.EditDataPath->setText(f.data);
    ui.EditReportPath->setText(f.reports);
    ui.EditTempPath->setText(f.tmp);
    ui.EditTemplatesPath->setText(f.templates);
    ui.EditDocumentsPath->setText(f.contactfiles);

    retextComposed();

    m_passwordEdited = false;
    // Emptied first, so that a password that cannot be decrypted leaves an empty field and not the
    // one from the last opening.
    ui.EditSmtpPassword->clear();
    try {
        ui.EditSmtpPassword->setText(s.secret(Keys::SmtpPassword));
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
    }
    m_smsPasswordEdited = false;
    ui.EditSmsPassword->clear();
    try {
        ui.EditSmsPassword->setText(s.secret(Keys::WebSmsPassword));
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
    }

    loadLayout(false);

    // A signature that cannot be read is shown empty and left as it is.
    m_signatureLoaded.clear();
    // Without a data folder there is no signature file to read, and store does not write one
    // either.
    m_signatureReadable = !f.data.isEmpty();
    if (m_signatureReadable) {
        const SignatureFile::Loaded sig = SignatureFile::load(SignatureFile::fileName(f.data));
        m_signatureReadable = sig.error.isEmpty();
        m_signatureLoaded = sig.text;
        if (!sig.error.isEmpty())
            Dialogs::error(this, sig.error);
    }
    ui.MemoSignature->setPlainText(m_signatureLoaded);

    // Taken after every setting has reached its control, the layout page included. Any earlier,
    // and values set by load itself would look like changes by the user.
    m_shown = shownValues();
    m_shownVariables.clear();
    for (const auto &[name, value] : s.variables())
        m_shownVariables.insert(name, value);

    // Each opening starts on the user page. Leaving the layout page this way also hides the reset
    // button through currentChanged.
    ui.pageControl->setCurrentWidget(ui.TabSheetUser);
    m_loading = false;
}

// Returns the displayed values as texts under "section/key". A control without a usable value is
// left out, and store passes over a key that is missing here, so the file keeps its value.
QHash<QString, QString> Tpreferences::shownValues() const
{
    const Ui::Tpreferences &ui = *m_ui;
    QHash<QString, QString> out;
    auto put = [&out](const SettingKey &k, const QString &value) {
        // store builds the same id to look a value up, so both places must change together.
        out.insert(QString::fromLatin1(k.section) + QLatin1Char('/') + k.key, value);
    };
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (const auto &[box, key] : checkBoxes(ui))
        put(key, flag(box->isChecked()));
    for (const auto &[box, key] : isdnCheckBoxes(ui))
        put(key, flag(box->isChecked()));
    for (const auto &[combo, key] : comboBoxes(ui))
        if (combo->currentIndex() >= 0)
            put(key, QString::number(combo->currentIndex()));
    for (const auto &[edit, key] : lineEdits(ui))
        put(key, edit->text());
    // A stored number the list does not offer shows no entry.
    const std::pair<QComboBox *, SettingKey> receivers[] = {
        {ui.ComboBoxReceiver1, Keys::EmailReceiver1}, {ui.ComboBoxReceiver2, Keys::EmailReceiver2}};
    // Translates the list index back into the field number, the reverse of MailReceivers::indexOf
    // in load.
    for (int list = 1; list <= 2; ++list) {
        const int index = receivers[list - 1].first->currentIndex();
        if (index >= 0)
            put(receivers[list - 1].second,
                QString::number(MailReceivers::fields(list).value(index)));
    }
    put(Keys::CallMonitorPort, QString::number(ui.SpinCallMonitorPort->value()));
    // Converted to a number and back, so that another spelling of the same value is no change:
    // load shows 5 as "5", and an accepted " 5 " becomes "5" too.
    if (Keys::SmtpIntervall.accepts(ui.EditSmtpIntervall->text()))
        put(Keys::SmtpIntervall, QString::number(ui.EditSmtpIntervall->text().trimmed().toInt()));
    for (int n = 1; n <= 4; ++n) {
        const PanelControls p = panel(ui, n);
        put(Keys::tabCaption(n), p.caption->text());
        // The stored text is reported, not the colour on the button. A text that names no colour
        // is displayed with the default but stays unchanged in the file until the user picks one.
        put(Keys::tabFont(n), m_fontText[n - 1]);
        put(Keys::tabBackground(n), m_backgroundText[n - 1]);
        put(Keys::tabCollaps(n), flag(p.collaps->isChecked()));
    }
    return out;
}

// Fills the layout page from the settings, or from the keys' defaults when asked to or when there
// are no settings. Nothing is written here.
void Tpreferences::loadLayout(bool defaults)
{
    for (int n = 1; n <= 4; ++n) {
        const PanelControls p = panel(*m_ui, n);
        auto value = [this, defaults](const SettingKey &k) {
            return defaults || !m_settings ? k.def : m_settings->text(k);
        };
        p.caption->setText(value(Keys::tabCaption(n)));
        m_fontText[n - 1] = value(Keys::tabFont(n));
        m_backgroundText[n - 1] = value(Keys::tabBackground(n));
        // The default is a text, so it is turned into a number first: "0" leaves the box
        // unchecked, "1" checks it.
        p.collaps->setChecked(defaults || !m_settings ? Keys::tabCollaps(n).def.toInt() != 0
                                                      : m_settings->boolean(Keys::tabCollaps(n)));
        // Reads the two colour texts set just above.
        showLayoutColors(n);
    }
}

void Tpreferences::showLayoutColors(int n)
{
    const PanelControls p = panel(*m_ui, n);
    // Falls back to the default colour for display only; m_fontText and m_backgroundText are not
    // touched.
    const QColor font = fontColor(m_fontText[n - 1], n);
    const QColor background = backgroundColor(m_backgroundText[n - 1], n);
    p.font->setIcon(swatch(font));
    p.background->setIcon(swatch(background));
    // The caption field looks like the panel's caption bar.
    p.caption->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; font-weight: "
                                            "bold; }")
                                 .arg(font.name(), background.name()));
}

void Tpreferences::pickColor(int n, bool background)
{
    // A reference, so the assignment at the end changes the member that shownValues reports.
    QString &text = background ? m_backgroundText[n - 1] : m_fontText[n - 1];
    const QColor current = background ? backgroundColor(text, n) : fontColor(text, n);
    const QColor chosen =
        Dialogs::getColor(this, current,
                          background ? translate("stringBackgroundColor", "Hintergrundfarbe")
                                     : translate("stringFontColor", "Schriftfarbe"));
    // An invalid result means no choice was made. Choosing the colour already shown leaves the
    // stored text in its present spelling; rgb() ignores transparency in this comparison.
    if (!chosen.isValid() || chosen.rgb() == current.rgb())
        return;
    text = background ? Colors::toDelphi(chosen) : Colors::toHtml(chosen);
    showLayoutColors(n);
}

// Runs after the dialog has been hidden. A password or signature that fails to save is reported
// and does not stop the remaining steps.
void Tpreferences::store()
{
    if (!m_settings)
        return;
    Settings &s = *m_settings;
    const Ui::Tpreferences &ui = *m_ui;
    // Whatever the user changed goes into the file with one write.
    const Settings::Batch batch(s);

    // A language name not in the list stays as the file has it.
    // A stored name in other letter case ("English") stays as it is unless another language was
    // chosen.
    const int language = ui.ComboBoxLanguage->currentIndex();
    // Handled apart from the loop below, because shownValues does not carry the language.
    if (language >= 0 && language != Localizer::languageIndex(s.text(Keys::Language)))
        s.setText(Keys::Language, ui.ComboBoxLanguage->currentText());

    // Only what differs from what the dialog showed is written: a key the user left alone keeps
    // what the file holds, or stays missing, so that its default (the names of the free fields
    // and panels are texts of the active language) keeps applying.
    const QHash<QString, QString> shown = shownValues();
    const QList<SettingKey> keys = Keys::all();
    // Going through the key list gives a fixed order of writing, which the hash would not.
    for (const SettingKey &k : keys) {
        const QString id = QString::fromLatin1(k.section) + QLatin1Char('/') + k.key;
        const auto now = shown.constFind(id);
        // A key that load could not show has no entry in m_shown and compares as empty text. A
        // list without a selection at loading that now stands at 2 is therefore written as "2",
        // while a city that is still "Bonn" is skipped.
        if (now == shown.constEnd() || m_shown.value(id) == *now)
            continue;
        // A name set back to the language's own text is the default again.
        const bool translated =
            k.key.startsWith(QLatin1String("label.definably")) ||
            (k.key.startsWith(QLatin1String("tab")) && k.key.endsWith(QLatin1String(".Caption")));
        // Only these names are deleted when they equal the default. Any other changed value is
        // written out, even if it is the default, for instance a colour after a reset.
        if (translated && *now == k.def)
            s.ini().deleteKey(QString::fromLatin1(k.section), k.key);
        else
            s.setText(k, *now);
    }
    // Makes the stored state the new basis, so that a further store does not write the same
    // changes again.
    m_shown = shown;
    // The password is written only when it was typed: rewriting it would change nothing but the
    // salt, and one that could not be read must not be replaced by the empty field.
    if (m_passwordEdited) {
        try {
            s.setSecret(Keys::SmtpPassword, ui.EditSmtpPassword->text());
            // Reached only if setSecret did not throw; after a failure the password still counts
            // as edited.
            m_passwordEdited = false;
        } catch (const SettingsCipher::Error &e) {
            Dialogs::error(parentWidget(), e.text());
        }
    }
    if (m_smsPasswordEdited) {
        try {
            s.setSecret(Keys::WebSmsPassword, ui.EditSmsPassword->text());
            m_smsPasswordEdited = false;
        } catch (const SettingsCipher::Error &e) {
            Dialogs::error(parentWidget(), e.text());
        }
    }
    // Rows removed from the grid stay in the file; rows not changed are not written.
    for (int row = 0; row < ui.GridVariables->rowCount(); ++row) {
        // A cell that was never filled has no item, hence the null checks.
        const QTableWidgetItem *name = ui.GridVariables->item(row, 0);
        const QTableWidgetItem *value = ui.GridVariables->item(row, 1);
        const QString key = name ? name->text().trimmed() : QString();
        const QString text = value ? value->text() : QString();
        // Looked up by name, so a renamed row counts as new: turning A=1 into B=1 writes B and
        // leaves A in the file.
        const auto before = m_shownVariables.constFind(key);
        if (!key.isEmpty() && (before == m_shownVariables.constEnd() || *before != text))
            s.setVariable(key, text);
    }
    const QString signature = ui.MemoSignature->toPlainText();
    // Three conditions guard the file: there is a data folder, the text differs from the loaded
    // one, and an empty text may replace only a signature that could be read. Clearing a readable
    // signature is therefore saved, while an unreadable one gives way only to text actually
    // entered.
    if (!folders().data.isEmpty() && signature != m_signatureLoaded &&
        (m_signatureReadable || !signature.isEmpty())) {
        QString error;
        if (SignatureFile::save(SignatureFile::fileName(folders().data), signature, &error)) {
            m_signatureLoaded = signature;
            m_signatureReadable = true;
        } else {
            Dialogs::error(parentWidget(), error);
        }
    }
}

bool Tpreferences::checkInterval()
{
    if (Keys::SmtpIntervall.accepts(m_ui->EditSmtpIntervall->text()))
        return true;
    // The message box can take the focus from the field; the flag keeps eventFilter from
    // scheduling a second check for that.
    m_checkingInterval = true;
    Dialogs::error(this, translate("messageIndicateNumber",
                                   "Bitte geben Sie eine Zahl zwischen 0 und 20 an!"));
    m_checkingInterval = false;
    // The field may be on a page not shown, so its page is brought up before it gets the focus.
    m_ui->pageControl->setCurrentWidget(m_ui->TabSheetCommunication);
    m_ui->EditSmtpIntervall->setFocus();
    m_ui->EditSmtpIntervall->selectAll();
    return false;
}

// Stops at the first row that Settings::isVariable refuses and selects it.
bool Tpreferences::checkVariables()
{
    QTableWidget *grid = m_ui->GridVariables;
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QTableWidgetItem *name = grid->item(row, 0);
        const QTableWidgetItem *value = grid->item(row, 1);
        const QString key = name ? name->text().trimmed() : QString();
        // Rows without a name pass, because store skips them; a freshly added row left blank does
        // not block closing.
        if (key.isEmpty() || Settings::isVariable(key, value ? value->text() : QString()))
            continue;
        Dialogs::error(this, translate("messageInvalidVariable",
                                       "Die Variable \"%1\" kann nicht gespeichert werden: Ein "
                                       "Name darf kein \"=\" enthalten und nicht mit \";\", \"#\" "
                                       "oder \"[\" beginnen, Name und Wert keinen Zeilenumbruch.")
                                 .arg(key));
        m_ui->pageControl->setCurrentWidget(m_ui->TabSheetVariables);
        grid->setCurrentCell(row, 0);
        return false;
    }
    return true;
}

bool Tpreferences::eventFilter(QObject *watched, QEvent *event)
{
    // Hiding the dialog also takes the focus away; isVisible keeps that from raising a message.
    if (watched == m_ui->EditSmtpIntervall && event->type() == QEvent::FocusOut &&
        !m_checkingInterval && isVisible()) {
        // Switching to another window is not leaving the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // The check waits for the event loop, when the focus has settled. By then the dialog may
        // be closed, with done having checked already, or the field may have the focus again, so
        // both are tested once more.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            QTimer::singleShot(0, this, [this] {
                if (isVisible() && !m_ui->EditSmtpIntervall->hasFocus())
                    checkInterval();
            });
    }
    // The event is only observed; the field still has to handle its own loss of focus.
    return QDialog::eventFilter(watched, event);
}

void Tpreferences::receiverChanged(int list)
{
    if (m_loading)
        return;
    QComboBox *changed = list == 1 ? m_ui->ComboBoxReceiver1 : m_ui->ComboBoxReceiver2;
    // Only the list just changed is corrected, with the other one as the given side.
    const int index = MailReceivers::afterChange(list, m_ui->ComboBoxReceiver1->currentIndex(),
                                                 m_ui->ComboBoxReceiver2->currentIndex());
    // Setting the index emits the signal again and re-enters this method; the nested call ends as
    // soon as afterChange returns the index already set.
    if (index != changed->currentIndex())
        changed->setCurrentIndex(index);
}

// Images can be switched on only while documents are stored.
void Tpreferences::imagesToggled(bool on)
{
    if (m_loading || !on || m_ui->CheckBoxDocuments->isChecked())
        return;
    // Emits toggled(false), which re-enters here and returns at the first test because on is
    // false.
    m_ui->CheckBoxImages->setChecked(false);
    Dialogs::information(this,
                         translate("messageActivateDocuments",
                                   "Bitte aktivieren Sie zuerst die Speicherung von Dokumenten!"));
}

// Sending through the local mail program makes the SMTP group and the signature unavailable; their
// contents remain and are stored as usual.
void Tpreferences::localMailToggled(bool on)
{
    m_ui->GroupBoxSmtp->setEnabled(!on);
    m_ui->MemoSignature->setEnabled(!on);
}

void Tpreferences::languageActivated(int index)
{
    if (index < 0)
        return;
    // The lists' texts are replaced; the entries chosen stay chosen.
    const int webAction = m_ui->ComboBoxWebAction->currentIndex();
    // Takes effect immediately, but the name reaches the settings only when the dialog is hidden
    // and store runs.
    activateLanguage(m_ui->ComboBoxLanguage->itemText(index));
    m_ui->ComboBoxWebAction->setCurrentIndex(webAction);
}

void Tpreferences::pickHandler(int n)
{
    QLineEdit *edit = n == 1 ? m_ui->EditHandler1 : m_ui->EditHandler2;
    // Starts in the folder of the present program: "/usr/bin/tool" opens "/usr/bin". An empty
    // result leaves the field as it is.
    const QString file = Dialogs::getOpenFileName(
        this, translate("stringChooseProgram", "Programm auswählen"),
        edit->text().isEmpty() ? QString() : QFileInfo(edit->text()).absolutePath());
    if (!file.isEmpty())
        edit->setText(file);
}

void Tpreferences::openFolder(const QString &folder)
{
    if (!Desktop::openFolder(folder))
        Dialogs::error(
            this, translate("messageFolderNotOpened", "Der Ordner %1 konnte nicht geöffnet werden.")
                      .arg(QDir::toNativeSeparators(folder)));
}

void Tpreferences::addVariable()
{
    QTableWidget *grid = m_ui->GridVariables;
    const int row = grid->rowCount();
    grid->insertRow(row);
    // Both cells get an item, since editItem below works on an existing one and item() returns
    // null for an unfilled cell.
    grid->setItem(row, 0, new QTableWidgetItem());
    grid->setItem(row, 1, new QTableWidgetItem());
    grid->setCurrentCell(row, 0);
    grid->editItem(grid->item(row, 0));
}

void Tpreferences::removeVariables()
{
    QTableWidget *grid = m_ui->GridVariables;
    QList<int> rows;
    for (const QModelIndex &index : grid->selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows reports only rows selected across all columns, so with a single cell selected
    // the current row is taken instead.
    if (rows.isEmpty() && grid->currentRow() >= 0)
        rows.append(grid->currentRow());
    // Removed from the bottom up, because each removal shifts the rows below it. For rows 1 and 3,
    // removing 1 first would turn 3 into 2, and the second call would hit the wrong row.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        grid->removeRow(row);
}
