#pragma once

#include <QtGlobal>

#include <optional>

// How long a playing stream has been showing the same picture, in whole
// seconds once that reaches `staleAfterMs`, else 0. The owner moves it on
// from the poll it runs anyway, so watching costs no timer of its own.
class StalePictureCount {
public:
    static constexpr qint64 staleAfterMs = 5000;

    // A picture came, or the stream (re)starts showing one: count from `now`.
    void restart(qint64 now) {
        _since = now;
        _seconds = 0;
    }
    // Nothing is expected (paused, finished, failed, stopped).
    void stop() {
        _since.reset();
        _seconds = 0;
    }
    // True when the count shown changed.
    bool update(qint64 now) {
        int seconds = 0;
        if (_since && now - *_since >= staleAfterMs)
            seconds = int((now - *_since) / 1000);
        if (seconds == _seconds)
            return false;
        _seconds = seconds;
        return true;
    }
    int seconds() const { return _seconds; }

private:
    std::optional<qint64> _since;
    int _seconds = 0;
};
