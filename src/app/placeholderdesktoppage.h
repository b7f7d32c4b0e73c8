#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace orvane {

class CodexService;
class SessionRepository;

// PLACEHOLDER until the desktop page is merged: what the gate shows while the account's agent
// is connected — the product name and the connected accounts. It holds nothing but labels.
class PlaceholderDesktopPage final : public QWidget
{
    Q_OBJECT
public:
    PlaceholderDesktopPage(CodexService *service,
                           SessionRepository *session,
                           QWidget *parent = nullptr);

private:
    void refresh();

    QPointer<CodexService> m_service;
    SessionRepository *m_session;
    QLabel *m_accounts;
};

} // namespace orvane
