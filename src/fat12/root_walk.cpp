// The root directory walk: slot by slot from the root's start to the data area.
#include "fat12/root_walk.h"

#include <iostream>

#include "fat12/directory_entry.h"
#include "fat12/extract.h"

namespace {

constexpr std::uint8_t kDotEntryMark = 0x2E;
constexpr std::uint8_t kEndOfDirectoryMark = 0x00;
constexpr std::uint8_t kDeletedMark = 0xE5;

enum class SlotKind { dotEntry, endOfDirectory, passedOver, subdirectory, file };

// A slot is judged by the first name byte that is not a space; only then by
// its attributes. A slot of eleven spaces is no entry (the end of the
// directory is a first byte of 0x00), labels and long-name entries hold no
// file data, and subdirectories are not entered.
SlotKind classifySlot(const DirectoryEntry& entry)
{
    const auto first = firstNameByte(entry.nameBytes);
    if (!first || *first == kDeletedMark) {
        return SlotKind::passedOver;
    }
    if (*first == kDotEntryMark) {
        return SlotKind::dotEntry;
    }
    if (*first == kEndOfDirectoryMark) {
        return SlotKind::endOfDirectory;
    }
    if ((entry.attributes & kAttributeVolumeLabel) != 0) {
        return SlotKind::passedOver;
    }
    if ((entry.attributes & kAttributeDirectory) != 0) {
        return SlotKind::subdirectory;
    }
    return SlotKind::file;
}

// The first byte of the root-directory sector that holds `entryPosition`.
std::int64_t sectorStart(const VolumeGeometry& g, std::int64_t entryPosition)
{
    const std::int64_t sector = g.bytesPerSector;
    return g.rootPosition + (entryPosition - g.rootPosition) / sector * sector;
}

}  // namespace

WalkOutcome walkRootDirectory(const ImageState& state)
{
    const VolumeGeometry& g = state.geometry;
    WalkOutcome outcome;
    RunFiles written;
    std::int64_t entryPosition = g.rootPosition;
    while (entryPosition < g.dataPosition) {
        const SlotRead slot = readDirectoryEntry(state, entryPosition);
        if (slot.status == SlotRead::Status::imageEnded) {
            std::cout << "Warning: the image ends inside the root directory.\n";
            outcome.ending = WalkEnding::imageEnded;
            return outcome;
        }
        if (slot.status == SlotRead::Status::unreadable) {
            // A bad sector takes all its slots with it; the next one may read.
            const std::int64_t sector = sectorStart(g, entryPosition);
            std::cout << "Warning: a root directory sector at byte " << sector << " could not be read.\n";
            outcome.nothingLost = false;
            entryPosition = sector + g.bytesPerSector;
            continue;
        }
        switch (classifySlot(slot.entry)) {
        case SlotKind::endOfDirectory:
            std::cout << "Reached end of root directory.\n";
            outcome.ending = WalkEnding::reachedEndSlot;
            return outcome;
        case SlotKind::subdirectory:
            std::cout << "Skipping directory " << outputFileName(slot.entry.nameBytes) << "\n";
            break;
        case SlotKind::file:
            if (!extractFile(state, slot.entry, written)) {
                outcome.nothingLost = false;
            }
            break;
        case SlotKind::dotEntry:
        case SlotKind::passedOver:
            break;
        }
        entryPosition += kDirectoryEntryBytes;
    }
    return outcome;
}
