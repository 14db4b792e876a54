#include "admin/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace admin {
namespace {

constexpr int kSize = 32;

void person(QPainter& p, QPointF at, qreal scale, const QColor& color) {
    p.setBrush(color);
    p.drawEllipse(at + QPointF(-4 * scale, -12 * scale), 8 * scale, 8 * scale);
    QPainterPath body;
    body.addRoundedRect(QRectF(at + QPointF(-7 * scale, -3 * scale), QSizeF(14 * scale, 12 * scale)), 5 * scale, 5 * scale);
    p.drawPath(body);
}

void drawBubble(QPainter& p, qreal size) {
    const qreal u = size / kSize;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(2 * u, 3 * u, 28 * u, 20 * u), 7 * u, 7 * u);
    QPolygonF tail;
    tail << QPointF(8 * u, 21 * u) << QPointF(6 * u, 30 * u) << QPointF(15 * u, 22 * u);
    bubble.addPolygon(tail);
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.5 * u));
    p.setBrush(QColor(0x3a, 0x7b, 0xd5));
    p.drawPath(bubble.simplified());
    p.setPen(QPen(Qt::white, 3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF() << QPointF(10 * u, 8 * u) << QPointF(16 * u, 18 * u) << QPointF(22 * u, 8 * u));
}

QPixmap draw(Glyph glyph) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(0x30, 0x30, 0x30), 1.2);
    p.setPen(outline);
    switch (glyph) {
    case Glyph::Start:
        p.setBrush(QColor(0x2e, 0xa0, 0x43));
        p.drawPolygon(QPolygonF() << QPointF(9, 5) << QPointF(27, 16) << QPointF(9, 27));
        break;
    case Glyph::Stop:
        p.setBrush(QColor(0xd0, 0x3b, 0x2f));
        p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
        break;
    case Glyph::Settings: {
        p.setBrush(QColor(0x70, 0x78, 0x86));
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            QTransform t;
            t.translate(16, 16);
            t.rotateRadians(a);
            p.setTransform(t);
            p.drawRect(QRectF(-3, -14, 6, 6));
        }
        p.resetTransform();
        p.drawEllipse(QPointF(16, 16), 10, 10);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 16), 4, 4);
        break;
    }
    case Glyph::Channels:
        p.setBrush(QColor(0xf2, 0xb1, 0x34));
        p.drawRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
        p.setBrush(QColor(0x3a, 0x7b, 0xd5));
        p.drawRoundedRect(QRectF(11, 13, 18, 13), 4, 4);
        break;
    case Glyph::Users:
        person(p, QPointF(11, 20), 1.0, QColor(0x8a, 0xb4, 0xe8));
        person(p, QPointF(20, 22), 1.0, QColor(0x3a, 0x7b, 0xd5));
        break;
    case Glyph::Operators: {
        person(p, QPointF(13, 22), 1.1, QColor(0x3a, 0x7b, 0xd5));
        p.setBrush(QColor(0xf2, 0xb1, 0x34));
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const qreal r = i % 2 == 0 ? 7 : 3;
            const qreal a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(24 + r * std::cos(a), 9 + r * std::sin(a));
        }
        p.drawPolygon(star);
        break;
    }
    case Glyph::About:
        p.setBrush(QColor(0x3a, 0x7b, 0xd5));
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
        p.drawRoundedRect(QRectF(14, 13, 4, 11), 1.5, 1.5);
        break;
    case Glyph::Hide:
        p.setBrush(QColor(0xe0, 0xe4, 0xea));
        p.drawRoundedRect(QRectF(3, 20, 26, 8), 2, 2);
        p.setBrush(QColor(0x2e, 0xa0, 0x43));
        p.drawPolygon(QPolygonF() << QPointF(12, 3) << QPointF(20, 3) << QPointF(20, 10) << QPointF(25, 10)
                                  << QPointF(16, 19) << QPointF(7, 10) << QPointF(12, 10));
        break;
    case Glyph::Exit:
        p.setPen(QPen(QColor(0xd0, 0x3b, 0x2f), 3.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(5, 6, 22, 22), 125 * 16, 290 * 16);
        p.drawLine(QPointF(16, 3), QPointF(16, 15));
        break;
    }
    return pixmap;
}

}  // namespace

QIcon toolIcon(Glyph glyph) { return QIcon(draw(glyph)); }

QPixmap appPicture(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    drawBubble(p, size);
    return pixmap;
}

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(appPicture(size));
    return icon;
}

}  // namespace admin
