#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

// The single dark look of the application.
class AppTheme {
public:
    // Palette roles.
    static inline const QColor background{0x0A, 0x16, 0x28}; // pages, top bars, sidebars
    static inline const QColor surface{0x11, 0x1D, 0x32};    // panels, chips, inputs, idle buttons
    static inline const QColor card{0x16, 0x20, 0x38};       // cards, snack bars
    static inline const QColor border{0x1E, 0x30, 0x54};     // borders and dividers
    static inline const QColor primary{0x21, 0x96, 0xF3};    // selection, primary actions, focus
    static inline const QColor secondary{0x00, 0xBC, 0xD4};  // links, text buttons, gradient end
    static inline const QColor gradientStart{0x19, 0x76, 0xD2};
    static inline const QColor textPrimary{0xE8, 0xEC, 0xF1};
    static inline const QColor textSecondary{0x88, 0x99, 0xAD}; // secondary text, idle icons
    static inline const QColor textMuted{0x5A, 0x6A, 0x7E};     // hints, captions
    static inline const QColor error{0xEF, 0x53, 0x50};
    static inline const QColor update{0xFF, 0x98, 0x00};

    struct Theme {
        QPalette palette;
        QString styleSheet;
    };

    // Built once on first use.
    static const Theme& darkTheme();
    // Installs the dark theme on the running application.
    static void apply();

    // Background of the prominent gradient buttons ("Đăng nhập", "Phát").
    struct GradientDecoration {
        qreal radius = 14;
        QColor start;
        QColor end;
        QColor shadowColor;
        QPointF shadowOffset;
        qreal shadowBlur = 12;

        QLinearGradient gradient(const QRectF& rect) const;
        // Paints the rounded gradient over `rect` (the shadow comes from shadowEffect()).
        void paint(QPainter& painter, const QRectF& rect) const;
        // Gives `widget` the decoration's drop shadow.
        void applyShadow(QWidget* widget) const;
    };
    static GradientDecoration gradientButtonDecoration();
};
