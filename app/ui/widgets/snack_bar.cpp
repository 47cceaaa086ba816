/*
 * Shows one message at a time over a host widget and keeps later ones waiting. Each host gets a
 * queue object as a child, found again by name, which tracks the bar on screen and holds closures
 * that build the next ones. A bar starts its own timer when built, and when that runs out it
 * removes itself and asks the queue for the next.
 */
#include "snack_bar.h"

#include "ui/theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QQueue>
#include <QTimer>

namespace {

// One queue per host: a message that does not replace waits its turn.
class SnackQueue final : public QObject {
public:
    // The lookup casts whatever direct child of the host bears this name, so no other child may
    // use it.
    static constexpr const char* name = "kalvorSnackQueue";

    // Found by name: without its own meta-object a typed lookup would match
    // any QObject child of the host.
    static SnackQueue* find(QWidget* host) {
        return static_cast<SnackQueue*>(
            host->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly));
    }

    static SnackQueue* of(QWidget* host) {
        if (SnackQueue* existing = find(host))
            return existing;
        return new SnackQueue(host);
    }

    // Becomes null by itself when the bar is deleted, for instance along with the host.
    QPointer<SnackBar> current;
    QQueue<std::function<void()>> waiting;

    // The closure taken from the queue sets `current` again; with nothing waiting it stays null,
    // and the next post shows at once.
    void next() {
        current.clear();
        if (!waiting.isEmpty())
            waiting.dequeue()();
    }

private:
    explicit SnackQueue(QWidget* host)
        : QObject(host) {
        setObjectName(QLatin1String(name));
    }
};

constexpr int bottomMargin = 24;
constexpr int maxWidth = 560;

} // namespace

SnackBar::SnackBar(QWidget* host, const QString& text, const Options& options)
    : QFrame(host)
    , _label(new QLabel(text, this))
    , _durationMs(options.durationMs)
    , _isError(options.isError) {
    setObjectName(QStringLiteral("SnackBar"));
    // Its texts come from the server and from links as well: shown as text.
    _label->setTextFormat(Qt::PlainText);
    setProperty("kind", QStringLiteral("snackbar"));
    setAttribute(Qt::WA_StyledBackground);
    _label->setWordWrap(true);
    _label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;")
                              .arg((options.isError ? AppTheme::error : AppTheme::textPrimary).name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 12, 18, 12);
    layout->addWidget(_label);
    host->installEventFilter(this);
    place();
    raise();
    QFrame::show();
    // The bar is the timer's context, so deleting it cancels the timer. A replaced bar may still
    // be awaiting deletion when its time is up; the check on `current` keeps it from advancing the
    // queue over its successor.
    QTimer::singleShot(_durationMs, this, [this] {
        hide();
        deleteLater();
        if (auto* queue = SnackQueue::of(parentWidget()); queue->current == this)
            queue->next();
    });
}

void SnackBar::post(QWidget* host, const QString& text, Options options) {
    if (!host)
        return;
    SnackQueue* queue = SnackQueue::of(host);
    if (options.replaceCurrent || !queue->current) {
        if (queue->current) {
            queue->current->hide();
            queue->current->deleteLater();
        }
        queue->current = new SnackBar(host, text, options);
        return;
    }
    // The bar is built only when its turn comes, so its full duration counts from then and not
    // from the post.
    QPointer<QWidget> guard(host);
    queue->waiting.enqueue([guard, queue, text, options] {
        if (guard)
            queue->current = new SnackBar(guard, text, options);
    });
}

QString SnackBar::currentText(QWidget* host) {
    const SnackBar* bar = current(host);
    return bar ? bar->text() : QString();
}

// Looks the queue up without creating one, so asking leaves the host unchanged.
SnackBar* SnackBar::current(QWidget* host) {
    SnackQueue* queue = host ? SnackQueue::find(host) : nullptr;
    return queue ? queue->current.data() : nullptr;
}

QString SnackBar::text() const {
    return _label->text();
}

void SnackBar::place() {
    QWidget* host = parentWidget();
    // For a host 800 wide this gives 560 and a label of 524, the 36 being the layout's side
    // margins; for 400 it gives 352 and 316.
    const int width = qMin(maxWidth, host->width() - 48);
    _label->setFixedWidth(qMax(120, width - 36));
    adjustSize();
    move((host->width() - this->width()) / 2, host->height() - height() - bottomMargin);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}
