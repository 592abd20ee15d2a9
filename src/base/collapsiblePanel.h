#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A panel with a coloured caption bar that folds its content away with a click on the bar.
class CollapsiblePanel : public QWidget
{
    Q_OBJECT
public:
    explicit CollapsiblePanel(QWidget *parent = nullptr);
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    // Rich text of the caption bar.
    void setCaption(const QString &html);
    QString caption() const;
    void setColor(const QColor &background);
    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);

Q_SIGNALS:
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_bar;
    QLabel *m_caption;
    QToolButton *m_toggle;
    QWidget *m_content = nullptr;
    bool m_collapsed = false;
};
