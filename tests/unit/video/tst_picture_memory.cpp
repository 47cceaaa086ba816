// Pictures freed go back to the system, whatever was freed before them.

#include "core/video/picture_memory.h"

#include <QTest>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define KALVOR_GLIBC_MALLOC 1
#endif

class TestPictureMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A grid cell's picture gets a mapping of its own even after a whole
    // picture of the stream was freed, which by default would raise the
    // threshold above the cell's size and keep such pictures in the heap.
    void cellPicturesHaveMappingsOfTheirOwn() {
#ifndef KALVOR_GLIBC_MALLOC
        QSKIP("counts mappings with glibc's own allocator");
#else
        keepPicturesInMappingsOfTheirOwn();
        void* volatile whole = std::malloc(704 * 576 * 4); // a whole picture, freed
        std::free(whole);
        const size_t mappingsBefore = mallinfo2().hblks;
        std::vector<void*> cells;
        for (int i = 0; i < 4; ++i) {
            void* volatile cell = std::malloc(472 * 250 * 4);
            cells.push_back(static_cast<void*>(cell));
        }
        QCOMPARE(mallinfo2().hblks, mappingsBefore + cells.size());
        for (void* cell : cells)
            std::free(cell);
        QCOMPARE(mallinfo2().hblks, mappingsBefore);
#endif
    }
};

QTEST_GUILESS_MAIN(TestPictureMemory)
#include "tst_picture_memory.moc"
