#pragma once

// Gives every picture-sized allocation of the process a mapping of its own.
// Pictures are large and long-lived, and many threads allocate them: the
// decoders, the bridge's conversion and the builds. In a thread's heap a
// freed one leaves a hole that only that heap can use again, and the heaps'
// free tops are kept, so a grid's resident memory grows by a few megabytes a
// stream. A mapping of its own goes back to the system when it is freed.
// Called once, early in main; does nothing where the C library has no such
// setting.
void keepPicturesInMappingsOfTheirOwn();
