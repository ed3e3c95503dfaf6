// The report's line for each kind of loss: what was lost, and where.
#pragma once

#include <ostream>

#include "volume/losses.h"

void writeLossLine(std::ostream& out, const Loss& loss);
