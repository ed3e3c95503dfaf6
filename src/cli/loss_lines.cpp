// The report's line for each kind of loss.
#include "cli/loss_lines.h"

#include <cstring>

namespace {

// Why a file or folder could not be made or written, in plain words.
std::string refusalWords(const Refusal& refusal)
{
    // The switch has no default: a named reason returns its own phrase, and systemError breaks out
    // to the strerror call at the end. A reason added to the enum without a case here would end
    // there as well, and be worded by whatever refusal.error holds.
    switch (refusal.why) {
    case Refusal::Why::systemError:
        break;
    case Refusal::Why::linkInTheWay:
        return "a symbolic link of that name is in the way";
    case Refusal::Why::folderInTheWay:
        return "a directory of that name is in the way";
    case Refusal::Why::fileInTheWay:
        return "a file of that name is in the way";
    case Refusal::Why::specialInTheWay:
        return "a FIFO, socket or device of that name is in the way";
    case Refusal::Why::isTheImage:
        return "it is the image being read";
    case Refusal::Why::holdsTheVolume:
        return "it holds the volume being read (the image, or a copy of it)";
    case Refusal::Why::heldOpen:
        return "another program has that file open (it may be the image being read)";
    case Refusal::Why::runFile:
        return "a file of this run has that name";
    case Refusal::Why::notOneName:
        return "its name would lead outside its folder";
    }
    // Here refusal.error is read as an errno value; the cases that return above leave it unread.
    return std::strerror(refusal.error);
}

}  // namespace

// Writes the text and nothing more: the counting is done by Report::lost before it calls this. The
// kind decides which fields of the loss are read, so whoever builds a Loss must fill those its
// case uses. A kind without a case would write no line at all.
void writeLossLine(std::ostream& out, const Loss& loss)
{
    switch (loss.kind) {
    case Loss::Kind::unreadableBlocks:
        // For this kind position carries a count and not a place: Report::searchOutcome puts the
        // number of unreadable blocks there. A value of 3 gives "3 of the image's 512-byte
        // blocks".
        out << "Warning: " << loss.position << " of the image's 512-byte blocks could not be read and were passed over.\n";
        break;
    case Loss::Kind::tableUnreadable:
        out << "Warning: part of the allocation table could not be read.\n";
        break;
    case Loss::Kind::tableCutShort:
        out << "Warning: the image ends inside the allocation table.\n";
        break;
    case Loss::Kind::rootSectorUnreadable:
        // Here position is a byte offset, unlike in the unreadableBlocks case.
        out << "Warning: a root directory sector at byte " << loss.position << " could not be read.\n";
        break;
    case Loss::Kind::rootCutShort:
        out << "Warning: the image ends inside the root directory.\n";
        break;
    case Loss::Kind::rootMissing:
        out << "Warning: the image ends before the root directory.\n";
        break;
    case Loss::Kind::fileNotCreated:
        // No path is written for this kind or the next, so a reader can tell the file only from
        // the lines that Report::fileStarting or deletedFileStarting wrote before it.
        out << "Could not create output file: " << refusalWords(loss.refusal) << "\n";
        break;
    case Loss::Kind::fileNotWritten:
        out << "Could not write output file: " << refusalWords(loss.refusal) << "\n";
        break;
    case Loss::Kind::fileShort:
        // Report::fileListed counts this same kind without coming here, because a listing says the
        // two numbers on the file's own line.
        out << "Warning: only " << loss.recovered << " of " << loss.wanted << " bytes could be recovered.\n";
        break;
    case Loss::Kind::folderNoFirstCluster:
        out << "Warning: directory " << loss.path << " has no valid first cluster; not entered.\n";
        break;
    case Loss::Kind::folderLeadsBack:
        out << "Warning: directory " << loss.path << " leads back to a folder already read; not entered again.\n";
        break;
    case Loss::Kind::folderCutShort:
        out << "Warning: directory " << loss.path << " could not be read to its end.\n";
        break;
    case Loss::Kind::folderFirstMarkedFree:
        out << "Warning: directory " << loss.path << ": its first cluster is marked free in the table; read as one cluster.\n";
        break;
    case Loss::Kind::folderNotCreated:
        // Unlike the two file refusals, a folder's line carries its path.
        out << "Could not create directory " << loss.path << ": " << refusalWords(loss.refusal) << "\n";
        break;
    case Loss::Kind::deletedFolderNoFirstCluster:
        out << "Warning: deleted directory " << loss.path << ": it has no first cluster; not entered.\n";
        break;
    case Loss::Kind::deletedFolderPastTheEnd:
        out << "Warning: deleted directory " << loss.path
            << ": its first cluster is past the end of the volume; not entered.\n";
        break;
    case Loss::Kind::deletedFolderInUse:
        out << "Warning: deleted directory " << loss.path
            << ": its first cluster is in use by another file; not entered.\n";
        break;
    case Loss::Kind::deletedFolderGone:
        out << "Warning: deleted directory " << loss.path << ": its first cluster no longer holds a folder; not entered.\n";
        break;
    case Loss::Kind::entrySetCutShort:
        // For entry sets that are passed over, path is the folder that holds them and position is
        // where the set lies: the set itself gives no name to show.
        out << "Warning: directory " << loss.path << ": the entry set at file position " << loss.position
            << " is cut short by the folder's end; passed over.\n";
        break;
    case Loss::Kind::entrySetImpossible:
        out << "Warning: directory " << loss.path << ": the entry set at file position " << loss.position
            << " has an impossible count of entries or name length; passed over.\n";
        break;
    case Loss::Kind::entrySetChecksum:
        // Here path is that of the entry itself and not of its folder: the set could be read, so
        // the entry has a name and is still extracted.
        out << "Warning: " << loss.path << ": its entry set's checksum does not match; extracted as it stands.\n";
        break;
    }
}
