#pragma once

#include <core/async.h>

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvane {

// The user's answer to an approval request.
enum class ApprovalChoice {
    Decline, // "Reddet", Esc, closing the dialog, or the dialog going away unanswered
    Session, // "Bu oturumda izin ver" (agent requests only)
    Once,    // "Bir kez izin ver", or "İşlemi onayla" for a business action
};

// Asks the user to approve one request of the agent or one business action of the tool
// server. Window-modal, opened with open() (never exec(): the turn goes on running behind it);
// the answer is a Promise that settles once, with Decline if the dialog is destroyed before the
// user answered, so no request is left waiting for it.
class ApprovalDialog final : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDetailWidth = 620;

    // `capability`: a business action of the tool server, answered "İşlemi onayla" or
    // "Reddet"; otherwise an agent request, which may also be allowed for the session.
    ApprovalDialog(const QString &title,
                   const QString &detail,
                   bool capability,
                   QWidget *parent = nullptr);
    ~ApprovalDialog() override;

    Promise<ApprovalChoice> choice() const { return m_choice; }

    QPushButton *declineButton() const { return m_decline; }
    QPushButton *sessionButton() const { return m_session; } // null for a business action
    QPushButton *onceButton() const { return m_once; }
    QLabel *detailLabel() const { return m_detail; }

    // Settles the answer (once) and closes the dialog.
    void answer(ApprovalChoice choice);

    void done(int result) override;

private:
    Promise<ApprovalChoice> m_choice;
    QLabel *m_detail;
    QPushButton *m_decline;
    QPushButton *m_session = nullptr;
    QPushButton *m_once;
};

} // namespace orvane
