/*
 * Catches the window manager's WM_DELETE_WINDOW client messages on X11 as a Qt native event
 * filter, before Qt handles them. create() looks up the WM_PROTOCOLS and WM_DELETE_WINDOW atoms
 * once over the application's XCB connection. It returns null when the application is not on X11
 * or either atom is missing. nativeEventFilter() then matches each client message against the two
 * stored atoms and passes the target window to the handler, whose answer decides whether Qt still
 * sees the event.
 */
#include "x11closerequests.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvane {
namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // only_if_exists is 1, so a name the server does not know yields XCB_ATOM_NONE instead of
    // creating a new atom.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
            connection, 1, quint16(qstrlen(name)), name);
    // With a null error pointer, errors go to the event queue; a missing reply becomes
    // XCB_ATOM_NONE, which create() treats as not on X11.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    // XCB allocates the reply with malloc, and the caller must free it.
    std::free(reply);
    return value;
}

} // namespace

std::unique_ptr<X11CloseRequests> X11CloseRequests::create(Handler onCloseRequest)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return nullptr;
    return std::make_unique<X11CloseRequests>(protocols, deleteWindow, std::move(onCloseRequest));
}

X11CloseRequests::X11CloseRequests(quint32 protocolsAtom,
                                   quint32 deleteWindowAtom,
                                   Handler onCloseRequest)
    : m_protocols(protocolsAtom)
    , m_deleteWindow(deleteWindowAtom)
    , m_onCloseRequest(std::move(onCloseRequest))
{}

bool X11CloseRequests::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit of response_type marks an event delivered through SendEvent; masking it lets
    // synthetic close requests match as well.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // Only a format-32 WM_PROTOCOLS message whose first word is WM_DELETE_WINDOW counts; other
    // WM_PROTOCOLS messages fall through to Qt.
    if (client->format != 32 || client->type != m_protocols
        || client->data.data32[0] != m_deleteWindow)
        return false;
    // True consumes the event so Qt never handles it; false leaves it to Qt.
    return m_onCloseRequest(WId(client->window));
}

} // namespace orvane
