/*
 * Stacks a clickable caption bar above one replaceable content widget and keeps a single collapsed
 * flag for both. Clicks arrive through the tool button's signal or through an event filter on the
 * bar and its label, and both paths end in setCollapsed(). Content may be set before or after a
 * collapse, because setContent() applies the current flag.
 */
#include "collapsiblePanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

CollapsiblePanel::CollapsiblePanel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("panelCaptionBar"));
    // Without this the bar would not paint the Window colour that setColor() puts into its
    // palette.
    m_bar->setAutoFillBackground(true);
    m_bar->setCursor(Qt::PointingHandCursor);
    auto *barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(10, 3, 4, 3);
    m_caption = new QLabel(m_bar);
    m_caption->setTextFormat(Qt::RichText);
    m_toggle = new QToolButton(m_bar);
    m_toggle->setAutoRaise(true);
    m_toggle->setArrowType(Qt::UpArrow);
    barLayout->addWidget(m_caption, 1);
    barLayout->addWidget(m_toggle);
    layout->addWidget(m_bar);
    m_bar->installEventFilter(this);
    m_caption->installEventFilter(this);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
}

void CollapsiblePanel::setContent(QWidget *content)
{
    // The previous content is destroyed, so callers must not keep pointers to it.
    if (m_content)
        delete m_content;
    m_content = content;
    content->setParent(this);
    static_cast<QVBoxLayout *>(layout())->addWidget(content);
    // setParent() hides a widget, so its visibility has to be set explicitly, even when the panel
    // is open.
    content->setVisible(!m_collapsed);
}

void CollapsiblePanel::setCaption(const QString &html)
{
    m_caption->setText(html);
}

QString CollapsiblePanel::caption() const
{
    return m_caption->text();
}

void CollapsiblePanel::setColor(const QColor &background)
{
    QPalette p = m_bar->palette();
    p.setColor(QPalette::Window, background.isValid() ? background : QColor(0xD0, 0xCC, 0xC4));
    m_bar->setPalette(p);
}

void CollapsiblePanel::setCollapsed(bool collapsed)
{
    // An unchanged state returns early, so collapsedChanged() reports real changes only.
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    if (m_content)
        m_content->setVisible(!collapsed);
    m_toggle->setArrowType(collapsed ? Qt::DownArrow : Qt::UpArrow);
    Q_EMIT collapsedChanged(collapsed);
}

bool CollapsiblePanel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_bar || watched == m_caption) && event->type() == QEvent::MouseButtonRelease) {
        setCollapsed(!m_collapsed);
        // Consuming the release matters: passed on, one that the label ignores would travel up to
        // the bar and toggle the panel back.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
