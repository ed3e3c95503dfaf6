// The run's report: every line that a run prints on standard output is
// formed here, one place for each kind of line, from what the reader found.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/report_output.h"
#include "volume/fat/boot_sector.h"
#include "volume/exfat/exfat_start.h"
#include "volume/fat/fat_state.h"
#include "volume/losses.h"
#include "output/walk_report.h"

class Report final : public WalkReport {
public:
    explicit Report(int fd);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Where a stream stopped is said before the first line that follows the
    // read that needed bytes past it, as that read's cost comes after it;
    // for as long as the source lives (nullptr ends it).
    void watch(ImageSource* source) { source_ = source; }

    // The FAT types the run looks for, which the search's lines name.
    void lookFor(const FatTypes& types) { types_ = types; }
    std::string_view searchingText() const;

    void help();
    void version();
    // The opening line: the plain run's, or that of a run with options.
    void banner(bool withOptions = false);
    void cannotOpen();
    // The search's line, out before the search starts: on a terminal its
    // progress is drawn after it.
    void searching();
    // The search's outcome; a volume found starts at `volumeAt`.
    void searchOutcome(const BootSectorSearch& search, std::int64_t volumeAt = 0);
    // The volume is read from its backup boot sector at `backupAt`: the one at `volumeAt` is damaged.
    void backupBootSectorRead(std::int64_t volumeAt, std::int64_t backupAt);
    // The table at `tableAt` does not begin as the found boot sector's volume's would.
    void tableUnlikeItsVolume(std::int64_t tableAt);
    void geometry(const VolumeGeometry& g);
    // Where the volume is read as another type than its label names.
    void typeRead(const VolumeGeometry& g);
    void cannotExtract(const BrokenField& field);
    // exFAT's: which boot region is read, its geometry, a field it refuses.
    void exfatRegionRead(const ExfatStart& start);
    void geometry(const ExfatGeometry& g);
    void cannotExtract(const BrokenExfatField& field);

    void folderNotEntered(const EntryLine& folder) override;
    void folderEntered(const EntryLine& folder) override;
    // A listing's lines: a folder, entered or not, and a file of which
    // `reachable` bytes can be had.
    void folderListed(const EntryLine& folder, bool entered = true);
    void fileListed(const EntryLine& file, std::uint64_t reachable);
    void fileStarting(const std::string& entryName, std::uint64_t size, const std::string& outputName) override;
    void lost(const Loss& loss) override;
    void nameCut(const std::string& path, const std::string& outputPath) override;
    void deletedFileStarting(const std::string& entryPath, std::uint64_t size, const std::string& outputPath) override;
    void deletedFileShort(const DeletedShortfall& shortfall) override;
    void deletedFilePlaced(const DeletedPlacement& placement) override;
    void deletedFileByItsChain(const std::string& path) override;
    void endOfRoot() override;
    void interruptedInFile(const std::string& name, std::uint64_t holds, std::uint64_t size) override;
    // The run was asked to stop outside a file; said once, at the most.
    void interrupted();

    bool lostSomething() const { return losses_ > 0; }
    std::int64_t foldersNotEntered() const { return foldersNotEntered_; }
    // Whether a file's first lines are written out before the file is made,
    // so that a killed run's report names the file it was in (on one
    // thread); copies on several threads say them later in any case, and
    // a write for every small file would cost more than the file.
    void flushEachFile(bool each) { flushEachFile_ = each; }
    // Says where a stream stopped, if a read needed it since the last line.
    void sayPendingStop() { line(); }
    // Writes out what is left; returns the errno of the first failed write, or 0.
    int finish();

private:
    std::ostream& line();
    void count(const Loss& loss)
    {
        losses_ += countsAgainstTheRun(loss) ? 1 : 0;
    }
    void listLine(const EntryLine& entry, bool folder);
    // A file's lines before it is made, out by the time this returns.
    void fileLines(const char* grabbing, const std::string& entryName, std::uint64_t size,
                   const std::string& outputName);
    void sayStop(const std::optional<StreamStop>& stop);
    std::string typesLookedFor() const;

    ReportBuffer buffer_;
    std::ostream out_;
    ImageSource* source_ = nullptr;
    bool searchLineOpen_ = false;  // "Searching..." waits for its outcome
    bool interruptionSaid_ = false;
    bool flushEachFile_ = true;
    FatTypes types_;
    std::int64_t foldersNotEntered_ = 0;
    std::int64_t losses_ = 0;
};
