#include "picture_memory.h"

#include <cstdlib> // says whether this is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepPicturesInMappingsOfTheirOwn() {
#if defined(__GLIBC__)
    // A quarter of a megabyte: below a grid cell's 472 x 250 picture, above
    // everything else the application allocates often. Set once, the
    // threshold no longer rises after frees, nor does the heaps' trim
    // threshold with it.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}
