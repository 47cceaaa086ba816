#pragma once

#include <QDialog>

// Asks whether the sign-in may record the desktop's position. Only the two
// buttons answer; closing any other way counts as "no".
class LocationConsentDialog final : public QDialog {
    Q_OBJECT
public:
    explicit LocationConsentDialog(QWidget* parent = nullptr);
};
