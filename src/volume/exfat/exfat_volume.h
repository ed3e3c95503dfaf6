// An exFAT volume as the walk reads it: its boot sector, its geometry, its
// FAT and allocation bitmap, behind the interface every format has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "source/image_io.h"
#include "volume/exfat/exfat_boot.h"
#include "volume/exfat/exfat_table.h"
#include "volume/volume.h"

class ExfatVolume final : public Volume {
public:
    explicit ExfatVolume(ImageSource& image) : source(image) {}

    ImageSource& source;
    std::array<std::uint8_t, 512> bootSector{};  // as the search found it
    std::int64_t bootSectorFoundAt = 0;
    ExfatGeometry geometry{};
    ExfatTable table{};

    ImageSource& image() override { return source; }
    ClusterGeometry clusters() const override;
    VolumeSignature signature() const override { return {bootSectorFoundAt, bootSector}; }
    std::vector<Loss> loadTable() override;
    StreamLayout streamLayout() const override;
    std::unique_ptr<const ClusterLinks> clusterLinks() const override;
    FolderWay rootWay() override;
    FolderWay wayInto(const VolumeEntry& entry, std::vector<std::int32_t>& judged) override;
    FolderVisit visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink) override;

    std::int64_t clusterPosition(std::int32_t cluster) const
    {
        return geometry.heapPosition + std::int64_t{cluster - 2} * geometry.bytesPerCluster;
    }
};
