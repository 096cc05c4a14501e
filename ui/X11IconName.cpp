/*
 * Writes a window's icon name straight into its X11 property, and does nothing on other platforms
 * or before the native window exists.
 */
#include "ui/X11IconName.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>

void setX11IconName(QWidget& window, const QString& name)
{
    const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || !window.testAttribute(Qt::WA_WState_Created))
        return;
    // A STRING property is Latin-1.
    const QByteArray text = name.toLatin1();
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(text.size()),
                        text.constData());
    // xcb buffers requests: without the flush the change could wait until something else sends
    // them.
    xcb_flush(x11->connection());
}
