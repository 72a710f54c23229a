// Instantiates a kernel body written once over a lane type: LANE_BODY names
// the body's header, which uses LANE, LANE_WIDTH, LANE_SPLAT, LANE_LOAD,
// LANE_STORE, LANE_TARGET and puts its functions in namespace LANE_NS. It is
// compiled for pairs of doubles (pairLanes) and, where the build has wide
// lanes, for quads (quadLanes). No include guard: one inclusion per body.

#define LANE LanePair
#define LANE_WIDTH 2
#define LANE_SPLAT laneSplat2
#define LANE_LOAD laneLoad2
#define LANE_STORE laneStore2
#define LANE_TARGET
#define LANE_NS pairLanes
#include "lane_instance.h"

#ifdef MORVANE_WIDE_LANES
#define LANE LaneQuad
#define LANE_WIDTH 4
#define LANE_SPLAT laneSplat4
#define LANE_LOAD laneLoad4
#define LANE_STORE laneStore4
#define LANE_TARGET MORVANE_WIDE_TARGET
#define LANE_NS quadLanes
#include "lane_instance.h"
#endif

// A body that defines LANE_WITH_OCT is also compiled for octs (octLanes).
#if defined(MORVANE_OCT_LANES) && defined(LANE_WITH_OCT)
#define LANE LaneOct
#define LANE_WIDTH 8
#define LANE_SPLAT laneSplat8
#define LANE_LOAD laneLoad8
#define LANE_STORE laneStore8
#define LANE_TARGET MORVANE_OCT_TARGET
#define LANE_NS octLanes
#include "lane_instance.h"
#endif

#undef LANE_BODY
#undef LANE_WITH_OCT
