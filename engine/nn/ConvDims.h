#pragma once

namespace MiniDNN::internal {

// The geometry of a convolution. Images are column-major (row index fastest) with their
// channels one after another; the output is the "valid" part, where the window lies wholly
// inside the image.
struct ConvDims {
    ConvDims(int in_channels, int out_channels, int in_height, int in_width, int window_height, int window_width)
        : in_channels(in_channels),
          out_channels(out_channels),
          in_height(in_height),
          in_width(in_width),
          window_height(window_height),
          window_width(window_width),
          stack_height(in_height),
          stack_width(in_channels * in_width),
          out_height(in_height - window_height + 1),
          out_width(in_width - window_width + 1) {}

    const int in_channels;
    const int out_channels;
    const int in_height;
    const int in_width;
    const int window_height;
    const int window_width;
    // One observation viewed as its channels side by side.
    const int stack_height;
    const int stack_width;
    const int out_height;
    const int out_width;
};

}  // namespace MiniDNN::internal
