// What the image is stored on, as far as it bears on reading it on several
// threads at once: a disk that seeks loses by it.
#pragma once

#include "source/image_io.h"

// A block device (a card in its reader, a failing disk: one request at a
// time reads it best), or a file on a disk whose queue says it rotates.
bool imageSeeks(const ImageSource& image);

// The CPUs this process may run on.
unsigned usableCpus();
