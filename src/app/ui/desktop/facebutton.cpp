/*
 * A flat push button whose face is three mouse-transparent labels in a row: an optional leading
 * icon, text elided to a fixed number of lines, and an optional trailing icon. setFace stores the
 * full text and the icons, and the label's text is re-elided from that stored text after every
 * resize or font change. Hover styling is chosen through a dynamic property.
 */
#include "facebutton.h"

#include "textelide.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace orvane {
namespace {

// Icons are drawn at 18×18. This also sets the smallest height: 18 plus the layout's 8 pixels of
// vertical margins.
constexpr int kIconSize = 18;

QLabel *passive(QLabel *label)
{
    // Clicks go to the button underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

FaceButton::FaceButton(int maxLines, QWidget *parent)
    : QPushButton(parent)
    , m_maxLines(maxLines)
    , m_leading(passive(new QLabel))
    , m_label(passive(new QLabel))
    , m_trailing(passive(new QLabel))
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // (By property: owners give it an object name of their own.)
    setProperty("face", true);
    setStyleSheet(QStringLiteral(
            "QPushButton[face=\"true\"] { border: none; border-radius: 8px; padding: 0; }"
            "QPushButton[face=\"true\"]:hover { background: palette(base); }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    m_label->setTextFormat(Qt::PlainText);
    // Ignored horizontally so long text never widens the button; relayoutText elides it to
    // whatever width the label gets.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_leading);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_trailing);
}

void FaceButton::setFace(const QIcon &leading, const QString &text, const QIcon &trailing)
{
    m_leading->setPixmap(leading.pixmap(kIconSize, kIconSize));
    // A null icon hides its label, so the layout leaves no space or spacing for it.
    m_leading->setVisible(!leading.isNull());
    m_trailing->setPixmap(trailing.pixmap(kIconSize, kIconSize));
    m_trailing->setVisible(!trailing.isNull());
    m_text = text;
    setAccessibleName(text);
    relayoutText();
}

QString FaceButton::shownText() const
{
    return m_label->text();
}

QSize FaceButton::sizeHint() const
{
    const int lineHeight = fontMetrics().lineSpacing();
    // Example: a line spacing of 16 with two lines gives qMax(18, 32) + 8 = 40 pixels.
    return QSize(160, qMax(kIconSize, lineHeight * m_maxLines) + 8);
}

QSize FaceButton::minimumSizeHint() const
{
    return QSize(60, kIconSize + 8);
}

void FaceButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    relayoutText();
}

void FaceButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayoutText();
}

void FaceButton::relayoutText()
{
    // The label's width once the layout placed it; before that, the button's share.
    int width = m_label->width();
    if (width <= 1)
        width = qMax(40, this->width() - 2 * (kIconSize + 16));
    m_label->setText(elideLines(m_text, m_label->font(), width, m_maxLines));
}

} // namespace orvane
