#include "contactFileDrop.h"

#include "contactFolder.h"
#include "contactForm.h"
#include "shell/dialogs.h"
#include "shell/localizer.h"
#include "shell/mainForm.h"
#include "shell/settings.h"

#include <QDir>

ContactFileDrop::ContactFileDrop(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("contactFileDrop"));
}

void ContactFileDrop::dropFiles(const QStringList &files)
{
    const QString folder = m_main->currentContactFolder();
    const bool images = m_main->settings().boolean(Keys::Images);
    for (const QString &file : files) {
        QDir().mkpath(folder);
        const bool asImage =
            images && ContactFolder::isImageFile(file) &&
            Dialogs::question(m_main, translate("messageSaveContactImage",
                                                "Wollen Sie die aktuelle Datei als Kontaktbild einfügen?")) ==
                QMessageBox::Yes;
        if (asImage)
            m_main->contactForm()->showImage(ContactFolder::addProfileImage(file, folder));
        else if (!ContactFolder::copyInto(file, folder))
            Dialogs::error(m_main, translate("messageErrorCopyFile", "Fehler beim kopieren der Datei!"));
        m_main->setStatusMessage(ContactFolder::filesLink(ContactFolder::fileCount(folder)));
    }
}
