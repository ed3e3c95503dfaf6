// The walk's extraction: the one reader of the walk that writes. It makes
// the folders and files, numbers their names, sets their dates, and tells
// the report what it does.
#pragma once

#include "output/folder_names.h"
#include "output/open_folders.h"

class Extractor final : public NamingReader {
public:
    // `outputFolder`: where the root's files go (a descriptor, or AT_FDCWD).
    Extractor(ImageState& state, WalkReport& report, int outputFolder);

    void file(const TreeEntry& entry, const std::string& folderPath) override;
    bool enter(const TreeEntry& entry, const std::string& outputName, const std::string& path) override;
    void leave(const TreeEntry& entry) override;
    void passOver(const TreeEntry& entry, const std::string& path) override;

private:
    int outputFolder() override { return output_.current(); }
    void liveFile(const TreeEntry& entry, const std::string& folderPath);
    void deletedFile(const TreeEntry& entry, const std::string& folderPath);

    ImageState& state_;
    OpenFolders output_;
};
