#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The sidebar's saved views: a name and "Lưu bố cục" to keep the grid as it
// is, and the views kept so far, each shown by a click and taken away by its
// cross. Knows names only; the screen keeps the views.
class SavedViewsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit SavedViewsPanel(QWidget* parent = nullptr);

    void setViews(const QStringList& names, const std::optional<QString>& shown);
    // The name typed for the next save, taken once it is saved.
    void clearName();

Q_SIGNALS:
    void saveRequested(const QString& name);
    void viewChosen(const QString& name);
    void removeRequested(const QString& name);

private:
    QLineEdit* _name;
    QScrollArea* _area;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QStringList _shownNames;
    std::optional<QString> _shownView;
    bool _built = false;
};
