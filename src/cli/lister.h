// The walk's listing (-l): a line for each file and folder, under the name
// and with the count that the extraction would give it; nothing is made.
#pragma once

#include "cli/report.h"
#include "output/output_naming.h"

class Lister final : public NamingReader {
public:
    Lister(Volume& volume, Report& report) : NamingReader(report), volume_(volume), lines_(report) {}

    void file(const VolumeEntry& entry, const std::string& folderPath) override;
    bool enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path) override;
    void leave(const VolumeEntry& entry) override;
    void passOver(const VolumeEntry& entry, const std::string& path) override;

private:
    int outputFolder() override { return -1; }  // names taken as the extraction would take them

    Volume& volume_;
    Report& lines_;
};
