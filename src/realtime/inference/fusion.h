// Making one answer of three models' predictions.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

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

/// Throws ValueError unless the models know the same labels, and at least one.
void require_same_labels(const PerModel<std::set<std::string>>& labels);

/// The most confident model among those of the most frequent label; of equals, the first.
std::size_t hard_vote_winner(const PerModel<Vote>& votes);

/// By label. The byte order of UTF-8 is the order of its code points.
using Probabilities = std::map<std::string, double>;

/// The models must know the same labels.
Probabilities weighted_average(const PerModel<Probabilities>& models, const VotingWeights& weights);

/// Of equals, the first label. There must be one.
Vote most_probable(const Probabilities& probabilities);

}  // namespace kivrel
