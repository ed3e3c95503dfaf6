// The root directory walk: slot by slot from the root's start to the data area.
#include "fat12/root_walk.h"

#include "fat12/directory_entry.h"
#include "fat12/extract.h"
#include "fat12/interruption.h"

namespace {

constexpr std::uint8_t kDotEntryMark = 0x2E;
constexpr std::uint8_t kEndOfDirectoryMark = 0x00;
constexpr std::uint8_t kDeletedMark = 0xE5;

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

std::set<std::string> entryNamesOfTheRoot(ImageState& state)
{
    std::set<std::string> names;
    visitRootSlots(state, [&](SlotKind kind, const DirectoryEntry& entry, std::int64_t) {
        if (kind == SlotKind::file || kind == SlotKind::subdirectory) {
            names.insert(outputFileName(entry.nameBytes));
        }
    });
    return names;
}

void visitRootSlots(ImageState& state, const SlotVisitor& visit)
{
    const VolumeGeometry& g = state.geometry;
    std::int64_t entryPosition = g.rootPosition;
    while (entryPosition < g.dataPosition && !interrupted()) {
        const SlotRead slot = readDirectoryEntry(state, entryPosition);
        if (slot.status == SlotRead::Status::imageEnded) {
            const bool before = entryPosition == g.rootPosition && slot.bytes == 0;
            visit(before ? SlotKind::imageEndedBefore : SlotKind::imageEnded, slot.entry, entryPosition);
            return;
        }
        if (slot.status == SlotRead::Status::unreadable) {
            // A bad sector takes all its slots with it; the next one may read.
            const std::int64_t sector = sectorStart(g, entryPosition);
            visit(SlotKind::unreadableSector, slot.entry, sector);
            entryPosition = sector + g.bytesPerSector;
            continue;
        }
        const SlotKind kind = classifySlot(slot.entry);
        visit(kind, slot.entry, entryPosition);
        if (kind == SlotKind::endOfDirectory) {
            return;
        }
        entryPosition += kDirectoryEntryBytes;
    }
}

void walkRootDirectory(ImageState& state, WalkReport& report)
{
    RunFiles written;
    written.entryNames = entryNamesOfTheRoot(state);
    visitRootSlots(state, [&](SlotKind kind, const DirectoryEntry& entry, std::int64_t position) {
        switch (kind) {
        case SlotKind::imageEnded:
            report.lost(Loss::of(Loss::Kind::rootCutShort));
            break;
        case SlotKind::imageEndedBefore:
            report.lost(Loss::of(Loss::Kind::rootMissing));
            break;
        case SlotKind::unreadableSector:
            report.lost(Loss::of(Loss::Kind::rootSectorUnreadable, position));
            break;
        case SlotKind::endOfDirectory:
            report.endOfRoot();
            break;
        case SlotKind::subdirectory:
            report.directorySkipped(outputFileName(entry.nameBytes));
            break;
        case SlotKind::file:
            extractFile(state, entry, written, report);
            break;
        case SlotKind::dotEntry:
        case SlotKind::passedOver:
            break;
        }
    });
}
