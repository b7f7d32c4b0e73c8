#pragma once

#include <QAbstractNativeEventFilter>
#include <QWindow>

#include <functional>
#include <memory>

namespace orvane {

// The window manager's close requests (WM_DELETE_WINDOW) on X11, seen before Qt handles them.
// Qt drops the close request of a window that a modal dialog blocks; this filter lets the
// window take it anyway. `onCloseRequest` gets the X window the request is for and answers
// whether it took the request (Qt then does not see it).
class X11CloseRequests final : public QAbstractNativeEventFilter
{
public:
    using Handler = std::function<bool(WId window)>;

    // Nothing when the application does not run on X11.
    static std::unique_ptr<X11CloseRequests> create(Handler onCloseRequest);
    X11CloseRequests(quint32 protocolsAtom, quint32 deleteWindowAtom, Handler onCloseRequest);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    quint32 m_protocols;
    quint32 m_deleteWindow;
    Handler m_onCloseRequest;
};

} // namespace orvane
