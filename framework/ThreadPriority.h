// Thread priorities of the framework's thread class, seven levels.
#pragma once

namespace skfw {

enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

}  // namespace skfw
