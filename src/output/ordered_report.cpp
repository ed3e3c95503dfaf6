// Saying a run's lines in walk order while its files are copied on several threads.
#include "output/ordered_report.h"

#include <algorithm>

#include "source/fd_io.h"
#include "source/interruption.h"

namespace {

// What may wait at once, whatever the count of files: each step is a line
// or a file's few strings, a file that waits or is copied holds its
// descriptor and its pieces. Enough to keep eight threads busy on small
// files; within a few MiB, and far within a process's descriptors.
constexpr std::size_t kMostSteps = 4096;
// Under a low limit on descriptors, a quarter of them: a run makes its
// files as it would on one thread.
constexpr std::size_t kMostDescriptors = 128;
constexpr std::size_t kMostPieces = 256 * 1024;
// A copy this small costs less than handing it to another thread and
// waking it: it is done in the walk's thread, in its turn.
constexpr std::uint64_t kMostBytesCopiedInPlace = 64 * 1024;

std::uint64_t bytesOf(const FileCopy& copy)
{
    std::uint64_t bytes = 0;
    for (const ImagePiece& piece : copy.pieces) {
        bytes += piece.bytes;
    }
    return std::max(bytes, copy.zerosTo);
}

}  // namespace

OrderedReport::OrderedReport(WalkReport& report, ImageSource& image, unsigned workers)
    : report_(report), pool_(image, workers), mostDescriptors_(descriptorShare(1, kMostDescriptors))
{
}

OrderedReport::~OrderedReport()
{
    try {
        finish();
    } catch (...) {
        // Out of memory for a line: the run says so as it ends, and the
        // pool still finishes every copy it holds.
    }
}

void OrderedReport::finish()
{
    while (!steps_.empty()) {
        waitForTheFirst();
        sayTheFirst();
    }
}

void OrderedReport::copyThenSay(FileCopy copy, AfterCopy after)
{
    Step step;
    step.pieces = copy.pieces.size();
    step.descriptor = true;
    step.after = std::move(after);
    step.copy = std::make_unique<CopyJob>();
    step.copy->copy = std::move(copy);
    while (!steps_.empty() && full(step.pieces)) {
        waitForTheFirst();
        sayTheFirst();
    }
    if (bytesOf(step.copy->copy) <= kMostBytesCopiedInPlace) {
        pool_.copyHere(*step.copy);
    } else {
        pool_.add(*step.copy);
    }
    add(std::move(step));
}

void OrderedReport::inOrder(std::function<void()> step, bool descriptor)
{
    Step waiting;
    waiting.say = [step = std::move(step)](WalkReport&) { step(); };
    waiting.descriptor = descriptor;
    add(std::move(waiting));
}

void OrderedReport::say(std::function<void(WalkReport&)> line)
{
    Step waiting;
    waiting.say = std::move(line);
    add(std::move(waiting));
}

// Nothing waits ahead of it: it is said at once, as a run on one thread says it.
void OrderedReport::add(Step step)
{
    sayWhatIsDone();
    if (steps_.empty() && !step.copy) {
        step.say(report_);
        return;
    }
    while (!steps_.empty() && full(0)) {
        waitForTheFirst();
        sayTheFirst();
    }
    descriptors_ += step.descriptor ? 1 : 0;
    pieces_ += step.pieces;
    steps_.push_back(std::move(step));
    sayWhatIsDone();
}

bool OrderedReport::full(std::size_t morePieces) const
{
    return steps_.size() >= kMostSteps || descriptors_ >= mostDescriptors_ || pieces_ + morePieces > kMostPieces;
}

void OrderedReport::sayWhatIsDone()
{
    while (!steps_.empty() && (!steps_.front().copy || steps_.front().copy->done.load(std::memory_order_acquire))) {
        sayTheFirst();
    }
}

void OrderedReport::waitForTheFirst()
{
    if (steps_.front().copy) {
        pool_.waitFor(*steps_.front().copy);
    }
}

void OrderedReport::sayTheFirst()
{
    Step step = std::move(steps_.front());
    steps_.pop_front();
    descriptors_ -= step.descriptor ? 1 : 0;
    pieces_ -= step.pieces;
    if (step.copy) {
        step.after(report_, step.copy->outcome);
    } else {
        step.say(report_);
    }
}

void OrderedReport::folderNotEntered(const EntryLine& folder)
{
    say([folder](WalkReport& r) { r.folderNotEntered(folder); });
}

void OrderedReport::folderEntered(const EntryLine& folder)
{
    say([folder](WalkReport& r) { r.folderEntered(folder); });
}

void OrderedReport::fileStarting(const std::string& entryName, std::uint64_t size, const std::string& outputName)
{
    say([entryName, size, outputName](WalkReport& r) { r.fileStarting(entryName, size, outputName); });
}

void OrderedReport::lost(const Loss& loss)
{
    say([loss](WalkReport& r) { r.lost(loss); });
}

void OrderedReport::nameCut(const std::string& path, const std::string& outputPath)
{
    say([path, outputPath](WalkReport& r) { r.nameCut(path, outputPath); });
}

void OrderedReport::deletedFileStarting(const std::string& entryPath, std::uint64_t size,
                                        const std::string& outputPath)
{
    say([entryPath, size, outputPath](WalkReport& r) { r.deletedFileStarting(entryPath, size, outputPath); });
}

void OrderedReport::deletedFileShort(const DeletedShortfall& shortfall)
{
    say([shortfall](WalkReport& r) { r.deletedFileShort(shortfall); });
}

void OrderedReport::deletedFilePlaced(const DeletedPlacement& placement)
{
    say([placement](WalkReport& r) { r.deletedFilePlaced(placement); });
}

void OrderedReport::deletedFileByItsChain(const std::string& path)
{
    say([path](WalkReport& r) { r.deletedFileByItsChain(path); });
}

// A run interrupted while the root's last files were still being copied
// ends as one that stopped in them: not with the end of the root.
void OrderedReport::endOfRoot()
{
    say([](WalkReport& r) {
        if (!interrupted()) {
            r.endOfRoot();
        }
    });
}

void OrderedReport::interruptedInFile(const std::string& name, std::uint64_t holds, std::uint64_t size)
{
    say([name, holds, size](WalkReport& r) { r.interruptedInFile(name, holds, size); });
}
