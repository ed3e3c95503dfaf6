// A FAT12, FAT16 or FAT32 volume as the walk reads it: its state, behind
// the interface every format has.
#pragma once

#include <memory>
#include <vector>

#include "volume/fat/fat_state.h"
#include "volume/volume.h"

class FatVolume final : public Volume, public FatState {
public:
    explicit FatVolume(ImageSource& image) : FatState(image) {}

    ImageSource& image() override { return source; }
    ClusterGeometry clusters() const override;
    VolumeSignature signature() const override { return {bootSectorFoundAt, bootSector}; }
    std::vector<Loss> loadTable() override;
    StreamLayout streamLayout() const override;
    std::unique_ptr<const ClusterLinks> clusterLinks() const override;
    FolderWay rootWay() override;
    FolderWay wayInto(const VolumeEntry& entry, std::vector<std::int32_t>& judged) override;
    FolderVisit visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink) override;
};
