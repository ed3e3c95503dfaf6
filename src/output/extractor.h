// The walk's extraction: the one reader of the walk that writes. It makes
// the folders and files, numbers their names, sets their dates, and tells
// the report what it does.
#pragma once

#include "output/output_naming.h"
#include "output/open_folders.h"

class Extractor final : public NamingReader {
public:
    // `outputFolder`: where the root's files go (a descriptor, or AT_FDCWD).
    Extractor(Volume& volume, WalkReport& report, int outputFolder);

    void file(const VolumeEntry& entry, const std::string& folderPath) override;
    bool enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path) override;
    void leave(const VolumeEntry& entry) override;
    void passOver(const VolumeEntry& entry, const std::string& path) override;

private:
    int outputFolder() override { return output_.current(); }
    void liveFile(const VolumeEntry& entry, const std::string& folderPath);
    void deletedFile(const VolumeEntry& entry, const std::string& folderPath);

    Volume& volume_;
    OpenFolders output_;
};
