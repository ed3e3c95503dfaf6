// Naming the walk's entries as the extraction names them, and the readers
// of the walk that name entries so.
#pragma once

#include <deque>
#include <string>

#include "source/image_io.h"
#include "output/output_file.h"
#include "walk/tree_walk.h"
#include "output/walk_report.h"

// The names the output gives the walk's entries, in one object that the
// extractor and the lister share, so that a listing names every file as
// the extraction writes it: the names taken in each folder along the walk's
// path, from the root down, and the files the run wrote anywhere (a
// file that two entries reach, a twin, is one of them).
class OutputNaming {
public:
    OutputNaming() { levels_.emplace_back(identities_); }
    OutputNaming(const OutputNaming&) = delete;
    OutputNaming& operator=(const OutputNaming&) = delete;

    // A name one of the folder's entries comes to by itself.
    void entryName(std::string name) { current().names[std::move(name)].ofAnEntry = true; }
    // The entry's own name, or the first of its numbered names (within the
    // 255 bytes a name may have) that no file of the run in `folder` (a
    // descriptor, or -1 where nothing is written) has and that no other
    // entry of the folder comes to by itself: both entries' data are kept,
    // a name the card gave keeps it, and a second run gives the same files.
    std::string nameFor(int folder, const VolumeEntry& entry);
    // A file or folder of the folder being walked now has `name`.
    void take(const std::string& name) { current().take(name); }

    // The folder being walked.
    RunFiles& current() { return levels_.back(); }
    void enter() { levels_.emplace_back(identities_); }
    void leave() { levels_.pop_back(); }

private:
    FileIdentities identities_;  // every file the run wrote, in any folder
    std::deque<RunFiles> levels_;        // a deque: each level keeps its place as levels come and go
};

// A reader of the walk that names its entries as the extraction does, and
// tells the report of the volume's damage: the extractor and the lister.
class NamingReader : public TreeConsumer {
public:
    void folderName(std::string name) override;
    std::string outputName(const VolumeEntry& entry) override;
    void lost(const Loss& loss) override;
    void endOfRoot() override;

protected:
    explicit NamingReader(WalkReport& report) : report_(report) {}
    // Where the entry's records fail their checksum: said, after its first
    // line, under `path`.
    void sayDamagedRecords(const VolumeEntry& entry, const std::string& path);
    // Where the entry's name was cut to fit: said, with the file's path.
    void sayNameCut(const VolumeEntry& entry, const std::string& folderPath, const std::string& outputPath);
    // The folder being walked, where names are looked up on disk; -1 where nothing is written.
    virtual int outputFolder() = 0;

    WalkReport& report_;
    OutputNaming names_;
};
