#pragma once

// The playback screen over the fake bridge of PlaybackSetup, with the
// presses and waits its suites share.

#include "core/video/dahua_playback_controller.h"
#include "features/playback/playback_screen.h"
#include "features/playback/playback_session.h"
#include "playback_setup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QWheelEvent>

#include <memory>

struct PlaybackScreenFixture : PlaybackSetup {
    std::unique_ptr<PlaybackScreen> screen;

    PlaybackSession& session() const { return screen->session(); }

    // The screen with camera 1, 5 March 2025, 10:00 to 10:30 chosen.
    PlaybackScreen& open(bool chooseCamera = true) {
        screen = std::make_unique<PlaybackScreen>(screenContext(), cameraContext());
        screen->resize(1280, 800);
        screen->show();
        if (chooseCamera)
            session().selectCamera(1);
        session().setSelectedDate(PlaybackSetup::day);
        session().setStartTime(QTime(10, 0));
        session().setEndTime(QTime(10, 30));
        return *screen;
    }

    QAbstractButton* button(const char* name) const {
        return screen->findChild<QAbstractButton*>(QLatin1String(name));
    }

    // Presses "Phát" and waits until the new controller plays.
    DahuaPlaybackController& play() {
        const DahuaPlaybackController* before = session().controller();
        button("playButton")->click();
        if (!QTest::qWaitFor([&] {
                DahuaPlaybackController* c = session().controller();
                return c && c != before && (c->isPlaying() || c->error());
            }))
            qFatal("playback did not start");
        return *session().controller();
    }

    void activate() {
        QApplication::setActiveWindow(screen.get());
        QTRY_VERIFY(screen->isActiveWindow());
    }

    // Waits for the next controller, after a seek or a start, to play.
    DahuaPlaybackController& nextPlaying(const DahuaPlaybackController* before) {
        if (!QTest::qWaitFor([&] {
                DahuaPlaybackController* c = session().controller();
                return c && c != before && c->isPlaying();
            }))
            qFatal("no new playback");
        return *session().controller();
    }

    QWidget* timeline() const { return screen->findChild<QWidget*>(QStringLiteral("timelineBar")); }

    // A tap on the timeline `fraction` along it.
    void tapTimeline(double fraction) const {
        QWidget* bar = timeline();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * fraction), bar->height() / 2));
    }

    // "Phát", a tap three quarters along the timeline, then 2x.
    DahuaPlaybackController& playingAtThreeQuarters() {
        DahuaPlaybackController& first = play();
        tapTimeline(0.75);
        DahuaPlaybackController& c = nextPlaying(&first);
        button("speed200")->click();
        return c;
    }

    void wheel(QWidget* on, int delta) {
        const QPointF at(on->width() / 2.0, on->height() / 2.0);
        QWheelEvent event(at, on->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(on, &event);
    }

    QLineEdit* search() const { return screen->findChild<QLineEdit*>(QStringLiteral("cameraSearch")); }
    QComboBox* picker() const { return screen->findChild<QComboBox*>(QStringLiteral("cameraPicker")); }
    // The picker's entries its list shows, by name.
    QStringList listed() const {
        auto* view = qobject_cast<QListView*>(picker()->view());
        QStringList out;
        for (int i = 0; i < picker()->count(); ++i)
            if (!view->isRowHidden(i))
                out << picker()->itemText(i);
        return out;
    }

    bool chosen(int percent) const {
        return button(qPrintable(QStringLiteral("speed%1").arg(percent)))->property("chosen").toBool();
    }
};
