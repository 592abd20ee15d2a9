#pragma once

#include "serialData.h"

#include <QDateTime>
#include <QString>

class ContactList;

// The serial documents of the current selection: merge data and template copies for the word
// processors, and the addresses for the mail program. No widgets.
class SerialDocuments
{
public:
    // The actions of the serial-document dialog, in its order.
    enum Action {
        WordMerge,
        LibreOfficeMerge,
        SerialEmail,
        OutlookTo,
        OutlookCc,
        OutlookBcc,
        StandardCc,
        StandardBcc,
        Sms
    };

    // dataFolder and tmpFolder end in "/".
    SerialDocuments(ContactList *list, const QString &dataFolder, const QString &tmpFolder);

    // Every contact of the list's statement in its order, as stored. Throws DbError.
    QList<ContactRow> selection() const;

    // What a merge made: the file to open and the values changed in the merge data.
    struct Result {
        QString document;
        QString dataFile;
        int mended = 0;
    };
    // Word: tmp/stamp/ with data.txt and a copy of the template (a .doc converted to .docx) with
    // the sender texts inserted after their bookmarks and data.txt named as its mail merge's data
    // source. Packages carry the time `now`. Throws DocumentError or DbError.
    Result wordMerge(const QString &templ, const QDateTime &now) const;
    // LibreOffice: data/oomerge.txt, the data source data/adresses.odb over it when it is
    // missing, and in tmp/stamp/ a copy of the template with the sender texts in its bookmarks.
    Result libreOfficeMerge(const QString &templ, const QDateTime &now) const;
    // The mail link of actions OutlookTo to StandardBcc.
    MailtoLink::Link mailLink(Action action) const;

    // The data source LibreOffice's mail merge reads: an OpenDocument database over the text
    // files of folder, its tables named after the files, the first line the field names; its
    // entries carry the time `now`.
    static void writeDataSource(const QString &odbFile, const QString &folder,
                                const QDateTime &now);

private:
    ContactList *m_list;
    QString m_dataFolder;
    QString m_tmpFolder;
};
