#pragma once

// How the sign-on page's web view draws: in software, with no OpenGL context
// in the process. Nothing else here draws with OpenGL, and a context loads the
// graphics driver at every start, on X11 without a GPU Mesa's software
// rasteriser with LLVM (about 50 MB resident), for a page most operators
// never open. Called before the application object exists.
void renderWebViewsInSoftware();
