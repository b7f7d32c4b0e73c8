#pragma once

#include <core/async.h>

#include <QDialog>

class QLabel;
class QPlainTextEdit;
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
//
// What is granted comes first and whole, in a read-only text view that wraps anywhere (a long
// unbroken token included) and scrolls; the agent's own explanation follows, labelled as its
// words. Invisible and bidirectional control characters in either are shown escaped (\uXXXX),
// so the text cannot look like something it is not. Enter never approves.
class ApprovalDialog final : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDetailWidth = 620;

    // `capability`: a business action of the tool server, answered "İşlemi onayla" or
    // "Reddet"; otherwise an agent request, which may also be allowed for the session.
    // `reason`: the agent's explanation (none: empty).
    ApprovalDialog(const QString &title,
                   const QString &detail,
                   const QString &reason,
                   bool capability,
                   QWidget *parent = nullptr);
    ~ApprovalDialog() override;

    // The text with every control, format (invisible or bidirectional) and separator character
    // but line feed and tab written as \uXXXX (\u{XXXXX} beyond the first plane), and every
    // unpaired surrogate too.
    static QString visibleText(const QString &text);

    Promise<ApprovalChoice> choice() const { return m_choice; }

    QPushButton *declineButton() const { return m_decline; }
    QPushButton *sessionButton() const { return m_session; } // null for a business action
    QPushButton *onceButton() const { return m_once; }
    QPlainTextEdit *detailView() const { return m_detail; }
    QPlainTextEdit *reasonView() const { return m_reason; } // null without a reason

    // Settles the answer (once) and closes the dialog.
    void answer(ApprovalChoice choice);

    void done(int result) override;

private:
    Promise<ApprovalChoice> m_choice;
    QPlainTextEdit *m_detail;
    QPlainTextEdit *m_reason = nullptr;
    QPushButton *m_decline;
    QPushButton *m_session = nullptr;
    QPushButton *m_once;
};

} // namespace orvane
