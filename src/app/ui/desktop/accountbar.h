#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QMenu;

namespace orvane {

class CodexService;
class FaceButton;
class FrameCoalescer;
class SessionRepository;

// The row at the bottom of the desktop page's left column: the Orvane cloud account on the
// left, the agent's ChatGPT account on the right. Each half opens a small menu above itself
// with the account's details and one action: signing out of the cloud (after the same question
// the connect screen asks), or disconnecting or connecting the agent's ChatGPT account.
class AccountBar final : public QWidget
{
    Q_OBJECT
public:
    enum class Menu { Orvane, Codex };

    static constexpr int kHeight = 40;
    static constexpr int kMenuWidth = 270;
    static constexpr int kMenuRise = 188;
    static constexpr int kHeaderHeight = 108;
    static constexpr int kActionHeight = 48;
    static constexpr int kWindowMargin = 8;

    AccountBar(CodexService *service, SessionRepository *session, QWidget *parent = nullptr);

    FaceButton *orvaneButton() const { return m_orvane; }
    FaceButton *codexButton() const { return m_codex; }

    // Builds one account menu and shows it above its button; the menu deletes itself once
    // closed. Returned for tests and screenshots.
    QMenu *openMenu(Menu which);
    // Where a menu of `size` goes for a button whose global rectangle is `button`, inside the
    // window's global rectangle `window`.
    static QRect menuGeometry(const QRect &button, const QRect &window);

    void refresh();
    // The Orvane menu's action: asks first (one question at a time), then signs out.
    void requestSignOut();

private:
    QMenu *buildMenu(Menu which);
    void runAction(Menu which);
    QCoro::Task<void> confirmSignOut();

    QPointer<CodexService> m_service;
    QPointer<SessionRepository> m_session;
    FaceButton *m_orvane;
    FaceButton *m_codex;
    FrameCoalescer *m_frames;
    bool m_signOutAsked = false;
};

} // namespace orvane
