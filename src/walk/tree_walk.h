// The walk: the root directory's slots, and with -r every folder below it,
// in order, handed out as entries to one consumer: the extractor, the
// lister or a stream's planner. They read one walk, so they cannot disagree
// on a name, a size or a rule.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "volume/fat/deleted_entries.h"
#include "volume/fat/deleted_names.h"
#include "volume/fat/directory_entry.h"
#include "volume/fat/entry_data.h"
#include "volume/fat/fat_table.h"
#include "volume/image_state.h"
#include "volume/losses.h"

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

// One file or folder of a directory, as the walk found it.
struct TreeEntry {
    enum class Kind { file, folder };
    Kind kind = Kind::file;
    DirectoryEntry slot;    // as stored, its first name byte restored where it was deleted
    std::string name;       // its own name, as this run gives it
    NumberedName numbered;  // the same, numbered
    bool deleted = false;   // a deleted entry, or one of a deleted folder
    // A file's data, in order, and why they stop short where they do: a
    // live file's chain (its damage shows as pieces short of its size), a
    // deleted file's run of free clusters.
    DeletedData data;
};

// What reads the walk. Every call concerns the folder the walk is in: the
// root, or the one entered last and not left yet.
class TreeConsumer {
public:
    virtual ~TreeConsumer() = default;
    // A folder's walk begins (the root's first): the names its entries come
    // to by themselves, which a numbered name must not take.
    virtual void folderNames(std::set<std::string> names) = 0;
    // The name the entry's file or folder gets here: its own, or numbered.
    virtual std::string outputName(const TreeEntry& entry) = 0;
    // A file, in the folder at `folderPath` (empty for the root).
    virtual void file(const TreeEntry& entry, const std::string& folderPath) = 0;
    // A folder the walk can enter, under `outputName`, at `path`: whether it goes in.
    virtual bool enter(const TreeEntry& entry, const std::string& outputName, const std::string& path) = 0;
    // The folder entered last, with everything in it done.
    virtual void leave(const TreeEntry& entry) = 0;
    // A folder that is not entered, without -r.
    virtual void passOver(const TreeEntry& entry, const std::string& path) = 0;
    // Damage of the volume's structures, or a deleted folder that cannot be entered.
    virtual void lost(const Loss& loss) = 0;
    // The root's end mark, once everything of the root is done.
    virtual void endOfRoot() = 0;
};

// Walks the root's slots in order and, depth first in slot order, those of
// every folder it enters, handing each entry to `consumer`. No input makes
// it run forever, or deeper than the volume has clusters: no cluster is
// read as a folder's twice. Returns the clusters whose slots it read (as
// folders', or to judge whether they begin one), in the order it read them.
std::vector<std::int32_t> walkTree(ImageState& state, const WalkOptions& options, TreeConsumer& consumer);
