// The walk's extraction: the one reader of the walk that writes. It makes
// the folders and files, numbers their names, sets their dates, and tells
// the report what it does.
#pragma once

#include "output/output_naming.h"
#include "output/open_folders.h"
#include "output/ordered_report.h"

class Extractor final : public NamingReader {
public:
    // `outputFolder`: where the root's files go (a descriptor, or AT_FDCWD).
    // `copies`: where the files' copies go to be done on other threads, and
    // then the report too; none: each is copied as the walk meets it.
    Extractor(Volume& volume, WalkReport& report, int outputFolder, OrderedReport* copies = nullptr);

    void file(const VolumeEntry& entry, const std::string& folderPath) override;
    bool enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path) override;
    void leave(const VolumeEntry& entry) override;
    void passOver(const VolumeEntry& entry, const std::string& path) override;

private:
    int outputFolder() override { return output_.current(); }
    void liveFile(const VolumeEntry& entry, const std::string& folderPath);
    void deletedFile(const VolumeEntry& entry, const std::string& folderPath);
    void copyThen(FileCopy copy, OrderedReport::AfterCopy after);
    void giveFolderItsDate(int fd, const EntryTime& modified);

    Volume& volume_;
    OpenFolders output_;
    OrderedReport* copies_;
};
