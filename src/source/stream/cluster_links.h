// What a volume's table tells a stream of its data clusters: the chains it
// links them into, which are free, and how a folder's first cluster begins.
// The stream asks nothing else of the format, so any format with a table
// before its data can be read through a pipe.
#pragma once

#include <cstdint>
#include <span>

class ClusterLinks {
public:
    virtual ~ClusterLinks() = default;
    // A chain's links are data clusters from 2 up to, not including, this:
    // any other number ends the chain there (an end mark, a bad mark, a
    // broken link).
    virtual std::int32_t linkLimit() const = 0;
    // No data cluster of the volume has a number from here on: the image
    // positions past it are the volume's no more.
    virtual std::int32_t dataLimit() const = 0;
    // The clusters below this one have entries that the image gave: past
    // them every cluster reads as free, so a table that claims 2 TB costs
    // what the image holds of it.
    virtual std::int32_t entriesGiven() const = 0;
    // The cluster its chain goes on to, as the table holds it.
    virtual std::int32_t next(std::int32_t cluster) const = 0;
    // Whether the cluster holds a link or an end mark: part of some chain.
    virtual bool inUse(std::int32_t cluster) const = 0;
    virtual bool isFree(std::int32_t cluster) const = 0;
    bool isLink(std::int32_t cluster) const { return cluster >= 2 && cluster < linkLimit(); }
    // Whether a file's data may lie in clusters in use that no chain holds
    // (exFAT's files without a FAT chain): the stream cannot tell whose they
    // are before the walk reads the entry that names them.
    virtual bool dataOutsideChains() const { return false; }
    // Whether a cluster's first bytes are those a folder's first cluster
    // begins with: its chain is then read as a folder, into memory.
    virtual bool beginsAFolder(std::span<const std::uint8_t> clusterStart) const = 0;
};
