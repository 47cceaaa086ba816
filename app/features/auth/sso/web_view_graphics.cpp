#include "web_view_graphics.h"

#include <QQuickWindow>
#include <QtGlobal>

void renderWebViewsInSoftware() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Qt WebEngine still asks for a shared context while the application
    // object is built; on X11 it then gets none and loads no driver. A user's
    // own choice of integration stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}
