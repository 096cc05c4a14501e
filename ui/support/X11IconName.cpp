#include "ui/support/X11IconName.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>

void setX11IconName(QWidget& window, const QString& name)
{
    // The offscreen platform answers as an X11 one too, without a connection.
    const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || !window.testAttribute(Qt::WA_WState_Created))
        return;
    // A STRING property is Latin-1.
    const QByteArray text = name.toLatin1();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(text.size()),
                        text.constData());
    xcb_flush(connection);
}
