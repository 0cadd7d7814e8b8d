#pragma once

namespace Frame
{

/** The cumulative-mean-normalised difference of a lag in a YIN pitch tracker: lag x d (lag) over
    d (1) + .. + d (lag). While every difference so far is 0 there is nothing to normalise by: the
    part of the window the differences compare is silent (or constant), which is no period, so
    the lag reads 1 as lag 0 does and never passes a threshold. */
inline double cumulativeMeanNormalised (int lag, double difference, double cumulativeSum) noexcept
{
    return cumulativeSum > 0.0 ? lag * difference / cumulativeSum : 1.0;
}

} // namespace Frame
