// Extracting the walk's entries into the output tree.
#include "output/extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include "output/file_writer.h"
#include "source/interruption.h"

namespace {

// Turns the walk's calls into folders, files and report lines. A file is named, announced and
// created in the folder that output_ stands at; its bytes are then copied on the spot or handed to
// copies_, and a closure reports the outcome. Entering a folder moves names_ and output_ down
// together and leaving moves both up, so each successful enter() needs its leave().
EntryLine lineOf(const std::string& path, const VolumeEntry& entry)
{
    return {path, entry.size, entry.modified, false};
}

// `none` shares the answer of `pastTheEnd` because deletedFile() builds its shortfall before it
// knows whether one is to be told; after a copy, it tells it only for a stop other than `none`.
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

Extractor::Extractor(Volume& volume, WalkReport& report, int outputFolder, OrderedReport* copies)
    : NamingReader(report), volume_(volume), output_(outputFolder), copies_(copies)
{
}

// With copies_ set, `after` may run once the caller has returned, so it must hold its data by
// value and speak to the report it is passed.
void Extractor::copyThen(FileCopy copy, OrderedReport::AfterCopy after)
{
    if (copies_ != nullptr) {
        copies_->copyThenSay(std::move(copy), std::move(after));
        return;
    }
    after(report_, copyIntoFile(volume_.image(), copy));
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
    // On failure startFileCopy() has already reported the loss, so there is nothing left to say
    // here.
    auto copy = startFileCopy(volume_, entry, entry.data.runs, target, names_.current(), report_, false);
    if (!copy) {
        return;
    }
    copyThen(std::move(*copy), [size = entry.size, path = target.outputPath](WalkReport& report, const CopyOutcome& done) {
        const auto file = sayCopyOutcome(done, size, path, report, false);
        // A complete copy is only as long as its runs, which may hold less than the entry claims.
        // With runs of 4096 bytes, no zeros to add and a size of 5000, the copy is complete, yet
        // 4096 of 5000 is reported as short. An incomplete copy was already reported by
        // sayCopyOutcome().
        if (file && file->complete && file->written < size) {
            report.lost(Loss::ofFile(Loss::Kind::fileShort, file->written, size));
        }
    });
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
    // Returning before startFileCopy() creates no file and leaves the name untaken for a later
    // entry.
    if (recoversNothing(data)) {
        report_.deletedFileShort(shortfall);
        return;
    }
    const FileTarget target{output_.current(), name, joinedPath(folderPath, entry.name), path};
    auto copy = startFileCopy(volume_, entry, data.runs, target, names_.current(), report_, true);
    if (!copy) {
        return;
    }
    std::optional<DeletedPlacement> placed;
    if (data.guess) {
        placed = DeletedPlacement{path, data.first, data.guess->format, data.guess->byItsEnd};
    }
    copyThen(std::move(*copy), [size = entry.size, shortfall, placed, byKeptChain = data.byKeptChain,
                                cut = data.stop != EntryData::Stop::none](WalkReport& report, const CopyOutcome& done) {
        const auto file = sayCopyOutcome(done, size, shortfall.path, report, true);
        // An interrupted or failed copy has had its say already; the remarks below describe only a
        // file that holds all its runs.
        if (!file || !file->complete) {
            return;
        }
        if (byKeptChain) {
            report.deletedFileByItsChain(shortfall.path);
        }
        if (placed) {
            report.deletedFilePlaced(*placed);
        }
        if (cut) {
            report.deletedFileShort(shortfall);
        }
    });
}

bool Extractor::enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path)
{
    EntryLine line = lineOf(path, entry);
    line.deleted = entry.deleted;
    report_.folderEntered(line);
    // The parent's path is `path` without the name and its slash: "DCIM/100CANON" loses 9 of 13
    // characters and gives "DCIM". For "DCIM" in the root, min() limits the cut to 4, giving an
    // empty path instead of an unsigned wraparound.
    sayNameCut(entry, path.substr(0, path.size() - std::min(path.size(), outputName.size() + 1)), path);
    sayDamagedRecords(entry, path);
    const OutputFolder made = openOutputFolder(output_.current(), outputName);
    // Neither names_ nor output_ has moved yet, so a false return leaves nothing to undo.
    if (made.fd < 0) {
        Loss loss = Loss::ofFolder(Loss::Kind::folderNotCreated, path, made.refusal);
        loss.ofDeleted = entry.deleted;
        report_.lost(loss);
        return false;
    }
    // The name is taken while names_ still stands at the parent, where it must block later
    // duplicates. output_ then owns the descriptor and closes it.
    names_.take(outputName);
    output_.enter(outputName, made.fd);
    names_.enter();
    return true;
}

void Extractor::leave(const VolumeEntry& entry)
{
    // The date comes before output_.leave(), which closes the folder. current() may have to reopen
    // it; if that fails, the date is skipped but both levels are still left.
    if (const int fd = output_.current(); fd >= 0) {
        giveFolderItsDate(fd, entry.modified);
    }
    names_.leave();
    output_.leave();
}

// After everything inside it was written, its copies on other threads too;
// a part never looks whole. Making a file changes its folder's date, writing
// one does not: the date may wait while the walk goes on.
void Extractor::giveFolderItsDate(int fd, const EntryTime& modified)
{
    const auto give = [modified](int folder) {
        if (!interrupted()) {
            keepWriteTime(folder, modified);
        }
    };
    if (copies_ == nullptr) {
        give(fd);
        return;
    }
    // The queued step needs a descriptor of its own, since output_ closes `fd` as soon as leave()
    // goes on.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        // Without a duplicate the date cannot wait, so the outstanding copies are finished first
        // and `fd` is used while still open.
        copies_->finish();
        give(fd);
        return;
    }
    copies_->inOrder([give, held] {
        give(held);
        ::close(held);
    }, true);
}

void Extractor::passOver(const VolumeEntry& entry, const std::string& path)
{
    report_.folderNotEntered(lineOf(path, entry));
    sayDamagedRecords(entry, path);
}

