#include "approvaldialog.h"

#include <ui/dialogfocus.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

namespace orvane {
namespace {

bool hidden(char32_t code)
{
    if (code == U'\n' || code == U'\t')
        return false;
    if (QChar::isSurrogate(code))
        return true;
    switch (QChar::category(code)) {
    case QChar::Other_Control:         // C0, DEL, C1 (a carriage return hides a line's start)
    case QChar::Other_Format:          // bidi marks, embeddings, overrides and isolates, zero
                                       // widths, soft hyphen, tags, BOM
    case QChar::Separator_Line:        // U+2028
    case QChar::Separator_Paragraph:   // U+2029
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
        return true;
    default:
        break;
    }
    // Letters that draw nothing (Hangul fillers, the braille blank) and the variation selectors.
    return code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0 || code == 0x2800
           || (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xE0100 && code <= 0xE01EF);
}

// A read-only view of text that wraps anywhere a word does not fit and scrolls.
QPlainTextEdit *textView(const QString &text, const QString &objectName, int maxLines)
{
    auto *view = new QPlainTextEdit;
    view->setObjectName(objectName);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setTabChangesFocus(true);
    view->setPlainText(text);
    view->setMaximumWidth(ApprovalDialog::kDetailWidth + 20);
    view->setMinimumWidth(qMin(ApprovalDialog::kDetailWidth, 420));
    // As tall as the text up to `maxLines` lines; longer text scrolls.
    const int line = view->fontMetrics().lineSpacing();
    const int margins = 2 * (view->frameWidth() + int(view->document()->documentMargin())) + 4;
    QFontMetrics metrics(view->font());
    const QRect bounds = metrics.boundingRect(
            QRect(0, 0, ApprovalDialog::kDetailWidth - 2 * margins, 1 << 20),
            Qt::TextWrapAnywhere,
            text);
    const int lines = qBound(2, bounds.height() / qMax(1, line) + 1, maxLines);
    view->setFixedHeight(lines * line + margins);
    return view;
}

QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return label;
}

} // namespace

QString ApprovalDialog::visibleText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        char32_t code = unit.unicode();
        qsizetype length = 1;
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            length = 2;
        }
        if (!hidden(code))
            shown.append(QStringView(text).mid(i, length));
        else if (code > 0xFFFF)
            shown += QStringLiteral("\\u{") + QString::number(uint(code), 16).toUpper()
                     + QLatin1Char('}');
        else
            shown += QStringLiteral("\\u")
                     + QString::number(uint(code), 16).toUpper().rightJustified(4, u'0');
        i += length - 1;
    }
    return shown;
}

ApprovalDialog::ApprovalDialog(const QString &title,
                               const QString &detail,
                               const QString &reason,
                               bool capability,
                               QWidget *parent)
    : QDialog(parent)
    , m_detail(textView(visibleText(detail), QStringLiteral("approvalDetail"), 16))
    , m_decline(new QPushButton(QStringLiteral("Reddet")))
    , m_once(new QPushButton(capability ? QStringLiteral("İşlemi onayla")
                                        : QStringLiteral("Bir kez izin ver")))
{
    setObjectName(QStringLiteral("approvalDialog"));
    setWindowTitle(title);
    setModal(true);
    // Only the buttons (and Esc) answer it.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("approvalTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(heading);
    layout->addSpacing(8);

    QLabel *detailCaption = caption(capability ? QStringLiteral("Onaylanacak işlem:")
                                               : QStringLiteral("Onaylarsanız izin verilecek olan:"));
    // The caption names the text view for a screen reader, as it does on screen.
    detailCaption->setBuddy(m_detail);
    layout->addWidget(detailCaption);
    layout->addWidget(m_detail);
    if (!reason.isEmpty()) {
        layout->addSpacing(8);
        QLabel *reasonCaption = caption(QStringLiteral("Codex’in açıklaması (Codex’in kendi "
                                                       "sözleri; doğruluğu denetlenmedi):"));
        m_reason = textView(visibleText(reason), QStringLiteral("approvalReason"), 6);
        reasonCaption->setBuddy(m_reason);
        layout->addWidget(reasonCaption);
        layout->addWidget(m_reason);
    }
    layout->addSpacing(8);

    // The order the user reads, whatever the platform's usual button order.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_decline->setObjectName(QStringLiteral("declineButton"));
    m_decline->setAutoDefault(false);
    buttons->addWidget(m_decline);
    if (!capability) {
        m_session = new QPushButton(QStringLiteral("Bu oturumda izin ver"));
        m_session->setObjectName(QStringLiteral("sessionButton"));
        m_session->setAutoDefault(false);
        buttons->addWidget(m_session);
        connect(m_session, &QPushButton::clicked, this, [this] {
            answer(ApprovalChoice::Session);
        });
    }
    m_once->setObjectName(QStringLiteral("onceButton"));
    m_once->setProperty("primary", true);
    m_once->setAutoDefault(false);
    buttons->addWidget(m_once);
    connect(m_decline, &QPushButton::clicked, this, [this] { answer(ApprovalChoice::Decline); });
    connect(m_once, &QPushButton::clicked, this, [this] { answer(ApprovalChoice::Once); });
    layout->addLayout(buttons);
    // Nothing is approved by pressing Enter by mistake: no button is the default, and the
    // focus starts on "Reddet" (Space answers the focused button; Tab reaches the others).
    m_decline->setFocus();
    // A screen reader announces the dialog with what is asked, not only its title.
    setAccessibleDescription(detailCaption->text() + QLatin1Char(' ') + m_detail->toPlainText());
    keepFocusAround(this);
}

ApprovalDialog::~ApprovalDialog()
{
    m_choice.resolve(ApprovalChoice::Decline);
}

void ApprovalDialog::answer(ApprovalChoice choice)
{
    m_choice.resolve(choice);
    QDialog::done(choice == ApprovalChoice::Decline ? QDialog::Rejected : QDialog::Accepted);
}

void ApprovalDialog::done(int result)
{
    // Esc and closing the window reject: that is a decline. An answer given first stays.
    m_choice.resolve(result == QDialog::Accepted ? ApprovalChoice::Once : ApprovalChoice::Decline);
    QDialog::done(result);
}

} // namespace orvane
