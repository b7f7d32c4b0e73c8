#pragma once

#include <storage/conversation.h>

#include <QListWidget>

#include <optional>

namespace orvane {

// The conversations of the left column: each entry's title in at most two lines (cut with
// "…"), "Arşivlendi · salt okunur" below an archived or closed one, the open one highlighted.
// Clicking an entry, or Enter or Space on the entry the keyboard is on, emits `chosen` while
// choosing is allowed.
class ConversationList final : public QListWidget
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ReadOnlyRole,
        OpenRole,
    };

    explicit ConversationList(QWidget *parent = nullptr);

    // Replaces the entries when they changed.
    void setConversations(const QList<Conversation> &conversations,
                          const std::optional<QString> &openId);
    void setChoosingEnabled(bool enabled);
    bool choosingEnabled() const { return m_choosingEnabled; }

Q_SIGNALS:
    void chosen(const QString &conversationId);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QList<Conversation> m_shown;
    std::optional<QString> m_openId;
    bool m_choosingEnabled = true;
};

} // namespace orvane
