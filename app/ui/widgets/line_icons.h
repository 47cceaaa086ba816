#pragma once

#include <QColor>
#include <QIcon>

// Small line symbols drawn in code, so the look does not depend on an icon
// theme being installed.
namespace LineIcons {
enum class Symbol {
    Person,
    Lock,
    Eye,
    EyeOff,
    Key,
    Error,
    Minimize,
    Close,
    Folder,
    Download,
    Camera,
    CameraOff,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Plus,
    Minus,
    PanTilt,
    Network,
    Speedometer,
    Processor,
    Storage,
    Memory,
    Menu,
    Pause,
    Check,
    Replay,
    Play,
    Stop,
    Hourglass,
    Search
};

QIcon icon(Symbol symbol, const QColor& color, int size = 20);
} // namespace LineIcons
