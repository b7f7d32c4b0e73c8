#pragma once

#include <QComboBox>
#include <QPointer>

namespace orvane {

class CodexService;
class FrameCoalescer;

// The permission-mode drop-down: "İzinler: Onay iste", "İzinler: Benim için onayla",
// "İzinler: Tam erişim". Shows the service's mode, is disabled while a turn runs and hands the
// user's choice to the service.
class ApprovalModeControl final : public QComboBox
{
    Q_OBJECT
public:
    explicit ApprovalModeControl(CodexService *service, QWidget *parent = nullptr);

    // Rebuilds from the service now (it does so by itself once per frame after a change).
    void refresh();

private:
    QPointer<CodexService> m_service;
    FrameCoalescer *m_frames;
};

} // namespace orvane
