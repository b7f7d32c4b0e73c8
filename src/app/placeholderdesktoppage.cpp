/*
 * Builds a vertically centred column with the product name and a label listing the Orvane and
 * Codex account emails. The label is filled once at construction and again on every change signal
 * of the Codex service.
 */
#include "placeholderdesktoppage.h"

#include <cloud/sessionrepository.h>
#include <codex/codexservice.h>

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace orvane {

PlaceholderDesktopPage::PlaceholderDesktopPage(CodexService *service,
                                               SessionRepository *session,
                                               QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_session(session)
    , m_accounts(new QLabel(this))
{
    setObjectName(QStringLiteral("placeholderDesktopPage"));
    auto *heading = new QLabel(QStringLiteral("Orvane AI"), this);
    heading->setProperty("role", QStringLiteral("heading"));
    m_accounts->setObjectName(QStringLiteral("accounts"));
    // Plain text, so an email address is never read as rich-text markup.
    m_accounts->setTextFormat(Qt::PlainText);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addWidget(m_accounts, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(service, &CodexService::changed, this, &PlaceholderDesktopPage::refresh);
    refresh();
}

void PlaceholderDesktopPage::refresh()
{
    // A missing object or member gives an empty string; with no Codex account, for example, the
    // label reads "Codex: " with nothing after it.
    const auto text = [](const std::optional<QJsonObject> &object, const char *member) {
        return object ? object->value(QLatin1String(member)).toString() : QString();
    };
    // The service is held by a guarded pointer and may be gone, in which case the Codex line is
    // left empty.
    const QString codex = m_service ? text(m_service->account(), "email") : QString();
    m_accounts->setText(QStringLiteral("Orvane: ") + text(m_session->user(), "email")
                        + QStringLiteral("\nCodex: ") + codex);
}

} // namespace orvane
