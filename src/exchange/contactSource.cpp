#include "contactSource.h"

#include "base/localizer.h"

namespace {
// Linux has no mail program with an automation interface for its contacts; a vCard export of
// the address book goes through the vCard import instead.
class NoMailProgramContacts : public ContactSource
{
public:
    bool available(QString *whyNot) const override
    {
        *whyNot =
            translate("messageOutlookNotAvailable",
                      "MS Outlook gibt es auf diesem System nicht. Exportieren Sie die "
                      "Kontakte Ihres Adressbuchs als vCard und importieren Sie diese Datei.");
        return false;
    }
    bool readContacts(QList<TAdressRecord> *, QString *error) override
    {
        *error = translate("messageErrorStartOutlook", "MS Outlook konnte nicht gestartet werden!");
        return false;
    }
};
} // namespace

std::unique_ptr<ContactSource> mailProgramContacts()
{
    return std::make_unique<NoMailProgramContacts>();
}
