// Listing the walk's entries.
#include "cli/lister.h"


namespace {

EntryLine lineOf(const std::string& path, const VolumeEntry& entry)
{
    return {path, entry.size, entry.modified, entry.deleted};
}

}  // namespace

void Lister::file(const VolumeEntry& entry, const std::string& folderPath)
{
    const std::string name = outputName(entry);
    // The name taken as the extraction takes it: with a file, which a
    // deleted entry that recovers nothing does not get.
    if (!entry.deleted || !recoversNothing(entry.data)) {
        names_.take(name);
    }
    // A deleted file's count is its run's; a live file's, what of its chain the image holds.
    std::uint64_t count = entry.deleted ? entry.data.bytes : reachableBytes(volume_, entry.data.runs);
    if (count == entry.data.bytes && entry.data.zerosTo > count) {
        count = entry.data.zerosTo;  // the zeros past the valid data come out as well
    }
    lines_.fileListed(lineOf(joinedPath(folderPath, name), entry), count);
    sayDamagedRecords(entry, joinedPath(folderPath, name));
}

bool Lister::enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path)
{
    lines_.folderListed(lineOf(path, entry));
    sayDamagedRecords(entry, path);
    names_.take(outputName);
    names_.enter();
    return true;
}

void Lister::leave(const VolumeEntry&)
{
    names_.leave();
}

void Lister::passOver(const VolumeEntry& entry, const std::string& path)
{
    lines_.folderListed(lineOf(path, entry), false);
    sayDamagedRecords(entry, path);
}

