// Copying one root-directory entry's data into a file of its short name.
#pragma once

#include "fat12/directory_entry.h"
#include "fat12/image_state.h"
#include "fat12/output_file.h"

// Prints the entry's two report lines and writes its data, following its
// cluster chain, to a file in the current working directory, under a name
// that no file in `written` has; adds the file to `written`. Returns true
// when all `fileSize` bytes were written; false after a line that says what
// is missing.
bool extractFile(const ImageState& state, const DirectoryEntry& entry, RunFiles& written);
