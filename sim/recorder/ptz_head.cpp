#include "ptz_head.h"

#include <algorithm>

namespace recsim {
namespace {

// Fast enough that a few seconds at top speed cross the panorama, slow enough
// that speed 1 is still a visible crawl at 25 pictures/s.
constexpr double panPerSpeed = 0.02;
constexpr double zoomPerSpeed = 0.1;

// The panorama shows a third of its width and half its height at zoom 1
// (scene.cpp); the centre stays where the whole view is still on it.
void keepOnPanorama(scene::Viewport& v) {
    v.zoom = std::clamp(v.zoom, PtzHead::minZoom, PtzHead::maxZoom);
    const double halfW = 1.0 / 6.0 / v.zoom;
    const double halfH = 1.0 / 4.0 / v.zoom;
    v.centerX = std::clamp(v.centerX, halfW, 1.0 - halfW);
    v.centerY = std::clamp(v.centerY, halfH, 1.0 - halfH);
}

} // namespace

scene::Viewport PtzHead::preset(int number) {
    static const scene::Viewport presets[presetCount] = {
        {0.50, 0.50, 1.0}, // the whole street
        {0.22, 0.55, 1.6}, // left end: buildings
        {0.78, 0.55, 1.6}, // right end: the mast
        {0.50, 0.62, 2.5}, // the road, close
        {0.35, 0.40, 3.0}, // the sky line
        {0.65, 0.68, 4.0}, // the near kerb, tight
    };
    return number >= 1 && number <= presetCount ? presets[number - 1] : scene::Viewport{};
}

bool PtzHead::command(int command, int speed, bool stop, Clock::time_point now) {
    std::lock_guard lock(_mutex);
    advance(now);
    const double rate = std::clamp(speed, 1, 8);
    switch (static_cast<PtzCommand>(command)) {
    case PtzCommand::Up:
    case PtzCommand::Down:
    case PtzCommand::Left:
    case PtzCommand::Right:
    case PtzCommand::ZoomIn:
    case PtzCommand::ZoomOut:
        if (stop) {
            _panX = _panY = _zoomRate = 0;
            return true;
        }
        break;
    case PtzCommand::PresetGoto:
        if (speed < 1 || speed > presetCount)
            return false;
        _panX = _panY = _zoomRate = 0;
        _view = preset(speed);
        return true;
    default:
        return false;
    }
    switch (static_cast<PtzCommand>(command)) {
    case PtzCommand::Up:
        _panY = -panPerSpeed * rate;
        break;
    case PtzCommand::Down:
        _panY = panPerSpeed * rate;
        break;
    case PtzCommand::Left:
        _panX = -panPerSpeed * rate;
        break;
    case PtzCommand::Right:
        _panX = panPerSpeed * rate;
        break;
    case PtzCommand::ZoomIn:
        _zoomRate = zoomPerSpeed * rate;
        break;
    case PtzCommand::ZoomOut:
        _zoomRate = -zoomPerSpeed * rate;
        break;
    default:
        break;
    }
    return true;
}

scene::Viewport PtzHead::viewport(Clock::time_point now) {
    std::lock_guard lock(_mutex);
    advance(now);
    return _view;
}

void PtzHead::reset() {
    std::lock_guard lock(_mutex);
    _view = scene::Viewport{};
    _panX = _panY = _zoomRate = 0;
    _last = Clock::time_point{};
}

void PtzHead::advance(Clock::time_point now) {
    // Looks from threads that read the clock a moment apart may arrive out of order.
    if (_last != Clock::time_point{} && now > _last) {
        const double dt = std::chrono::duration<double>(now - _last).count();
        _view.centerX += _panX * dt;
        _view.centerY += _panY * dt;
        _view.zoom += _zoomRate * dt;
        keepOnPanorama(_view);
    }
    if (now > _last)
        _last = now;
}

} // namespace recsim
