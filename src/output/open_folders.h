// The output folders along the walk's path, from the output folder down to
// the one being written. A tree may nest deeper than a process may hold
// descriptors open, so only the deepest few are kept open; one that is
// needed again is reopened from the nearest open folder above it, one name
// at a time, never through a link.
#pragma once

#include <string>
#include <vector>

class OpenFolders {
public:
    // `root`: where the output goes (a descriptor, or AT_FDCWD); not owned.
    explicit OpenFolders(int root);
    ~OpenFolders();
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;

    // Goes down into the folder `name` of the current one, opened as `fd`
    // (owned from here on).
    void enter(const std::string& name, int fd);
    // Goes back up, closing the current folder.
    void leave();
    // The current folder, reopened if it had been closed; -1 (errno set)
    // where it cannot be (another program removed or replaced it).
    int current();

private:
    struct Level {
        std::string name;
        int fd = -1;  // -1 while closed
    };
    void closeOneAbove(std::size_t level);

    std::vector<Level> levels_;  // [0]: the output folder itself
    std::size_t openCount_ = 0;  // descriptors owned and open
    std::size_t mostOpen_;
};
