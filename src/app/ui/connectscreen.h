#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvane {

// The account gate's screen between sign-in and the desktop page: it connects the agent and
// its ChatGPT account. A centred column 440 pixels wide; the gate decides what it shows.
class ConnectScreen final : public QWidget
{
    Q_OBJECT
public:
    // What the screen shows, as the gate derives it from the session and the service.
    struct View
    {
        QString account;              // after "Orvane: Bağlı · "
        bool progress = false;        // a build runs or the service is busy
        std::optional<QString> error; // in red
        bool signingIn = false;       // a ChatGPT sign-in waits in the browser
        QString mainLabel;            // "Codex bağlantısını başlat" or "Codex'e Bağlan"
        bool mainEnabled = false;
        bool cancelEnabled = false;
        bool signOutEnabled = false;
    };

    explicit ConnectScreen(QWidget *parent = nullptr);

    void setView(const View &view);

    QPushButton *mainButton() const { return m_main; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *signOutButton() const { return m_signOut; }

Q_SIGNALS:
    void mainPressed();
    void cancelPressed();
    void signOutPressed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void focusAction();

    QLabel *m_account;
    QProgressBar *m_progress;
    QLabel *m_error;
    QLabel *m_waiting;
    QPushButton *m_main;
    QPushButton *m_cancel;
    QPushButton *m_signOut;
    // The action button takes the focus once it can: when the screen appears, and after it
    // had to give it up.
    bool m_actionFocusPending = true;
};

} // namespace orvane
