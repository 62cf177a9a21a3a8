/*
 * Reduces the answers of three models to one, either by counting labels or by averaging
 * probabilities. The functions that pick and average check nothing themselves: agreement of the
 * labels and finiteness of the numbers are tested by separate functions that throw, for the caller
 * to run first. No state is kept between calls.
 */
#include "realtime/inference/fusion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "support/errors.h"
#include "support/names.h"

namespace kivrel {

VotingMethod voting_method(std::string_view name) {
    if (const auto method = named<VotingMethod>(name)) return *method;
    throw ValueError(fmt::format("未知投票方式: {}", name));
}

VotingWeights normalize_weights(VotingWeights weights) {
    for (double& weight : weights) weight = weight > 0.0 ? weight : 0.0;  // Clips NaN too.
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    if (sum <= 0.0) throw ValueError("三个投票权重不能全部为 0");
    // Dividing by infinity would leave no average worth comparing, and the first label would win every vote.
    if (!std::isfinite(sum)) throw ValueError("投票权重之和必须是有限数值");
    // Weights that were normalised before miss the sum of one by rounding only, and must not drift.
    if (std::abs(sum - 1.0) <= 2 * std::numeric_limits<double>::epsilon()) return weights;
    // For example, {2, -1, 2} was clipped to {2, 0, 2} with a sum of 4, and becomes {0.5, 0, 0.5}.
    for (double& weight : weights) weight /= sum;
    return weights;
}

std::string label_text(const Label& label) {
    return std::visit([](const auto& value) { return fmt::format("{}", value); }, label);
}

void require_same_labels(const PerModel<Probabilities>& models) {
    const auto same_labels = [](const Probabilities& one, const Probabilities& other) {
        return std::ranges::equal(one, other, {}, &Probabilities::value_type::first, &Probabilities::value_type::first);
    };
    // Finds the first neighbouring pair that differs. Equality carries over, so two comparisons
    // settle all three models, and testing one of them for emptiness is enough.
    const auto differing = std::ranges::adjacent_find(models, std::not_fn(same_labels));
    if (models.front().empty() || differing != models.end()) throw ValueError("三个模型的标签集合不一致，不能投票");
}

void require_finite(std::size_t model, double confidence, const Probabilities& probabilities) {
    if (!std::isfinite(confidence)) throw ValueError(fmt::format("模型 {} 的置信度必须是有限数值", model + 1));
    for (const auto& [label, probability] : probabilities) {
        if (!std::isfinite(probability)) {
            throw ValueError(fmt::format("模型 {} 对标签 {} 的概率必须是有限数值", model + 1, label_text(label)));
        }
    }
}

std::size_t hard_vote_winner(const PerModel<Vote>& votes) {
    const auto standing = [&](const Vote& vote) {
        // Pairs compare by count first and by confidence only on a tie. Votes of A 0.6, B 0.9 and
        // A 0.7 stand at (2, 0.6), (1, 0.9) and (2, 0.7), so the third model wins although B is
        // more confident.
        return std::pair{std::ranges::count(votes, vote.label, &Vote::label), vote.confidence};
    };
    return static_cast<std::size_t>(std::ranges::max_element(votes, {}, standing) - votes.begin());
}

Probabilities weighted_average(const PerModel<Probabilities>& models, const VotingWeights& weights) {
    Probabilities average;
    for (std::size_t model = 0; model < model_count; ++model) {
        // A label not yet in the sum starts at zero, so one that a model lacks would silently
        // count as improbable there.
        for (const auto& [label, probability] : models[model]) average[label] += weights[model] * probability;
    }
    return average;
}

const Probabilities::value_type& most_probable(const Probabilities& probabilities) {
    // An empty map would dereference its end. The result refers into the argument, which must
    // outlive it.
    return *std::ranges::max_element(probabilities, {}, &Probabilities::value_type::second);
}

}  // namespace kivrel
