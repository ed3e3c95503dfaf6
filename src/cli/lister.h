// The walk's listing (-l): a line for each file and folder, under the name
// and with the count that the extraction would give it; nothing is made.
#pragma once

#include "cli/report.h"
#include "output/folder_names.h"

class Lister final : public NamingReader {
public:
    Lister(ImageState& state, Report& report) : NamingReader(report), state_(state), lines_(report) {}

    void file(const TreeEntry& entry, const std::string& folderPath) override;
    bool enter(const TreeEntry& entry, const std::string& outputName, const std::string& path) override;
    void leave(const TreeEntry& entry) override;
    void passOver(const TreeEntry& entry, const std::string& path) override;

private:
    int outputFolder() override { return -1; }  // names taken as the extraction would take them

    ImageState& state_;
    Report& lines_;
};
