// Forward passes of the network library's layers on one observation, as the object tracker's
// edge-visibility network runs once per frame: a dense stack 7 -> 64 -> 64 -> 400 (ReLU, ReLU,
// identity) and a 3 x 32 x 32 image through a 3 x 3 convolution to 16 channels (ReLU) and 2 x 2
// max pooling. Weights are seeded. Each reports heap allocations per pass ("allocs/iter"): a
// warm pass allocates nothing.
//
// Where OpenCV is installed, the same work runs in turns with ours ("ours/OpenCV"): the dense
// stack as cv::gemm products with the bias added and cv::max for ReLU, the convolution (without
// the pooling, which OpenCV's core has no call for) as one cv::filter2D per pair of input and
// output channel, summed per output channel, with the bias and ReLU.
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/nn/Convolutional.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/MaxPooling.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <memory>
#include <vector>

namespace {

using MiniDNN::Matrix;
using MiniDNN::Scalar;

Matrix seededInput(Eigen::Index rows, unsigned seed) {
    return MiniDNN::test::seededMatrix(rows, 1, seed);
}

struct DenseStack {
    DenseStack() {
        layers.push_back(std::make_unique<MiniDNN::FullyConnected<MiniDNN::ReLU>>(7, 64));
        layers.push_back(std::make_unique<MiniDNN::FullyConnected<MiniDNN::ReLU>>(64, 64));
        layers.push_back(std::make_unique<MiniDNN::FullyConnected<MiniDNN::Identity>>(64, 400));
        unsigned seed = 1;
        for (const auto& layer : layers) {
            layer->init();
            layer->set_parameters(MiniDNN::test::seededValues(layer->get_parameters().size(), seed++));
        }
    }
    const Matrix& forward(const Matrix& x) {
        layers[0]->forward(x);
        for (std::size_t i = 1; i < layers.size(); ++i) {
            layers[i]->forward(layers[i - 1]->output());
        }
        return layers.back()->output();
    }
    std::vector<std::unique_ptr<MiniDNN::Layer>> layers;
};

struct ConvolutionStack {
    ConvolutionStack() {
        convolution.init();
        convolution.set_parameters(MiniDNN::test::seededValues(convolution.get_parameters().size(), 5));
    }
    MiniDNN::Convolutional<MiniDNN::ReLU> convolution{32, 32, 3, 16, 3, 3};
    MiniDNN::MaxPooling<MiniDNN::Identity> pooling{30, 30, 16, 2, 2};
};

// Runs `pass` once per iteration after a warming pass, counting allocations in the loop only.
template <typename Pass>
void timeWarmPasses(benchmark::State& state, Pass&& pass) {
    pass();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        pass();
    }
}

void BM_DenseForward(benchmark::State& state) {
    DenseStack stack;
    const Matrix x = seededInput(7, 9);
    timeWarmPasses(state, [&] { benchmark::DoNotOptimize(stack.forward(x).data()); });
}
BENCHMARK(BM_DenseForward)->Unit(benchmark::kMicrosecond);

void BM_ConvolutionAndPoolingForward(benchmark::State& state) {
    ConvolutionStack stack;
    const Matrix x = seededInput(3 * 32 * 32, 10);
    timeWarmPasses(state, [&] {
        stack.convolution.forward(x);
        stack.pooling.forward(stack.convolution.output());
        benchmark::DoNotOptimize(stack.pooling.output().data());
    });
}
BENCHMARK(BM_ConvolutionAndPoolingForward)->Unit(benchmark::kMicrosecond);

#if defined(OVRIX_HAVE_OPENCV)

void BM_OpenCv_DenseForward(benchmark::State& state) {
    DenseStack stack;
    const Matrix x = seededInput(7, 9);
    // The same weights as OpenCV matrices: W^T (out x in, row-major) and b.
    std::vector<cv::Mat> weights;
    std::vector<cv::Mat> biases;
    for (const auto& layer : stack.layers) {
        const std::vector<Scalar> parameters = layer->get_parameters();
        const int in = layer->in_size();
        const int out = layer->out_size();
        weights.push_back(cv::Mat(out, in, CV_32F, const_cast<Scalar*>(parameters.data())).clone());
        biases.push_back(cv::Mat(out, 1, CV_32F, const_cast<Scalar*>(parameters.data()) + in * out).clone());
    }
    const cv::Mat input(7, 1, CV_32F, const_cast<Scalar*>(x.data()));
    std::vector<cv::Mat> outputs(3);
    ovrix::bench::runSideBySide(
        state, "OpenCV", [&] { benchmark::DoNotOptimize(stack.forward(x).data()); },
        [&] {
            const cv::Mat* previous = &input;
            for (std::size_t i = 0; i < 3; ++i) {
                cv::gemm(weights[i], *previous, 1.0, biases[i], 1.0, outputs[i]);
                if (i < 2) {
                    cv::max(outputs[i], 0.0, outputs[i]);
                }
                previous = &outputs[i];
            }
            benchmark::DoNotOptimize(outputs[2].data);
        });
}
BENCHMARK(BM_OpenCv_DenseForward)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpenCv_ConvolutionForward(benchmark::State& state) {
    ConvolutionStack stack;
    const Matrix x = seededInput(3 * 32 * 32, 10);
    const std::vector<Scalar> parameters = stack.convolution.get_parameters();
    // Our images are column-major, so OpenCV gets each channel transposed (x as its row) and
    // each filter transposed with it: the same products in the same sums.
    std::vector<cv::Mat> channels;
    for (int i = 0; i < 3; ++i) {
        channels.push_back(cv::Mat(32, 32, CV_32F, const_cast<Scalar*>(x.data()) + i * 1024).clone());
    }
    std::vector<cv::Mat> kernels;
    for (int k = 0; k < 3 * 16; ++k) {
        kernels.push_back(cv::Mat(3, 3, CV_32F, const_cast<Scalar*>(parameters.data()) + 9 * k).clone());
    }
    std::vector<cv::Mat> sums(16);
    cv::Mat filtered;
    ovrix::bench::runSideBySide(
        state, "OpenCV", [&] { stack.convolution.forward(x); benchmark::DoNotOptimize(stack.convolution.output().data()); },
        [&] {
            for (int o = 0; o < 16; ++o) {
                sums[static_cast<std::size_t>(o)].create(30, 30, CV_32F);
                sums[static_cast<std::size_t>(o)].setTo(parameters[3 * 16 * 9 + static_cast<std::size_t>(o)]);
                for (int i = 0; i < 3; ++i) {
                    cv::filter2D(channels[static_cast<std::size_t>(i)], filtered, CV_32F,
                                 kernels[static_cast<std::size_t>(i * 16 + o)], cv::Point(0, 0));
                    sums[static_cast<std::size_t>(o)] += filtered(cv::Rect(0, 0, 30, 30));
                }
                cv::max(sums[static_cast<std::size_t>(o)], 0.0, sums[static_cast<std::size_t>(o)]);
            }
            benchmark::DoNotOptimize(sums[15].data);
        });
}
BENCHMARK(BM_OpenCv_ConvolutionForward)->UseManualTime()->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_DenseForward");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ConvolutionForward");

#endif

}  // namespace
