#pragma once

#include <QDialog>
#include <QHash>
#include <QStringList>
#include <memory>

namespace Ui {
class Tpreferences;
}
class ContactList;
class GroupsPage;
class QTabWidget;
class Settings;
class Tdata;

// The preferences dialog: the program options, the sender data, the actions of the contact
// form's buttons, the mail server, the panel layout, the free variables, the signature and the
// group tree. Every control is filled from the settings each time the dialog is shown and written
// back each time it is hidden, however it is closed.
class Tpreferences : public QDialog
{
    Q_OBJECT
public:
    explicit Tpreferences(QWidget *parent = nullptr);
    ~Tpreferences() override;

    // The list carries the settings and the data module; without one the dialog shows the group
    // page only and reads and writes nothing.
    void setContactList(ContactList *list);
    void setData(Tdata *data);
    GroupsPage *groupsPage() const;
    QTabWidget *pages() const;
    Ui::Tpreferences *ui() const { return m_ui.get(); }

    // Refuses to close while the interval or a variable cannot be stored, with a message.
    void done(int result) override;
    void setVisible(bool visible) override;

Q_SIGNALS:
    // The first step of opening, before any control is filled (the main window stores its grid
    // layout here).
    void opening();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The localizer's language names and activation: the only two places that ask it.
    static QStringList languageNames();
    void activateLanguage(const QString &name);

    // The texts the dialog composes itself: the ISDN state and the label named in the settings.
    void retextComposed();
    // Enables the call controls: the ISDN switches when the CAPI library is there or the network
    // call monitor is on; the router's address and port while that is on.
    void updateCallControls();
    void load();
    void store();
    void loadLayout(bool defaults);
    void showLayoutColors(int n);
    void pickColor(int n, bool background);
    void receiverChanged(int list);
    void imagesToggled(bool on);
    void localMailToggled(bool on);
    void languageActivated(int index);
    void pickHandler(int n);
    void openFolder(const QString &folder);
    void addVariable();
    void removeVariables();
    // False (after telling the user) when the interval field does not hold 0 to 20.
    bool checkInterval();
    // False (after telling the user) when a row of the variables grid cannot be stored.
    bool checkVariables();

    // What the controls say, key by key, as it would be stored ("section/key" -> text).
    QHash<QString, QString> shownValues() const;

    std::unique_ptr<Ui::Tpreferences> m_ui;
    // What the dialog showed when it was filled; only what differs from it is written.
    QHash<QString, QString> m_shown;
    QHash<QString, QString> m_shownVariables;
    Settings *m_settings = nullptr;
    bool m_loading = false;
    bool m_capiAvailable = false;
    bool m_checkingInterval = false;
    bool m_passwordEdited = false;
    bool m_smsPasswordEdited = false;
    bool m_signatureReadable = true;
    QString m_signatureLoaded;
    // Colour texts as stored; a colour the user did not change is written back as it was read.
    QString m_fontText[4];
    QString m_backgroundText[4];
};
