/*
 * Builds the update offer panel, which is visible only while the DesktopUpdateService reports the
 * Ready phase. Each changed signal calls rebuild(). In any other phase, rebuild() hides the panel
 * and rejects an open confirmation; in Ready it fills the title, message and release notes from
 * the status. The defer button starts defer(). The install button opens a
 * DesktopUpdateConfirmDialog, and only that dialog's accepted signal starts install(), both
 * through runDetached. m_confirmation tracks the open dialog so that a second click does not open
 * another.
 */
#include "desktopupdatepanel.h"

#include "desktopupdateconfirmdialog.h"

#include <core/async.h>
#include <update/desktopupdateservice.h>

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace orvane {
namespace {

// The update symbol in one colour, so it reads on the accent as well as on the surface.
QIcon updateIcon(const QWidget *widget, const QColor &colour, int size)
{
    // The theme's update icon is used when the platform theme has one; otherwise the style's
    // reload icon is used.
    const QIcon source = QIcon::fromTheme(QStringLiteral("system-software-update"),
                                          widget->style()->standardIcon(QStyle::SP_BrowserReload));
    QPixmap pixmap = source.pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces every colour with `colour`, which gives a
    // one-colour silhouette.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    // The painter must release the pixmap before it is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QLabel *selectableText(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Plain text, so the message and release notes are never read as markup; they can still be
    // selected and copied.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

DesktopUpdatePanel::DesktopUpdatePanel(DesktopUpdateService *service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_title(new QLabel(this))
    , m_message(selectableText(this, QStringLiteral("updateMessage")))
    , m_notes(selectableText(this, QStringLiteral("releaseNotes")))
    , m_defer(new QPushButton(QStringLiteral("Daha sonra"), this))
    , m_install(new QPushButton(updateIcon(this, palette().color(QPalette::HighlightedText), 16),
                                QStringLiteral("Yükle"),
                                this))
{
    setObjectName(QStringLiteral("desktopUpdatePanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
            QStringLiteral("#desktopUpdatePanel { background: palette(base); border-radius: 14px; }"
                           "#releaseNotes, #updateMessage { color: palette(placeholder-text); }"));

    auto *icon = new QLabel(this);
    icon->setPixmap(updateIcon(this, palette().color(QPalette::Highlight), 24).pixmap(24, 24));
    icon->setAlignment(Qt::AlignTop);
    m_title->setObjectName(QStringLiteral("updateTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    m_defer->setFlat(true);
    m_defer->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    m_install->setProperty("primary", true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_defer);
    buttons->addWidget(m_install);

    auto *text = new QVBoxLayout;
    text->setSpacing(6);
    text->addWidget(m_title);
    text->addWidget(m_message);
    text->addWidget(m_notes);
    text->addLayout(buttons);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 12);
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(text, 1);

    connect(m_defer, &QPushButton::clicked, this, [this] {
        if (m_service)
            runDetached(
                    m_service->defer(), m_service, QStringLiteral("Orvane update panel: defer"));
    });
    connect(m_install, &QPushButton::clicked, this, &DesktopUpdatePanel::confirmInstall);
    if (m_service)
        connect(m_service, &DesktopUpdateService::changed, this, &DesktopUpdatePanel::rebuild);
    // Called once here, so the panel starts hidden unless the service is already Ready.
    rebuild();
}

void DesktopUpdatePanel::rebuild()
{
    const bool ready = m_service && m_service->status().phase == DesktopUpdatePhase::Ready;
    if (!ready) {
        // Leaving Ready also closes an open confirmation, so an update that is no longer ready
        // cannot be confirmed; reject() does not emit accepted.
        if (m_confirmation)
            m_confirmation->reject();
        // A hidden widget takes no space in its parent's layout.
        setVisible(false);
        return;
    }
    const DesktopUpdateStatus &status = m_service->status();
    m_title->setText(QStringLiteral("Orvane AI ") + status.version.value_or(QString())
                     + QStringLiteral(" hazır"));
    const QString message = status.message.value_or(QString());
    m_message->setText(message);
    // An empty or missing message hides its label; the release notes below are handled the same
    // way.
    m_message->setVisible(!message.isEmpty());
    const QString notes = status.releaseNotes.value_or(QString());
    m_notes->setText(notes);
    m_notes->setVisible(!notes.isEmpty());
    setVisible(true);
}

void DesktopUpdatePanel::confirmInstall()
{
    // Returns when there is no service, or when a dialog is still open; m_confirmation becomes
    // null again once that dialog is deleted.
    if (!m_service || m_confirmation)
        return;
    auto *dialog = new DesktopUpdateConfirmDialog(m_service->status().version.value_or(QString()),
                                                  this);
    // The dialog deletes itself when it closes, which resets the QPointer so that the next click
    // can open a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation = dialog;
    // Only acceptance installs; rejecting the dialog just closes it.
    connect(dialog, &QDialog::accepted, this, [this] {
        if (m_service)
            runDetached(m_service->install(),
                        m_service,
                        QStringLiteral("Orvane update panel: install"));
    });
    // open() shows the dialog window-modal and returns at once, with no nested event loop.
    dialog->open();
}

} // namespace orvane
