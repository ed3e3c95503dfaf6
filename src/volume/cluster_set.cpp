// The cluster set: a hash set until a bit a number costs less.
#include "volume/cluster_set.h"

#include <algorithm>

namespace {

// What a member of a hash set costs, with its node and its bucket, as the
// standard library lays them out: about 45 bytes.
constexpr std::size_t kBytesPerMember = 45;

}  // namespace

ClusterSet::ClusterSet(std::int32_t limit) : limit_(std::max(limit, 0)) {}

bool ClusterSet::test(std::int32_t cluster) const
{
    if (cluster < 0 || cluster >= limit_) {
        return false;
    }
    return dense_ ? bits_[static_cast<std::size_t>(cluster)] : members_.count(cluster) != 0;
}

void ClusterSet::set(std::int32_t cluster)
{
    mark(cluster, true);
}

void ClusterSet::reset(std::int32_t cluster)
{
    mark(cluster, false);
}

void ClusterSet::mark(std::int32_t cluster, bool member)
{
    if (cluster < 0 || cluster >= limit_) {
        return;
    }
    if (!dense_ && member && (members_.size() + 1) * kBytesPerMember > static_cast<std::size_t>(limit_) / 8) {
        becomeDense();
    }
    if (dense_) {
        bits_[static_cast<std::size_t>(cluster)] = member;
    } else if (member) {
        members_.insert(cluster);
    } else {
        members_.erase(cluster);
    }
}

void ClusterSet::becomeDense()
{
    bits_.assign(static_cast<std::size_t>(limit_), false);
    for (const std::int32_t member : members_) {
        bits_[static_cast<std::size_t>(member)] = true;
    }
    members_ = {};
    dense_ = true;
}

