// The three models of a voting ensemble.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivrel {

inline constexpr std::size_t model_count = 3;

/// The model whose predictions set the pace of the votes.
inline constexpr std::size_t primary_model = 0;

template <class Value>
using PerModel = std::array<Value, model_count>;

/// In ascending order.
using ModelIndices = std::vector<std::size_t>;

/// Counts the points since the last reset; the first point is tick 1.
using ModelTick = std::int64_t;

}  // namespace kivrel
