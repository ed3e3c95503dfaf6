// The walk: the root's entries, and with -r those of every folder below
// it, in order, handed out to one consumer: the extractor, the lister or a
// stream's planner. They read one walk, so they cannot disagree on a name,
// a size or a rule. The walk reads any format through its volume.
#pragma once

#include <string>
#include <vector>

#include "volume/entry.h"
#include "volume/losses.h"
#include "volume/volume.h"

struct WalkOptions {
    bool recursive = false;  // enter every folder, at any depth
    bool longNames = false;  // name entries by their long names
    bool undelete = false;   // deleted entries too, after the live ones
};

// `name` in the folder at `path` from the root (empty for the root itself).
inline std::string joinedPath(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "/" + name;
}

// What reads the walk. Every call concerns the folder the walk is in: the
// root, or the one entered last and not left yet.
class TreeConsumer {
public:
    virtual ~TreeConsumer() = default;
    // A folder's walk begins (the root's first) with the names its entries
    // come to by themselves, one call each, which a numbered name must not
    // take; then its entries.
    virtual void folderName(std::string name) = 0;
    // The name the entry's file or folder gets here: its own, or numbered.
    virtual std::string outputName(const VolumeEntry& entry) = 0;
    // A file, in the folder at `folderPath` (empty for the root).
    virtual void file(const VolumeEntry& entry, const std::string& folderPath) = 0;
    // A folder the walk can enter, under `outputName`, at `path`: whether it goes in.
    virtual bool enter(const VolumeEntry& entry, const std::string& outputName, const std::string& path) = 0;
    // The folder entered last, with everything in it done.
    virtual void leave(const VolumeEntry& entry) = 0;
    // A folder that is not entered, without -r.
    virtual void passOver(const VolumeEntry& entry, const std::string& path) = 0;
    // Damage of the volume's structures, or a deleted folder that cannot be entered.
    virtual void lost(const Loss& loss) = 0;
    // The root's end mark, once everything of the root is done.
    virtual void endOfRoot() = 0;
};

// Walks the root's entries in order and, depth first in their order, those
// of every folder it enters, handing each entry to `consumer`. No input
// makes it run forever, or deeper than the volume has clusters: no cluster
// is read as a folder's twice. Returns the clusters whose entries it read
// (as folders', or to judge whether they begin one), in the order it read them.
std::vector<std::int32_t> walkTree(Volume& volume, const WalkOptions& options, TreeConsumer& consumer);
