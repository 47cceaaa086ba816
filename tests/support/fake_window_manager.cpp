/*
 * Records each window call as a short text in `steps`, in call order and without touching a real
 * window, so a test can compare the whole sequence.
 */
#include "fake_window_manager.h"

#include <QCoroSignal>

QCoro::Task<> FakeWindowManager::setFullScreen(bool on) {
    steps << (on ? QStringLiteral("fullscreen:on") : QStringLiteral("fullscreen:off"));
    // While held, the task stays suspended until `released` is emitted, so steps from other calls
    // land between "fullscreen:on" and "fullscreen:done"; an emission before this wait begins is
    // missed.
    if (holdFullScreen)
        co_await qCoro(this, &FakeWindowManager::released);
    steps << QStringLiteral("fullscreen:done");
}
QCoro::Task<> FakeWindowManager::setResizable(bool on) {
    steps << (on ? QStringLiteral("resizable:on") : QStringLiteral("resizable:off"));
    co_return;
}
QCoro::Task<> FakeWindowManager::show() {
    steps << QStringLiteral("show");
    co_return;
}
QCoro::Task<> FakeWindowManager::focus() {
    steps << QStringLiteral("focus");
    co_return;
}
QCoro::Task<> FakeWindowManager::setPosition(QPoint p) {
    // QPoint(10, 20) is recorded as "move:10,20".
    steps << QStringLiteral("move:%1,%2").arg(p.x()).arg(p.y());
    co_return;
}
QCoro::Task<> FakeWindowManager::minimize() {
    steps << QStringLiteral("minimize");
    co_return;
}
void FakeWindowManager::close() {
    steps << QStringLiteral("close");
    closed = true;
}
