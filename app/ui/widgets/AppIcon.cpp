/*
 * Draws a white clock on a rounded blue square at five pixel sizes and gathers them in one QIcon,
 * which picks the best match for each use. QPixmap needs a QGuiApplication, so one must exist
 * before the call.
 */
#include "app/ui/widgets/AppIcon.h"

#include "app/ui/widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tg {

QIcon applicationIcon() {
    QIcon drawn;
        for (const int size : {16, 32, 64, 128, 256}) {
            QPixmap pixmap(size, size);
            // A new pixmap holds undefined pixels, which would show outside the rounded corners.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // Shapes are fractions of the side: at 64 px the corner radius is 14.08 and the
            // clock's stroke 4.48.
            const qreal s = size;
            painter.setPen(Qt::NoPen);
            painter.setBrush(style::blue);
            painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
            // A clock face: the game clock is what the app is about.
            painter.setPen(QPen(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
            painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.3));
            painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.64, s * 0.58));
            drawn.addPixmap(pixmap);
        }
    return drawn;
}

} // namespace tg
