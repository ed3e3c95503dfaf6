// Extracting the walk's entries into the output tree.
#include "output/extractor.h"

#include "output/file_writer.h"
#include "source/interruption.h"

namespace {

EntryLine lineOf(const std::string& path, const VolumeEntry& entry)
{
    return {path, entry.size, entry.modified, false};
}

DeletedShortfall::Why whyShort(EntryData::Stop stop)
{
    switch (stop) {
    case EntryData::Stop::noFirstCluster:
        return DeletedShortfall::Why::noFirstCluster;
    case EntryData::Stop::firstInUse:
        return DeletedShortfall::Why::firstInUse;
    case EntryData::Stop::firstPastTheEnd:
        return DeletedShortfall::Why::firstPastTheEnd;
    case EntryData::Stop::inUse:
        return DeletedShortfall::Why::inUse;
    case EntryData::Stop::unplaced:
        return DeletedShortfall::Why::unplaced;
    case EntryData::Stop::none:
    case EntryData::Stop::pastTheEnd:
        break;
    }
    return DeletedShortfall::Why::pastTheEnd;
}

}  // namespace

Extractor::Extractor(Volume& volume, WalkReport& report, int outputFolder)
    : NamingReader(report), volume_(volume), output_(outputFolder)
{
}

void Extractor::file(const VolumeEntry& entry, const std::string& folderPath)
{
    if (entry.deleted) {
        deletedFile(entry, folderPath);
    } else {
        liveFile(entry, folderPath);
    }
}

void Extractor::liveFile(const VolumeEntry& entry, const std::string& folderPath)
{
    const std::string name = outputName(entry);
    const FileTarget target{output_.current(), name, joinedPath(folderPath, entry.name), joinedPath(folderPath, name)};
    report_.fileStarting(target.entryPath, entry.size, target.outputPath);
    sayNameCut(entry, folderPath, target.outputPath);
    sayDamagedRecords(entry, target.entryPath);
    const auto file = writeFromRuns(volume_, entry, entry.data.runs, target, names_.current(), report_, false);
    if (file && file->complete && file->written < entry.size) {
        report_.lost(Loss::ofFile(Loss::Kind::fileShort, file->written, entry.size));
    }
}

// A deleted file: its data from consecutive free clusters, its shortfall
// said, and nothing of it counted against the run.
void Extractor::deletedFile(const VolumeEntry& entry, const std::string& folderPath)
{
    const EntryData& data = entry.data;
    const std::string name = outputName(entry);
    const std::string path = joinedPath(folderPath, name);
    report_.deletedFileStarting(joinedPath(folderPath, entry.name), entry.size, path);
    sayNameCut(entry, folderPath, path);
    sayDamagedRecords(entry, joinedPath(folderPath, entry.name));
    const DeletedShortfall shortfall{whyShort(data.stop), path, data.cluster, data.bytes, entry.size,
                                     data.guess ? data.guess->places : 0};
    if (recoversNothing(data)) {
        report_.deletedFileShort(shortfall);
        return;
    }
    const FileTarget target{output_.current(), name, joinedPath(folderPath, entry.name), path};
    const auto file = writeFromRuns(volume_, entry, data.runs, target, names_.current(), report_, true);
    if (file && file->complete && data.byKeptChain) {
        report_.deletedFileByItsChain(path);
    }
    if (file && file->complete && data.guess) {
        report_.deletedFilePlaced({path, data.first, data.guess->format, data.guess->byItsEnd});
    }
    if (file && file->complete && data.stop != EntryData::Stop::none) {
        report_.deletedFileShort(shortfall);
    }
}

bool Extractor::enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path)
{
    EntryLine line = lineOf(path, entry);
    line.deleted = entry.deleted;
    report_.folderEntered(line);
    sayNameCut(entry, path.substr(0, path.size() - std::min(path.size(), outputName.size() + 1)), path);
    sayDamagedRecords(entry, path);
    const OutputFolder made = openOutputFolder(output_.current(), outputName);
    if (made.fd < 0) {
        Loss loss = Loss::ofFolder(Loss::Kind::folderNotCreated, path, made.refusal);
        loss.ofDeleted = entry.deleted;
        report_.lost(loss);
        return false;
    }
    names_.take(outputName);
    output_.enter(outputName, made.fd);
    names_.enter();
    return true;
}

void Extractor::leave(const VolumeEntry& entry)
{
    // After everything inside it was written; a part never looks whole.
    if (const int fd = output_.current(); fd >= 0 && !interrupted()) {
        keepWriteTime(fd, entry.modified);
    }
    names_.leave();
    output_.leave();
}

void Extractor::passOver(const VolumeEntry& entry, const std::string& path)
{
    report_.folderNotEntered(lineOf(path, entry));
    sayDamagedRecords(entry, path);
}

