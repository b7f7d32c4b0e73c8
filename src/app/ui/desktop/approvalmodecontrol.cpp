/*
 * Keeps a permission-mode combo box in step with a CodexService. Each item carries its mode as int
 * data, and a user's pick is passed to the service. Bursts of change signals from the service are
 * batched by a FrameCoalescer into a single refresh().
 */
#include "approvalmodecontrol.h"

#include "framecoalescer.h"

#include <codex/codexservice.h>

namespace orvane {

ApprovalModeControl::ApprovalModeControl(CodexService *service, QWidget *parent)
    : QComboBox(parent)
    , m_service(service)
    , m_frames(new FrameCoalescer([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("approvalModeControl"));
    addItem(QStringLiteral("İzinler: Onay iste"), QVariant::fromValue(int(PermissionMode::ask)));
    addItem(QStringLiteral("İzinler: Benim için onayla"),
            QVariant::fromValue(int(PermissionMode::autoReview)));
    addItem(QStringLiteral("İzinler: Tam erişim"),
            QVariant::fromValue(int(PermissionMode::fullAccess)));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (!m_service)
            return;
        const auto mode = PermissionMode(itemData(index).toInt());
        // A choice equal to the current mode is not sent again. The refresh that follows makes the
        // box show whatever mode the service then reports.
        if (mode != m_service->permissionMode())
            m_service->choosePermissionMode(mode);
        refresh();
    });
    if (m_service)
        connect(m_service, &CodexService::changed, m_frames, &FrameCoalescer::request);
    refresh();
}

void ApprovalModeControl::refresh()
{
    if (!m_service)
        return;
    // findData() returns -1 for a mode that is not among the three items, which leaves the box
    // with no selection.
    setCurrentIndex(findData(int(m_service->permissionMode())));
    // The box is locked while a turn is running.
    setEnabled(!m_service->running());
}

} // namespace orvane
