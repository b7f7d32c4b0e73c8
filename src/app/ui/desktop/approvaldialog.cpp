#include "approvaldialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane {

ApprovalDialog::ApprovalDialog(const QString &title,
                               const QString &detail,
                               bool capability,
                               QWidget *parent)
    : QDialog(parent)
    , m_detail(new QLabel(detail))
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
    layout->setSpacing(16);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("approvalTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(heading);

    m_detail->setObjectName(QStringLiteral("approvalDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detail->setMaximumWidth(kDetailWidth);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long command or a business action's full description scrolls inside the dialog.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_detail);
    scroll->setMaximumWidth(kDetailWidth + 20);
    scroll->setMinimumWidth(qMin(kDetailWidth, 420));
    const int lines = m_detail->fontMetrics().lineSpacing();
    scroll->setMinimumHeight(lines * 3);
    scroll->setMaximumHeight(lines * 18);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    layout->addWidget(scroll, 1);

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
    // Nothing is approved by pressing Enter by mistake: no button is the default.
    m_decline->setFocus();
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
