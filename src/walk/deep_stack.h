// Room for a walk that nests a call for each folder level: a volume's
// folders may nest as deep as it has clusters.
#pragma once

#include <functional>

// Runs `work` on a thread whose stack holds the deepest walk a volume can
// ask for, or on the largest such stack that can be had, down to the
// calling thread's own where no thread can be started (a tight limit on
// address space). Whatever `work` throws is thrown here.
void runWithADeepStack(const std::function<void()>& work);

// Called on entering each level: throws std::bad_alloc where the stack that
// runWithADeepStack gave has no room for another level, so that a walk too
// deep for the memory it was allowed ends as out of memory, never as a
// crash. Outside runWithADeepStack it checks nothing.
void makeRoomForALevel();
