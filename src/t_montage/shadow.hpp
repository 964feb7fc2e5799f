// The soft drop shadow under a montage item: a box the size of the tile, blurred by a Gaussian
// of σ = 0.4 % of the page width and moved right and down by round(σ). The darkness of a pixel
// is the product of two one-dimensional box-blur weights, at most 45 %.
#pragma once
#include "t_image/image.hpp"
#include "t_montage/geometry.hpp"

namespace vyx::montage {

// The error function (Abramowitz and Stegun 7.1.26, absolute error below 1.5e-7).
float erf_approx(float x);
// The share of a box of half-width c centred at 0, blurred with 1 / (√2 σ) = k, that covers b.
float montage_shadow_weight(float k, float b, float c);

// Darkens R, G and B of the 8-bit RGBA canvas around the tile; pixels the tile will cover and
// alpha are left alone.
void draw_montage_shadow(image::Image& canvas, const ItemGeometry& g);

}  // namespace vyx::montage
