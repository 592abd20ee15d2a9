#include "mailEditor.h"

#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/windowLocalizer.h"
#include "mailDocument.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

MailEditor::MailEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MailEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    layout->addLayout(bar);
    m_edit = new QTextEdit(this);
    m_edit->setObjectName(QStringLiteral("RichViewEdit1"));
    m_edit->setAcceptRichText(true);
    layout->addWidget(m_edit, 1);

    QToolButton *load = button("SpeedButton1", QStringLiteral("📂"));
    QToolButton *save = button("SpeedButton2", QStringLiteral("💾"));
    bar->addWidget(load);
    bar->addWidget(save);
    m_font = new QFontComboBox(this);
    m_font->setObjectName(QStringLiteral("ComboBox1"));
    m_font->setCurrentFont(QFont(QStringLiteral("Arial")));
    bar->addWidget(m_font);
    m_size = new QComboBox(this);
    m_size->setObjectName(QStringLiteral("ComboBox2"));
    m_size->setEditable(true);
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        m_size->addItem(QString::number(s));
    m_size->setCurrentText(QStringLiteral("10"));
    bar->addWidget(m_size);
    m_bold = button("btnBold", QStringLiteral("B"), true);
    m_italic = button("btnItalic", QStringLiteral("I"), true);
    m_underline = button("btnUnderline", QStringLiteral("U"), true);
    QToolButton *color = button("btfntcolor", QStringLiteral("A"));
    for (QToolButton *b : {m_bold, m_italic, m_underline, color})
        bar->addWidget(b);
    const char *alignNames[] = {"SpeedButton4", "SpeedButton5", "SpeedButton6", "SpeedButton7"};
    const QString alignTexts[] = {QStringLiteral("⇤"), QStringLiteral("≡"), QStringLiteral("⇥"),
                                  QStringLiteral("☰")};
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                    Qt::AlignJustify};
    for (int i = 0; i < 4; ++i) {
        m_align[i] = button(alignNames[i], alignTexts[i], true);
        bar->addWidget(m_align[i]);
        const Qt::Alignment a = aligns[i];
        connect(m_align[i], &QToolButton::clicked, this, [this, a] {
            m_edit->setAlignment(a);
            followCaret();
        });
    }
    QToolButton *outdent = button("SpeedButton8", QStringLiteral("⇠"));
    QToolButton *indent = button("SpeedButton9", QStringLiteral("⇢"));
    m_bullets = button("btnBullets", QStringLiteral("•"), true);
    m_numbering = button("btnNumbering", QStringLiteral("1."), true);
    QToolButton *picture = button("SpeedButton14", QStringLiteral("🖼"));
    QToolButton *link = button("SpeedButton15", QStringLiteral("🔗"));
    for (QToolButton *b : {outdent, indent, m_bullets, m_numbering, picture, link})
        bar->addWidget(b);
    bar->addStretch();

    connect(m_bold, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        mergeFormat(f);
    });
    connect(m_italic, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        mergeFormat(f);
    });
    connect(m_underline, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontUnderline(on);
        mergeFormat(f);
    });
    connect(m_font, &QFontComboBox::currentFontChanged, this, [this](const QFont &font) {
        QTextCharFormat f;
        f.setFontFamilies({font.family()});
        mergeFormat(f);
    });
    auto applySize = [this] {
        bool ok = false;
        int size = m_size->currentText().toInt(&ok);
        if (!ok || size <= 0)
            size = 10;
        QTextCharFormat f;
        f.setFontPointSize(size);
        mergeFormat(f);
    };
    connect(m_size, &QComboBox::textActivated, this, applySize);
    connect(m_size->lineEdit(), &QLineEdit::editingFinished, this, applySize);
    connect(color, &QToolButton::clicked, this, [this] {
        const QColor c = Dialogs::getColor(this, m_edit->textColor(), QString());
        if (!c.isValid())
            return;
        QTextCharFormat f;
        f.setForeground(c);
        mergeFormat(f);
    });
    auto shiftIndent = [this](int by) {
        QTextCursor c = m_edit->textCursor();
        QTextBlockFormat f = c.blockFormat();
        f.setLeftMargin(qBound(0.0, f.leftMargin() + by, 200.0));
        c.setBlockFormat(f);
    };
    connect(indent, &QToolButton::clicked, this, [shiftIndent] { shiftIndent(20); });
    connect(outdent, &QToolButton::clicked, this, [shiftIndent] { shiftIndent(-20); });
    auto toggleList = [this](QTextListFormat::Style style, bool on) {
        QTextCursor c = m_edit->textCursor();
        if (!on) {
            if (QTextList *list = c.currentList()) {
                QTextBlockFormat f = c.blockFormat();
                list->remove(c.block());
                f.setIndent(0);
                f.setObjectIndex(-1);
                c.setBlockFormat(f);
            }
        } else {
            QTextListFormat f;
            f.setStyle(style);
            f.setIndent(1);
            c.createList(f);
        }
        followCaret();
    };
    connect(m_bullets, &QToolButton::clicked, this,
            [toggleList](bool on) { toggleList(QTextListFormat::ListDisc, on); });
    connect(m_numbering, &QToolButton::clicked, this,
            [toggleList](bool on) { toggleList(QTextListFormat::ListDecimal, on); });
    connect(picture, &QToolButton::clicked, this, &MailEditor::pictureClick);
    connect(link, &QToolButton::clicked, this, &MailEditor::linkClick);
    connect(load, &QToolButton::clicked, this, &MailEditor::loadTemplateClick);
    connect(save, &QToolButton::clicked, this, &MailEditor::saveTemplateClick);
    m_edit->viewport()->installEventFilter(this);
    connect(m_edit, &QTextEdit::cursorPositionChanged, this, &MailEditor::followCaret);
    connect(m_edit, &QTextEdit::currentCharFormatChanged, this, &MailEditor::followCaret);
    clear();
}

bool MailEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl-click on a link opens its target.
    if (watched == m_edit->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QString href = m_edit->anchorAt(mouse->position().toPoint());
        if (!href.isEmpty() && mouse->modifiers() & Qt::ControlModifier) {
            Desktop::openUrl(href);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList MailEditor::localizerExcluded()
{
    return {QStringLiteral("ComboBox1"),     QStringLiteral("ComboBox2"),
            QStringLiteral("RichViewEdit1"), QStringLiteral("btnBold"),
            QStringLiteral("btnItalic"),     QStringLiteral("btnUnderline"),
            QStringLiteral("btfntcolor"),    QStringLiteral("btnBullets"),
            QStringLiteral("btnNumbering"),  QStringLiteral("SpeedButton?"),
            QStringLiteral("SpeedButton1?")};
}

QToolButton *MailEditor::button(const char *name, const QString &text, bool checkable)
{
    auto *b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

void MailEditor::mergeFormat(const QTextCharFormat &format)
{
    if (m_ignoreChanges)
        return;
    m_edit->mergeCurrentCharFormat(format);
    m_edit->setFocus();
}

void MailEditor::followCaret()
{
    m_ignoreChanges = true;
    const QTextCharFormat f = m_edit->currentCharFormat();
    m_bold->setChecked(f.fontWeight() >= QFont::Bold);
    m_italic->setChecked(f.fontItalic());
    m_underline->setChecked(f.fontUnderline());
    if (!f.fontFamilies().toStringList().isEmpty())
        m_font->setCurrentFont(QFont(f.fontFamilies().toStringList().constFirst()));
    if (f.fontPointSize() > 0)
        m_size->setCurrentText(QString::number(qRound(f.fontPointSize())));
    const Qt::Alignment a = m_edit->alignment();
    m_align[0]->setChecked(a & Qt::AlignLeft || a == Qt::AlignLeading);
    m_align[1]->setChecked(a & Qt::AlignHCenter);
    m_align[2]->setChecked(a & Qt::AlignRight || a == Qt::AlignTrailing);
    m_align[3]->setChecked(a & Qt::AlignJustify);
    const QTextList *list = m_edit->textCursor().currentList();
    m_bullets->setChecked(list && list->format().style() == QTextListFormat::ListDisc);
    m_numbering->setChecked(list && list->format().style() == QTextListFormat::ListDecimal);
    m_ignoreChanges = false;
}

void MailEditor::clear()
{
    m_edit->clear();
    m_edit->document()->clear();
    QTextCharFormat f;
    f.setFontFamilies({QStringLiteral("Arial")});
    f.setFontPointSize(10);
    m_edit->setCurrentCharFormat(f);
    followCaret();
}

bool MailEditor::insertPicture(const QString &file)
{
    const QImage image(file);
    if (image.isNull()) {
        Dialogs::error(this, QStringLiteral("Cannot read picture from file ") + file);
        return false;
    }
    const QString name = MailDocument::newResourceName();
    m_edit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat f;
    f.setName(name);
    f.setWidth(image.width());
    f.setHeight(image.height());
    m_edit->textCursor().insertImage(f);
    return true;
}

void MailEditor::pictureClick()
{
    const QString file = Dialogs::getOpenFileName(
        this, translate("stringInsertPicture", "Grafik einfügen"), QString(),
        translate("stringPictureFilter",
                  "Grafikdateien(*.bmp *.png *.ico *.jpg);;Alle Dateien(*)"));
    if (!file.isEmpty())
        insertPicture(file);
}

void MailEditor::setLink(const QString &address)
{
    QTextCursor c = m_edit->textCursor();
    QTextCharFormat f;
    if (!c.hasSelection()) {
        if (address.isEmpty()) {
            QApplication::beep();
            return;
        }
        f.setAnchor(true);
        f.setAnchorHref(address);
        f.setForeground(Qt::blue);
        f.setFontUnderline(true);
        c.insertText(translate("stringNewLink", "Neuer Link"), f);
        c.insertText(QString(), m_edit->currentCharFormat());
        return;
    }
    if (address.isEmpty()) {
        f.setAnchor(false);
        f.setAnchorHref(QString());
        f.setFontUnderline(false);
        f.setForeground(palette().text());
    } else {
        f.setAnchor(true);
        f.setAnchorHref(address);
        f.setForeground(Qt::blue);
        f.setFontUnderline(true);
    }
    c.mergeCharFormat(f);
}

void MailEditor::linkClick()
{
    Tedithyperlink dialog(this);
    dialog.address()->setText(m_edit->textCursor().charFormat().anchorHref());
    if (dialog.exec() == QDialog::Accepted)
        setLink(dialog.address()->text().trimmed());
}

MailEditor::Rendered MailEditor::render(const QString &tmpFolder, const QString &title) const
{
    return MailDocument::render(*m_edit->document(), tmpFolder, title);
}

QString MailEditor::saveTemplate(const QString &file) const
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(MailTemplate::write(*m_edit->document(), m_subject ? m_subject() : QString())) <
            0 ||
        !f.flush())
        return f.errorString();
    return {};
}

QString MailEditor::loadTemplate(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    if (f.size() > MailTemplate::MaxSize)
        return translate("messageMailTemplateInvalid", "%1 ist keine Vorlage.").arg(file);
    QString error;
    QString subject;
    QTextDocument loaded;
    if (!MailTemplate::read(f.readAll(), &loaded, &subject, &error))
        return error.isEmpty() ? translate("messageMailTemplateInvalid", "%1 ist keine Vorlage.")
                                     .arg(QDir::toNativeSeparators(file))
                               : error;
    setContent(loaded, subject);
    return {};
}

void MailEditor::setContent(const QTextDocument &document, const QString &subject)
{
    // The pictures move into the editor's document as resources of its own.
    clear();
    QString read, error;
    MailTemplate::read(MailTemplate::write(document, subject), m_edit->document(), &read, &error);
    if (m_setSubject && !subject.isEmpty())
        m_setSubject(subject);
    followCaret();
}

void MailEditor::loadTemplateClick()
{
    const QString file = Dialogs::getOpenFileName(
        this, QString(), QString(),
        translate("stringZvtFilter", "Corvina Newsletter Vorlage (*.zvt)"));
    if (file.isEmpty())
        return;
    const QString error = loadTemplate(file);
    if (!error.isEmpty())
        Dialogs::error(this, error);
}

void MailEditor::saveTemplateClick()
{
    QString file = Dialogs::getSaveFileName(
        this, QString(), QString(),
        translate("stringZvtFilter", "Corvina Newsletter Vorlage (*.zvt)"));
    if (file.isEmpty())
        return;
    if (!file.endsWith(QStringLiteral(".zvt"), Qt::CaseInsensitive))
        file += QStringLiteral(".zvt");
    const QString error = saveTemplate(file);
    if (!error.isEmpty())
        Dialogs::error(this, error);
}

Tedithyperlink::Tedithyperlink(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Tedithyperlink"));
    setWindowTitle(QStringLiteral("Hyperlink"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Adresse:"), this);
    label->setObjectName(QStringLiteral("Label1"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("Edit1"));
    m_address->setMinimumWidth(360);
    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Speichern"), this);
    save->setObjectName(QStringLiteral("buttonSave"));
    save->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addWidget(label);
    layout->addWidget(m_address);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    WindowLocalizer::exclude(this, {QStringLiteral("Edit1")});
}
