// Numbering the names of the walk's entries.
#include "output/output_naming.h"

// Picks the output name of each entry against what the run already has, and passes the walk's
// losses and its end to the report. A name from nameFor is only proposed: two calls can return the
// same one unless it is taken in between.
std::string OutputNaming::nameFor(int folder, const VolumeEntry& entry)
{
    const std::string& name = entry.name;
    RunFiles& written = current();
    if (!isRunFile(folder, name, written)) {
        return name;
    }
    // A reference into the map, so the loop's increments last: with 2 and 3 refused, 4 is stored,
    // and the next entry of this name starts at 4.
    unsigned& copyNumber = written.nextCopyNumber.try_emplace(name, 2).first->second;
    for (;; ++copyNumber) {
        std::string candidate = entry.numbered(copyNumber);
        if (!written.ofAnEntry(candidate) && !isRunFile(folder, candidate, written)) {
            return candidate;
        }
    }
}

void NamingReader::folderName(std::string name)
{
    names_.entryName(std::move(name));
}

std::string NamingReader::outputName(const VolumeEntry& entry)
{
    return names_.nameFor(outputFolder(), entry);
}

void NamingReader::lost(const Loss& loss)
{
    report_.lost(loss);
}

void NamingReader::endOfRoot()
{
    report_.endOfRoot();
}

void NamingReader::sayDamagedRecords(const VolumeEntry& entry, const std::string& path)
{
    if (entry.recordsDamaged) {
        Loss loss = Loss::ofFolder(Loss::Kind::entrySetChecksum, path);
        loss.ofDeleted = entry.deleted;
        report_.lost(loss);
    }
}

void NamingReader::sayNameCut(const VolumeEntry& entry, const std::string& folderPath, const std::string& outputPath)
{
    // An empty uncutName means there is no cut to tell of.
    if (!entry.uncutName.empty()) {
        report_.nameCut(joinedPath(folderPath, entry.uncutName), outputPath);
    }
}
