#pragma once

class AppContainer;
class WindowRoutines;

// What every top-level screen is built with: the shared state and the window.
struct ScreenContext {
    AppContainer& container;
    WindowRoutines& window;
};
