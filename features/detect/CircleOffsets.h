#pragma once
// The 16-pixel Bresenham circle of radius 3 as byte offsets for a row stride.

/// Fills offsets[0..15] with dx + dy * stride for the circle in the order
/// (0,3), (1,3), (2,2), (3,1), (3,0), (3,-1), (2,-2), (1,-3), (0,-3),
/// (-1,-3), (-2,-2), (-3,-1), (-3,0), (-3,1), (-2,2), (-1,3) as (dx, dy).
void make_offsets(int* offsets, int stride);
