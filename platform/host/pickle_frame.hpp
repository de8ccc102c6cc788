// Rebuilds a data frame from the objects the restricted pickle reader made of a stream
// whose whole value is a frame: its block manager, blocks, indexes and arrays.
#pragma once

#include "host/frame.hpp"
#include "host/pickle_node.hpp"

namespace host::pickle_detail {

// `root` is the object the frame class made; anything the frame does not fit is refused.
Frame frame_of(const Node* root);

}  // namespace host::pickle_detail
