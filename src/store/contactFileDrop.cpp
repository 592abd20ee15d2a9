/*
 * Takes a list of dropped files and puts each into the folder of the contact shown in the form.
 * The folder is made first; then each file is either offered as the contact image or copied under
 * its own name. Errors are reported per file and do not stop the rest, and a single signal at the
 * end tells listeners to look at the folder again.
 */
#include "contactFileDrop.h"
#include "contactFields.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "contactFolder.h"
#include "contactForm.h"
#include "contactList.h"

#include <QDir>

ContactFileDrop::ContactFileDrop(ContactList *list, ContactForm *form, QWidget *parent)
    : QObject(parent), m_list(list), m_form(form), m_parent(parent)
{
    setObjectName(QStringLiteral("contactFileDrop"));
}

// The names are read from the fields, so a name being typed already decides the folder.
QString ContactFileDrop::folderOf(const ContactForm *form)
{
    return ContactFolder::path(folders().contactfiles, form->text(ContactColumn::lastname),
                               form->text(ContactColumn::firstname));
}

void ContactFileDrop::dropFiles(const QStringList &files)
{
    if (m_list->currentRow() < 0 || files.isEmpty())
        return;
    const QString folder = folderOf(m_form);
    const bool images = m_list->settings()->boolean(Keys::Images);
    // The copy error followed by what could not be copied or made.
    const auto copyFailed = [this](const QString &what) {
        Dialogs::error(m_parent,
                       translate("messageErrorCopyFile", "Fehler beim kopieren der Datei!") +
                           QStringLiteral("\n\n") + what);
    };
    // mkpath() also succeeds when the folder exists. Without a folder no copy could work, so one
    // message replaces an error for each file.
    if (!QDir().mkpath(folder)) {
        copyFailed(
            translate("messageErrorContactFolder", "Der Ordner %1 kann nicht angelegt werden.")
                .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    for (const QString &file : files) {
        // The order of the conditions matters: the question appears only with images switched on
        // and for a file with an image extension.
        const bool asImage =
            images && ContactFolder::isImageFile(file) &&
            Dialogs::question(
                m_parent, translate("messageSaveContactImage",
                                    "Wollen Sie die aktuelle Datei als Kontaktbild einfügen?")) ==
                QMessageBox::Yes;
        if (asImage) {
            const QString image = ContactFolder::addProfileImage(file, folder);
            if (image.isEmpty())
                copyFailed(QDir::toNativeSeparators(file));
            else
                m_form->showImage(image);
        } else if (!ContactFolder::copyInto(file, folder)) {
            copyFailed(QDir::toNativeSeparators(file));
        }
    }
    Q_EMIT filesChanged();
}
