// The report's texts, in the order a run says them.
#include "cli/report.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/loss_lines.h"
#include "cli/options.h"
#include "volume/entry_time.h"
#include "cli/search_progress.h"

#ifndef GLEANER_VERSION
#error "GLEANER_VERSION must carry the version that CMake and the package carry"
#endif

namespace {

// "FAT12", "FAT16", "FAT32" or "exFAT": the type a label names.
std::string typeName(unsigned labelBits)
{
    // kExfatLabel is a marker and has to be tested first; any other value is printed as the number
    // in the name, so 16 gives "FAT16".
    return labelBits == kExfatLabel ? "exFAT" : "FAT" + std::to_string(labelBits);
}

// The entry's local date and time as a listing shows them.
std::string listedTime(const EntryLine& entry)
{
    const auto written = hostTime(entry.modified);
    std::tm local{};
    char text[32];
    // The order of the tests matters: written is dereferenced only once it is known to hold a
    // time, and local is formatted only once localtime_r has filled it.
    if (!written || ::localtime_r(&*written, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        // The dashes take 19 characters, as a date with a four-digit year does, so the columns
        // after them stay in line.
        return "---------- --:--:--";
    }
    return text;
}

}  // namespace

// out_ writes through buffer_ and is given its address. Members are built in the order the class
// declares them, not the order of this list, so buffer_ has to stay declared before out_.
Report::Report(int fd) : buffer_(fd), out_(&buffer_) {}

// Starts a new line of the report. When the image is a stream, a waiting notice that it stopped is
// written first, so the warning comes ahead of the line that follows it. Code that continues a
// line already begun must use out_ instead, or the warning could land in the middle of it.
std::ostream& Report::line()
{
    if (source_ != nullptr) {
        if (StreamSource* stream = source_->stream()) {
            sayStop(stream->takeStopNotice());
        }
    }
    return out_;
}

// Writes to out_ directly because line() calls this method; going through line() would lead back
// here. With no stop given it writes nothing.
void Report::sayStop(const std::optional<StreamStop>& stop)
{
    if (stop) {
        out_ << "Warning: the image could not be read past byte " << stop->position << ": "
             << std::strerror(stop->error) << ".\n";
    }
}

void Report::help()
{
    line() << helpText();
}

void Report::version()
{
    line() << "gleaner " << GLEANER_VERSION << "\n";
}

void Report::banner(bool withOptions)
{
    line() << (withOptions ? "gleaner: extracts the files of a FAT volume found inside a raw image\n\n"
                           : "gleaner: extracts the root directory of a FAT12 volume found inside a raw image\n\n");
}

void Report::cannotOpen()
{
    line() << "Could not open input file.\n\n"
           << "Usage: gleaner <image.iso>\n"
           << "Example: gleaner C:\\camera\\flash-image.iso\n";
    out_.flush();
}

void Report::searching()
{
    // The line is left open for searchOutcome to finish, and flushed so that it shows while the
    // search is still running. searchLineOpen_ lets interrupted() know that it must end this line
    // first.
    line() << searchingText() << std::flush;
    searchLineOpen_ = true;
}

std::string_view Report::searchingText() const
{
    return types_.onlyFat12() ? kSearchingText : kSearchingAnyText;
}

// "FAT12", "FAT16 or FAT32", "FAT12, FAT16, FAT32 or exFAT": the types the run looks for.
std::string Report::typesLookedFor() const
{
    std::vector<std::string> names;
    for (const auto& [listed, name] : {std::pair{types_.fat12, "FAT12"},
                                       {types_.fat16, "FAT16"},
                                       {types_.fat32, "FAT32"},
                                       {types_.exfat, "exFAT"}}) {
        if (listed) {
            names.emplace_back(name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 gets ", " since 2 is not 3, and i = 2 gets " or " since 3 is:
        // "FAT12, FAT16 or FAT32". With two names, i = 1 is already the last and gets " or ".
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

// Completes the line that searching() left open, so it must come after it. volumeAt is read only
// when a boot sector was found.
void Report::searchOutcome(const BootSectorSearch& search, std::int64_t volumeAt)
{
    line() << (search.bootSector ? "found it.\n" : "not found.\n");
    // Cleared as soon as the line has ended; otherwise a later interrupted() would put an empty
    // line before its message.
    searchLineOpen_ = false;
    if (search.unreadableBlocks > 0) {
        lost(Loss::of(Loss::Kind::unreadableBlocks, search.unreadableBlocks));
    }
    if (search.bootSector) {
        line() << "\nFound what appears to be a valid " << typeName(search.labelBits) << " FS at file position "
               << volumeAt << "\n";
        return;
    }
    // The search reads ahead, so where a stream stopped is said only here,
    // where it may be why nothing was found.
    if (StreamSource* stream = source_ != nullptr ? source_->stream() : nullptr) {
        sayStop(stream->takeStop());
    }
    line() << "\nNo " << typesLookedFor() << " boot sector was found on any 512-byte boundary of the image.\n";
    if (search.otherVolume) {
        const unsigned bits = search.otherVolume->fatBits;
        const bool exfat = bits == kExfatLabel;
        // The suggested option has to be a word that -F accepts. fatTypesOf knows only the
        // lower-case "exfat", so typeName's "exFAT" serves for the sentence but not for the
        // command; for the other types the bare number does, as in "-F 32".
        line() << (exfat ? "An " : "A ") << typeName(bits) << " boot sector was seen at file position "
               << search.otherVolume->position << "; gleaner -F " << (exfat ? "exfat" : std::to_string(bits))
               << " reads it.\n";
    }
}

void Report::backupBootSectorRead(std::int64_t volumeAt, std::int64_t backupAt)
{
    // Only a warning: it goes through line() and not lost(), so it is not counted as a loss. The
    // same holds for tableUnlikeItsVolume and typeRead.
    line() << "Warning: the boot sector at file position " << volumeAt << " is damaged; its backup at file position "
           << backupAt << " is read.\n";
}

void Report::tableUnlikeItsVolume(std::int64_t tableAt)
{
    line() << "Warning: the table at file position " << tableAt
           << " does not begin as this volume's table would; the boot sector may belong to another volume.\n";
}

void Report::typeRead(const VolumeGeometry& g)
{
    // labelBits is what the boot sector claims, fatBits what the volume is read as. With a label
    // of 16, 4000 clusters and fatBits of 12, the line says that the boot sector says FAT16 and
    // the volume is read as FAT12.
    if (g.fatBits == g.labelBits) {
        return;
    }
    line() << "Warning: the boot sector says FAT" << g.labelBits << ", but the volume's layout and its "
           << g.clusterCount << " clusters make it FAT" << g.fatBits << "; it is read as FAT" << g.fatBits << ".\n";
}

void Report::geometry(const VolumeGeometry& g)
{
    // The casts make these fields print as numbers; a stream would write a byte-sized integer as a
    // character.
    line() << "Bytes per sector: " << g.bytesPerSector
           << "\nSectors per cluster: " << static_cast<unsigned>(g.sectorsPerCluster)
           << "\nReserved Sectors: " << g.reservedSectors
           << "\nTotal FATs: " << static_cast<unsigned>(g.fatCount)
           << "\nMax Root Entries: " << g.maxRootEntries
           << "\nSectors Per FAT: " << g.sectorsPerFat << "\n\n";
    line() << "FAT is at " << g.fatPosition << "\nRoot is at " << g.rootPosition
           << "\nData is at " << g.dataPosition << "\n\n";
}

namespace {

// A field's words in the line that refuses it: the field report's, in lower
// case, in the order of the fields.
const char* fieldWords(GeometryField field)
{
    // The enum's value is the index, so the words must keep the order of GeometryField, and a
    // field added there needs its words at the same place here.
    static constexpr const char* kWords[] = {"bytes per sector", "sectors per cluster", "reserved sectors",
                                             "total FATs",       "max root entries",    "sectors per FAT",
                                             "root cluster"};
    return kWords[static_cast<std::size_t>(field)];
}

}  // namespace

void Report::exfatRegionRead(const ExfatStart& start)
{
    // A backup that could be used costs only a warning. When neither checksum matches, the region
    // read is unconfirmed, so that case alone raises losses_; it does so directly because Loss has
    // no kind for it in writeLossLine.
    switch (start.kind) {
    case ExfatStart::Kind::main:
        break;
    case ExfatStart::Kind::backupForChecksum:
        line() << "Warning: the boot region's checksum does not match; its backup at file position " << start.bootSectorAt
               << " is read.\n";
        break;
    case ExfatStart::Kind::backupOfAMissingMain:
        line() << "Warning: the main boot sector is missing, the backup at file position " << start.bootSectorAt
               << " is read.\n";
        break;
    case ExfatStart::Kind::neitherChecksum:
        line() << "Warning: the boot region's checksum does not match, nor does its backup's; the boot region is "
                  "read as it stands.\n";
        ++losses_;
        break;
    }
}

// Puts exFAT's figures under the labels of the FAT report: the FAT's offset stands as the reserved
// sectors, and the root entries are a fixed 0 because an exFAT root is a cluster chain without a
// set size.
void Report::geometry(const ExfatGeometry& g)
{
    line() << "Bytes per sector: " << g.bytesPerSector
           << "\nSectors per cluster: " << (std::uint64_t{1} << std::min<unsigned>(g.sectorsPerClusterShift, 63))
           << "\nReserved Sectors: " << g.fatOffset
           << "\nTotal FATs: " << static_cast<unsigned>(g.fatCount)
           << "\nMax Root Entries: 0"
           << "\nSectors Per FAT: " << g.fatLength << "\n\n";
    line() << "FAT is at " << g.fatPosition << "\nRoot is at "
           << g.heapPosition + (std::int64_t{g.rootCluster} - 2) * g.bytesPerCluster << "\nData is at "
           << g.heapPosition << "\n\n";
}

void Report::cannotExtract(const BrokenExfatField& field)
{
    static constexpr const char* kWords[] = {"",           "bytes per sector shift", "sectors per cluster shift",
                                             "total FATs", "FAT offset",             "cluster heap offset",
                                             "cluster count", "root cluster"};
    // mustBeZero concerns a range of bytes and has no single value to show, so it returns before
    // the table is used. The other fields index kWords by their enum value, and the two orders
    // must agree.
    if (field.field == ExfatField::mustBeZero) {
        line() << "Cannot extract: the boot sector's bytes 11 to 63 are not all zero.\n";
        return;
    }
    line() << "Cannot extract: the boot sector gives " << field.value << " "
           << kWords[static_cast<std::size_t>(field.field)] << ".\n";
}

void Report::cannotExtract(const BrokenField& field)
{
    line() << "Cannot extract: the boot sector gives " << field.value << " " << fieldWords(field.field) << ".\n";
}

// Leaves the line without its newline: folderListed and fileListed add their remarks through out_
// and then end it.
void Report::listLine(const EntryLine& entry, bool folder)
{
    std::ostream& out = line();
    // setw holds only for the next item written, so it must stay last here, where it pads the size
    // or "<dir>" that follows. A size of more than 10 digits is written whole and pushes the path
    // to the right.
    out << listedTime(entry) << " " << std::setw(10);
    if (folder) {
        out << "<dir>" << " " << entry.path << "/";
    } else {
        out << entry.size << " " << entry.path;
    }
}

void Report::folderNotEntered(const EntryLine& folder)
{
    ++foldersNotEntered_;
    line() << "Skipping directory " << folder.path << "\n";
}

void Report::folderEntered(const EntryLine& folder)
{
    line() << "Entering directory " << folder.path << "\n";
}

void Report::folderListed(const EntryLine& folder, bool entered)
{
    // Counted here as folderNotEntered does in an extraction, so a listing arrives at the same
    // number for folders passed over.
    if (!entered) {
        ++foldersNotEntered_;
    }
    listLine(folder, true);
    out_ << (folder.deleted ? "  (deleted)\n" : "\n");
}

// reachable is what Lister::file worked out. For a size of 5000 and 4096 reachable, a live file's
// line ends "(4096 of 5000 bytes reachable)" and a loss is counted; a deleted file's ends
// "(deleted, 4096 of 5000 bytes recoverable)" and none is. A count at or above the size adds no
// shortfall.
void Report::fileListed(const EntryLine& file, std::uint64_t reachable)
{
    listLine(file, false);
    if (file.deleted) {
        // Lost before the run: said, never counted.
        if (reachable < file.size) {
            out_ << "  (deleted, " << reachable << " of " << file.size << " bytes recoverable)";
        } else {
            out_ << "  (deleted)";
        }
    } else if (reachable < file.size) {
        // The extraction would say so with its warning, and lose as much.
        count(Loss::ofFile(Loss::Kind::fileShort, reachable, file.size));
        out_ << "  (" << reachable << " of " << file.size << " bytes reachable)";
    }
    out_ << "\n";
}

void Report::deletedFileStarting(const std::string& entryPath, std::uint64_t size, const std::string& outputPath)
{
    fileLines("Grabbing deleted file ", entryPath, size, outputPath);
}

void Report::deletedFileShort(const DeletedShortfall& s)
{
    std::ostream& out = line();
    out << "Warning: deleted file " << s.path << ": ";
    // The first four reasons mean that nothing was written, and each returns with its sentence
    // complete. The last two name the cluster that stood in the way and go on to the shared
    // ending: "cluster 57 is in use by another file; 2048 of 6000 bytes recovered."
    switch (s.why) {
    case DeletedShortfall::Why::noFirstCluster:
        out << "it has no first cluster; nothing recovered.\n";
        return;
    case DeletedShortfall::Why::firstInUse:
        out << "its first cluster is in use by another file; nothing recovered.\n";
        return;
    case DeletedShortfall::Why::firstPastTheEnd:
        out << "its first cluster is past the end of the volume; nothing recovered.\n";
        return;
    case DeletedShortfall::Why::unplaced:
        out << "the high half of its first cluster was cleared, and " << s.places << " places fit it; not written.\n";
        return;
    case DeletedShortfall::Why::inUse:
        out << "cluster " << s.cluster << " is in use by another file; ";
        break;
    case DeletedShortfall::Why::pastTheEnd:
        out << "cluster " << s.cluster << " is past the end of the volume; ";
        break;
    }
    out << s.recovered << " of " << s.size << " bytes recovered.\n";
}

void Report::deletedFilePlaced(const DeletedPlacement& p)
{
    line() << "Warning: deleted file " << p.path << ": the high half of its first cluster was cleared; cluster "
           << p.cluster << " was taken, by ";
    // An empty format means that free clusters alone decided the place; otherwise the format's
    // start did, together with its end when byItsEnd is set.
    if (p.format.empty()) {
        out_ << "its free clusters.\n";
    } else {
        out_ << "its " << p.format << (p.byItsEnd ? " start and end.\n" : " start.\n");
    }
}

void Report::nameCut(const std::string& path, const std::string& outputPath)
{
    line() << "Written as " << outputPath << ": the name " << path << " is longer than the 255 bytes a file's name may have.\n";
}

void Report::deletedFileByItsChain(const std::string& path)
{
    line() << "Warning: deleted file " << path << ": its chain was still in the table; read by it.\n";
}

void Report::fileStarting(const std::string& entryName, std::uint64_t size, const std::string& outputName)
{
    fileLines("Grabbing file ", entryName, size, outputName);
}

void Report::fileLines(const char* grabbing, const std::string& entryName, std::uint64_t size,
                       const std::string& outputName)
{
    line() << grabbing << entryName << "\nFile size: " << size << "\n";
    // A difference between the names is taken to mean a clash, so callers must pass both in the
    // same form, both bare or both with their folder; otherwise the line would report a clash that
    // did not happen.
    if (outputName != entryName) {
        line() << "Written as " << outputName << ": a file of this run already has the name " << entryName << ".\n";
    }
    // Done before returning, so the file's lines are out before the caller goes on with it.
    if (flushEachFile_) {
        out_.flush();
    }
}

void Report::lost(const Loss& loss)
{
    count(loss);
    // line() is evaluated before writeLossLine runs, so a waiting stop notice comes before the
    // loss it may explain.
    writeLossLine(line(), loss);
}

void Report::endOfRoot()
{
    line() << "Reached end of root directory.\n";
}

void Report::interruptedInFile(const std::string& name, std::uint64_t holds, std::uint64_t size)
{
    line() << "Interrupted: " << name << " holds " << holds << " of " << size << " bytes.\n";
    // Keeps interrupted() from adding its general line after this more exact one.
    interruptionSaid_ = true;
}

void Report::interrupted()
{
    // Says it once, however often it is called, and not at all after interruptedInFile. A search
    // line still open is ended first.
    if (!interruptionSaid_) {
        line() << (searchLineOpen_ ? "\n" : "") << "Interrupted.\n";
        interruptionSaid_ = true;
    }
}

int Report::finish()
{
    // The flush must come before error() is read, since writing the last of the text can itself
    // fail. Lines written after this call would not be covered by the result.
    out_.flush();
    return buffer_.error();
}
