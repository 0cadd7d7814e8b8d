#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace TestSupport
{

/** Cuts left (and right, when given: the same length) into blocks of blockSize as a host's
    callback would and calls block (channels, numChannels, numSamples) for each, channels pointing
    into the signals at the block's start (the right one null when there is none). */
template <typename Block>
void inBlocks (std::vector<float>& left, std::vector<float>* right, int blockSize, Block&& block)
{
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        float* channels[2] { left.data() + start, right != nullptr ? right->data() + start : nullptr };
        block (channels, right != nullptr ? 2 : 1, n);
    }
}

/** The same for one or two channels held together. */
template <typename Block>
void inBlocks (std::vector<std::vector<float>>& channels, int blockSize, Block&& block)
{
    inBlocks (channels[0], channels.size() > 1 ? &channels[1] : nullptr, blockSize, block);
}

} // namespace TestSupport
