// Numbering the names of the walk's entries.
#include "output/folder_names.h"

// Picks a name that no file of this run has in the folder: the entry's own if free, otherwise a
// numbered one that no other entry there bears either.
std::string freeOutputName(int folder, const std::string& name, const NumberedName& numbered, RunFiles& written)
{
    if (!isRunFile(folder, name, written)) {
        return name;
    }
    // The counter outlives the call: if 2 and 3 are refused and 4 is returned, the next duplicate
    // starts at 4 and moves on once that is taken.
    unsigned& copyNumber = written.nextCopyNumber.try_emplace(name, 2).first->second;
    for (;; ++copyNumber) {
        std::string candidate = numbered(copyNumber);
        if (written.entryNames.count(candidate) == 0 && !isRunFile(folder, candidate, written)) {
            return candidate;
        }
    }
}

void NamingReader::folderNames(std::set<std::string> names)
{
    names_.current().entryNames = std::move(names);
}

std::string NamingReader::outputName(const VolumeEntry& entry)
{
    return freeOutputName(outputFolder(), entry.name, entry.numbered, names_.current());
}

void NamingReader::lost(const Loss& loss)
{
    report_.lost(loss);
}

void NamingReader::endOfRoot()
{
    report_.endOfRoot();
}
