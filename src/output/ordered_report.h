// The report of a run whose files are copied on several threads, and what
// must wait for those copies: it says every line in walk order, byte for
// byte what one thread would say, each file's lines once its copy is done,
// and it sets a folder's date only once every file before it is written.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "output/copy_pool.h"
#include "output/walk_report.h"

class OrderedReport final : public WalkReport {
public:
    // What a file's lines are once its copy is done, said to the run's report.
    using AfterCopy = std::function<void(WalkReport& report, const CopyOutcome& outcome)>;

    OrderedReport(WalkReport& report, ImageSource& image, unsigned workers);
    // Waits for every copy, and says everything that waited.
    ~OrderedReport();
    OrderedReport(const OrderedReport&) = delete;
    OrderedReport& operator=(const OrderedReport&) = delete;

    // Hands the copy to the pool; `after` is said in its place in the walk.
    void copyThenSay(FileCopy copy, AfterCopy after);
    // Does `step` once everything handed over before it is done.
    // `descriptor`: the step holds one open until then.
    void inOrder(std::function<void()> step, bool descriptor);
    // Waits for every copy, and says everything that waited.
    void finish();

    void folderNotEntered(const EntryLine& folder) override;
    void folderEntered(const EntryLine& folder) override;
    void fileStarting(const std::string& entryName, std::uint64_t size, const std::string& outputName) override;
    void lost(const Loss& loss) override;
    void nameCut(const std::string& path, const std::string& outputPath) override;
    void deletedFileStarting(const std::string& entryPath, std::uint64_t size, const std::string& outputPath) override;
    void deletedFileShort(const DeletedShortfall& shortfall) override;
    void deletedFilePlaced(const DeletedPlacement& placement) override;
    void deletedFileByItsChain(const std::string& path) override;
    void endOfRoot() override;
    void interruptedInFile(const std::string& name, std::uint64_t holds, std::uint64_t size) override;

private:
    struct Step {
        std::function<void(WalkReport&)> say;  // a line, or a step done in order
        std::unique_ptr<CopyJob> copy;         // the copy the step waits for, if any
        AfterCopy after;
        std::size_t pieces = 0;                // of the copy: what its job holds in memory
        bool descriptor = false;
    };
    void say(std::function<void(WalkReport&)> line);
    void add(Step step);
    void sayWhatIsDone();
    void waitForTheFirst();
    void sayTheFirst();
    bool full(std::size_t morePieces) const;

    WalkReport& report_;
    // Before the pool: should the walk end by an exception, the pool's
    // threads finish every job before the steps that hold them go.
    std::deque<Step> steps_;
    CopyPool pool_;
    std::size_t mostDescriptors_;
    std::size_t descriptors_ = 0;  // held by the steps
    std::size_t pieces_ = 0;       // of the copies that wait or run
};
