// One instance of the body LANE_BODY for the lane macros set by
// lane_instances.h, which are then undefined for the next. No include guard.
#include LANE_BODY
#undef LANE
#undef LANE_WIDTH
#undef LANE_SPLAT
#undef LANE_LOAD
#undef LANE_STORE
#undef LANE_TARGET
#undef LANE_NS
