// The root directory walk: slot by slot from the root's start to the data area.
#include "fat12/root_walk.h"

#include <iostream>

#include "fat12/directory_entry.h"
#include "fat12/extract.h"

namespace {

constexpr char kDotEntryMark = 0x2E;
constexpr char kEndOfDirectoryMark = 0x00;
constexpr char kDeletedMark = static_cast<char>(0xE5);

enum class SlotKind { dotEntry, endOfDirectory, deleted, noFileData, subdirectory, file };

// A slot is judged by the first name byte that is not a space; only then by
// its attributes. Labels and long-name entries hold no file data, and
// subdirectories are not entered.
SlotKind classifySlot(const DirectoryEntry& entry)
{
    const std::string name = comparisonName(entry.nameBytes);
    if (!name.empty() && name.front() == kDotEntryMark) {
        return SlotKind::dotEntry;
    }
    if (name.empty() || name.front() == kEndOfDirectoryMark) {
        return SlotKind::endOfDirectory;
    }
    if (name.front() == kDeletedMark) {
        return SlotKind::deleted;
    }
    if ((entry.attributes & kAttributeVolumeLabel) != 0) {
        return SlotKind::noFileData;
    }
    if ((entry.attributes & kAttributeDirectory) != 0) {
        return SlotKind::subdirectory;
    }
    return SlotKind::file;
}

}  // namespace

WalkOutcome walkRootDirectory(const ImageState& state)
{
    const VolumeGeometry& g = state.geometry;
    WalkOutcome outcome;
    for (std::int64_t entryPosition = g.rootPosition; entryPosition < g.dataPosition;
         entryPosition += kDirectoryEntryBytes) {
        const auto entry = readDirectoryEntry(state, entryPosition);
        if (!entry) {
            std::cout << "Warning: the image ends inside the root directory.\n";
            outcome.ending = WalkEnding::imageEnded;
            return outcome;
        }
        switch (classifySlot(*entry)) {
        case SlotKind::endOfDirectory:
            std::cout << "Reached end of root directory.\n";
            outcome.ending = WalkEnding::reachedEndSlot;
            return outcome;
        case SlotKind::subdirectory:
            std::cout << "Skipping directory " << outputFileName(entry->nameBytes) << "\n";
            break;
        case SlotKind::file:
            if (!extractFile(state, *entry)) {
                outcome.everyFileWhole = false;
            }
            break;
        case SlotKind::dotEntry:
        case SlotKind::deleted:
        case SlotKind::noFileData:
            break;
        }
    }
    return outcome;
}
