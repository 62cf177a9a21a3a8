// Making one answer of three models' predictions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "realtime/inference/models.h"

namespace kivrel {

enum class VotingMethod { hard_vote, probability_average };

constexpr auto names(VotingMethod) { return std::to_array<std::string_view>({"hard_vote", "probability_average"}); }

/// Throws ValueError for a text that names none.
VotingMethod voting_method(std::string_view name);

using VotingWeights = PerModel<double>;

/// Clips each weight at zero and scales them to a sum of one. Throws ValueError if that cannot be done.
VotingWeights normalize_weights(VotingWeights weights);

struct Vote {
    std::string label;
    double confidence = 0.0;

    bool is_static() const { return label == "待机"; }
};

/// A label as a model's probabilities key it: a class number or a text. Numbers come before texts, and each kind
/// in its own ascending order; the byte order of UTF-8 is the order of its code points.
using Label = std::variant<std::int64_t, std::string>;

std::string label_text(const Label& label);

/// By label.
using Probabilities = std::map<Label, double>;

/// Throws ValueError unless the models know the same labels, and at least one.
void require_same_labels(const PerModel<Probabilities>& models);

/// A model whose answer holds something other than a finite number has failed: averaged or compared, such a value
/// would win or lose every vote. Throws ValueError naming the model, counted from 1.
void require_finite(std::size_t model, double confidence, const Probabilities& probabilities);

/// The most confident model among those of the most frequent label; of equals, the first.
std::size_t hard_vote_winner(const PerModel<Vote>& votes);

/// The models must know the same labels.
Probabilities weighted_average(const PerModel<Probabilities>& models, const VotingWeights& weights);

/// Of equals, the first label. There must be one.
const Probabilities::value_type& most_probable(const Probabilities& probabilities);

}  // namespace kivrel
