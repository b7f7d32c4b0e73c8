/*
 * Two face buttons, Orvane and Codex, each open a menu above themselves with account details and
 * one action. Changes in either service reach refresh through m_frames, which repaints both faces.
 * The Codex action logs in or out through the Codex service, depending on the state at the moment
 * it is chosen. The Orvane action first asks with a sign-out question and logs out the session
 * only on a yes; m_signOutAsked allows only one question at a time.
 */
#include "accountbar.h"

#include "desktopicons.h"
#include "facebutton.h"
#include "framecoalescer.h"
#include "textelide.h"

#include <cloud/sessionrepository.h>
#include <codex/codexservice.h>
#include <core/async.h>
#include <ui/dialogwait.h>
#include <ui/signoutconfirmdialog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace orvane {
namespace {

// Plain text, so names and addresses from the account are never read as markup.
QLabel *line(const QString &text, bool bold = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Gives an empty string for a missing object, a missing member or a member that is not a string.
QString text(const std::optional<QJsonObject> &object, const char *member)
{
    if (!object)
        return {};
    const QJsonValue value = object->value(QLatin1String(member));
    return value.isString() ? value.toString() : QString();
}

} // namespace

// Either service may be null. Their changed signals call request on m_frames, which was built with
// refresh as its callback.
AccountBar::AccountBar(CodexService *service, SessionRepository *session, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_session(session)
    , m_orvane(new FaceButton)
    , m_codex(new FaceButton)
    , m_frames(new FrameCoalescer([this] { refresh(); }, this))
{
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_orvane->setObjectName(QStringLiteral("orvaneAccountButton"));
    m_codex->setObjectName(QStringLiteral("codexAccountButton"));
    layout->addWidget(m_orvane, 1);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(20);
    divider->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(divider, 0, Qt::AlignVCenter);
    layout->addWidget(m_codex, 1);

    connect(m_orvane, &QPushButton::clicked, this, [this] { openMenu(Menu::Orvane); });
    connect(m_codex, &QPushButton::clicked, this, [this] { openMenu(Menu::Codex); });
    if (m_service)
        connect(m_service, &CodexService::changed, m_frames, &FrameCoalescer::request);
    if (m_session)
        connect(m_session, &SessionRepository::changed, m_frames, &FrameCoalescer::request);
    // Sets the faces once before any signal arrives.
    refresh();
}

void AccountBar::refresh()
{
    const QColor grey = palette().color(QPalette::PlaceholderText);
    const QIcon arrow = DesktopIcons::icon(DesktopIcons::Kind::ArrowUp, grey, 16);
    m_orvane->setFace(QIcon(), QStringLiteral("Orvane"), arrow);
    // Counts as connected only when a service exists and reports a connection. The terminal icon
    // then takes the highlight colour; otherwise it is grey.
    const bool connected = m_service && m_service->connected();
    const QColor terminal = connected ? palette().color(QPalette::Highlight) : grey;
    m_codex->setFace(DesktopIcons::icon(DesktopIcons::Kind::Terminal, terminal),
                     QStringLiteral("Codex"),
                     arrow);
    m_codex->setProperty("connected", connected);
    // What the halves open; the terminal's colour, which says whether the agent is connected,
    // in words.
    m_orvane->setAccessibleDescription(QStringLiteral("Orvane hesabı"));
    m_codex->setAccessibleDescription(connected ? QStringLiteral("Codex hesabı: bağlı")
                                                : QStringLiteral("Codex hesabı: bağlı değil"));
}

// Top is kMenuRise above the button, but no higher than kWindowMargin below the window's top. Left
// is the button's left edge, moved leftwards if the menu would cross the right margin; right() + 1
// is used because QRect::right() is left + width − 1. Height is the gap from top to the button,
// never negative.
QRect AccountBar::menuGeometry(const QRect &button, const QRect &window)
{
    const int top = qMax(button.top() - kMenuRise, window.top() + kWindowMargin);
    const int left = qMin(button.left(), window.right() + 1 - kWindowMargin - kMenuWidth);
    return QRect(left, top, kMenuWidth, qMax(0, button.top() - top));
}

QMenu *AccountBar::buildMenu(Menu which)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(which == Menu::Orvane ? QStringLiteral("orvaneAccountMenu")
                                              : QStringLiteral("codexAccountMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }")
                                .arg(kActionHeight - 8));

    menu->setAccessibleName(which == Menu::Orvane ? QStringLiteral("Orvane hesabı")
                                                  : QStringLiteral("Codex hesabı"));
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("accountMenuHeader"));
    // The entry cannot be chosen, but its text is there to be read.
    // (A style sheet: the application's style sheet would reset a palette set here.)
    header->setStyleSheet(
            QStringLiteral("QLabel { color: %1; }")
                    .arg(palette().color(QPalette::Active, QPalette::WindowText).name()));
    header->setFixedSize(kMenuWidth, kHeaderHeight);
    auto *lines = new QVBoxLayout(header);
    lines->setContentsMargins(16, 12, 16, 12);
    lines->setSpacing(4);
    // The header's left and right margins of 16 pixels each leave kMenuWidth − 32 pixels for text.
    const int textWidth = kMenuWidth - 32;
    if (which == Menu::Orvane) {
        const std::optional<QJsonObject> user = m_session ? m_session->user() : std::nullopt;
        lines->addWidget(line(QStringLiteral("Orvane hesabı"), true));
        lines->addWidget(line(text(user, "name")));
        auto *email = line(QString());
        // A long address is cut to at most two lines of that width.
        email->setText(elideLines(text(user, "email"), email->font(), textWidth, 2));
        lines->addWidget(email);
    } else {
        const bool connected = m_service && m_service->connected();
        const std::optional<QJsonObject> account = m_service ? m_service->account() : std::nullopt;
        lines->addWidget(line(QStringLiteral("Codex hesabı"), true));
        lines->addWidget(
                line(connected ? QStringLiteral("Connected") : QStringLiteral("Not connected")));
        lines->addWidget(line(text(account, "email")));
        lines->addWidget(line(text(account, "planType") + QStringLiteral(" · ChatGPT")));
    }
    lines->addStretch(1);
    auto *headerAction = new QWidgetAction(menu);
    headerAction->setDefaultWidget(header);
    // The entry shows its lines; a screen reader reads them as its name.
    QStringList shown;
    const QList<QLabel *> labels = header->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (!label->text().isEmpty())
            shown.append(label->text());
    }
    const QString read = shown.join(QStringLiteral(", "));
    // Ampersands are doubled so that the action text does not treat them as mnemonic markers.
    headerAction->setText(QString(read).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Disabled, so the header can be read but not chosen.
    headerAction->setEnabled(false);
    menu->addAction(headerAction);
    menu->addSeparator();

    QString actionText;
    if (which == Menu::Orvane)
        actionText = QStringLiteral("Orvane hesabından çık");
    else if (m_service && m_service->connected())
        actionText = QStringLiteral("Codex bağlantısını kes");
    else
        actionText = QStringLiteral("Codex'e bağlan");
    QAction *action = menu->addAction(actionText);
    action->setObjectName(QStringLiteral("accountMenuAction"));
    // Enabled only when the service exists and can act and the session is not busy; with no
    // service the action stays disabled.
    action->setEnabled(m_service && m_service->canAct() && !(m_session && m_session->busy()));
    // Runs only when chosen, and only while the bar exists (the connection's context).
    connect(action, &QAction::triggered, this, [this, which] { runAction(which); });
    menu->setFixedWidth(kMenuWidth);
    return menu;
}

QMenu *AccountBar::openMenu(Menu which)
{
    QMenu *menu = buildMenu(which);
    FaceButton *button = which == Menu::Orvane ? m_orvane : m_codex;
    // Global coordinates, because popup takes a global position.
    const QRect buttonRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    QWidget *top = window();
    const QRect windowRect(top->mapToGlobal(QPoint(0, 0)), top->size());
    const QRect geometry = menuGeometry(buttonRect, windowRect);
    menu->ensurePolished();
    // Its bottom on the button's top; in a window too low for it, it grows upwards past the
    // margin rather than cutting its entries.
    const int height = qMax(geometry.height(), menu->sizeHint().height());
    menu->setFixedHeight(height);
    // Placed so that the menu's bottom edge rests on the button's top: y = button top − height.
    menu->popup(QPoint(geometry.left(), buttonRect.top() - height));
    return menu;
}

void AccountBar::runAction(Menu which)
{
    if (which == Menu::Orvane) {
        requestSignOut();
        return;
    }
    if (!m_service)
        return;
    // The state is read when the action runs, not when the menu was built.
    if (m_service->connected())
        runDetached(m_service->logout(), m_service, QStringLiteral("Codex logout"));
    else
        runDetached(m_service->login(), m_service, QStringLiteral("Codex login"));
}

void AccountBar::requestSignOut()
{
    // Ignored while a question is already open or when there is no session.
    if (m_signOutAsked || !m_session)
        return;
    runDetached(confirmSignOut(), this, QStringLiteral("Orvane account sign-out"));
}

QCoro::Task<void> AccountBar::confirmSignOut()
{
    QPointer self(this);
    m_signOutAsked = true;
    // The connect screen's question; it is declined when the bar goes with its account.
    const bool confirmed = co_await askWithDialog(new SignOutConfirmDialog(window()), this);
    // The bar may be gone once the question is answered; then nothing more happens.
    if (!self)
        co_return;
    // Cleared so that a later request can ask again.
    m_signOutAsked = false;
    // The session is logged out only on a yes, and only if it still exists.
    if (confirmed && m_session)
        runDetached(m_session->logout(), m_session, QStringLiteral("Orvane account sign-out"));
}

} // namespace orvane
